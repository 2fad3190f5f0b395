#include "bench/latency_proxy.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "tests/support/loopback.h"

namespace vela::bench {

namespace {

void noDelay(int fd) {
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

}  // namespace

LatencyProxy::LatencyProxy(int upstreamPort, int delayMs) : upstreamPort_(upstreamPort), delayMs_(delayMs) {}

LatencyProxy::~LatencyProxy() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  close(listenFd_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : fds_) close(fd);
}

std::string LatencyProxy::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool LatencyProxy::start() {
  const test::LoopbackListener listener = test::listenOnLoopback(64);
  if (listener.fd < 0) return false;
  listenFd_ = listener.fd;
  port_ = listener.port;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void LatencyProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    noDelay(client);
    std::lock_guard lock(mutex_);
    fds_.push_back(client);
    threads_.emplace_back([this, client] { relay(client); });
  }
}

// One client connection: its own upstream connection, the answers copied back by a second thread.
void LatencyProxy::relay(int client) {
  const int upstream = test::connectToLoopback(upstreamPort_);
  if (upstream < 0) {
    shutdown(client, SHUT_RDWR);
    return;
  }
  noDelay(upstream);
  std::thread answers([client, upstream] {
    char buffer[65536];
    for (ssize_t n; (n = recv(upstream, buffer, sizeof buffer, 0)) > 0;) {
      if (!test::sendAll(client, std::string_view(buffer, static_cast<size_t>(n)))) break;
    }
    shutdown(client, SHUT_RDWR);
  });
  char buffer[65536];
  for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    if (!test::sendAll(upstream, std::string_view(buffer, static_cast<size_t>(n)))) break;
  }
  shutdown(upstream, SHUT_RDWR);
  answers.join();
  close(upstream);
}

}  // namespace vela::bench
