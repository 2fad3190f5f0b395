#include "bench/latency_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace vela::bench {

namespace {

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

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
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  port_ = ntohs(address.sin_port);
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
  const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(upstreamPort_));
  if (upstream < 0 || connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) close(upstream);
    shutdown(client, SHUT_RDWR);
    return;
  }
  noDelay(upstream);
  std::thread answers([client, upstream] {
    char buffer[65536];
    for (ssize_t n; (n = recv(upstream, buffer, sizeof buffer, 0)) > 0;) {
      if (!sendAll(client, buffer, static_cast<size_t>(n))) break;
    }
    shutdown(client, SHUT_RDWR);
  });
  char buffer[65536];
  for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    if (!sendAll(upstream, buffer, static_cast<size_t>(n))) break;
  }
  shutdown(upstream, SHUT_RDWR);
  answers.join();
  close(upstream);
}

}  // namespace vela::bench
