// The real program end to end: vela-updater built with a manifest address on 127.0.0.1, copied
// into a temporary program directory, run on a private Xvfb against a real nginx (and a slow
// scripted server for the cancel), driven with xdotool and X close messages; its windows are found
// by its process id and their titles. The scenarios shared with the Win32 suite run here through
// GtkScenario; the tests below them are the GTK front-end's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "tests/support/e2e_scenarios.h"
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

std::string baseUrl() {
  return "http://127.0.0.1:" + std::to_string(kPort);
}

class GtkUpdaterEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
    fs::copy_file(VELA_E2E_UPDATER, program_.file("vela-updater"));
  }

  // The shared release on nginx and its old files in the program directory, vela.ini with the
  // flag "1"; the manifest published.
  std::string publishRelease(const std::vector<std::pair<std::string, std::string>>& replace = {}) {
    fs::create_directories(fs::path(program_.path()) / "plugins");
    program_.write("big.bin", "old big file");
    program_.write("readme.txt", "old readme");
    return publish(release_, replace);
  }

  // `release`'s files on nginx and its manifest published, vela.ini with the flag "1"; the
  // manifest.
  std::string publish(const e2e::Release& release,
                      const std::vector<std::pair<std::string, std::string>>& replace = {}) {
    for (const e2e::ReleaseFile& file : release.files) {
      const fs::path served = fs::path(served_.path()) / file.serverPath.substr(1);
      fs::create_directories(served.parent_path());
      served_.write(file.serverPath.substr(1), file.bytes);
    }
    program_.write("vela.ini", e2e::iniWithFlag("1"));
    fs::create_directories(fs::path(served_.path()) / "soft");
    const std::string manifest = release.manifest(baseUrl(), replace);
    served_.write("soft/update.txt", manifest);
    return manifest;
  }

  // `inChild` runs in the updater's process before it starts (ChildProcess::start).
  void startUpdater(ChildProcess& updater, const std::function<void()>& inChild = {}) {
    ASSERT_TRUE(updater.start(program_.file("vela-updater"),
                              {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}},
                              {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}, inChild));
  }
  void startUpdater() { startUpdater(updater_); }

  std::string findWindow(const std::string& titleRegex, int timeoutMs) {
    return findVisibleWindow(display_.name(), updater_.pid(), titleRegex, timeoutMs);
  }

  // Waits for the window, clicks "升级" and waits for the closing box, whichever it is; the box
  // (empty, after a failure, when either did not come). `window` gets the window.
  std::string upgradeToClosingBox(std::string& window) {
    window = findWindow("^软件升级$", 20000);
    if (window.empty() || !clickInWindow(display_.name(), window, kUpgradeX, kButtonY)) {
      ADD_FAILURE() << "the window did not appear or take the click";
      return {};
    }
    const std::string box = findWindow("^(升级完毕|升级失败)$", 60000);
    if (box.empty()) ADD_FAILURE() << "no closing box";
    return box;
  }

  void shot(const std::string& name) {
    screenshot(display_.name(), std::string(VELA_ARTIFACTS_DIR) + "/" + name);
  }

  // Publishes the release with its big file from `slow` (20 KiB every 150 ms: over ten
  // seconds), starts the updater, clicks "升级" and waits until the transfer runs; the updater's
  // window.
  std::string startSlowTransfer(FaultServer& slow, NginxServer& server) {
    if (!slow.start()) {
      ADD_FAILURE() << "the slow server did not start";
      return {};
    }
    publishRelease({{"big.bin", slow.url("/slow")}});
    if (!server.start()) {
      ADD_FAILURE() << server.error();
      return {};
    }
    startUpdater();
    const std::string window = findWindow("^软件升级$", 20000);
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

  // What a transfer cut short leaves once the program has ended: the old files, vela.ini
  // untouched.
  void expectNothingChanged() {
    EXPECT_EQ(program_.read("big.bin"), "old big file");
    EXPECT_EQ(program_.read("readme.txt"), "old readme");
    EXPECT_EQ(program_.read("vela.ini"), e2e::iniWithFlag("1"));
  }

  XvfbDisplay display_;
  TempDir served_;
  TempDir program_;
  e2e::Release release_;
  ChildProcess updater_;
};

// The scenarios shared with the Win32 suite, on the GTK front-end.
class GtkScenario : public GtkUpdaterEndToEnd,
                    public e2e::Frontend,
                    public ::testing::WithParamInterface<e2e::Scenario> {
 protected:
  std::string programDirectory() const override { return program_.path(); }
  int port() const override { return kPort; }
  bool launch() override {
    startUpdater();
    return updater_.running();
  }
  bool waitForWindow(int timeoutMs) override {
    window_ = findWindow("^软件升级$", timeoutMs);
    return !window_.empty();
  }
  bool clickUpgrade() override { return clickInWindow(display_.name(), window_, kUpgradeX, kButtonY); }
  bool clickCancel() override { return clickInWindow(display_.name(), window_, kCancelX, kButtonY); }
  bool closeWindow() override { return requestClose(display_.name(), window_); }
  std::optional<std::pair<std::string, std::optional<std::string>>> waitForBox(int timeoutMs) override {
    box_ = findWindow("^(升级完毕|升级失败)$", timeoutMs);
    if (box_.empty()) return std::nullopt;
    // The box opens over the middle of the window; moved to a corner, a screenshot shows the
    // whole log beside it.
    moveWindow(display_.name(), box_, 0, 0);
    return std::pair(gbk(windowTitle(display_.name(), box_)), std::nullopt);
  }
  bool closeBox() override { return requestClose(display_.name(), box_); }
  // Copied out of the notes box, which the box moved to a corner leaves free.
  std::string log() override { return gbk(copyText(display_.name(), window_, 8 + 100, 32 + 100)); }
  std::optional<int> waitForExit(int timeoutMs) override { return updater_.wait(timeoutMs); }
  bool launchSecond() override {
    startUpdater(second_);
    return second_.running();
  }
  bool secondWindowShown() override {
    return second_.running() && !findVisibleWindow(display_.name(), second_.pid(), ".*", 0).empty();
  }
  std::optional<int> waitForSecondExit(int timeoutMs) override { return second_.wait(timeoutMs); }
  void shot(const std::string& name) override { GtkUpdaterEndToEnd::shot("gtk_e2e_" + name + ".png"); }

  std::string window_;
  std::string box_;
  ChildProcess second_;
};

TEST_P(GtkScenario, Runs) {
  e2e::run(GetParam(), *this);
}

INSTANTIATE_TEST_SUITE_P(Shared, GtkScenario, ::testing::ValuesIn(e2e::scenarios()),
                         [](const auto& info) { return e2e::scenarioName(info.param); });

// An updater built with a public key: a manifest signed by vela-release with the matching key
// file installs; the same manifest with one URL changed after signing gets the failure box,
// downloads nothing and leaves every file as it was.
TEST_F(GtkUpdaterEndToEnd, SignedReleaseInstallsAndATamperedOneChangesNothing) {
  fs::copy_file(VELA_E2E_SIGNED_UPDATER, program_.file("vela-updater"), fs::copy_options::overwrite_existing);
  served_.write("unsigned.txt", publishRelease());
  program_.write("vela.dat", "old copy of the manifest");
  ASSERT_EQ(
      std::system((std::string(VELA_RELEASE_PATH) + " sign '" + served_.file("unsigned.txt") + "' --key '" +
                   VELA_TEST_SIGNING_KEY + "' > '" + served_.file("soft/update.txt") + "'")
                      .c_str()),
      0);
  const std::string signedManifest = served_.read("soft/update.txt");
  std::string tampered = signedManifest;
  tampered.replace(tampered.find("/files/readme.txt"), 17, "/files/big.bin");
  NginxServer server(served_.path(), kPort);
  server.logRequests();
  ASSERT_TRUE(server.start()) << server.error();

  served_.write("soft/update.txt", tampered);
  startUpdater();
  const std::string box = findWindow("^升级失败$", 20000);
  ASSERT_FALSE(box.empty()) << "no failure box for the tampered manifest";
  EXPECT_TRUE(findWindow("^软件升级$", 0).empty());
  ASSERT_TRUE(requestClose(display_.name(), box));
  EXPECT_EQ(updater_.wait(10000), 0);
  EXPECT_EQ(program_.read("vela.dat"), "old copy of the manifest");
  expectNothingChanged();
  for (const std::string& request : server.requestLog()) {
    EXPECT_EQ(request.find("/files/"), std::string::npos) << request;
  }

  served_.write("soft/update.txt", signedManifest);
  startUpdater();
  std::string window;
  const std::string done = upgradeToClosingBox(window);
  ASSERT_FALSE(done.empty()) << "the signed manifest";
  EXPECT_EQ(windowTitle(display_.name(), done), "升级完毕");
  ASSERT_TRUE(requestClose(display_.name(), done));
  EXPECT_EQ(updater_.wait(10000), 0);
  EXPECT_EQ(program_.read("vela.dat"), signedManifest);
  for (const e2e::ReleaseFile& file : release_.files) {
    std::string name = file.name;
    for (char& c : name) c = c == '\\' ? '/' : c;
    EXPECT_EQ(program_.read(name), file.bytes) << name;
  }
}

// A replaced file keeps its mode, so that a script stays executable and a private file stays
// private; a file that was not there before gets 0666 less the umask (027 here).
TEST_F(GtkUpdaterEndToEnd, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
  e2e::Release release;
  release.files = {
      {"run.sh", "/files/run.sh", "#!/bin/sh\necho new script\n", "#!/bin/sh\necho old script\n"},
      {"secret.txt", "/files/secret.txt", "new secret", "old secret"},
      {"plugins\\new.txt", "/files/new.txt", "new file", ""},
  };
  const struct {
    const char* path;
    int before;  // -1: no such file before the update
    int after;
  } cases[] = {
      {"run.sh", 0755, 0755},
      {"secret.txt", 0600, 0600},
      {"plugins/new.txt", -1, 0640},
  };
  fs::create_directories(fs::path(program_.path()) / "plugins");
  for (std::size_t i = 0; i < release.files.size(); ++i) {
    if (cases[i].before < 0) continue;
    program_.write(cases[i].path, release.files[i].oldBytes);
    ASSERT_EQ(chmod(program_.file(cases[i].path).c_str(), static_cast<mode_t>(cases[i].before)), 0);
  }
  publish(release);
  NginxServer server(served_.path(), kPort);
  ASSERT_TRUE(server.start()) << server.error();
  startUpdater(updater_, [] { umask(027); });
  std::string window;
  const std::string done = upgradeToClosingBox(window);
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(windowTitle(display_.name(), done), "升级完毕");
  ASSERT_TRUE(requestClose(display_.name(), done));
  EXPECT_EQ(updater_.wait(10000), 0);

  for (std::size_t i = 0; i < release.files.size(); ++i) {
    EXPECT_EQ(program_.read(cases[i].path), release.files[i].bytes) << cases[i].path;
    struct stat info {};
    ASSERT_EQ(stat(program_.file(cases[i].path).c_str(), &info), 0) << cases[i].path;
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(cases[i].after))
        << cases[i].path << ": mode " << std::oct << (info.st_mode & 07777);
  }
  FILE* script = popen(("'" + program_.file("run.sh") + "'").c_str(), "r");
  ASSERT_NE(script, nullptr);
  char output[64] = {};
  const std::size_t got = std::fread(output, 1, sizeof output - 1, script);
  EXPECT_EQ(pclose(script), 0);
  EXPECT_EQ(std::string(output, got), "new script\n");
}

// A box destroyed from outside gives no answer at all: the program ends with exit code 0 as
// when it is closed.
TEST_F(GtkUpdaterEndToEnd, FailureBoxDestroyedFromOutsideEndsTheProgram) {
  program_.write("vela.ini", e2e::iniWithFlag("1"));
  startUpdater();
  const std::string box = findWindow("^升级失败$", 20000);
  ASSERT_FALSE(box.empty()) << "no failure box";
  ASSERT_TRUE(destroyWindow(display_.name(), box));
  EXPECT_EQ(updater_.wait(10000), 0);
}

// Where no anonymous memory file can be made (memfd_create refused, as some sandboxes do), the
// window cannot be loaded: the program says so on stderr and ends with exit code 0 as with a
// closed gate, and puts no copy of its window code anywhere (TMPDIR stays empty).
TEST_F(GtkUpdaterEndToEnd, WithoutAnAnonymousMemoryFileEndsAsWithAClosedGate) {
  program_.write("vela.ini", e2e::iniWithFlag("1"));
  program_.write("vela.dat", "old copy of the manifest");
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
  publishRelease();
  NginxServer server(served_.path(), kPort);
  ASSERT_TRUE(server.start()) << server.error();
  ASSERT_TRUE(updater_.start(program_.file("vela-updater"), {}, {"DISPLAY", "WAYLAND_DISPLAY"}));
  EXPECT_EQ(updater_.wait(20000), 0);
  expectNothingChanged();
}

// Cancel, the close box and the window's destruction from outside end a running transfer the
// same way: at once, exit code 0, the old file and vela.ini untouched.
enum class Ending { CancelButton, CloseBox, DestroyedFromOutside };

class GtkUpdaterCancel : public GtkUpdaterEndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(GtkUpdaterCancel, EndsTheTransferAtOnce) {
  const Ending ending = GetParam();
  FaultServer slow(release_.files[0].bytes, 150);
  NginxServer server(served_.path(), kPort);
  const std::string window = startSlowTransfer(slow, server);
  ASSERT_FALSE(window.empty());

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
  // The program ends from inside the transfer's wait, long before the transfer's own end (over
  // ten seconds away); the time is printed, not held to a figure (it includes starting xdotool
  // for the click, about 100 ms here, and grows with the machine's load).
  const std::optional<int> exitCode = updater_.wait(5000);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_EQ(exitCode, 0);
  std::printf("ended %lld ms after the request\n", static_cast<long long>(elapsed));
  expectNothingChanged();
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

// The main window destroyed from outside while it waits for a click or while the closing box is
// open over it, or its client's connection ended by another client (xdotool windowkill): the
// program ends with exit code 0 like every other end, and changes nothing it has not committed.
enum class WindowState { WaitingForClick, ClosingBoxOpen };
enum class Removal { Destroyed, ClientKilled };

class GtkUpdaterWindowRemoved : public GtkUpdaterEndToEnd,
                                public ::testing::WithParamInterface<std::tuple<WindowState, Removal>> {};

TEST_P(GtkUpdaterWindowRemoved, EndsWithExitCodeZero) {
  const auto [state, removal] = GetParam();
  NginxServer server(served_.path(), kPort);
  // With readme.txt missing, the run ends with the failure box and changes nothing.
  publishRelease({{"readme.txt", baseUrl() + "/files/none.txt"}});
  ASSERT_TRUE(server.start()) << server.error();
  startUpdater();
  std::string window;
  if (state == WindowState::ClosingBoxOpen) {
    const std::string box = upgradeToClosingBox(window);
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(windowTitle(display_.name(), box), "升级失败");
  } else {
    window = findWindow("^软件升级$", 20000);
    ASSERT_FALSE(window.empty()) << "the window did not appear";
  }
  ASSERT_TRUE(removal == Removal::Destroyed ? destroyWindow(display_.name(), window)
                                            : killClient(display_.name(), window));
  EXPECT_EQ(updater_.wait(5000), 0);
  expectNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, GtkUpdaterWindowRemoved,
    ::testing::Combine(::testing::Values(WindowState::WaitingForClick, WindowState::ClosingBoxOpen),
                       ::testing::Values(Removal::Destroyed, Removal::ClientKilled)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == WindowState::WaitingForClick ? "WaitingForClick"
                                                                                 : "ClosingBoxOpen") +
             (std::get<1>(info.param) == Removal::Destroyed ? "Destroyed" : "ClientKilled");
    });

// The display's server ends under the program, while the window waits for a click or during a
// transfer: the program ends with exit code 0 like every other end, and changes nothing.
class GtkUpdaterLostDisplay : public GtkUpdaterEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(GtkUpdaterLostDisplay, EndsWithExitCodeZero) {
  const bool duringTransfer = GetParam();
  FaultServer slow(release_.files[0].bytes, 150);
  NginxServer server(served_.path(), kPort);
  if (duringTransfer) {
    ASSERT_FALSE(startSlowTransfer(slow, server).empty());
  } else {
    publishRelease();
    ASSERT_TRUE(server.start()) << server.error();
    startUpdater();
    ASSERT_FALSE(findWindow("^软件升级$", 20000).empty());
  }
  display_.stop();
  EXPECT_EQ(updater_.wait(5000), 0);
  expectNothingChanged();
}

INSTANTIATE_TEST_SUITE_P(WindowIdleOrTransfer, GtkUpdaterLostDisplay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DuringTransfer" : "WindowIdle"; });

}  // namespace
}  // namespace vela::test
