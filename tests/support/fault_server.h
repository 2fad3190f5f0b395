// A scripted HTTP server on 127.0.0.1 that plays one behaviour per path over one file's
// contents: a correct ranged server and the faults a downloader must survive. It writes exact
// bytes on plain sockets, keeps connections alive, and records every request it reads.
//
// Paths (the faulty ones answer the request for offset 0 correctly and break the later ones, so
// a test can see that the good block stays and nothing wrong follows it):
//   /ranged            206 with the asked bytes and Content-Range; 416 "bytes */N" past the end
//   /slow              as /ranged, each answer after slowMs milliseconds; the answer that holds
//                      the file's last byte waits while holdLastBlock() is in force
//   /whole             200 with the whole file, Range ignored
//   /missing           404 Not Found
//   /no-content-range  206 with the asked bytes but no Content-Range
//   /satisfied         416 with "bytes */N" whatever is asked
//   /silent            never answers
//   /drop              later blocks: the headers and half the body, then the connection closes
//   /wrong-range       later blocks: a Content-Range one byte later than asked
//   /long-body         later blocks: ten bytes more body than the Content-Range covers
//   /short-body        later blocks: ten bytes less body than the Content-Range covers
//   /same-range        every answer is the first block again
//   /wide-range        every answer covers twice the asked range (a sound answer)
//   /whole-second      as /ranged, but the second block (starting at the asked length) gets 200
//                      with the whole file
//   /fail-third        as /ranged, but the third block (starting at twice the asked length)
//                      gets 503 after slowMs milliseconds
//   /silent-third      as /ranged, but the third block is never answered
//   /silent-later      as /ranged, but no block after the first is ever answered
//   /etag-changes      later blocks: another ETag than the first block's
//   /gzip              later blocks: "Content-Encoding: gzip"
//   /huge-whole        200 announcing and sending kHugeLength bytes, Range ignored
//   /huge-missing      404 with a page of kHugeLength bytes
//   /huge-body         later blocks: the right Content-Range, then kHugeLength bytes of body
//   anything else      404
// A huge body is written until it is complete or the client stops reading and closes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/loopback.h"

namespace vela::test {

class FaultServer {
 public:
  struct Request {
    int connection;      // 1 for the first connection accepted, 2 for the next...
    std::string target;  // the request line's target, as sent (absolute through a proxy)
    std::string head;    // request line and headers
    std::string header(std::string_view name) const;
  };

  static constexpr std::int64_t kHugeLength = 64LL * 1024 * 1024;

  explicit FaultServer(std::string content, int slowMs = 300);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  bool start();
  void stop();
  int port() const { return server_.port(); }
  std::string url(std::string_view path) const;
  std::vector<Request> requests() const;
  // Keeps /slow from answering for the file's last byte until releaseLastBlock() (or stop()), so
  // that a test can act while a transfer is surely still running.
  void holdLastBlock();
  void releaseLastBlock();
  const std::string& content() const { return content_; }

 private:
  void serve(int fd, int connection);
  // False when the connection is to be closed after this answer.
  bool answer(int fd, const std::string& path, const std::string& range);
  // `head` and a body of kHugeLength bytes that starts with `start` and goes on with the content
  // over and over; false when the client went away before its end.
  bool sendHuge(int fd, const std::string& head, const std::string& start);

  std::string content_;
  int slowMs_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  bool lastBlockHeld_ = false;
  std::condition_variable lastBlockReleased_;
  // Last: stopped first, while the rest is still there for the connections' threads.
  LoopbackServer server_;
};

}  // namespace vela::test
