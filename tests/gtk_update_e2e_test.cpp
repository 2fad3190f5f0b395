// The real program end to end: vela-updater built with a manifest address on 127.0.0.1, copied
// into a temporary program directory, run on a private Xvfb against a real nginx (and a slow
// scripted server for the cancel), driven with xdotool and X close messages; its windows are found
// by its process id and their titles.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/fault_server.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The port built into the updater under test (VELA_E2E_PORT, also in its manifest address).
constexpr int kPort = VELA_E2E_PORT;
// Centres of the two buttons in the window's client coordinates.
constexpr int kUpgradeX = 328 + 32, kButtonY = 296 + 12, kCancelX = 400 + 32;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string baseUrl() {
  return "http://127.0.0.1:" + std::to_string(kPort);
}

// The release the server publishes: three files, one over 1 MiB, one in a subdirectory.
struct Release {
  std::string big = randomBytes(1536 * 1024 + 123, 1);
  std::string readme = gbk("维拉客户端 3.0.0.1\r\n新版说明\r\n");
  std::string config = gbk("[插件]\r\n名称=行情提醒\r\n");
  std::string version = "3.0.0.1";
};

// The GBK manifest: Chinese notes and the given file list.
std::string manifestFor(const std::string& version, const std::string& fileList) {
  return gbk("[vela]\r\nVELA版本=") + version +
         gbk("\r\n更新内容=本次更新：\\n1. 新增行情提醒。\\n2. 修复已知问题。\r\n更新文件=") + fileList +
         "\r\n";
}

std::string entry(const std::string& name, const std::string& url) {
  return name + "|-|" + url;
}

class GtkUpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
    fs::create_directories(fs::path(served_.path()) / "soft");
    fs::create_directories(fs::path(served_.path()) / "files" / "plugins");
    served_.write("files/big.bin", release_.big);
    served_.write("files/readme.txt", release_.readme);
    served_.write("files/plugins/alert.cfg", release_.config);

    fs::copy_file(VELA_E2E_UPDATER, program_.file("vela-updater"));
    fs::create_directories(fs::path(program_.path()) / "plugins");
    program_.write("big.bin", "old big file");
    program_.write("readme.txt", "old readme");
    program_.write("vela.dat", "old copy of the manifest");
  }

  void publish(const std::string& manifest) {
    manifest_ = manifest;
    served_.write("soft/update.txt", manifest);
  }

  std::string standardList() const {
    return entry("big.bin", baseUrl() + "/files/big.bin") + "*+*" +
           entry("readme.txt", baseUrl() + "/files/readme.txt") + "*+*" +
           entry("plugins\\alert.cfg", baseUrl() + "/files/plugins/alert.cfg");
  }

  // vela.ini as the client application keeps it: the flag, the version, keys of its own.
  static std::string iniWithFlag(const std::string& flag) {
    return gbk("; 客户端配置\r\n[vela]\r\n更新=") + flag +
           gbk("\r\nVELA版本=2.0.0.7\r\n用户=演示\r\n\r\n[窗口]\r\n宽度=800\r\n");
  }

  void startUpdater() {
    ASSERT_TRUE(updater_.start(program_.file("vela-updater"),
                               {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}},
                               {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}));
  }

  // The updater's window, shown and filled.
  std::string waitForMainWindow() {
    const std::string window = findVisibleWindow(display_.name(), updater_.pid(), "^软件升级$", 20000);
    // Let it paint before anything looks at it.
    if (!window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return window;
  }

  void shot(const std::string& name) {
    screenshot(display_.name(), std::string(VELA_ARTIFACTS_DIR) + "/" + name);
  }

  // Closes the box titled `title` (waiting for it) and returns the program's exit code.
  std::optional<int> closeBoxAndWait(const std::string& titleRegex, const std::string& shotName) {
    const std::string box = findVisibleWindow(display_.name(), updater_.pid(), titleRegex, 60000);
    if (box.empty()) {
      ADD_FAILURE() << "no box titled " << titleRegex;
      return std::nullopt;
    }
    // The box opens over the middle of the window; moved to a corner, the screenshot shows the
    // whole log beside it.
    moveWindow(display_.name(), box, 0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!shotName.empty()) shot(shotName);
    EXPECT_TRUE(requestClose(display_.name(), box));
    return updater_.wait(10000);
  }

  // Publishes a release whose big file comes from `slow` (20 KiB every 150 ms: over ten seconds),
  // starts the updater, clicks "升级" and waits until the transfer runs; the updater's window.
  std::string startSlowTransfer(FaultServer& slow, NginxServer& server) {
    if (!slow.start()) {
      ADD_FAILURE() << "the slow server did not start";
      return {};
    }
    publish(manifestFor(release_.version, entry("big.bin", slow.url("/slow")) + "*+*" +
                                              entry("readme.txt", baseUrl() + "/files/readme.txt")));
    program_.write("vela.ini", iniWithFlag("1"));
    if (!server.start()) {
      ADD_FAILURE() << server.error();
      return {};
    }
    startUpdater();
    const std::string window = waitForMainWindow();
    if (window.empty() || !clickInWindow(display_.name(), window, kUpgradeX, kButtonY)) {
      ADD_FAILURE() << "the window did not appear or take the click";
      return {};
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (slow.requests().size() < 4 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (slow.requests().size() < 4) {
      ADD_FAILURE() << "the transfer did not start";
      return {};
    }
    return window;
  }

  // What a transfer cut short leaves: the old files, vela.ini untouched, no further request.
  void expectNothingChanged(const FaultServer& slow) {
    EXPECT_EQ(program_.read("big.bin"), "old big file");
    EXPECT_EQ(program_.read("readme.txt"), "old readme");
    EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("1"));
    const std::size_t requests = slow.requests().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(slow.requests().size(), requests);
  }

  XvfbDisplay display_;
  TempDir served_;
  TempDir program_;
  Release release_;
  std::string manifest_;
  ChildProcess updater_;
};

TEST_F(GtkUpdaterEndToEnd, UpgradeReplacesEveryFileAndRecordsTheVersion) {
  publish(manifestFor(release_.version, standardList()));
  program_.write("vela.ini", iniWithFlag("1"));
  NginxServer server(served_.path(), kPort);
  ASSERT_TRUE(server.start()) << server.error();

  startUpdater();
  const std::string window = waitForMainWindow();
  ASSERT_FALSE(window.empty()) << "the window did not appear";
  EXPECT_EQ(windowTitle(display_.name(), window), "软件升级");
  shot("gtk_e2e_offer.png");

  ASSERT_TRUE(clickInWindow(display_.name(), window, kUpgradeX, kButtonY));
  EXPECT_EQ(closeBoxAndWait("^升级完毕$", "gtk_e2e_finished.png"), 0);

  EXPECT_EQ(program_.read("big.bin"), release_.big);
  EXPECT_EQ(program_.read("readme.txt"), release_.readme);
  EXPECT_EQ(program_.read("plugins/alert.cfg"), release_.config);
  EXPECT_EQ(program_.read("vela.dat"), manifest_);
  // The flag and the version changed in place; every other byte stayed.
  EXPECT_EQ(
      program_.read("vela.ini"),
      gbk("; 客户端配置\r\n[vela]\r\n更新=0\r\nVELA版本=3.0.0.1\r\n用户=演示\r\n\r\n[窗口]\r\n宽度=800\r\n"));
  // Nothing half-done is left behind; the lock file stays for the next start.
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(program_.path())) files += item.is_regular_file();
  EXPECT_EQ(files, 7u) << "program directory holds leftovers";
  EXPECT_TRUE(fs::exists(program_.file("vela-update.lock")));
}

// An updater built with a public key: a manifest signed by vela-release with the matching key
// file installs; the same manifest with one URL changed after signing gets the failure box,
// downloads nothing and leaves every file as it was.
TEST_F(GtkUpdaterEndToEnd, SignedReleaseInstallsAndATamperedOneChangesNothing) {
  fs::copy_file(VELA_E2E_SIGNED_UPDATER, program_.file("vela-updater"), fs::copy_options::overwrite_existing);
  served_.write("unsigned.txt", manifestFor(release_.version, standardList()));
  ASSERT_EQ(
      std::system((std::string(VELA_RELEASE_PATH) + " sign '" + served_.file("unsigned.txt") + "' --key '" +
                   VELA_TEST_SIGNING_KEY + "' > '" + served_.file("soft/update.txt") + "'")
                      .c_str()),
      0);
  const std::string signedManifest = served_.read("soft/update.txt");
  std::string tampered = signedManifest;
  tampered.replace(tampered.find("/files/readme.txt"), 17, "/files/big.bin");
  program_.write("vela.ini", iniWithFlag("1"));
  NginxServer server(served_.path(), kPort);
  server.logRequests();
  ASSERT_TRUE(server.start()) << server.error();

  publish(tampered);
  startUpdater();
  const std::string box = findVisibleWindow(display_.name(), updater_.pid(), "^升级失败$", 20000);
  ASSERT_FALSE(box.empty()) << "no failure box for the tampered manifest";
  EXPECT_TRUE(findVisibleWindow(display_.name(), updater_.pid(), "^软件升级$", 0).empty());
  ASSERT_TRUE(requestClose(display_.name(), box));
  EXPECT_EQ(updater_.wait(10000), 0);
  EXPECT_EQ(program_.read("vela.dat"), "old copy of the manifest");
  EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("1"));
  EXPECT_EQ(program_.read("big.bin"), "old big file");
  EXPECT_EQ(program_.read("readme.txt"), "old readme");
  for (const std::string& request : server.requestLog()) {
    EXPECT_EQ(request.find("/files/"), std::string::npos) << request;
  }

  publish(signedManifest);
  startUpdater();
  const std::string window = waitForMainWindow();
  ASSERT_FALSE(window.empty()) << "the window did not appear for the signed manifest";
  ASSERT_TRUE(clickInWindow(display_.name(), window, kUpgradeX, kButtonY));
  EXPECT_EQ(closeBoxAndWait("^升级完毕$", ""), 0);
  EXPECT_EQ(program_.read("vela.dat"), signedManifest);
  EXPECT_EQ(program_.read("big.bin"), release_.big);
  EXPECT_EQ(program_.read("readme.txt"), release_.readme);
  EXPECT_EQ(program_.read("plugins/alert.cfg"), release_.config);
}

TEST_F(GtkUpdaterEndToEnd, ClosedGateEndsAtOnceWithoutDisplayOrNetwork) {
  program_.write("vela.ini", iniWithFlag("0"));
  // A bare listening socket on the manifest's port: any request would leave a connection here.
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kPort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  // No DISPLAY at all: a program that tried to open one would still end, but silently; the
  // socket and the files show that nothing was attempted.
  ASSERT_TRUE(updater_.start(program_.file("vela-updater"), {}, {"DISPLAY", "WAYLAND_DISPLAY"}));
  EXPECT_EQ(updater_.wait(5000), 0);
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "the closed gate reached the network";
  close(listener);
  EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("0"));
  EXPECT_EQ(program_.read("vela.dat"), "old copy of the manifest");
  EXPECT_EQ(program_.read("big.bin"), "old big file");
}

// The box is closed, or destroyed from outside (no answer ever comes from it): either way the
// program ends with exit code 0.
TEST_F(GtkUpdaterEndToEnd, ServerDownShowsTheFailureBoxAndKeepsVelaDat) {
  program_.write("vela.ini", iniWithFlag("1"));
  for (bool (*end)(const std::string&, const std::string&) : {&requestClose, &destroyWindow}) {
    const bool destroyed = end == &destroyWindow;
    startUpdater();
    // The box comes alone: the updater's window is never shown.
    const std::string box = findVisibleWindow(display_.name(), updater_.pid(), "^升级失败$", 20000);
    ASSERT_FALSE(box.empty()) << "no failure box";
    EXPECT_TRUE(findVisibleWindow(display_.name(), updater_.pid(), "^软件升级$", 0).empty());
    if (!destroyed) shot("gtk_e2e_server_down.png");
    ASSERT_TRUE(end(display_.name(), box));
    EXPECT_EQ(updater_.wait(10000), 0) << (destroyed ? "destroyed" : "closed");
    EXPECT_EQ(program_.read("vela.dat"), "old copy of the manifest");
    EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("1"));
  }
}

// Where no anonymous memory file can be made (memfd_create refused, as some sandboxes do), the
// window cannot be loaded: the program says so on stderr and ends with exit code 0 as with a
// closed gate, and puts no copy of its window code anywhere (TMPDIR stays empty).
TEST_F(GtkUpdaterEndToEnd, WithoutAnAnonymousMemoryFileEndsAsWithAClosedGate) {
  program_.write("vela.ini", iniWithFlag("1"));
  TempDir tmp;
  const std::string errors = program_.file("stderr.txt");
  ASSERT_TRUE(updater_.start(program_.file("vela-updater"),
                             {{"DISPLAY", display_.name()}, {"TMPDIR", tmp.path()}}, {}, [&errors] {
                               const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                               dup2(fd, 2);
                               sock_filter refuseMemfd[] = {
                                   BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                                   BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_memfd_create, 0, 1),
                                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
                                   BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                               };
                               sock_fprog program{4, refuseMemfd};
                               if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                                   prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                                 _exit(99);
                             }));
  EXPECT_EQ(updater_.wait(10000), 0);
  EXPECT_NE(program_.read("stderr.txt").find("cannot make the memory file"), std::string::npos)
      << program_.read("stderr.txt");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(program_.read("vela.dat"), "old copy of the manifest");
}

// An open gate on a machine without a display: the program cannot offer the update, but it
// must still end, with exit code 0 and vela.ini untouched.
TEST_F(GtkUpdaterEndToEnd, OpenGateWithoutDisplayStillEnds) {
  publish(manifestFor(release_.version, standardList()));
  program_.write("vela.ini", iniWithFlag("1"));
  NginxServer server(served_.path(), kPort);
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_TRUE(updater_.start(program_.file("vela-updater"), {}, {"DISPLAY", "WAYLAND_DISPLAY"}));
  EXPECT_EQ(updater_.wait(20000), 0);
  EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("1"));
  EXPECT_EQ(program_.read("big.bin"), "old big file");
}

TEST_F(GtkUpdaterEndToEnd, MissingFileKeepsTheOldOneAndTheUpdateOnOffer) {
  publish(
      manifestFor(release_.version, entry("big.bin", baseUrl() + "/files/big.bin") + "*+*" +
                                        entry("readme.txt", baseUrl() + "/files/no-such-file.txt") + "*+*" +
                                        entry("plugins\\alert.cfg", baseUrl() + "/files/plugins/alert.cfg")));
  program_.write("vela.ini", iniWithFlag("1"));
  NginxServer server(served_.path(), kPort);
  ASSERT_TRUE(server.start()) << server.error();

  startUpdater();
  const std::string window = waitForMainWindow();
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(clickInWindow(display_.name(), window, kUpgradeX, kButtonY));
  EXPECT_EQ(closeBoxAndWait("^升级失败$", "gtk_e2e_missing_file.png"), 0);

  EXPECT_EQ(program_.read("readme.txt"), "old readme");
  EXPECT_EQ(program_.read("big.bin"), release_.big);
  EXPECT_EQ(program_.read("plugins/alert.cfg"), release_.config);
  EXPECT_EQ(program_.read("vela.ini"), iniWithFlag("1"));
  EXPECT_EQ(program_.read("vela.dat"), manifest_);
}

// Cancel, the close box and the window's destruction from outside end a running transfer the
// same way: within a second, exit code 0, the old file and vela.ini untouched.
enum class Ending { CancelButton, CloseBox, DestroyedFromOutside };

class GtkUpdaterCancel : public GtkUpdaterEndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(GtkUpdaterCancel, EndsTheTransferWithinASecond) {
  const Ending ending = GetParam();
  FaultServer slow(release_.big, 150);
  NginxServer server(served_.path(), kPort);
  const std::string window = startSlowTransfer(slow, server);
  ASSERT_FALSE(window.empty());
  if (ending != Ending::DestroyedFromOutside) {
    shot(ending == Ending::CloseBox ? "gtk_e2e_transfer.png" : "gtk_e2e_transfer_cancel.png");
  }

  const auto asked = Clock::now();
  switch (ending) {
    case Ending::CancelButton:
      ASSERT_TRUE(clickInWindow(display_.name(), window, kCancelX, kButtonY));
      break;
    case Ending::CloseBox:
      ASSERT_TRUE(requestClose(display_.name(), window));
      break;
    case Ending::DestroyedFromOutside:
      ASSERT_TRUE(destroyWindow(display_.name(), window));
      break;
  }
  const std::optional<int> exitCode = updater_.wait(3000);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_EQ(exitCode, 0);
  // The time includes starting xdotool for the click (about 100 ms here).
  EXPECT_LT(elapsed, 1000) << "ms from the request to the program's end";
  std::printf("ended %lld ms after the request\n", static_cast<long long>(elapsed));
  expectNothingChanged(slow);
}

INSTANTIATE_TEST_SUITE_P(Endings, GtkUpdaterCancel,
                         ::testing::Values(Ending::CancelButton, Ending::CloseBox,
                                           Ending::DestroyedFromOutside),
                         [](const auto& info) {
                           switch (info.param) {
                             case Ending::CancelButton:
                               return "CancelButton";
                             case Ending::CloseBox:
                               return "CloseBox";
                             case Ending::DestroyedFromOutside:
                               return "DestroyedFromOutside";
                           }
                           return "";
                         });

// The display's server ends under the program, while the window waits for a click or during a
// transfer: the program ends with exit code 0 like every other end, and changes nothing.
class GtkUpdaterLostDisplay : public GtkUpdaterEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(GtkUpdaterLostDisplay, EndsWithExitCodeZero) {
  const bool duringTransfer = GetParam();
  FaultServer slow(release_.big, 150);
  NginxServer server(served_.path(), kPort);
  if (duringTransfer) {
    ASSERT_FALSE(startSlowTransfer(slow, server).empty());
  } else {
    publish(manifestFor(release_.version, standardList()));
    program_.write("vela.ini", iniWithFlag("1"));
    ASSERT_TRUE(slow.start());
    ASSERT_TRUE(server.start()) << server.error();
    startUpdater();
    ASSERT_FALSE(waitForMainWindow().empty());
  }
  display_.stop();
  EXPECT_EQ(updater_.wait(5000), 0);
  expectNothingChanged(slow);
}

INSTANTIATE_TEST_SUITE_P(WindowIdleOrTransfer, GtkUpdaterLostDisplay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DuringTransfer" : "WindowIdle"; });

}  // namespace
}  // namespace vela::test
