// The bounds of the manifest fetch, the same for every front-end's HTTP client (libcurl,
// WinINet). The program is still hidden while it fetches, so nothing may keep it waiting or
// growing for ever: whatever the server does, the fetch ends within the deadline, and a body
// that is not whole counts as nothing fetched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vela {

// A manifest larger than this counts as nothing fetched; no more of it is read.
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024 * 1024;

// Appends a piece of the manifest's body as it arrives; false, appending nothing, when the body
// would pass kManifestMaxBytes. `announced` is the answer's Content-Length (-1 without one): room
// for it is made once. Without it the buffer grows through the bound's halves (..., a quarter,
// a half, the whole bound), so that its last move copies at most half the bound and a body at
// the bound never holds more memory than the bound at once.
inline bool appendManifestBytes(std::string& body, std::string_view bytes, long long announced) {
  if (bytes.size() > kManifestMaxBytes - body.size()) return false;
  const std::size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    std::size_t room = kManifestMaxBytes;
    if (announced >= static_cast<long long>(needed) && announced < static_cast<long long>(room)) {
      room = static_cast<std::size_t>(announced);
    } else {
      while (room / 2 >= needed) room /= 2;
    }
    body.reserve(room);
  }
  body.append(bytes);
  return true;
}

struct ManifestFetchLimits {
  // The connection must be made within this time.
  long connectTimeoutMs = 30000;
  // A server that sends nothing for this long has stalled.
  long stallTimeoutMs = 30000;
  // The whole fetch, from the first name lookup to the last byte, ends within this time: a server
  // that trickles a byte now and then never stalls, yet must not hold the program.
  long deadlineMs = 60000;
};

}  // namespace vela
