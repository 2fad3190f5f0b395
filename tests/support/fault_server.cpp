/*
 * Serves each accepted loopback connection on its own thread: serve() reads requests off the
 * socket up to their blank line, records each one under the mutex, and hands its path and Range
 * header to answer(), which picks the scripted reply for that path. A false answer ends serve(),
 * and the connection thread then closes the socket. The mutex guards both the recorded requests
 * and the hold flag that /slow waits on through the condition variable, which is why stop()
 * releases the hold before it stops the loopback server.
 */
#include "tests/support/fault_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/loopback.h"

namespace vela::test {

namespace {

// Byte-wise; the cast to unsigned char keeps tolower defined for bytes above 0x7F.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string statusLine(int code, std::string_view text) {
  return "HTTP/1.1 " + std::to_string(code) + " " + std::string(text) + "\r\n";
}

}  // namespace

// Scans the lines after the request line and matches the name case-insensitively at a line's
// start, so "range: bytes=0-99" answers header("Range"); the first match wins, only leading spaces
// are stripped, and an absent header gives an empty string.
std::string FaultServer::Request::header(std::string_view name) const {
  const std::string wanted = lower(name) + ":";
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (lower(line).rfind(wanted, 0) == 0) {
      std::string value = line.substr(wanted.size());
      value.erase(0, value.find_first_not_of(' '));
      return value;
    }
  }
  return {};
}

FaultServer::FaultServer(std::string content, int slowMs) : content_(std::move(content)), slowMs_(slowMs) {}

// The stop() here releases a held /slow answer before the loopback server joins its threads.
FaultServer::~FaultServer() {
  stop();
}

std::string FaultServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
}

std::vector<FaultServer::Request> FaultServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FaultServer::start() {
  return server_.start(16, [this](int fd, int connection) { serve(fd, connection); });
}

void FaultServer::holdLastBlock() {
  std::lock_guard lock(mutex_);
  lastBlockHeld_ = true;
}

void FaultServer::releaseLastBlock() {
  {
    std::lock_guard lock(mutex_);
    lastBlockHeld_ = false;
  }
  lastBlockReleased_.notify_all();
}

void FaultServer::stop() {
  // First, because a /slow thread waiting on the condition variable is not woken by the socket
  // shutdown, and the join in server_.stop() would wait for it forever.
  releaseLastBlock();
  server_.stop();
}

void FaultServer::serve(int fd, int connection) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    size_t end;
    // Keep-alive: pending may already hold the next request, so it is searched before any further
    // recv(); request bodies are not read.
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0 || server_.stopping()) return;
      pending.append(buffer, static_cast<size_t>(n));
    }
    {
      // The head keeps the last header's CRLF but not the blank line; erasing end + 4 drops the
      // blank line too.
      Request request{connection, "", pending.substr(0, end + 2)};
      pending.erase(0, end + 4);
      size_t first = request.head.find(' ');
      size_t second = request.head.find(' ', first + 1);
      request.target = request.head.substr(first + 1, second - first - 1);
      std::string path = request.target;
      // Through a proxy the target is absolute: keep its path.
      if (path.rfind("http://", 0) == 0) {
        size_t slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
      }
      const std::string range = request.header("Range");
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // A false answer returns here, and the connection thread closes the socket.
      if (!answer(fd, path, range)) return;
    }
  }
}

// The Content-Length is always kHugeLength whatever `start` holds; the bytes after `start` are
// prefixes of the content, repeated.
bool FaultServer::sendHuge(int fd, const std::string& head, const std::string& start) {
  if (!sendAll(fd, head + "Content-Length: " + std::to_string(kHugeLength) + "\r\n\r\n" + start))
    return false;
  for (std::int64_t sent = static_cast<std::int64_t>(start.size()); sent < kHugeLength;) {
    const size_t piece = static_cast<size_t>(
        std::min<std::int64_t>(kHugeLength - sent, static_cast<std::int64_t>(content_.size())));
    // stopping() is checked for each piece, so stop() does not wait for the whole body.
    if (server_.stopping() || !sendAll(fd, std::string_view(content_).substr(0, piece))) return false;
    sent += static_cast<std::int64_t>(piece);
  }
  return true;
}

bool FaultServer::answer(int fd, const std::string& path, const std::string& range) {
  const std::int64_t size = static_cast<std::int64_t>(content_.size());
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  // "bytes=100-199" gives 100..199; "bytes=100-" keeps last at the file's end; without a Range the
  // whole file is asked.
  if (range.rfind("bytes=", 0) == 0) {
    char* rest = nullptr;
    first = std::strtoll(range.c_str() + 6, &rest, 10);
    if (rest != nullptr && *rest == '-' && std::isdigit(static_cast<unsigned char>(rest[1])))
      last = std::strtoll(rest + 1, nullptr, 10);
  }
  // The block length the request asks for, before the end of the file cuts it.
  const std::int64_t asked = last - first + 1;
  last = std::min(last, size - 1);
  const bool laterBlock = first > 0;
  auto part = [&](std::int64_t from, std::int64_t to) {
    return content_.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1));
  };
  auto contentRange = [&](std::int64_t from, std::int64_t to) {
    return "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" +
           std::to_string(size) + "\r\n";
  };
  auto reply = [&](const std::string& head, const std::string& body) {
    return sendAll(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };

  // Reads and drops whatever arrives until the peer closes or stop() shuts the socket, then has
  // the connection closed.
  auto silence = [&] {
    char buffer[256];
    while (!server_.stopping() && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    return false;
  };
  // These paths are checked before the 416 test, so they behave the same for a range past the end.
  if (path == "/silent") return silence();
  if (path == "/silent-third" && first == 2 * asked) return silence();
  if (path == "/silent-later" && laterBlock) return silence();
  if (path == "/whole-second" && first == asked) return reply(statusLine(200, "OK"), content_);
  if (path == "/fail-third" && first == 2 * asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
    return reply(statusLine(503, "Service Unavailable"), "<html>503</html>");
  }
  if (path == "/whole") return reply(statusLine(200, "OK"), content_);
  if (path == "/huge-whole") return sendHuge(fd, statusLine(200, "OK"), content_);
  if (path == "/huge-missing") return sendHuge(fd, statusLine(404, "Not Found"), "<html>404</html>");
  if (path == "/satisfied") {
    return reply(statusLine(416, "Requested Range Not Satisfiable") + "Content-Range: bytes */" +
                     std::to_string(size) + "\r\n",
                 "<html>416</html>");
  }
  // The paths of the checks above also appear here so that their other blocks fall through to the
  // plain ranged answer.
  const bool ranged =
      path == "/ranged" || path == "/slow" || path == "/no-content-range" || path == "/drop" ||
      path == "/wrong-range" || path == "/long-body" || path == "/short-body" || path == "/same-range" ||
      path == "/huge-body" || path == "/wide-range" || path == "/whole-second" || path == "/fail-third" ||
      path == "/silent-third" || path == "/silent-later" || path == "/etag-changes" || path == "/gzip";
  if (!ranged) return reply(statusLine(404, "Not Found"), "<html>404</html>");

  if (path == "/slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
    // Only the block that reaches the file's last byte waits; the wait releases the mutex while
    // the hold lasts.
    if (last >= size - 1) {
      std::unique_lock lock(mutex_);
      lastBlockReleased_.wait(lock, [this] { return !lastBlockHeld_; });
    }
  }
  if (first >= size) {
    return reply(statusLine(416, "Requested Range Not Satisfiable") + "Content-Range: bytes */" +
                     std::to_string(size) + "\r\n",
                 "<html>416</html>");
  }
  const std::string partial = statusLine(206, "Partial Content");
  if (path == "/no-content-range") return reply(partial, part(first, last));
  if (path == "/same-range") {
    // bytes=100-199 answers bytes 0-99; a clipped last block 200-249 answers 0-49.
    std::int64_t to = std::min(size - 1, last - first);
    return reply(partial + contentRange(0, to), part(0, to));
  }
  // The Content-Length announces the whole block but only half is sent; the block at offset 0
  // falls through to a correct answer.
  if (laterBlock && path == "/drop") {
    std::string body = part(first, last);
    sendAll(fd, partial + contentRange(first, last) + "Content-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body.substr(0, body.size() / 2));
    return false;
  }
  if (laterBlock && path == "/wrong-range") {
    // bytes=100-199 answers 101-200, and the body matches that shifted header.
    std::int64_t to = std::min(size - 1, last + 1);
    return reply(partial + contentRange(first + 1, to), part(first + 1, to));
  }
  if (path == "/wide-range") {
    // Applies to every block: bytes=0-99 answers 0-199, or 0-149 on a 150-byte file.
    const std::int64_t to = std::min(size - 1, last + (last - first + 1));
    return reply(partial + contentRange(first, to), part(first, to));
  }
  if (laterBlock && path == "/huge-body")
    return sendHuge(fd, partial + contentRange(first, last), part(first, last));
  if (laterBlock && path == "/long-body")
    return reply(partial + contentRange(first, last), part(first, last) + "0123456789");
  if (laterBlock && path == "/short-body") {
    std::string body = part(first, last);
    // A block of ten bytes or fewer gets an empty body.
    return reply(partial + contentRange(first, last),
                 body.substr(0, body.size() - std::min<size_t>(10, body.size())));
  }
  std::string version;
  if (path == "/etag-changes") version = laterBlock ? "ETag: \"v2\"\r\n" : "ETag: \"v1\"\r\n";
  if (path == "/gzip" && laterBlock) version = "Content-Encoding: gzip\r\n";
  // The plain /ranged answer, and the first block of the faulty paths.
  return reply(partial + contentRange(first, last) + version, part(first, last));
}

}  // namespace vela::test
