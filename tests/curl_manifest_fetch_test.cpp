// The libcurl manifest fetch against a real nginx and a scripted server on 127.0.0.1: the exact
// request, the body of any status, a body shorter than announced, a dead or silent server, and
// the proxy environment.
#include "platform/curl/curl_manifest_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/manifest.h"
#include "tests/support/gbk.h"
#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/proxy_environment.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace {

using vela::test::gbk;
using vela::test::ScriptedServer;

const std::string kManifest =
    gbk("[vela]\r\nVELA版本=2.0.1\r\n更新内容=修复淺n问题\\n新功能\r\n更新文件=a.dll|-|http://h/a.dll\r\n");

std::string answerWith(const std::string& statusLine, const std::string& body, bool contentLength = true) {
  std::string head = statusLine + "\r\nServer: scripted\r\n";
  if (contentLength) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

TEST(CurlManifestFetch, SendsOnePlainHttp10Get) {
  ScriptedServer server(answerWith("HTTP/1.1 200 OK", kManifest));
  ASSERT_NE(server.port(), 0);

  EXPECT_EQ(vela::curlFetchManifest(server.url("/soft/update.txt")), kManifest);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_EQ(head.rfind("GET /soft/update.txt HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
  for (const char* absent : {"Referer", "Range", "Accept-Encoding", "Content-Length"}) {
    EXPECT_EQ(head.find(std::string("\r\n") + absent + ":"), std::string::npos) << absent << " in " << head;
  }
}

TEST(CurlManifestFetch, TheBodyOfAnyAnswerIsTheResult) {
  const std::string bytes = kManifest + std::string("\0\xFF\x80 tail", 8);
  struct Case {
    const char* what;
    std::string answer;
    std::string result;
  } cases[] = {
      {"zero bytes and GBK kept exactly", answerWith("HTTP/1.0 200 OK", bytes), bytes},
      {"error status with the marker", answerWith("HTTP/1.0 500 Internal Server Error", kManifest),
       kManifest},
      {"error page", answerWith("HTTP/1.0 404 Not Found", "<html>404</html>"), "<html>404</html>"},
      {"redirect not followed",
       "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 5\r\n\r\nmoved", "moved"},
      {"no Content-Length: read until the server closes", answerWith("HTTP/1.0 200 OK", kManifest, false),
       kManifest},
      {"body cut off without a Content-Length: what came",
       answerWith("HTTP/1.0 200 OK", kManifest.substr(0, 20), false), kManifest.substr(0, 20)},
      {"body shorter than its Content-Length: nothing",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kManifest.size() + 10) + "\r\n\r\n" + kManifest,
       ""},
      {"headers only, then the connection closes", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n", ""},
      {"connection closed before any answer", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.answer);
    EXPECT_EQ(vela::curlFetchManifest(server.url("/soft/update.txt")), c.result);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(CurlManifestFetch, NothingFromADeadOrStalledServer) {
  const vela::ManifestFetchLimits quick{1000, 1000};
  const auto elapsedSeconds = [](auto start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };

  // Nothing listens on the port.
  const int port = vela::test::freeLoopbackPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(vela::curlFetchManifest("http://127.0.0.1:" + std::to_string(port) + "/soft/update.txt", quick),
            "");

  struct Case {
    const char* what;
    std::string answer;
  } cases[] = {
      {"accepts and never answers", ""},
      {"stalls in the middle of an announced body",
       "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kManifest.size()) + "\r\n\r\n" +
           kManifest.substr(0, kManifest.size() / 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.answer, /*holdOpen=*/true);
    const auto start = std::chrono::steady_clock::now();
    // The form the front-end hands to the updater.
    EXPECT_EQ(vela::curlManifestFetch(quick)(server.url("/soft/update.txt")), "");
    // Bounded by the low-speed time-out (libcurl averages the speed over a few seconds, so a
    // stall after some bytes takes about 7 s to notice), not by the server.
    EXPECT_LT(elapsedSeconds(start), 20.0);
  }
}

// The manifest's address is http; libcurl would read a file:// address as well.
TEST(CurlManifestFetch, ReadsNothingButHttpAndHttps) {
  vela::test::TempDir dir;
  dir.write("update.txt", kManifest);
  EXPECT_EQ(vela::curlFetchManifest("file://" + dir.file("update.txt")), "");
}

// libcurl honours http_proxy: the request goes to the proxy, with the absolute address.
TEST(CurlManifestFetch, GoesThroughTheProxyOfTheEnvironment) {
  ScriptedServer proxy(answerWith("HTTP/1.0 200 OK", kManifest));
  std::string body;
  {
    vela::test::ProxyEnvironment environment(proxy.url(""));
    body = vela::curlFetchManifest("http://update.vela-proxy.invalid/soft/update.txt");
  }
  EXPECT_EQ(body, kManifest);
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET http://update.vela-proxy.invalid/soft/update.txt HTTP/1.0\r\n", 0), 0u)
      << requests[0];
}

TEST(CurlManifestFetch, FetchesAManifestFromNginx) {
  vela::test::TempDir root;
  std::filesystem::create_directory(root.file("soft"));
  root.write("soft/update.txt", kManifest);
  vela::test::NginxServer nginx(root.path());
  ASSERT_TRUE(nginx.start()) << nginx.error();

  const std::string body = vela::curlFetchManifest(nginx.url("/soft/update.txt"));
  EXPECT_EQ(body, kManifest);
  EXPECT_TRUE(vela::manifestAccepted(body));

  // nginx's error page for a missing manifest is a body like any other, and fails the marker test.
  const std::string missing = vela::curlFetchManifest(nginx.url("/soft/missing.txt"));
  EXPECT_NE(missing.find("404"), std::string::npos);
  EXPECT_FALSE(vela::manifestAccepted(missing));
}

}  // namespace
