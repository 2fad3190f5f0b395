#include "platform/curl/curl_manifest_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "app/out_of_memory.h"
#include "app/updater.h"
#include "platform/curl/libcurl_ready.h"

namespace vela {
namespace {

struct Receiver {
  CURL* easy;
  std::string body;
};

// Taking fewer bytes than given ends the transfer with an error: so does a body that would pass
// the size bound, before it is held.
size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
  Receiver& receiver = *static_cast<Receiver*>(userdata);
  curl_off_t announced = -1;
  if (curl_easy_getinfo(receiver.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
    announced = -1;
  return appendManifestBytes(receiver.body, std::string_view(data, size * count), announced) ? size * count
                                                                                             : 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string curlFetchManifest(const std::string& url, const ManifestFetchLimits& limits) {
  if (!libcurlReady()) return {};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return {};
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: */*"));
  if (!headers) return {};

  CURL* e = easy.get();
  Receiver receiver{e, {}};
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kManifestUserAgent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  // At least one byte a second, measured over the stall time.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, limits.stallTimeoutMs / 1000));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, limits.deadlineMs);
  // An announced length past the bound fails before any of the body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kManifestMaxBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &GuardedCallback<&appendBody>::call);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver);

  // libcurl ends with success only for a body that ended as HTTP says: its Content-Length
  // reached, its last chunk read, or the clean close of an answer without either. A reset, a
  // close before the announced end, a stall or the deadline are errors, and so nothing fetched.
  if (curl_easy_perform(e) != CURLE_OK) return {};
  return std::move(receiver.body);
}

std::function<std::string(const std::string& url)> curlManifestFetch(ManifestFetchLimits limits) {
  return [limits](const std::string& url) { return curlFetchManifest(url, limits); };
}

}  // namespace vela
