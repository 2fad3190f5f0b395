// A scripted HTTP component for the Downloader's unit tests: it records every request (method,
// URL, headers in order) and answers each one from a script, on a fake millisecond clock that
// only its waits move forward. The components of one FakeHttp share the clock, so requests in
// flight on several of them are answered as on parallel connections.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "downloader/downloader.h"
#include "downloader/http_component.h"

namespace vela::test {

struct FakeRequest {
  std::string method;
  std::string url;
  bool async = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool sent = false;
  std::int64_t sentAt = 0;  // the fake clock when it was sent
  bool answered = false;    // its answer became complete
  bool aborted = false;
  // The value of a request header; empty when absent.
  std::string header(std::string_view name) const;
};

struct FakeAnswer {
  int status = 200;
  std::string statusText = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Fake milliseconds of waiting before the answer is complete; -1: it never comes.
  std::int64_t latencyMs = 0;
};

// What the components of one test share: the script, the log and the clock.
struct FakeHttp {
  // Answers a sent request; without it no answer ever comes.
  std::function<FakeAnswer(const FakeRequest&)> respond;
  // Runs inside each waitForResponse, as a front-end's wait hook would.
  std::function<void()> onWait;

  std::vector<FakeRequest> requests;  // in the order they were opened
  std::vector<int> waits;             // the argument of each waitForResponse
  int componentsCreated = 0;
  int abortCalls = 0;
  std::int64_t now = 1000;  // the fake clock

  ComponentFactory factory();
  TickClock clock();
};

// The answer a correct ranged server gives for `content` to a request's "Range" header
// ("bytes=a-b"): 206 with the bytes and their Content-Range, or 416 "bytes */N" past the end.
FakeAnswer rangedAnswer(const std::string& content, const FakeRequest& request);

}  // namespace vela::test
