/*
 * Forwards loopback TCP connections to a fixed upstream port, delaying only the client-to-upstream
 * direction. Each accepted client gets its own relay call and upstream connection; a second thread
 * copies answers back without delay. Shutting down one socket ends the loop reading the other,
 * which lets relay join the thread before closing upstream.
 */
#include "bench/latency_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "tests/support/loopback.h"

namespace vela::bench {

namespace {

void noDelay(int fd) {
  // Turns off Nagle's algorithm so that small pieces are not held back by the kernel on top of the
  // deliberate delay.
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

LatencyProxy::LatencyProxy(int upstreamPort, int delayMs) : upstreamPort_(upstreamPort), delayMs_(delayMs) {}

std::string LatencyProxy::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
}

bool LatencyProxy::start() {
  return server_.start(64, [this](int client, int) { relay(client); });
}

// One client connection: its own upstream connection, the answers copied back by a second thread.
void LatencyProxy::relay(int client) {
  noDelay(client);
  const int upstream = test::connectToLoopback(upstreamPort_);
  if (upstream < 0) {
    // Without an upstream, the client is shut down at once so it sees the connection end instead
    // of waiting.
    shutdown(client, SHUT_RDWR);
    return;
  }
  noDelay(upstream);
  std::thread answers([client, upstream] {
    char buffer[65536];
    for (ssize_t n; (n = recv(upstream, buffer, sizeof buffer, 0)) > 0;) {
      if (!test::sendAll(client, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    // Also ends the forwarding loop below: once the client socket is shut down, its recv returns
    // 0.
    shutdown(client, SHUT_RDWR);
  });
  char buffer[65536];
  for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) {
    // The delay falls before each piece read from the client, so every request costs one extra
    // delayMs_ on its way upstream.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    if (!test::sendAll(upstream, std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  // Ends the answers thread's recv on upstream, without which join could wait for as long as the
  // upstream keeps the connection open.
  shutdown(upstream, SHUT_RDWR);
  answers.join();
  // Closed only after join, since the answers thread reads from this descriptor until then.
  close(upstream);
}

}  // namespace vela::bench
