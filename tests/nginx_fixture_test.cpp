// The nginx fixture that the downloader, end-to-end and benchmark programs share: it serves the
// given directory on the given or a picked port, and its stop frees the port again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/loopback.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

// One HTTP/1.0 GET on 127.0.0.1; the whole answer, headers included.
std::string rawGet(int port, const std::string& path) {
  const int fd = vela::test::connectToLoopback(port);
  std::string answer;
  if (fd >= 0) {
    if (vela::test::sendAll(fd, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  }
  return answer;
}

TEST(NginxFixture, ServesThePrivateDirectoryAndFreesThePortOnStop) {
  vela::test::TempDir root;
  root.write("hello.txt", "hello from nginx");
  int port;
  {
    vela::test::NginxServer server(root.path());
    ASSERT_TRUE(server.start()) << server.error();
    port = server.port();
    EXPECT_EQ(server.url("/hello.txt"), "http://127.0.0.1:" + std::to_string(port) + "/hello.txt");
    std::string answer = rawGet(port, "/hello.txt");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.substr(answer.size() - 16), "hello from nginx");
    EXPECT_NE(rawGet(port, "/missing").find(" 404 "), std::string::npos);
  }
  EXPECT_FALSE(vela::test::waitForLoopbackPort(port, 50));

  // The same fixed port again, as the end-to-end tests use it.
  vela::test::NginxServer again(root.path(), port);
  ASSERT_TRUE(again.start()) << again.error();
  EXPECT_EQ(again.port(), port);
  EXPECT_NE(rawGet(port, "/hello.txt").find("hello from nginx"), std::string::npos);
  again.stop();
  EXPECT_FALSE(again.running());
}

}  // namespace
