// Plain TCP sockets on 127.0.0.1 for the test servers and the benchmarks' proxy: listening,
// connecting, and writing a whole buffer.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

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

// A server's connections on 127.0.0.1: each accepted connection is served on a thread of its
// own and closed when its serving ends; stop() closes the listener, shuts every open connection
// down (so that a serving blocked in recv() returns) and waits for the threads.
class LoopbackServer {
 public:
  // (connection's socket, its number: 1 for the first accepted, 2 for the next...)
  using Serve = std::function<void(int fd, int connection)>;

  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on a free port; false when it could not.
  bool start(int backlog, Serve serve);
  void stop();
  int port() const { return port_; }
  // True from the start of stop(): a serving that writes or waits in a loop ends.
  bool stopping() const { return stopping_; }

 private:
  void acceptLoop();

  Serve serve_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> open_;  // the connections being served
};

}  // namespace vela::test
