#include "platform/win32/winhttp_component.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <map>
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

// Each step of a proxy look-up (resolving, connecting to, sending to and hearing from the
// configuration script's server) waits at most this long.
constexpr int kLookUpStepMs = 10000;

// One look-up of the user's automatic configuration (detection first, then the configuration
// script's address, as the user's settings order them) for one server's URLs. It runs on a
// thread of its own, so that the window's thread waits for it in the component's wait, which
// keeps the window answering and takes the cancel. The thread holds the look-up alive until it
// has ended, however long that takes after the requests waiting for it have gone.
struct ProxyLookUp {
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::wstring url;  // the first URL asked for
  bool autoDetect = false;
  std::wstring configUrl;
  // Written by the look-up's thread before `done` is signalled, read only after.
  bool found = false;  // false: the configuration gave nothing, the session's settings apply
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy;
  std::wstring bypass;

  ~ProxyLookUp() {
    if (done) CloseHandle(done);
  }
  bool finished() const { return WaitForSingleObject(done, 0) == WAIT_OBJECT_0; }
  // Sets the proxy found on `request`; nothing when none was.
  void apply(HINTERNET request) {
    if (!found) return;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = accessType;
    info.lpszProxy = proxy.empty() ? nullptr : proxy.data();
    info.lpszProxyBypass = bypass.empty() ? nullptr : bypass.data();
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
  void run();
};

// A configuration that gives nothing (no script found, a script that fails or does not come
// within the time-outs) leaves the session's fixed settings in force.
void ProxyLookUp::run() {
  HINTERNET resolver = WinHttpOpen(L"vela-updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
  if (!resolver) return;
  WinHttpSetTimeouts(resolver, kLookUpStepMs, kLookUpStepMs, kLookUpStepMs, kLookUpStepMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!configUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = configUrl.c_str();
  }
  WINHTTP_PROXY_INFO info{};
  found = WinHttpGetProxyForUrl(resolver, url.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // A script behind a login: again, with the user's own credentials.
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(resolver, url.c_str(), &options, &info);
  }
  if (found) {
    accessType = info.dwAccessType;
    if (info.lpszProxy) proxy = info.lpszProxy;
    if (info.lpszProxyBypass) bypass = info.lpszProxyBypass;
  }
  for (LPWSTR text : {info.lpszProxy, info.lpszProxyBypass}) {
    if (text) GlobalFree(text);
  }
  WinHttpCloseHandle(resolver);
}

DWORD WINAPI proxyLookUpThread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<ProxyLookUp>> held(
      static_cast<std::shared_ptr<ProxyLookUp>*>(parameter));
  guarded([&] { (*held)->run(); });
  SetEvent((*held)->done);
  return 0;
}

// The session of all components of one factory, opened in asynchronous mode with the user's
// proxy settings: a fixed proxy (or none) for the session, and where the user asks for automatic
// detection or gives a configuration script, the proxy that it names for each server. Used by
// the components' thread only.
struct Session {
  HINTERNET handle = nullptr;
  Session();
  ~Session() {
    if (handle) WinHttpCloseHandle(handle);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The look-up of the automatic configuration for `url`, whose scheme, host and port make
  // `server`: started at the first request to that server and shared by all later ones, so that
  // a release of many files pays for it once. Empty when the configuration is not automatic, or
  // when a look-up has given nothing already: such a network stays so for the session, and the
  // later files do not wait for it again.
  std::shared_ptr<ProxyLookUp> proxyFor(const std::wstring& url, const std::wstring& server);

 private:
  bool autoDetect_ = false;
  std::wstring autoConfigUrl_;
  bool nothingFound_ = false;
  std::map<std::wstring, std::shared_ptr<ProxyLookUp>> lookUps_;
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
}

std::shared_ptr<ProxyLookUp> Session::proxyFor(const std::wstring& url, const std::wstring& server) {
  if (!autoDetect_ && autoConfigUrl_.empty()) return nullptr;
  // A server already asked about keeps its answer; a look-up that found nothing spares only the
  // servers not asked about yet another search.
  const auto known = lookUps_.find(server);
  if (known != lookUps_.end()) return known->second;
  for (const auto& [_, lookUp] : lookUps_) {
    if (lookUp->finished() && !lookUp->found) nothingFound_ = true;
  }
  if (nothingFound_) return nullptr;
  std::shared_ptr<ProxyLookUp>& lookUp = lookUps_[server];
  lookUp = std::make_shared<ProxyLookUp>();
  lookUp->url = url;
  lookUp->autoDetect = autoDetect_;
  lookUp->configUrl = autoConfigUrl_;
  auto* forThread = new std::shared_ptr<ProxyLookUp>(lookUp);
  HANDLE thread =
      lookUp->done ? CreateThread(nullptr, 0, &proxyLookUpThread, forThread, 0, nullptr) : nullptr;
  if (thread) {
    CloseHandle(thread);
  } else {
    // No look-up could start: the configuration gives nothing this session.
    delete forThread;
    lookUps_.erase(server);
    nothingFound_ = true;
    return nullptr;
  }
  return lookUp;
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
    target_ = targetOf(url_);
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

  // Sends the request, or when the proxy look-up for its server is still under way, leaves it
  // to the wait to send once the look-up has ended.
  void send() override {
    if (state_ != 1) return;
    state_ = 2;
    exchange_ = std::make_shared<Exchange>();
    exchange_->limit = limit_;
    if (!exchange_->done) {
      exchange_->fail();
      return;
    }
    if (target_.valid) lookUp_ = session_->proxyFor(url_, target_.server);
    if (!lookUp_ || lookUp_->finished()) sendNow();
  }

  int readyState() override { return answered() ? 4 : state_; }

  void waitForResponse(int milliseconds) override {
    if (state_ != 2) return;
    const std::int64_t deadline = sys::tickMs() + std::max(milliseconds, 0);
    for (;;) {
      // A message dispatched meanwhile may have aborted the request.
      if (state_ != 2 || answered()) return;
      if (lookUp_ && lookUp_->finished()) sendNow();
      const std::int64_t left = deadline - sys::tickMs();
      if (left <= 0) return;
      HANDLE awaited = lookUp_ ? lookUp_->done : exchange_->done;
      const DWORD woken =
          MsgWaitForMultipleObjects(1, &awaited, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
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

  // The parts of the URL that a request needs; not valid for a URL that is not HTTP or HTTPS.
  struct Target {
    bool valid = false;
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;
    std::wstring server;  // scheme, host and port: what a proxy look-up depends on
  };

  static Target targetOf(const std::wstring& url) {
    Target target;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return target;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return target;
    target.valid = true;
    target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target.port = parts.nPort;
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.path.empty()) target.path = L"/";
    target.server = std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L"://" + target.host + L":" +
                    std::to_wstring(target.port);
    return target;
  }

  // Sends the request, with what its proxy look-up (if any) found.
  void sendNow() {
    const std::shared_ptr<ProxyLookUp> lookUp = std::move(lookUp_);
    if (!start(lookUp.get())) exchange_->fail();
  }

  // Opens the request, with the proxy that `lookUp` found, and sends it; false when WinHTTP
  // refused at once.
  bool start(ProxyLookUp* lookUp) {
    if (!session_->handle || !target_.valid) return false;
    connection_ = WinHttpConnect(session_->handle, target_.host.c_str(), target_.port, 0);
    if (!connection_) return false;
    HINTERNET request =
        WinHttpOpenRequest(connection_, method_.c_str(), target_.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, target_.secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return false;
    exchange_->request = request;
    if (lookUp) lookUp->apply(request);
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
    lookUp_.reset();
    if (connection_) WinHttpCloseHandle(connection_);
    connection_ = nullptr;
  }

  std::shared_ptr<Session> session_;
  std::wstring method_;
  std::wstring url_;
  Target target_;
  std::wstring headers_;
  BodyLimit limit_;
  int state_ = 0;  // 0 none, 1 opened, 2 sent
  HINTERNET connection_ = nullptr;
  std::shared_ptr<Exchange> exchange_;
  // The proxy look-up that the request sent waits for, while it is under way.
  std::shared_ptr<ProxyLookUp> lookUp_;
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
