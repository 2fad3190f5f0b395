// The manifest fetch on Windows, through WinINet.
#pragma once

#include <functional>
#include <string>

#include "app/manifest_fetch.h"

namespace vela::win32 {

// One "GET <path> HTTP/1.0" with the updater's user agent and "Accept: */*", the cache bypassed
// and the system's proxy settings. The body whatever the status; empty when nothing could be
// fetched, when the body was cut short (a broken connection, a stall, fewer bytes than its
// Content-Length), when the deadline passed, or when it is larger than kManifestMaxBytes.
std::string fetchManifestWinInet(const std::string& url, const ManifestFetchLimits& limits = {});

// fetchManifestWinInet with `limits`, in the form the updater takes.
std::function<std::string(const std::string& url)> wininetManifestFetch(ManifestFetchLimits limits = {});

}  // namespace vela::win32
