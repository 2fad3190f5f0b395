// The real updater (GTK, on a private Xvfb) killed with SIGKILL in the middle of a five-file
// update from nginx on 127.0.0.1, then started again and run to its end. The moments of the kill
// are spread over the whole run: while files download, once the journal is written, between the
// moves of the commit, after vela.ini is written. Each is found by watching the program
// directory (inotify), so that the kill lands in the phase it aims at however loaded the machine
// is. After the next start the directory holds the whole old release with the old vela.ini or
// the whole new release with the new vela.ini, and once a later run has completed, the whole new
// release with nothing left beside it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "system/sha256.h"
#include "tests/support/e2e_scenarios.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace vela::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPort = VELA_E2E_PORT;
// The centre of the button "升级" in the window's client coordinates.
constexpr int kUpgradeX = 328 + 32, kButtonY = 296 + 12;
constexpr const char* kVersion = "3.1.0.0";
constexpr const char* kJournal = "vela-update.journal";

struct ReleaseFile {
  std::string name;
  std::string bytes;
  std::string oldBytes;  // empty: the old release has no such file
};

// Five files of about 3 MB (each of its own length); the last one is new in this release.
std::vector<ReleaseFile> releaseFiles() {
  std::vector<ReleaseFile> files;
  for (int i = 1; i <= 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    files.push_back({name, patternBytes(3 * 1024 * 1024 + 1000 * i), i < 5 ? "old " + name : ""});
  }
  return files;
}

// Waits for changes in one directory: the names created, moved in and deleted there.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE);
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // True once an event of `mask` on `name` arrived within `timeoutMs`.
  bool waitFor(std::uint32_t mask, const std::string& name, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & mask) && event->len > 0 && name == event->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

// A moment to kill at: `delayMs` after the event `mask` on `name` in the program directory.
struct KillPoint {
  const char* what;
  std::uint32_t mask;
  std::string name;
  int delayMs;
};

const std::vector<KillPoint>& killPoints() {
  static const std::vector<KillPoint> points = {
      {"the first download begins", IN_CREATE, "f1.bin.vela-new", 0},
      {"the first download is under way", IN_CREATE, "f1.bin.vela-new", 15},
      {"the second download is under way", IN_CREATE, "f2.bin.vela-new", 10},
      {"the third download begins", IN_CREATE, "f3.bin.vela-new", 0},
      {"the fourth download is under way", IN_CREATE, "f4.bin.vela-new", 20},
      {"the last download begins", IN_CREATE, "f5.bin.vela-new", 0},
      {"the last download is under way", IN_CREATE, "f5.bin.vela-new", 10},
      {"the journal is written", IN_MOVED_TO, kJournal, 0},
      {"the first old file is kept aside", IN_CREATE, "f1.bin.vela-old", 0},
      {"the first file is moved in", IN_MOVED_TO, "f1.bin", 0},
      {"the third file is moved in", IN_MOVED_TO, "f3.bin", 0},
      {"the fourth old file is kept aside", IN_CREATE, "f4.bin.vela-old", 0},
      {"the last file is moved in", IN_MOVED_TO, "f5.bin", 0},
      {"vela.ini is written", IN_MOVED_TO, "vela.ini", 0},
      {"the journal is deleted", IN_DELETE, kJournal, 0},
  };
  return points;
}

class UpdaterKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
    std::string list;
    for (const ReleaseFile& file : files_) {
      served_.write(file.name, file.bytes);
      list += (list.empty() ? "" : "*+*") + file.name + "|-|" + baseUrl() + "/" + file.name + "|-|" +
              sys::sha256Hex(file.bytes);
    }
    fs::create_directories(fs::path(served_.path()) / "soft");
    served_.write("soft/update.txt",
                  gbk(std::string("[vela]\r\nVELA版本=") + kVersion + "\r\n更新内容=五个文件\r\n更新文件=") +
                      list + "\r\n");
    for (const auto& item : fs::recursive_directory_iterator(served_.path()))
      fs::permissions(item.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(served_.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    ASSERT_TRUE(server_.start()) << server_.error();
  }

  static std::string baseUrl() { return "http://127.0.0.1:" + std::to_string(kPort); }

  // A program directory with the old release, vela.ini with the flag "1" and the updater.
  void layOut(const TempDir& program) const {
    for (const ReleaseFile& file : files_) {
      if (!file.oldBytes.empty()) program.write(file.name, file.oldBytes);
    }
    program.write("vela.ini", e2e::iniWithFlag("1"));
    fs::copy_file(VELA_E2E_UPDATER, program.file("vela-updater"));
  }

  bool start(ChildProcess& updater, const TempDir& program) {
    return updater.start(program.file("vela-updater"), {{"DISPLAY", display_.name()}, {"NO_AT_BRIDGE", "1"}},
                         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  }

  std::string findWindow(const ChildProcess& updater, const std::string& title, int timeoutMs) const {
    return findVisibleWindow(display_.name(), updater.pid(), title, timeoutMs);
  }

  // How many listed files hold their new bytes.
  int filesNew(const TempDir& program) const {
    int count = 0;
    for (const ReleaseFile& file : files_) count += program.read(file.name) == file.bytes ? 1 : 0;
    return count;
  }

  // "old" or "new" when the directory holds one whole release with its vela.ini, and anything
  // left beside it is allowed (verified downloads kept for the next run); otherwise what is mixed.
  std::string release(const TempDir& program) const {
    const std::string ini = program.read("vela.ini");
    bool allOld = ini == e2e::iniWithFlag("1");
    bool allNew = ini == e2e::iniUpdated(kVersion);
    std::string mix = allOld || allNew ? "" : "vela.ini differs; ";
    for (const ReleaseFile& file : files_) {
      const bool exists = fs::exists(program.file(file.name));
      const std::string bytes = program.read(file.name);
      allOld = allOld && (file.oldBytes.empty() ? !exists : bytes == file.oldBytes);
      allNew = allNew && bytes == file.bytes;
      mix += file.name + (bytes == file.bytes                ? " new; "
                          : bytes == file.oldBytes && exists ? " old; "
                                                             : " other; ");
    }
    return allOld ? "old" : allNew ? "new" : mix;
  }

  // Everything in the program directory but the updater, its lock file and vela.dat.
  static std::set<std::string> leftBeside(const TempDir& program) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(program.path())) {
      const std::string name = item.path().filename().string();
      if (name != "vela-updater" && name != "vela-update.lock" && name != "vela.dat") names.insert(name);
    }
    return names;
  }

  std::set<std::string> releaseNames() const {
    std::set<std::string> names = {"vela.ini"};
    for (const ReleaseFile& file : files_) names.insert(file.name);
    return names;
  }

  // Clicks "升级". Every run's window opens at the same place, where the pointer still is from
  // the last click, and xdotool waits long for a move that has nowhere to go: the pointer first
  // goes to the screen's corner (a click on the bare root window does nothing).
  bool clickUpgrade(const std::string& window) const {
    return clickOnScreen(display_.name(), 0, 0) &&
           clickInWindow(display_.name(), window, kUpgradeX, kButtonY);
  }

  // Starts the updater and clicks "升级" in its window; false with a failure recorded otherwise.
  bool startAndUpgrade(ChildProcess& updater, const TempDir& program) {
    if (!start(updater, program)) return false;
    const std::string window = findWindow(updater, "^软件升级$", 30000);
    EXPECT_FALSE(window.empty()) << "the window did not appear";
    return !window.empty() && clickUpgrade(window);
  }

  // Waits for the closing box "升级完毕", closes it and waits for the program's end; false with a
  // failure recorded otherwise.
  bool finishWithTheBox(ChildProcess& updater) {
    const std::string box = findWindow(updater, "^升级完毕$", 60000);
    EXPECT_FALSE(box.empty()) << "no closing box";
    if (box.empty() || !requestClose(display_.name(), box)) return false;
    const std::optional<int> exitCode = updater.wait(10000);
    EXPECT_EQ(exitCode, 0);
    return exitCode == 0;
  }

  XvfbDisplay display_;
  TempDir served_;
  NginxServer server_{served_.path(), kPort};
  const std::vector<ReleaseFile> files_ = releaseFiles();
};

TEST_F(UpdaterKilled, AtAnyMomentOfTheRunTheNextStartFindsOneWholeRelease) {
  std::map<std::string, int> pointsPerPhase;
  std::map<std::string, int> outcomes;
  int trials = 0;
  for (const KillPoint& point : killPoints()) {
    SCOPED_TRACE(std::string("killed when ") + point.what);
    TempDir program;
    layOut(program);
    DirectoryWatch watch(program.path());
    ChildProcess updater;
    ASSERT_TRUE(startAndUpgrade(updater, program));
    ASSERT_TRUE(watch.waitFor(point.mask, point.name, 60000)) << "the moment did not come";
    if (point.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(point.delayMs));
    ASSERT_EQ(kill(updater.pid(), SIGKILL), 0);
    ASSERT_EQ(updater.wait(10000), -1 - SIGKILL);
    ++trials;

    // Where the kill landed, as the directory shows it.
    const bool journal = fs::exists(program.file(kJournal));
    const int changed = filesNew(program);
    const bool iniNew = program.read("vela.ini") == e2e::iniUpdated(kVersion);
    std::uintmax_t fetched = 0;
    for (const ReleaseFile& file : files_) {
      std::error_code missing;
      const std::uintmax_t size = fs::file_size(program.file(file.name + ".vela-new"), missing);
      fetched += missing ? 0 : size;
    }
    const std::string phase = journal ? "commit" : iniNew ? "recorded" : "fetch";
    ++pointsPerPhase[phase];

    // The next start: its recovery runs before anything else, then it offers the update again
    // (the old release stands) or ends at the closed gate (the new one does).
    ChildProcess next;
    ASSERT_TRUE(start(next, program));
    std::string window;
    std::optional<int> exitCode;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (window.empty() && !exitCode && Clock::now() < deadline) {
      window = findWindow(next, "^软件升级$", 100);
      if (window.empty()) exitCode = next.wait(0);
    }
    const std::string afterRestart = release(program);
    ++outcomes[afterRestart == "old" || afterRestart == "new" ? afterRestart : "mixed"];
    std::printf(
        "kill %2d when %-34s %5ju KiB downloaded, journal %-3s, files new %d/5, vela.ini %s -> "
        "next start: %s\n",
        trials, point.what, fetched / 1024, journal ? "yes" : "no", changed, iniNew ? "new" : "old",
        afterRestart.c_str());
    if (window.empty()) {
      EXPECT_EQ(exitCode, 0) << "neither a window nor an end";
      EXPECT_EQ(afterRestart, "new");
    } else {
      EXPECT_EQ(afterRestart, "old");
      ASSERT_TRUE(clickUpgrade(window));
      ASSERT_TRUE(finishWithTheBox(next));
    }

    // Once a run has completed (the update, or the start that found it done), the new release
    // stands alone: no download, no old file, no journal left.
    EXPECT_EQ(release(program), "new");
    EXPECT_EQ(leftBeside(program), releaseNames());
  }
  std::printf(
      "kill test: %d trials; kills in phase 1 (fetch) %d, in the commit (journal present) %d, "
      "after the commit was recorded %d; next start found old %d, new %d, mixed %d\n",
      trials, pointsPerPhase["fetch"], pointsPerPhase["commit"], pointsPerPhase["recorded"], outcomes["old"],
      outcomes["new"], outcomes["mixed"]);
}

}  // namespace
}  // namespace vela::test
