#include "tests/support/scripted_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vela::test {

ScriptedServer::ScriptedServer(std::string answer, bool holdOpen, int port)
    : answer_(std::move(answer)), holdOpen_(holdOpen) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 8) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  shutdown(listenFd_, SHUT_RDWR);
  {
    // A client that sends no request, or holds its connection open, must not keep the serving
    // thread in recv().
    std::lock_guard<std::mutex> lock(mutex_);
    if (clientFd_ >= 0) shutdown(clientFd_, SHUT_RDWR);
  }
  close(listenFd_);
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::serve() {
  while (!stopping_) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        close(fd);
        return;
      }
      clientFd_ = fd;
    }
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
    }
    send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    if (holdOpen_) {
      // Until the client gives up (recv returns 0) or the server stops.
      while (!stopping_ && recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    clientFd_ = -1;
    close(fd);
  }
}

}  // namespace vela::test
