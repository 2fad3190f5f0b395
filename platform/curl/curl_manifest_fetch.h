// The manifest fetch on libcurl: one plain GET whose body, whatever the status, is the result.
#pragma once

#include <functional>
#include <string>

#include "app/manifest_fetch.h"

namespace vela {

// One "GET" as "HTTP/1.0" with the user agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT
// 5.0)" and "Accept: */*", no Referer, no Range, no redirect followed, http and https only, the
// proxy environment variables applied as libcurl reads them (http_proxy, no_proxy...). The
// result is the body bytes of any answer that ended as HTTP says it ends (its Content-Length
// reached, its last chunk read, or a clean close of an answer delimited by the close); empty
// bytes when nothing could be fetched, when the body was cut short (a reset, a stall, a close
// before the announced end), when the deadline passed, or when the body is larger than
// kManifestMaxBytes.
std::string curlFetchManifest(const std::string& url, const ManifestFetchLimits& limits = {});

// curlFetchManifest with `limits`, in the form the updater takes.
std::function<std::string(const std::string& url)> curlManifestFetch(ManifestFetchLimits limits = {});

}  // namespace vela
