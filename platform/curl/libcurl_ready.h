// libcurl's one-time set-up, shared by the HTTP component and the manifest fetch.
#pragma once

namespace vela {

// Sets libcurl up for the whole program on the first call (curl_global_init); false when it
// could not be set up, on this and every later call.
bool libcurlReady();

}  // namespace vela
