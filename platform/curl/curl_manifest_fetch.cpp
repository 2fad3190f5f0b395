#include "platform/curl/curl_manifest_fetch.h"

#include <curl/curl.h>

#include <memory>

#include "app/out_of_memory.h"
#include "app/updater.h"
#include "platform/curl/libcurl_ready.h"

namespace vela {
namespace {

size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
  static_cast<std::string*>(userdata)->append(data, size * count);
  return size * count;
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

  std::string body;
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  curl_easy_setopt(e, CURLOPT_USERAGENT, kManifestUserAgent);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutSeconds);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeSeconds);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &GuardedCallback<&appendBody>::call);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);

  const CURLcode result = curl_easy_perform(e);
  if (result == CURLE_OK) return body;

  // A broken connection leaves the bytes received so far, and the marker test decides on them;
  // but a body shorter than the length the server announced is known to be incomplete.
  curl_off_t announced = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) announced = -1;
  if (result == CURLE_PARTIAL_FILE || (announced >= 0 && static_cast<curl_off_t>(body.size()) < announced)) {
    return {};
  }
  return body;
}

std::function<std::string(const std::string& url)> curlManifestFetch(ManifestFetchLimits limits) {
  return [limits](const std::string& url) { return curlFetchManifest(url, limits); };
}

}  // namespace vela
