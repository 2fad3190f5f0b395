// The manifest fetch on libcurl: one plain GET whose body, whatever the status, is the result.
#pragma once

#include <functional>
#include <string>

namespace vela {

// A dead or stalled server must not keep an invisible program waiting for ever: the connection
// must be made, and then at least one byte a second must arrive, within these times.
struct ManifestFetchLimits {
  long connectTimeoutSeconds = 30;
  long lowSpeedTimeSeconds = 30;
};

// One "GET" as "HTTP/1.0" with the user agent "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT
// 5.0)" and "Accept: */*", no Referer, no Range, no redirect followed, the proxy environment
// variables applied as libcurl reads them (http_proxy, no_proxy...). The result is the body
// bytes of any answer; empty bytes when nothing could be fetched or when the body is shorter
// than the Content-Length that the server announced.
std::string curlFetchManifest(const std::string& url, const ManifestFetchLimits& limits = {});

// curlFetchManifest with `limits`, in the form the updater takes.
std::function<std::string(const std::string& url)> curlManifestFetch(ManifestFetchLimits limits = {});

}  // namespace vela
