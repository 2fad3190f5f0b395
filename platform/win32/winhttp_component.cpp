#include "platform/win32/winhttp_component.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/out_of_memory.h"
#include "downloader/body_limit.h"
#include "downloader/content_range.h"
#include "platform/win32/http_support.h"
#include "system/system.h"
#include "system/text_bytes.h"

namespace vela::win32 {

namespace {

// Bytes asked of WinHTTP per read.
constexpr DWORD kReadPiece = 64 * 1024;

// The proxy that the user's automatic configuration names for one URL.
struct AutoProxy {
  std::wstring url;
  bool found = false;  // false: the configuration gave nothing, the session's settings apply
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy;
  std::wstring bypass;
};

// The session of all components of one factory, opened in asynchronous mode with the user's
// proxy settings: a fixed proxy (or none) for the session, and where the user asks for automatic
// detection or gives a configuration script, the proxy that it names for each URL.
struct Session {
  HINTERNET handle = nullptr;
  Session();
  ~Session() {
    if (handle) WinHttpCloseHandle(handle);
    if (resolver_) WinHttpCloseHandle(resolver_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sets the proxy of the automatic configuration on `request`, when there is one for `url`.
  void applyAutoProxy(HINTERNET request, const std::wstring& url);

 private:
  AutoProxy lookUp(const std::wstring& url);

  bool autoDetect_ = false;
  std::wstring autoConfigUrl_;
  // A synchronous session for the look-ups, opened when the configuration is automatic.
  HINTERNET resolver_ = nullptr;
  // The last URL looked up: every block of one file asks for the same URL.
  AutoProxy last_;
};

// One request and its answer. WinHTTP's threads fill it from the status callback until `done`
// is signalled; the component's thread reads it only after that. The exchange keeps itself alive
// until WinHTTP has let go of the request handle.
struct Exchange {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HINTERNET request = nullptr;
  std::shared_ptr<Exchange> self;
  BodyLimit limit;
  long status = 0;
  std::string statusText;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  char piece[kReadPiece];

  ~Exchange() {
    if (done) CloseHandle(done);
  }

  void finish() { SetEvent(done); }
  // An error or a cut: no answer at all.
  void fail() {
    status = 0;
    statusText.clear();
    headers.clear();
    body.clear();
    finish();
  }

  void takeHeaders();
  // True when the body ended before both the Content-Length announced and the limit.
  bool endedShort() const {
    const std::string announced = joinedHeader(headers, "Content-Length");
    if (announced.empty() || announced.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::int64_t expected =
        std::min<std::int64_t>(std::strtoll(announced.c_str(), nullptr, 10), limit.bytes());
    return static_cast<std::int64_t>(body.size()) < expected;
  }
  // Asks for the next piece of the body, or ends the answer at its limit.
  void readMore() {
    const std::int64_t room = limit.bytes() - static_cast<std::int64_t>(body.size());
    if (room <= 0) {
      finish();
      return;
    }
    const DWORD asked = static_cast<DWORD>(std::min<std::int64_t>(room, kReadPiece));
    if (!WinHttpReadData(request, piece, asked, nullptr)) fail();
  }
};

std::wstring queryHeader(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  text.resize(size / sizeof(wchar_t));
  return text;
}

void Exchange::takeHeaders() {
  DWORD code = 0;
  DWORD size = sizeof code;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX);
  status = static_cast<long>(code);
  statusText = narrowText(queryHeader(request, WINHTTP_QUERY_STATUS_TEXT));
  limit.answerStatus(status);
  // The raw headers, one a line after the status line.
  const std::string raw = narrowText(queryHeader(request, WINHTTP_QUERY_RAW_HEADERS_CRLF));
  std::string_view rest = raw;
  for (size_t end = rest.find("\r\n"); end != std::string_view::npos; end = rest.find("\r\n")) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    limit.answerHeader(name, value);
    headers.emplace_back(name, value);
  }
}

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD event, LPVOID information, DWORD length) {
  // WinHTTP's thread: no exception may unwind into it.
  guarded([&] {
    Exchange* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr) return;
    switch (event) {
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        if (!WinHttpReceiveResponse(exchange->request, nullptr)) exchange->fail();
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        exchange->takeHeaders();
        exchange->readMore();
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
        if (length == 0) {
          // The body ended: before the length it announced (and before the limit) only when the
          // connection was cut, and a cut answer is no answer, as with the other components.
          if (exchange->endedShort()) {
            exchange->fail();
          } else {
            exchange->finish();
          }
          break;
        }
        const std::int64_t room = exchange->limit.bytes() - static_cast<std::int64_t>(exchange->body.size());
        exchange->body.append(static_cast<const char*>(information),
                              static_cast<size_t>(std::min<std::int64_t>(room, length)));
        exchange->readMore();
        break;
      }
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        exchange->fail();
        break;
      case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
        // The last call for this request: the exchange may go.
        exchange->self.reset();
        break;
      default:
        break;
    }
  });
}

Session::Session() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG proxy{};
  const bool haveSettings = WinHttpGetIEProxyConfigForCurrentUser(&proxy);
  const bool haveProxy = haveSettings && proxy.lpszProxy != nullptr;
  handle = WinHttpOpen(L"vela-updater",
                       haveProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                       haveProxy ? proxy.lpszProxy : WINHTTP_NO_PROXY_NAME,
                       haveProxy && proxy.lpszProxyBypass ? proxy.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS,
                       WINHTTP_FLAG_ASYNC);
  autoDetect_ = haveSettings && proxy.fAutoDetect;
  if (haveSettings && proxy.lpszAutoConfigUrl) autoConfigUrl_ = proxy.lpszAutoConfigUrl;
  for (LPWSTR text : {proxy.lpszAutoConfigUrl, proxy.lpszProxy, proxy.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  if (handle && WinHttpSetStatusCallback(
                    handle, &onStatus, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                    0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    WinHttpCloseHandle(handle);
    handle = nullptr;
  }
  if (handle && (autoDetect_ || !autoConfigUrl_.empty()))
    resolver_ = WinHttpOpen(L"vela-updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
}

// Detection first, then the configuration script's address, as the user's settings order them.
// A configuration that gives nothing (no script found, a script that fails) leaves the
// session's fixed settings in force.
AutoProxy Session::lookUp(const std::wstring& url) {
  AutoProxy result;
  result.url = url;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect_) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!autoConfigUrl_.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = autoConfigUrl_.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  bool found = WinHttpGetProxyForUrl(resolver_, url.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script behind a login: again, with the user's own credentials.
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(resolver_, url.c_str(), &options, &info);
  }
  // A network without a configuration to detect stays so for the session: the release's later
  // files do not wait for the detection again.
  if (!found && GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) autoDetect_ = false;
  if (found) {
    result.found = true;
    result.accessType = info.dwAccessType;
    if (info.lpszProxy) result.proxy = info.lpszProxy;
    if (info.lpszProxyBypass) result.bypass = info.lpszProxyBypass;
  }
  for (LPWSTR text : {info.lpszProxy, info.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  return result;
}

void Session::applyAutoProxy(HINTERNET request, const std::wstring& url) {
  if (!resolver_ || (!autoDetect_ && autoConfigUrl_.empty())) return;
  if (last_.url != url) last_ = lookUp(url);
  if (!last_.found) return;
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = last_.accessType;
  info.lpszProxy = last_.proxy.empty() ? nullptr : last_.proxy.data();
  info.lpszProxyBypass = last_.bypass.empty() ? nullptr : last_.bypass.data();
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
}

class WinHttpRequest : public HttpComponent {
 public:
  explicit WinHttpRequest(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~WinHttpRequest() override { release(); }
  WinHttpRequest(const WinHttpRequest&) = delete;
  WinHttpRequest& operator=(const WinHttpRequest&) = delete;

  void open(std::string_view method, std::string_view url, bool) override {
    release();
    method_ = wideText(method);
    url_ = wideText(url);
    headers_.clear();
    limit_.newRequest();
    state_ = 1;
  }

  void setRequestHeader(std::string_view name, std::string_view value) override {
    // An empty value sends no such header, as with libcurl.
    if (state_ != 1 || name.empty() || value.empty()) return;
    headers_ += wideText(name) + L": " + wideText(value) + L"\r\n";
    limit_.requestHeader(name, value);
  }

  void send() override {
    if (state_ != 1) return;
    state_ = 2;
    exchange_ = std::make_shared<Exchange>();
    exchange_->limit = limit_;
    if (!exchange_->done || !start()) exchange_->fail();
  }

  int readyState() override { return answered() ? 4 : state_; }

  void waitForResponse(int milliseconds) override {
    if (state_ != 2) return;
    const std::int64_t deadline = sys::tickMs() + std::max(milliseconds, 0);
    for (;;) {
      if (answered()) return;
      const std::int64_t left = deadline - sys::tickMs();
      if (left <= 0) return;
      const DWORD woken =
          MsgWaitForMultipleObjects(1, &exchange_->done, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
      if (woken == WAIT_OBJECT_0 + 1 && !dispatchPendingMessages()) return;
    }
  }

  int status() override { return answered() ? static_cast<int>(exchange_->status) : 0; }
  std::string statusText() override { return answered() ? exchange_->statusText : std::string(); }
  std::string responseBody() override { return answered() ? exchange_->body : std::string(); }

  std::string getResponseHeader(std::string_view name) override {
    if (!answered()) return {};
    return joinedHeader(exchange_->headers, name);
  }

  void abort() override {
    release();
    state_ = 0;
  }

 private:
  bool answered() const { return state_ == 2 && WaitForSingleObject(exchange_->done, 0) == WAIT_OBJECT_0; }

  // Opens the request and sends it; false when WinHTTP refused at once.
  bool start() {
    if (!session_->handle) return false;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url_.c_str(), static_cast<DWORD>(url_.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";
    connection_ = WinHttpConnect(session_->handle, host.c_str(), parts.nPort, 0);
    if (!connection_) return false;
    HINTERNET request = WinHttpOpenRequest(connection_, method_.c_str(), path.c_str(), nullptr,
                                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                           parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return false;
    exchange_->request = request;
    session_->applyAutoProxy(request, url_);
    // From here WinHTTP calls back with this exchange until the handle closes.
    exchange_->self = exchange_;
    Exchange* context = exchange_.get();
    WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    // The Downloader times each request out itself; WinHTTP's own limits (30 s to receive) would
    // end a slow answer first as a request without an answer.
    WinHttpSetTimeouts(request, 0, 0, 0, 0);
    return WinHttpSendRequest(request, headers_.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers_.c_str(),
                              static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0,
                              reinterpret_cast<DWORD_PTR>(context));
  }

  // Lets go of the request in flight: closing its handle cancels it.
  void release() {
    if (exchange_ && exchange_->request) WinHttpCloseHandle(exchange_->request);
    exchange_.reset();
    if (connection_) WinHttpCloseHandle(connection_);
    connection_ = nullptr;
  }

  std::shared_ptr<Session> session_;
  std::wstring method_;
  std::wstring url_;
  std::wstring headers_;
  BodyLimit limit_;
  int state_ = 0;  // 0 none, 1 opened, 2 sent
  HINTERNET connection_ = nullptr;
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace

ComponentFactory winHttpComponentFactory() {
  auto session = std::make_shared<Session>();
  return [session]() -> std::unique_ptr<HttpComponent> {
    if (!session->handle) return nullptr;
    return std::make_unique<WinHttpRequest>(session);
  };
}

}  // namespace vela::win32
