// A loopback TCP proxy that holds every piece a client sends for a fixed time before passing it
// on to the upstream server, and passes the answers back at once: each request then costs a
// round trip of that length, while the bandwidth stays untouched. (This kernel has no netem.)
#pragma once

#include <string>

#include "tests/support/loopback.h"

namespace vela::bench {

class LatencyProxy {
 public:
  LatencyProxy(int upstreamPort, int delayMs);
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  bool start();
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

 private:
  void relay(int client);

  int upstreamPort_;
  int delayMs_;
  test::LoopbackServer server_;
};

}  // namespace vela::bench
