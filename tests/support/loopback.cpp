#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace vela::test {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackListener listenOnLoopback(int backlog, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  const int yes = 1;
  // Lets the port be bound again while connections of a previous server linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel picked when `port` is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return {};
  }
  return {fd, ntohs(address.sin_port)};
}

int connectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a zero return also
    // counts as failure.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The port is free only at this moment; another process may take it before the caller binds.
int freeLoopbackPort() {
  const LoopbackListener listener = listenOnLoopback(1);
  if (listener.fd >= 0) close(listener.fd);
  return listener.port;
}

bool waitForLoopbackPort(int port, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A do-while, so even a zero timeout tries once; tries are 5 ms apart.
  do {
    const int fd = connectToLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool LoopbackServer::start(int backlog, Serve serve) {
  const LoopbackListener listener = listenOnLoopback(backlog);
  if (listener.fd < 0) return false;
  listenFd_ = listener.fd;
  port_ = listener.port;
  serve_ = std::move(serve);
  stopping_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void LoopbackServer::stop() {
  if (listenFd_ < 0) return;
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  close(listenFd_);
  listenFd_ = -1;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Under the mutex, so no connection thread closes, and the system cannot reuse, a descriptor
    // between the lookup and the shutdown.
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    // Joined outside the lock, because each ending thread needs the mutex to remove its socket.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void LoopbackServer::acceptLoop() {
  int count = 0;
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Checked under the lock so that no thread is added after stop() took the list.
    if (stopping_) {
      close(fd);
      break;
    }
    open_.push_back(fd);
    threads_.emplace_back([this, fd, connection = ++count] {
      serve_(fd, connection);
      std::lock_guard lock(mutex_);
      open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
      close(fd);
    });
  }
}

}  // namespace vela::test
