// The manifest fetch through WinINet. HttpOpenRequestA is used rather than InternetOpenUrlA,
// which would send HTTP/1.1.
#include "platform/win32/wininet_fetch.h"

#include <windows.h>
#include <wininet.h>

#include <cstdlib>

#include "app/updater.h"

namespace vela::win32 {

namespace {

// The program is hidden while it fetches: a dead or silent server must not keep it for ever.
constexpr DWORD kConnectTimeoutMs = 30000;
constexpr DWORD kReceiveTimeoutMs = 60000;

// Closes a WinINet handle when it goes out of scope.
struct InternetHandle {
  HINTERNET handle;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
};

void setTimeout(HINTERNET handle, DWORD option, DWORD milliseconds) {
  InternetSetOptionA(handle, option, &milliseconds, sizeof milliseconds);
}

// The announced Content-Length, or -1 when the answer has none.
long long contentLength(HINTERNET request) {
  char value[32] = {};
  DWORD size = sizeof value - 1;
  DWORD index = 0;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, value, &size, &index)) return -1;
  char* end = nullptr;
  long long length = std::strtoll(value, &end, 10);
  if (end == value || length < 0) return -1;
  return length;
}

}  // namespace

std::string fetchManifestWinInet(const std::string& url) {
  char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
  char path[INTERNET_MAX_PATH_LENGTH + 1] = {};
  char extra[INTERNET_MAX_PATH_LENGTH + 1] = {};
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = sizeof host;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = sizeof path;
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = sizeof extra;
  if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return {};
  std::string target = std::string(path) + extra;
  if (target.empty()) target = "/";

  InternetHandle session(
      InternetOpenA(kManifestUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (session.handle == nullptr) return {};
  setTimeout(session.handle, INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeoutMs);
  setTimeout(session.handle, INTERNET_OPTION_SEND_TIMEOUT, kReceiveTimeoutMs);
  setTimeout(session.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, kReceiveTimeoutMs);

  InternetHandle connection(
      InternetConnectA(session.handle, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.handle == nullptr) return {};
  const char* acceptTypes[] = {"*/*", nullptr};
  // One request, whatever its answer: the body of a redirection is the result as the body of
  // any other status is (WinINet would otherwise follow it with a second request).
  InternetHandle request(HttpOpenRequestA(
      connection.handle, "GET", target.c_str(), "HTTP/1.0", nullptr, acceptTypes,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  if (request.handle == nullptr) return {};
  if (!HttpSendRequestA(request.handle, nullptr, 0, nullptr, 0)) return {};

  std::string body;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request.handle, buffer, sizeof buffer, &got)) return {};
    if (got == 0) break;
    body.append(buffer, got);
  }
  long long announced = contentLength(request.handle);
  if (announced >= 0 && static_cast<long long>(body.size()) < announced) return {};
  return body;
}

}  // namespace vela::win32
