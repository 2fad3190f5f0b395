/*
 * Runs libcurl's global set-up once and remembers whether it worked.
 */
#include "platform/curl/libcurl_ready.h"

#include <curl/curl.h>

namespace vela {

bool libcurlReady() {
  // A static local is initialised once, so a failure is never retried.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace vela
