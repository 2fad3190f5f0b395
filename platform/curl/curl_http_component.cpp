#include "platform/curl/curl_http_component.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>

#include "app/out_of_memory.h"
#include "downloader/body_limit.h"
#include "downloader/content_range.h"
#include "platform/curl/libcurl_ready.h"
#include "system/text_bytes.h"

namespace vela {

namespace {

// How long one poll may block while a wait hook is set: short enough that the front-end's events
// are handled at once, long enough that an idle wait costs nothing.
constexpr int kHookSliceMs = 5;

// The status code of a status line "HTTP/1.1 206 Partial Content"; 0 when there is none.
long statusCode(std::string_view line) {
  const size_t codeAt = line.find(' ');
  if (codeAt == std::string_view::npos) return 0;
  long code = 0;
  std::from_chars(line.data() + codeAt + 1, line.data() + line.size(), code);
  return code;
}

}  // namespace

struct CurlRequestGroup {
  CURLM* multi = libcurlReady() ? curl_multi_init() : nullptr;
  CurlRequestGroup() = default;
  CurlRequestGroup(const CurlRequestGroup&) = delete;
  CurlRequestGroup& operator=(const CurlRequestGroup&) = delete;
  ~CurlRequestGroup() {
    if (multi) curl_multi_cleanup(multi);
  }
  // Moves every request of the group on without blocking and hands each finished one its end.
  void drive();
};

struct CurlHttpComponent::State {
  std::shared_ptr<CurlRequestGroup> group;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::function<void()> waitHook;
  std::string caFile;

  std::string method;
  std::string url;
  int readyState = 0;
  bool sent = false;
  bool inFlight = false;  // the easy handle is in the multi handle

  BodyLimit bodyLimit;
  bool bodyCut = false;  // onBody refused the rest of the answer

  long status = 0;
  std::string statusText;
  std::string body;
  std::vector<std::pair<std::string, std::string>> responseHeaders;
  std::string error;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // Taking less than is given makes libcurl end the transfer; drive() then counts the answer as
  // complete with what was kept.
  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    State& state = *static_cast<State*>(self);
    const size_t given = size * count;
    const std::int64_t limit = state.bodyLimit.bytes();
    const std::int64_t held = static_cast<std::int64_t>(state.body.size());
    const size_t room = limit > held ? static_cast<size_t>(limit - held) : 0;
    if (given <= room) {
      state.body.append(data, given);
      return given;
    }
    state.body.append(data, room);
    state.bodyCut = true;
    return room;
  }

  // One header line; a status line starts the headers of a new answer (after a redirect, or a
  // proxy's answer), so only the last answer's headers are kept.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    State& state = *static_cast<State*>(self);
    // libcurl hands over each line with its line break.
    std::string_view line = trimmed(std::string_view(data, size * count), " \t\r\n");
    if (line.substr(0, 5) == "HTTP/") {
      state.responseHeaders.clear();
      state.body.clear();
      state.statusText.clear();
      state.bodyLimit.answerStatus(statusCode(line));
      size_t codeAt = line.find(' ');
      if (codeAt != std::string_view::npos) {
        size_t textAt = line.find(' ', codeAt + 1);
        if (textAt != std::string_view::npos) state.statusText = trimmed(line.substr(textAt + 1));
      }
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view name = trimmed(line.substr(0, colon));
      const std::string_view value = trimmed(line.substr(colon + 1));
      state.bodyLimit.answerHeader(name, value);
      state.responseHeaders.emplace_back(std::string(name), std::string(value));
    }
    return size * count;
  }

  void clearAnswer() {
    status = 0;
    bodyLimit.answerStatus(0);
    bodyCut = false;
    statusText.clear();
    body.clear();
    responseHeaders.clear();
    error.clear();
    errorBuffer[0] = '\0';
  }

  void leaveMulti() {
    if (inFlight) curl_multi_remove_handle(multi, easy);
    inFlight = false;
  }

  // Takes the end of this request.
  void finish(CURLcode result) {
    leaveMulti();
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && bodyCut)) {
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    } else {
      // No answer (refused, cut off, TLS failure): no status, no body, the reason kept.
      std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(result);
      clearAnswer();
      error = reason;
    }
    readyState = 4;
  }

  void drive() {
    if (inFlight) group->drive();
  }
};

void CurlRequestGroup::drive() {
  int running = 0;
  curl_multi_perform(multi, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // Taken before finish() removes the handle, which frees the message.
    const CURLcode result = message->data.result;
    char* owner = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
    if (owner) reinterpret_cast<CurlHttpComponent::State*>(owner)->finish(result);
  }
}

CurlHttpComponent::CurlHttpComponent(std::shared_ptr<CurlRequestGroup> group)
    : state_(std::make_unique<State>()) {
  state_->group = group ? std::move(group) : std::make_shared<CurlRequestGroup>();
  state_->multi = state_->group->multi;
  if (!state_->multi) return;
  state_->easy = curl_easy_init();
  if (!state_->easy) return;
  CURL* easy = state_->easy;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(state_.get()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &GuardedCallback<&State::onBody>::call);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state_.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &GuardedCallback<&State::onHeader>::call);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state_.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state_->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  // A file's URL comes from the manifest: only HTTP and HTTPS are fetched, also after a
  // redirect (libcurl would read file://, ftp:// and others otherwise).
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // HTTP/1.1 answers carry the status text that statusText() gives.
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
}

CurlHttpComponent::~CurlHttpComponent() {
  state_->leaveMulti();
  if (state_->easy) curl_easy_cleanup(state_->easy);
  curl_slist_free_all(state_->headers);
}

bool CurlHttpComponent::valid() const {
  return state_->multi && state_->easy;
}

void CurlHttpComponent::setWaitHook(std::function<void()> hook) {
  state_->waitHook = std::move(hook);
}

void CurlHttpComponent::setCertificateAuthorities(const std::string& pemFile) {
  state_->caFile = pemFile;
  if (state_->easy) curl_easy_setopt(state_->easy, CURLOPT_CAINFO, state_->caFile.c_str());
}

const std::string& CurlHttpComponent::transferError() const {
  return state_->error;
}

void CurlHttpComponent::open(std::string_view method, std::string_view url, bool /*async*/) {
  if (!valid()) return;
  State& s = *state_;
  s.leaveMulti();
  s.clearAnswer();
  curl_slist_free_all(s.headers);
  s.headers = nullptr;
  s.method = method;
  s.url = url;
  s.bodyLimit.newRequest();
  s.sent = false;
  s.readyState = 1;
}

void CurlHttpComponent::setRequestHeader(std::string_view name, std::string_view value) {
  State& s = *state_;
  if (s.readyState != 1 || s.sent || name.empty()) return;
  // "Name:" with nothing after it sends no such header at all (libcurl's rule).
  std::string line(name);
  line.append(":");
  if (!value.empty()) line.append(" ").append(value);
  if (curl_slist* grown = curl_slist_append(s.headers, line.c_str())) {
    s.headers = grown;
    s.bodyLimit.requestHeader(name, value);
  }
}

void CurlHttpComponent::send() {
  State& s = *state_;
  if (!valid() || s.readyState != 1 || s.sent) return;
  CURL* easy = s.easy;
  curl_easy_setopt(easy, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, s.headers);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  if (s.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (s.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, s.method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  }
  s.clearAnswer();
  s.sent = true;
  if (curl_multi_add_handle(s.multi, easy) != CURLM_OK) {
    s.error = "cannot start the request";
    s.readyState = 4;
    return;
  }
  s.inFlight = true;
  s.drive();
}

int CurlHttpComponent::readyState() {
  state_->drive();
  return state_->readyState;
}

void CurlHttpComponent::waitForResponse(int milliseconds) {
  State& s = *state_;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    s.drive();
    if (!s.inFlight) return;
    if (s.waitHook) {
      // The hook may abort the request or hand the component over; look again afterwards.
      s.waitHook();
      if (!s.inFlight) return;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const int slice = s.waitHook ? std::min<int>(static_cast<int>(left.count()), kHookSliceMs)
                                 : static_cast<int>(left.count());
    curl_multi_poll(s.multi, nullptr, 0, slice, nullptr);
  }
}

int CurlHttpComponent::status() {
  return state_->readyState == 4 ? static_cast<int>(state_->status) : 0;
}

std::string CurlHttpComponent::statusText() {
  return state_->readyState == 4 ? state_->statusText : std::string();
}

std::string CurlHttpComponent::responseBody() {
  return state_->readyState == 4 ? state_->body : std::string();
}

std::string CurlHttpComponent::getResponseHeader(std::string_view name) {
  if (state_->readyState != 4) return {};
  return joinedHeader(state_->responseHeaders, name);
}

void CurlHttpComponent::abort() {
  State& s = *state_;
  s.leaveMulti();
  s.clearAnswer();
  s.sent = false;
  s.readyState = 0;
}

ComponentFactory curlComponentFactory(std::function<void()> waitHook) {
  auto group = std::make_shared<CurlRequestGroup>();
  return [waitHook, group]() -> std::unique_ptr<HttpComponent> {
    auto component = std::make_unique<CurlHttpComponent>(group);
    if (!component->valid()) return nullptr;
    component->setWaitHook(waitHook);
    return component;
  };
}

}  // namespace vela
