// Plain TCP sockets on 127.0.0.1 for the test servers and the benchmarks' proxy: listening,
// connecting, and writing a whole buffer.
#pragma once

#include <string_view>

namespace vela::test {

struct LoopbackListener {
  int fd = -1;   // -1 when nothing could listen
  int port = 0;  // the port bound
};

// A socket listening on 127.0.0.1:`port` (0 picks a free port) with `backlog`, close-on-exec and
// reusable at once after a previous server's stop.
LoopbackListener listenOnLoopback(int backlog, int port = 0);
// A socket connected to 127.0.0.1:`port`, or -1.
int connectToLoopback(int port);
// Writes all of `bytes`; false when the peer went away first (never a SIGPIPE).
bool sendAll(int fd, std::string_view bytes);
// A free TCP port on 127.0.0.1 at the moment of the call (0 when none could be found).
int freeLoopbackPort();
// True once something accepts TCP connections on 127.0.0.1:`port`, polled for `timeoutMs`.
bool waitForLoopbackPort(int port, int timeoutMs);

}  // namespace vela::test
