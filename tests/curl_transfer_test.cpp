// The Downloader with the libcurl component against a real nginx and the scripted fault server,
// both on 127.0.0.1: whole transfers, continuation, the endings of the outcome table on real
// sockets, the kept-alive connection, the wait hook and the proxy environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "system/system.h"
#include "tests/support/fault_server.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/proxy_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_faults.h"

namespace {

using vela::Downloader;
using vela::test::gbk;

using vela::test::patternBytes;

// One Downloader with the libcurl component, recording its reports.
struct Transfer {
  explicit Transfer(vela::ComponentFactory factory = vela::curlComponentFactory(), vela::TickClock clock = {})
      : downloader(std::move(factory), std::move(clock)) {
    initialized = downloader.initialize(
        [this](const std::string&, std::int64_t total, int, int percent) {
          percents.push_back(percent);
          totals.push_back(total);
          if (onProgress) onProgress();
        },
        [this](const std::string&, int code, const std::string& message, int) {
          statusCodes.push_back(code);
          messages.push_back(message);
        });
  }
  bool run(const std::string& url, const std::string& path, std::uint8_t blocks = 20, int inFlight = 1) {
    downloader.setLocalFile(path);
    downloader.setSource(url, "");
    downloader.setBlockSize(blocks);
    downloader.setBlocksInFlight(inFlight);
    return downloader.download();
  }
  Downloader downloader;
  bool initialized = false;
  std::vector<int> percents;
  std::vector<std::int64_t> totals;
  std::vector<int> statusCodes;
  std::vector<std::string> messages;
  std::function<void()> onProgress;
};

class NginxTransfer : public ::testing::Test {
 protected:
  // nginx logs a request after it has answered it: the log is read once it holds `count` lines
  // (or after a second).
  static std::vector<std::string> requestLog(std::size_t count) {
    std::vector<std::string> log = server->requestLog();
    for (int i = 0; i < 100 && log.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      log = server->requestLog();
    }
    return log;
  }

  static void SetUpTestSuite() {
    root = new vela::test::TempDir;
    root->write("fifty.bin", patternBytes(50000));
    root->write("small.bin", patternBytes(10000));
    root->write("big.bin", patternBytes(50LL * 1024 * 1024));
    server = new vela::test::NginxServer(root->path());
    server->logRequests();
    started = server->start();
  }
  static void TearDownTestSuite() {
    delete server;
    delete root;
  }
  void SetUp() override { ASSERT_TRUE(started) << server->error(); }

  static inline vela::test::TempDir* root = nullptr;
  static inline vela::test::NginxServer* server = nullptr;
  static inline bool started = false;
  vela::test::TempDir local;
};

// One transfer a case against nginx, 20 KiB blocks: the requests nginx answered, the progress
// and status callbacks, the outcome message and the local file afterwards.
TEST_F(NginxTransfer, TransfersOfOneFile) {
  struct Case {
    const char* name;
    std::optional<std::string> localBefore;  // the local file's content before the run, if any
    const char* remote;
    const char* localName;
    bool ok;
    std::vector<std::string> requests;  // nginx's log lines: "request|Range|status"
    std::vector<int> percents;
    std::vector<int> statusCodes;
    std::string message;
    std::string localAfter;
  } cases[] = {
      {"fifty thousand bytes in three blocks",
       std::nullopt,
       "/fifty.bin",
       "f.bin",
       true,
       {"GET /fifty.bin HTTP/1.1|bytes=0-20479|206", "GET /fifty.bin HTTP/1.1|bytes=20480-40959|206",
        "GET /fifty.bin HTTP/1.1|bytes=40960-61439|206"},
       {40, 81, 100},
       {206},
       gbk("下载完毕"),
       patternBytes(50000)},
      {"a file smaller than one block takes one request",
       std::nullopt,
       "/small.bin",
       "s.bin",
       true,
       {"GET /small.bin HTTP/1.1|bytes=0-20479|206"},
       {100},
       {206},
       gbk("下载完毕"),
       patternBytes(10000)},
      {"a partial local file is continued",
       patternBytes(50000).substr(0, 30000),
       "/fifty.bin",
       "f.bin",
       true,
       {"GET /fifty.bin HTTP/1.1|bytes=30000-50479|206"},
       {100},
       {206},
       gbk("下载完毕"),
       patternBytes(50000)},
      {"a complete local file is answered 416 and finished",
       patternBytes(50000),
       "/fifty.bin",
       "f.bin",
       true,
       {"GET /fifty.bin HTTP/1.1|bytes=50000-70479|416"},
       {100},
       {416},
       gbk("下载完毕"),
       patternBytes(50000)},
      {"a missing local directory",
       std::nullopt,
       "/fifty.bin",
       "no/such/f.bin",
       false,
       {},
       {},
       {0},
       gbk("本地文件无法打开"),
       ""},
      {"a missing remote file",
       std::nullopt,
       "/nothing.bin",
       "n.bin",
       false,
       {"GET /nothing.bin HTTP/1.1|bytes=0-20479|404"},
       {},
       {404},
       "Not Found",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vela::test::TempDir dir;
    if (c.localBefore) dir.write(c.localName, *c.localBefore);
    Transfer t;
    ASSERT_TRUE(t.initialized);
    const std::size_t before = server->requestLog().size();
    EXPECT_EQ(t.run(server->url(c.remote), dir.file(c.localName)), c.ok);
    const std::vector<std::string> log = requestLog(before + c.requests.size());
    EXPECT_EQ(std::vector<std::string>(
                  log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())), log.end()),
              c.requests);
    EXPECT_EQ(t.percents, c.percents);
    EXPECT_EQ(t.statusCodes, c.statusCodes);
    EXPECT_EQ(t.downloader.message(), c.message);
    EXPECT_EQ(dir.read(c.localName), c.localAfter);
  }
}

TEST_F(NginxTransfer, FiftyMebibytesArriveByteIdentical) {
  for (int inFlight : {1, 4}) {
    Transfer t;
    EXPECT_TRUE(t.run(server->url("/big.bin"), local.file("big.bin"), 20, inFlight)) << inFlight;
    EXPECT_EQ(t.percents.size(), 2560u) << inFlight;
    EXPECT_TRUE(std::is_sorted(t.percents.begin(), t.percents.end())) << inFlight;
    EXPECT_TRUE(local.read("big.bin") == patternBytes(50LL * 1024 * 1024)) << inFlight;
    std::filesystem::remove(local.file("big.bin"));
  }
}

// HTTPS on a self-signed certificate: trusted through the component's authority file it works;
// with the system's authorities alone the request gets no answer and nothing is written.
TEST(HttpsTransfer, WorksWithATrustedCertificateOnly) {
  vela::test::TempDir keys;
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      keys.file("key.pem") + "' -out '" + keys.file("cert.pem") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a certificate";
  vela::test::TempDir root;
  root.write("fifty.bin", patternBytes(50000));
  vela::test::NginxServer server(root.path());
  server.useTls(keys.file("cert.pem"), keys.file("key.pem"));
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_EQ(server.url("/fifty.bin").substr(0, 8), "https://");

  vela::test::TempDir local;
  const std::string authorities = keys.file("cert.pem");
  Transfer trusted([authorities]() -> std::unique_ptr<vela::HttpComponent> {
    auto component = std::make_unique<vela::CurlHttpComponent>();
    component->setCertificateAuthorities(authorities);
    return component;
  });
  EXPECT_TRUE(trusted.run(server.url("/fifty.bin"), local.file("tls.bin")));
  EXPECT_EQ(local.read("tls.bin"), patternBytes(50000));

  Transfer untrusted;
  EXPECT_FALSE(untrusted.run(server.url("/fifty.bin"), local.file("untrusted.bin")));
  EXPECT_EQ(untrusted.statusCodes, (std::vector<int>{0}));
  EXPECT_EQ(local.read("untrusted.bin"), "");
}

// A file's URL comes from the manifest: libcurl reads any scheme it knows unless told not to.
// Only http and https are fetched, also as the target of a redirect; anything else is a request
// without an answer, and nothing of it is read.
TEST(TransferSchemes, OnlyHttpAndHttpsAreFetched) {
  vela::test::TempDir local;
  local.write("secret", "secret bytes");
  // Stands for an FTP server: it counts every connection made to it.
  vela::test::ScriptedServer ftp("220 ready\r\n");
  ASSERT_NE(ftp.port(), 0);
  const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(ftp.port()) + "/secret";
  vela::test::ScriptedServer redirect("HTTP/1.1 302 Found\r\nLocation: " + ftpUrl +
                                      "\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(redirect.port(), 0);
  const std::string cases[] = {"file://" + local.file("secret"), ftpUrl, redirect.url("/moved")};
  for (const std::string& url : cases) {
    SCOPED_TRACE(url);
    vela::CurlHttpComponent component;
    component.open("GET", url, true);
    component.setRequestHeader("Range", "bytes=0-1023");
    component.send();
    component.waitForResponse(3000);
    EXPECT_EQ(component.readyState(), 4);
    EXPECT_EQ(component.status(), 0);
    EXPECT_EQ(component.responseBody(), "");
    EXPECT_NE(component.transferError(), "");
    // Through the Downloader: a failure, and nothing in the local file.
    Transfer t;
    EXPECT_FALSE(t.run(url, local.file("copy"), 1));
    EXPECT_EQ(t.statusCodes, (std::vector<int>{0}));
    EXPECT_EQ(local.read("copy"), "");
  }
  EXPECT_EQ(ftp.connections(), 0);
}

class FaultTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  vela::test::FaultServer server{patternBytes(50000)};
  vela::test::TempDir local;
};

// A server that sends far more than the block asked for: the component keeps at most one byte
// past the asked range, and the cut answer still ends the transfer with its own status and
// message rather than as a request without an answer.
TEST_F(FaultTransfer, OversizedAnswersAreCutAtTheRangeAskedFor) {
  struct Case {
    const char* path;
    int status;
    std::string message;
    size_t goodBytes;
  };
  const std::vector<Case> cases = {
      {"/huge-whole", 200, gbk("服务器不支持断点续传！"), 0},
      {"/huge-missing", 404, "Not Found", 0},
      {"/huge-body", 206, gbk("服务器返回的数据范围错误"), 20480},
  };
  for (const Case& c : cases) {
    vela::CurlHttpComponent* component = nullptr;
    Transfer t([&component]() -> std::unique_ptr<vela::HttpComponent> {
      auto made = std::make_unique<vela::CurlHttpComponent>();
      component = made.get();
      return made;
    });
    ASSERT_NE(component, nullptr);
    const std::string name = std::string(c.path + 1) + ".bin";
    EXPECT_FALSE(t.run(server.url(c.path), local.file(name))) << c.path;
    EXPECT_EQ(t.downloader.message(), c.message) << c.path;
    EXPECT_EQ(t.statusCodes, (std::vector<int>{c.status})) << c.path;
    EXPECT_EQ(component->transferError(), "") << c.path;
    EXPECT_LE(component->responseBody().size(), 20481u) << c.path;
    EXPECT_EQ(local.read(name), patternBytes(50000).substr(0, c.goodBytes)) << c.path;
    // The cut connection is not reused; the next transfer of this component opens a new one.
    EXPECT_TRUE(t.run(server.url("/ranged"), local.file("after-" + name))) << c.path;
    EXPECT_EQ(local.read("after-" + name), patternBytes(50000)) << c.path;
  }
}

// A 206 that covers more than the block asked for is sound: its whole body is kept and written,
// and the next request starts after it.
TEST_F(FaultTransfer, AnswerCoveringMoreThanAskedIsTakenWhole) {
  Transfer t;
  EXPECT_TRUE(t.run(server.url("/wide-range"), local.file("wide.bin")));
  EXPECT_EQ(t.percents, (std::vector<int>{81, 100}));
  EXPECT_EQ(local.read("wide.bin"), patternBytes(50000));
}

TEST_F(FaultTransfer, Answer416WithTheTotalFinishesOnlyACompleteFile) {
  local.write("done.bin", patternBytes(50000));
  Transfer t;
  EXPECT_TRUE(t.run(server.url("/satisfied"), local.file("done.bin")));
  local.write("long.bin", patternBytes(50001));
  EXPECT_FALSE(t.run(server.url("/satisfied"), local.file("long.bin")));
  EXPECT_EQ(t.downloader.message(), gbk("本地文件比服务器上的文件长"));
  EXPECT_EQ(local.read("long.bin"), patternBytes(50001));
}

TEST_F(FaultTransfer, BlocksTravelOnOneKeptAliveConnectionWithTheFixedHeaders) {
  Transfer t;
  ASSERT_TRUE(t.run(server.url("/ranged"), local.file("r.bin")));
  EXPECT_EQ(local.read("r.bin"), patternBytes(50000));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* ranges[] = {"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].connection, 1);
    EXPECT_EQ(requests[i].head.substr(0, 19), "GET /ranged HTTP/1.");
    EXPECT_EQ(requests[i].header("Range"), ranges[i]);
    EXPECT_EQ(requests[i].header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
    EXPECT_EQ(requests[i].header("Accept"), "*/*");
    EXPECT_EQ(requests[i].header("Pragma"), "no-cache");
    EXPECT_EQ(requests[i].header("Cache-Control"), "no-cache");
    EXPECT_EQ(requests[i].header("Content-Type"), "application/octet-stream");
    // The empty Referer is not sent.
    EXPECT_EQ(requests[i].head.find("Referer"), std::string::npos);
  }
}

// The front-end's hook runs while the component waits, and a cancel handled there aborts the
// transfer at once.
TEST_F(FaultTransfer, WaitHookRunsDuringTheWaitAndCanAbort) {
  int hookCalls = 0;
  Transfer* running = nullptr;
  std::optional<int> abortAfter;
  Transfer t(vela::curlComponentFactory([&] {
    ++hookCalls;
    if (abortAfter && hookCalls >= *abortAfter) running->downloader.abort();
  }));
  running = &t;
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.run(server.url("/slow"), local.file("slow.bin")));
  // Three answers of 300 ms each, the hook every few milliseconds; each wait ends when its
  // answer is complete, not at the end of its 1000 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(2500));
  EXPECT_GT(hookCalls, 3 * 300 / 20);

  hookCalls = 0;
  abortAfter = 3;
  // Had the abort not cut the request short, its answer would have come and been written.
  EXPECT_FALSE(t.run(server.url("/slow"), local.file("aborted.bin")));
  EXPECT_EQ(t.downloader.message(), gbk("用户中止了下载"));
  EXPECT_EQ(local.read("aborted.bin"), "");
}

// A file of ten blocks (the last one short): four requests in flight and the fault table.
class FaultTable : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  const std::string& content = vela::test::transferFaultContent();
  vela::test::FaultServer server{content};
  vela::test::TempDir local;
};

// Answers that take their time: each request in flight needs a connection of its own.
TEST_F(FaultTable, BlocksTravelOnFourKeptAliveConnectionsWithTheFixedHeaders) {
  Transfer t;
  ASSERT_TRUE(t.run(server.url("/slow"), local.file("r.bin"), 20, 4));
  EXPECT_EQ(local.read("r.bin"), content);
  EXPECT_EQ(t.percents, (std::vector<int>{10, 21, 32, 43, 54, 64, 75, 86, 97, 100}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  std::set<int> connections;
  std::set<std::string> ranges;
  for (const auto& r : requests) {
    connections.insert(r.connection);
    ranges.insert(r.header("Range"));
    EXPECT_EQ(r.head.substr(0, 17), "GET /slow HTTP/1.");
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  }
  EXPECT_EQ(requests[0].header("Range"), "bytes=0-20479");
  EXPECT_EQ(ranges.size(), 10u);
  EXPECT_EQ(connections.size(), 4u);
}

// Every case of the fault table: its outcome message, only correct bytes in the local file, the
// requests the server saw; and the same Downloader's next transfer then fetches a whole file.
TEST_F(FaultTable, EveryFaultEndsWithItsMessageAndOnlyCorrectBytes) {
  for (const vela::test::TransferFault& c : vela::test::transferFaults()) {
    SCOPED_TRACE(vela::test::caseName(c));
    const std::int64_t origin = vela::sys::tickMs();
    Transfer* running = nullptr;
    std::optional<std::int64_t> abortAt;
    Transfer t(vela::curlComponentFactory([&] {
                 if (abortAt && vela::sys::tickMs() >= *abortAt) {
                   abortAt.reset();
                   running->downloader.abort();
                 }
               }),
               [&] { return (vela::sys::tickMs() - origin) * c.clockSpeed; });
    running = &t;
    t.onProgress = [&] {
      if (c.abortAfterFirstBlockMs > 0 && t.percents.size() == 1)
        abortAt = vela::sys::tickMs() + c.abortAfterFirstBlockMs;
    };
    const std::size_t before = server.requests().size();
    const std::string name = std::string(c.path + 1) + ".bin";
    EXPECT_FALSE(
        t.run(server.url(c.path), local.file(name), static_cast<std::uint8_t>(c.blockKiB), c.inFlight));
    EXPECT_EQ(t.downloader.message(), c.message);
    EXPECT_EQ(local.read(name), content.substr(0, static_cast<size_t>(c.bytesKept)));
    if (c.requests > 0) {
      EXPECT_EQ(server.requests().size() - before, static_cast<std::size_t>(c.requests));
    }
    t.onProgress = nullptr;
    EXPECT_TRUE(t.run(server.url("/ranged"), local.file("after-" + name), 20, c.inFlight));
    EXPECT_EQ(local.read("after-" + name), content);
  }
}

// libcurl honours http_proxy: the request goes to the proxy with the absolute address.
TEST_F(FaultTransfer, ProxyEnvironmentApplies) {
  bool ok = false;
  {
    vela::test::ProxyEnvironment environment(server.url(""));
    Transfer t;
    ok = t.run("http://vela-proxy.invalid/ranged", local.file("p.bin"));
  }
  EXPECT_TRUE(ok);
  EXPECT_EQ(local.read("p.bin"), patternBytes(50000));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "http://vela-proxy.invalid/ranged");
}

}  // namespace
