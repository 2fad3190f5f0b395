// The manifest fetch through WinINet. HttpOpenRequestA is used rather than InternetOpenUrlA,
// which would send HTTP/1.1.
//
// WinINet's time-outs bound each wait for the network, not the whole request: a server that
// trickles its headers a byte at a time holds HttpSendRequestA for ever. So the request runs on
// a thread of its own while the caller waits for it until the deadline; at the deadline the
// caller closes the request handle, which ends a blocking call on it in the other thread, and
// counts the manifest as not fetched whether or not that thread has ended yet.
#include "platform/win32/wininet_fetch.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/updater.h"

namespace vela::win32 {

namespace {

// Closes a WinINet handle when it goes out of scope, unless it was let go.
struct InternetHandle {
  HINTERNET handle;
  explicit InternetHandle(HINTERNET h) : handle(h) {}
  ~InternetHandle() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  void letGo() { handle = nullptr; }
};

void setTimeout(HINTERNET handle, DWORD option, long milliseconds) {
  DWORD value = static_cast<DWORD>(std::max(1L, milliseconds));
  InternetSetOptionA(handle, option, &value, sizeof value);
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

// Whether the answer has a Transfer-Encoding at all (chunked is the only one there is).
bool hasTransferEncoding(HINTERNET request) {
  char value[64] = {};
  DWORD size = sizeof value - 1;
  DWORD index = 0;
  return HttpQueryInfoA(request, HTTP_QUERY_TRANSFER_ENCODING, value, &size, &index) != FALSE;
}

// Reads the answer's body into `body`; false when it is not to be had whole: a reset or a stall
// (the receive time-out), fewer bytes than its Content-Length, or more than kManifestMaxBytes.
bool readWholeBody(HINTERNET request, std::string& body) {
  // WinINet decodes a chunked body and reads a close before its last chunk as its end, so such
  // a body cannot be told whole; no server sends one to an HTTP/1.0 request anyway.
  if (hasTransferEncoding(request)) return false;
  const long long announced = contentLength(request);
  if (announced > static_cast<long long>(kManifestMaxBytes)) return false;
  char buffer[65536];
  for (;;) {
    // Asking first keeps each read to what is there; the clean end of the body leaves nothing
    // more to read.
    DWORD available = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0)) return false;
    if (available == 0) break;
    DWORD got = 0;
    if (!InternetReadFile(request, buffer, std::min<DWORD>(available, sizeof buffer), &got)) return false;
    if (got == 0) break;
    if (!appendManifestBytes(body, std::string_view(buffer, got), announced)) return false;
  }
  return announced < 0 || static_cast<long long>(body.size()) == announced;
}

// One fetch, shared by the caller, which waits for it until the deadline, and the thread that
// runs it; whichever lets it go last frees it.
struct Fetch {
  enum State { kRunning, kFinished, kAbandoned };

  Fetch(std::string fetchUrl, const ManifestFetchLimits& fetchLimits)
      : url(std::move(fetchUrl)), limits(fetchLimits), done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Fetch() {
    if (done != nullptr) CloseHandle(done);
  }
  Fetch(const Fetch&) = delete;
  Fetch& operator=(const Fetch&) = delete;

  const std::string url;
  const ManifestFetchLimits limits;
  // Set once the thread has its result (kFinished) or has given up on an abandoned fetch.
  const HANDLE done;
  // kRunning until the thread finishes (kFinished) or the caller gives up at the deadline
  // (kAbandoned), whichever comes first; the other side then leaves the handles alone.
  std::atomic<int> state{kRunning};
  // The request handle as soon as it exists, for the caller to close at the deadline.
  std::atomic<HINTERNET> request{nullptr};
  std::string body;
  bool fetched = false;
};

// The fetch itself, blocking. The body whatever the status; false when nothing whole came.
bool runFetch(Fetch& fetch) {
  const ManifestFetchLimits& limits = fetch.limits;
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
  if (!InternetCrackUrlA(fetch.url.c_str(), 0, 0, &parts)) return false;
  std::string target = std::string(path) + extra;
  if (target.empty()) target = "/";

  InternetHandle session(
      InternetOpenA(kManifestUserAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (session.handle == nullptr) return false;
  // WinINet takes a connection's time-outs when the connection is made, not later: no wait may
  // outlast the deadline.
  setTimeout(session.handle, INTERNET_OPTION_CONNECT_TIMEOUT,
             std::min(limits.connectTimeoutMs, limits.deadlineMs));
  const long stallMs = std::min(limits.stallTimeoutMs, limits.deadlineMs);
  setTimeout(session.handle, INTERNET_OPTION_SEND_TIMEOUT, stallMs);
  setTimeout(session.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, stallMs);

  InternetHandle connection(
      InternetConnectA(session.handle, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (connection.handle == nullptr) return false;
  const char* acceptTypes[] = {"*/*", nullptr};
  // One request, whatever its answer: the body of a redirection is the result as the body of
  // any other status is (WinINet would otherwise follow it with a second request).
  InternetHandle request(HttpOpenRequestA(
      connection.handle, "GET", target.c_str(), "HTTP/1.0", nullptr, acceptTypes,
      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  if (request.handle == nullptr) return false;
  setTimeout(request.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, stallMs);
  fetch.request.store(request.handle);
  // A caller that gave up before the handle was there could not close it: nothing is sent then.
  const bool whole = fetch.state.load() == Fetch::kRunning &&
                     HttpSendRequestA(request.handle, nullptr, 0, nullptr, 0) &&
                     readWholeBody(request.handle, fetch.body);
  int running = Fetch::kRunning;
  if (!whole || !fetch.state.compare_exchange_strong(running, Fetch::kFinished)) {
    // Closing a request handle reads what is left of its body to the end, to keep the
    // connection (wine's WinINet does): a body that never ends would hold this thread there. The
    // handles of an answer given up (the caller's own close of the request included) are left
    // to the end of the program, which follows the failure box.
    request.letGo();
    connection.letGo();
    session.letGo();
    return false;
  }
  return true;
}

DWORD WINAPI fetchThread(void* parameter) {
  const std::unique_ptr<std::shared_ptr<Fetch>> held(static_cast<std::shared_ptr<Fetch>*>(parameter));
  Fetch& fetch = **held;
  fetch.fetched = runFetch(fetch);
  // Finished with whatever came, unless the caller has given up already.
  int running = Fetch::kRunning;
  fetch.state.compare_exchange_strong(running, Fetch::kFinished);
  SetEvent(fetch.done);
  return 0;
}

}  // namespace

std::string fetchManifestWinInet(const std::string& url, const ManifestFetchLimits& limits) {
  const ULONGLONG start = GetTickCount64();
  auto fetch = std::make_shared<Fetch>(url, limits);
  if (fetch->done == nullptr) return {};
  auto* forThread = new std::shared_ptr<Fetch>(fetch);
  HANDLE thread = CreateThread(nullptr, 0, &fetchThread, forThread, 0, nullptr);
  if (thread == nullptr) {
    delete forThread;
    return {};
  }
  CloseHandle(thread);
  const ULONGLONG deadline = start + static_cast<ULONGLONG>(std::max(0L, limits.deadlineMs));
  const ULONGLONG now = GetTickCount64();
  const DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
  if (WaitForSingleObject(fetch->done, left) != WAIT_OBJECT_0) {
    int running = Fetch::kRunning;
    if (fetch->state.compare_exchange_strong(running, Fetch::kAbandoned)) {
      // Ends a call that blocks on the request in the other thread.
      if (HINTERNET request = fetch->request.load()) InternetCloseHandle(request);
      return {};
    }
    // The result came at the deadline itself.
    WaitForSingleObject(fetch->done, INFINITE);
  }
  return fetch->fetched ? std::move(fetch->body) : std::string();
}

std::function<std::string(const std::string& url)> wininetManifestFetch(ManifestFetchLimits limits) {
  return [limits](const std::string& url) { return fetchManifestWinInet(url, limits); };
}

}  // namespace vela::win32
