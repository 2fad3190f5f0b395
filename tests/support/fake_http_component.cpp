/*
 * Implements the component that FakeHttp::factory hands out, with header lookup and a helper for
 * ranged answers. Each component tracks the request it last opened by its index in the shared
 * FakeHttp::requests, so a test reads that request's sent, answered and aborted flags there. The
 * state goes from 0 to 1 on open and from 1 to 4 once the shared clock reaches the answer's ready
 * time. Here only waitForResponse moves the clock, so a component can also complete through
 * another component's wait, which readyState then picks up. Headers and send count only after open
 * and before the request is sent.
 */
#include "tests/support/fake_http_component.h"

#include <algorithm>
#include <cstdlib>

#include "system/text_bytes.h"

namespace vela::test {

namespace {

class FakeHttpComponent : public HttpComponent {
 public:
  explicit FakeHttpComponent(FakeHttp* http) : http_(http) {}

  void open(std::string_view method, std::string_view url, bool async) override {
    FakeRequest request;
    request.method = method;
    request.url = url;
    request.async = async;
    http_->requests.push_back(request);
    index_ = http_->requests.size() - 1;
    // The values follow XMLHttpRequest's readyState numbering: 1 opened, 4 done.
    state_ = 1;
    answer_ = FakeAnswer{};
  }

  void setRequestHeader(std::string_view name, std::string_view value) override {
    if (state_ == 1 && !current().sent) current().headers.emplace_back(name, value);
  }

  void send() override {
    if (state_ != 1 || current().sent) return;
    current().sent = true;
    current().sentAt = http_->now;
    if (http_->respond) {
      answer_ = http_->respond(current());
    } else {
      answer_ = FakeAnswer{};
      answer_.latencyMs = -1;
    }
    readyAt_ = http_->now + answer_.latencyMs;
    settle();
  }

  // The shared clock may have passed this answer's time while another component waited.
  int readyState() override {
    settle();
    return state_;
  }

  void waitForResponse(int milliseconds) override {
    http_->waits.push_back(milliseconds);
    if (http_->onWait) http_->onWait();
    // The wait is logged and onWait runs even when nothing is in flight, but the clock moves only
    // for a sent request still in state 1.
    if (state_ != 1 || !current().sent) return;
    std::int64_t step = milliseconds;
    // Example: now 1000 and readyAt_ 1150; a 100 ms wait moves now to 1100, and the next one is
    // clamped to 50, so now reaches 1150 and settle completes the answer. A request that never
    // completes moves the clock by the full wait.
    if (answer_.latencyMs >= 0) step = std::clamp<std::int64_t>(readyAt_ - http_->now, 0, step);
    http_->now += step;
    settle();
  }

  int status() override { return state_ == 4 ? answer_.status : 0; }
  std::string statusText() override { return state_ == 4 ? answer_.statusText : std::string(); }
  std::string responseBody() override { return state_ == 4 ? answer_.body : std::string(); }

  std::string getResponseHeader(std::string_view name) override {
    if (state_ != 4) return {};
    for (const auto& [key, value] : answer_.headers) {
      if (equalsIgnoringAsciiCase(key, name)) return value;
    }
    return {};
  }

  void abort() override {
    ++http_->abortCalls;
    if (state_ == 1 && current().sent) current().aborted = true;
    // Back to state 0, so later header and send calls are ignored until the next open; only a
    // request already sent is marked aborted.
    state_ = 0;
  }

 private:
  FakeRequest& current() { return http_->requests[index_]; }
  void settle() {
    if (state_ == 1 && current().sent && answer_.latencyMs >= 0 && http_->now >= readyAt_) {
      state_ = 4;
      current().answered = true;
    }
  }

  FakeHttp* http_;
  size_t index_ = 0;
  int state_ = 0;
  FakeAnswer answer_;
  std::int64_t readyAt_ = 0;  // the fake time at which the answer is complete
};

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

ComponentFactory FakeHttp::factory() {
  // The components and the test share this object; the test keeps it alive.
  return [this]() -> std::unique_ptr<HttpComponent> {
    ++componentsCreated;
    return std::make_unique<FakeHttpComponent>(this);
  };
}

TickClock FakeHttp::clock() {
  return [this] { return now; };
}

FakeAnswer rangedAnswer(const std::string& content, const FakeRequest& request) {
  const std::string range = request.header("Range");
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  std::int64_t first = 0;
  std::int64_t last = 0;
  if (range.rfind("bytes=", 0) == 0) {
    char* rest = nullptr;
    first = std::strtoll(range.c_str() + 6, &rest, 10);
    last = (rest != nullptr && *rest == '-') ? std::strtoll(rest + 1, nullptr, 10) : size - 1;
  }
  FakeAnswer answer;
  if (first >= size) {
    answer.status = 416;
    answer.statusText = "Requested Range Not Satisfiable";
    answer.body = "<html>416</html>";
    answer.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
    return answer;
  }
  // The end is capped at the content: "bytes=900-1999" on 1000 bytes answers bytes 900 to 999 with
  // Content-Range "bytes 900-999/1000". A first byte at or past the size gets the 416 above.
  last = std::min(last, size - 1);
  answer.status = 206;
  answer.statusText = "Partial Content";
  answer.body = content.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(size)}};
  return answer;
}

}  // namespace vela::test
