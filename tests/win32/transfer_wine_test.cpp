// The Downloader's behaviour through both Windows HTTP components (WinHTTP and
// MSXML2.ServerXMLHTTP) under wine64: vela-wine-download.exe fetches from a real nginx and from
// the scripted fault server on 127.0.0.1, one request at a time and four in flight, and each
// transfer must end as it does with libcurl on Linux (the fault table they share).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "system/text_bytes.h"
#include "tests/support/fault_server.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/transfer_faults.h"
#include "tests/support/wine_download_run.h"

namespace {

namespace fs = std::filesystem;
using vela::test::gbk;

// The user's proxy settings in the wine prefix ("Use automatic configuration script" with
// `scriptUrl`), as the Internet settings keep them, for the life of the object (one left by an
// earlier run is removed first).
class AutoConfigScriptSetting {
 public:
  explicit AutoConfigScriptSetting(const std::string& scriptUrl) {
    // Version, counter, flags (direct | script), no proxy, no bypass list, the script's address.
    std::string blob;
    auto add = [&blob](std::uint32_t value) {
      for (int i = 0; i < 4; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    add(0x46);
    add(1);
    add(0x01 | 0x04);
    add(0);
    add(0);
    add(static_cast<std::uint32_t>(scriptUrl.size()));
    blob += scriptUrl + std::string(32, '\0');
    std::string hex;
    for (unsigned char c : blob) vela::appendHex(hex, c);
    ok_ = remove() && reg("add " + kKey + " /v DefaultConnectionSettings /t REG_BINARY /d " + hex + " /f");
  }
  ~AutoConfigScriptSetting() { remove(); }
  AutoConfigScriptSetting(const AutoConfigScriptSetting&) = delete;
  AutoConfigScriptSetting& operator=(const AutoConfigScriptSetting&) = delete;
  bool ok() const { return ok_; }
  // Leaves the prefix without the setting; false when it is still there.
  static bool remove() {
    reg("delete " + kKey + " /v DefaultConnectionSettings /f");
    return !reg("query " + kKey + " /v DefaultConnectionSettings");
  }

 private:
  static bool reg(const std::string& arguments) {
    return std::system(("WINEPREFIX=" VELA_WINEPREFIX
                        " WINEARCH=win64 WINEDEBUG=-all /usr/lib/wine/wine64 reg " +
                        arguments + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  inline static const std::string kKey =
      "'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections'";
  bool ok_ = false;
};

class WineTransfer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new vela::test::TempDir;
    fs::permissions(root->path(), fs::perms::all, fs::perm_options::add);
    root->write("file.bin", content());
    fs::permissions(root->file("file.bin"), fs::perms::others_read, fs::perm_options::add);
    nginx = new vela::test::NginxServer(root->path());
    nginxStarted = nginx->start();
    faults = new vela::test::FaultServer(content());
    faultsStarted = faults->start();
    // A run killed while a configuration script was set (a test's time-out) leaves it in the
    // prefix: every run starts without one.
    settingsReset = AutoConfigScriptSetting::remove();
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
    ASSERT_TRUE(settingsReset) << "the prefix's proxy settings could not be reset";
  }

  static const std::string& content() { return vela::test::transferFaultContent(); }

  struct Result {
    vela::test::WineDownload run;
    std::string local;  // the local file afterwards
  };

  // One transfer under wine into a fresh local file; `options` after the blocks in flight.
  Result fetch(const std::string& component, const std::string& url,
               const std::vector<std::string>& options) {
    const std::string name = component + "-" + std::to_string(++runs) + ".bin";
    Result result{vela::test::runWineDownload(VELA_WINEPREFIX, VELA_WIN64_DIR, component, url,
                                              local.file(name), options),
                  {}};
    EXPECT_TRUE(result.run.ran) << component << " " << url;
    if (fs::exists(local.file(name))) result.local = local.read(name);
    return result;
  }

  static inline vela::test::TempDir* root = nullptr;
  static inline vela::test::NginxServer* nginx = nullptr;
  static inline bool nginxStarted = false;
  static inline vela::test::FaultServer* faults = nullptr;
  static inline bool faultsStarted = false;
  static inline bool settingsReset = false;
  vela::test::TempDir local;
  int runs = 0;
};

TEST_F(WineTransfer, WholeFileFromNginxOneAndFourInFlight) {
  for (const char* component : {"winhttp", "msxml"}) {
    for (const char* inFlight : {"1", "4"}) {
      const Result r = fetch(component, nginx->url("/file.bin"), {inFlight});
      EXPECT_TRUE(r.run.ok) << component << " " << inFlight;
      EXPECT_EQ(r.run.message, gbk("下载完毕")) << component << " " << inFlight;
      EXPECT_EQ(r.run.blocks, 10) << component << " " << inFlight;
      EXPECT_TRUE(r.local == content()) << component << " " << inFlight;
    }
  }
}

// Every case of the fault table ends with the message libcurl's transfer gives, only correct
// bytes are kept, and the server sees the same requests.
TEST_F(WineTransfer, FaultsEndAsWithLibcurl) {
  for (const std::string component : {"winhttp", "msxml"}) {
    for (const vela::test::TransferFault& c : vela::test::transferFaults()) {
      if (component == "msxml" && c.notWithMsxml) continue;
      SCOPED_TRACE(component + " " + vela::test::caseName(c));
      const std::size_t before = faults->requests().size();
      const Result r = fetch(component, faults->url(c.path),
                             {std::to_string(c.inFlight), std::to_string(c.blockKiB),
                              std::to_string(c.clockSpeed), std::to_string(c.abortAfterFirstBlockMs)});
      EXPECT_FALSE(r.run.ok);
      EXPECT_EQ(r.run.message, c.message);
      EXPECT_TRUE(r.local == content().substr(0, static_cast<size_t>(c.bytesKept)))
          << r.local.size() << " bytes kept";
      if (c.requests > 0) {
        EXPECT_EQ(faults->requests().size() - before, static_cast<std::size_t>(c.requests));
      }
    }
  }
}

// With an automatic configuration script in the user's settings, WinHTTP asks the script for the
// proxy of the file's server before the first request, once for all the file's blocks (and for
// the later files from the same server). (Wine does not apply a proxy set on a request handle, so
// here the blocks still go direct and the transfer completes; on Windows they go through the
// proxy the script names.)
TEST_F(WineTransfer, ConfigurationScriptIsAskedOncePerServer) {
  const std::string script =
      "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + std::to_string(faults->port()) +
      "\"; }\n";
  vela::test::ScriptedServer pac(
      "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
      "Content-Length: " +
      std::to_string(script.size()) + "\r\nConnection: close\r\n\r\n" + script);
  ASSERT_NE(pac.port(), 0);
  AutoConfigScriptSetting setting(pac.url("/proxy.pac"));
  ASSERT_TRUE(setting.ok());
  const Result r = fetch("winhttp", faults->url("/ranged"), {"4"});
  EXPECT_TRUE(r.run.ok);
  EXPECT_TRUE(r.local == content());
  const std::vector<std::string> asked = pac.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].rfind("GET /proxy.pac HTTP/1.1\r\n", 0), 0u) << asked[0];
}

// A configuration script whose server takes the connection and does not answer: the look-up
// hangs (wine's download of the script has no time-out: the server closes after 5 s, so that a
// look-up that holds the window's thread ends too), and the cancel that comes meanwhile through
// the component's wait ends the transfer at once with the user's abort, without a request for
// the file.
TEST_F(WineTransfer, CancelEndsTransferWhileConfigurationScriptHangs) {
  // Nothing sent (50 empty pieces 100 ms apart), then a close.
  vela::test::ScriptedServer pac(
      vela::test::ScriptedServer::Answer{{}, {}, 50, 100, vela::test::ScriptedServer::Ending::Close});
  ASSERT_NE(pac.port(), 0);
  AutoConfigScriptSetting setting(pac.url("/proxy.pac"));
  ASSERT_TRUE(setting.ok());
  const std::size_t before = faults->requests().size();
  // One block of 4 KiB at a time, the clock ten times fast: a request would time out after about
  // 4 s; the cancel comes 300 ms after the start.
  const Result r = fetch("winhttp", faults->url("/ranged"), {"1", "4", "10", "300", "start"});
  EXPECT_FALSE(r.run.ok);
  EXPECT_EQ(r.run.message, gbk("用户中止了下载"));
  EXPECT_EQ(pac.connections(), 1);
  EXPECT_EQ(faults->requests().size(), before);
  EXPECT_LT(r.run.ms, 2000);
}

}  // namespace
