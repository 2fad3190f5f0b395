// The manifest fetch on Windows, through WinINet.
#pragma once

#include <string>

namespace vela::win32 {

// One "GET <path> HTTP/1.0" with the updater's user agent and "Accept: */*", the cache bypassed
// and the system's proxy settings. The body whatever the status; empty when nothing could be
// fetched, when the transfer broke, or when the body is shorter than its Content-Length.
std::string fetchManifestWinInet(const std::string& url);

}  // namespace vela::win32
