/*
 * Serves connections one at a time on the one thread that the constructor starts: serve() accepts,
 * reads the request head up to its blank line, records it under mutex_, sends answer_.bytes and
 * then the pieces, and ends the connection as answer_.ending says. The destructor sets stopping_
 * and shuts down both the listening socket and the connection in clientFd_. That wakes a blocked
 * accept() or recv(), so the thread can be joined. clientFd_ is shared with the destructor under
 * mutex_ for this reason.
 */
#include "tests/support/scripted_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/loopback.h"

namespace vela::test {

ScriptedServer::ScriptedServer(Answer answer, int port) : answer_(std::move(answer)) {
  const LoopbackListener listener = listenOnLoopback(8, port);
  // When listening fails, no thread starts and port() stays 0.
  if (listener.fd < 0) return;
  listenFd_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::ScriptedServer(std::string answer, bool holdOpen, int port)
    : ScriptedServer(Answer{std::move(answer), {}, 0, 0, holdOpen ? Ending::Hold : Ending::Close}, port) {}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  // A blocked accept4() then fails, and serve() returns.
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

bool ScriptedServer::sendPieces(int fd) {
  // With pieces = -1 the condition never ends the loop; only a failed send or stopping_ does. With
  // pieces 3 and pieceEveryMs 100, the pieces go out at about 0, 100 and 200 ms, because the first
  // piece is not delayed.
  for (int sent = 0; answer_.pieces < 0 || sent < answer_.pieces; ++sent) {
    if (stopping_) return false;
    if (answer_.pieceEveryMs > 0 && sent > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(answer_.pieceEveryMs));
    }
    if (send(fd, answer_.piece.data(), answer_.piece.size(), MSG_NOSIGNAL) < 0) return false;
  }
  return true;
}

void ScriptedServer::serve() {
  while (!stopping_) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // This is checked under the lock because a destructor that ran after accept4() could not see
      // this descriptor in clientFd_, so it must be closed here.
      if (stopping_) {
        close(fd);
        return;
      }
      clientFd_ = fd;
    }
    std::string head;
    char buffer[4096];
    // A head cut short by the client closing is still recorded as it stands; a request body is
    // never read.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(head);
    }
    if (send(fd, answer_.bytes.data(), answer_.bytes.size(), MSG_NOSIGNAL) >= 0 && sendPieces(fd)) {
      if (answer_.ending == Ending::Hold) {
        // Until the client gives up (recv returns 0) or the server stops.
        while (!stopping_ && recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      } else if (answer_.ending == Ending::Reset) {
        // The client reads what was sent first; then a zero linger time makes close() send a
        // reset instead of a clean end.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const linger abortive{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      }
    }
    // clientFd_ is cleared under the lock before close(), so the destructor cannot shut down a
    // descriptor number that has already been reused.
    std::lock_guard<std::mutex> lock(mutex_);
    clientFd_ = -1;
    close(fd);
  }
}

}  // namespace vela::test
