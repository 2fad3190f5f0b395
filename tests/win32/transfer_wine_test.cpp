// The Downloader's behaviour through both Windows HTTP components (WinHTTP and
// MSXML2.ServerXMLHTTP) under wine64: vela-wine-download.exe fetches from a real nginx and from
// the scripted fault server on 127.0.0.1, one request at a time and four in flight, and each
// transfer must end as it does with libcurl on Linux.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/fault_server.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vela::test::gbk;

std::string pattern(std::int64_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (std::int64_t i = 0; i < length; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((i * 11 + i / 307) & 0xFF);
  return bytes;
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    out += pair;
  }
  return out;
}

class WineTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new vela::test::TempDir;
    fs::permissions(root->path(), fs::perms::all, fs::perm_options::add);
    root->write("file.bin", kContent);
    fs::permissions(root->file("file.bin"), fs::perms::others_read, fs::perm_options::add);
    nginx = new vela::test::NginxServer(root->path());
    nginxStarted = nginx->start();
    faults = new vela::test::FaultServer(kContent);
    faultsStarted = faults->start();
  }
  static void TearDownTestSuite() {
    delete faults;
    delete nginx;
    delete root;
  }
  void SetUp() override {
    ASSERT_TRUE(fs::exists(fs::path(VELA_WINEPREFIX) / ".vela-ready")) << "wine prefix not made";
    ASSERT_TRUE(nginxStarted) << nginx->error();
    ASSERT_TRUE(faultsStarted);
  }

  struct Result {
    bool ok = false;
    long long blocks = 0;
    std::string messageHex;
    std::string local;
  };

  // One transfer under wine into a fresh local file.
  Result fetch(const std::string& component, const std::string& url, int inFlight) {
    const std::string path = local.file(component + "-" + std::to_string(++runs) + ".bin");
    const std::string command = "WINEPREFIX=" VELA_WINEPREFIX
                                " WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='"
                                " LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 /usr/lib/wine/wine64 " VELA_WIN64_DIR
                                "/vela-wine-download.exe " +
                                component + " '" + url + "' 'Z:" + path + "' " + std::to_string(inFlight) +
                                " 2>/dev/null";
    Result result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char line[1024] = {};
    std::fgets(line, sizeof line, pipe);
    pclose(pipe);
    int ok = 0;
    long long bytes = 0, ms = 0, cpu = 0;
    char name[16] = {}, message[512] = {};
    const int read = std::sscanf(line, "%15s ok=%d bytes=%lld ms=%lld blocks=%lld cpu-ms=%lld message=%511s",
                                 name, &ok, &bytes, &ms, &result.blocks, &cpu, message);
    EXPECT_GE(read, 6) << line;
    result.ok = ok == 1;
    result.messageHex = message;
    result.local = fs::exists(path) ? local.read(fs::path(path).filename().string()) : std::string();
    return result;
  }

  static inline const std::string kContent = pattern(9 * 20480 + 5000);
  static inline vela::test::TempDir* root = nullptr;
  static inline vela::test::NginxServer* nginx = nullptr;
  static inline bool nginxStarted = false;
  static inline vela::test::FaultServer* faults = nullptr;
  static inline bool faultsStarted = false;
  vela::test::TempDir local;
  int runs = 0;
};

TEST_F(WineTransfer, WholeFileFromNginxOneAndFourInFlight) {
  for (const char* component : {"winhttp", "msxml"}) {
    for (int inFlight : {1, 4}) {
      const Result r = fetch(component, nginx->url("/file.bin"), inFlight);
      EXPECT_TRUE(r.ok) << component << " " << inFlight;
      EXPECT_EQ(r.messageHex, hex(gbk("下载完毕"))) << component << " " << inFlight;
      EXPECT_EQ(r.blocks, 10) << component << " " << inFlight;
      EXPECT_TRUE(r.local == kContent) << component << " " << inFlight;
    }
  }
}

// Every fault ends with the message libcurl's transfer gives, and only correct bytes are kept.
TEST_F(WineTransfer, FaultsEndAsWithLibcurl) {
  struct Case {
    const char* path;
    int inFlight;
    std::string message;
    size_t goodBytes;
  };
  const std::vector<Case> cases = {
      {"/whole", 1, gbk("服务器不支持断点续传！"), 0},
      {"/missing", 1, "Not Found", 0},
      {"/no-content-range", 1, gbk("文件长度未知！"), 0},
      {"/wrong-range", 1, gbk("服务器返回的数据范围错误"), 20480},
      {"/etag-changes", 1, gbk("服务器返回的数据范围错误"), 20480},
      {"/gzip", 1, gbk("服务器返回的数据范围错误"), 20480},
      {"/huge-body", 1, gbk("服务器返回的数据范围错误"), 20480},
      {"/whole-second", 4, gbk("服务器不支持断点续传！"), 20480},
      {"/fail-third", 4, "Service Unavailable", 40960},
  };
  for (const std::string component : {"winhttp", "msxml"}) {
    for (const Case& c : cases) {
      // MSXML holds every answer whole (the 64 MiB of /huge-body take minutes under wine), and
      // wine's MSXML never completes an answer whose gzip body does not decode.
      if (component == "msxml" && (std::string(c.path) == "/gzip" || std::string(c.path) == "/huge-body"))
        continue;
      const Result r = fetch(component, faults->url(c.path), c.inFlight);
      EXPECT_FALSE(r.ok) << component << " " << c.path;
      EXPECT_EQ(r.messageHex, hex(c.message)) << component << " " << c.path;
      EXPECT_TRUE(r.local == kContent.substr(0, c.goodBytes)) << component << " " << c.path;
    }
  }
}

}  // namespace
