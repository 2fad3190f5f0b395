#include "tests/support/e2e_scenarios.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "tests/support/fault_server.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace vela::test::e2e {
namespace {

namespace fs = std::filesystem;

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The native path of a local name ("plugins\alert.cfg") or a server path ("/files/big.bin")
// under `directory`.
fs::path nativePath(const fs::path& directory, std::string name) {
  for (char& c : name) c = c == '\\' ? '/' : c;
  return directory / fs::path(name).relative_path();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr const char* kOldManifest = "old copy of the manifest";

// Requests for the manifest in nginx's log.
int manifestRequests(const NginxServer& nginx) {
  int count = 0;
  for (const std::string& line : nginx.requestLog())
    count += line.find("/soft/update.txt") != std::string::npos;
  return count;
}

// Starts a second updater while the first one's transfer runs on `slow` (its last block held
// back meanwhile): it must end on its own with exit code 0, showing nothing.
void runSecondUpdater(Frontend& f, FaultServer& slow) {
  ASSERT_TRUE(f.launchSecond());
  std::optional<int> exitCode;
  bool shown = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!exitCode && std::chrono::steady_clock::now() < deadline) {
    shown = f.secondWindowShown() || shown;
    exitCode = f.waitForSecondExit(100);
  }
  EXPECT_FALSE(shown) << "the second updater showed a window";
  ASSERT_EQ(exitCode, 0) << "the second updater did not end";
  slow.releaseLastBlock();
}

}  // namespace

Release::Release()
    : notes(gbk("本次更新：\\n1. 新增行情提醒。\\n2. 修复已知问题。")),
      files{
          {"big.bin", "/files/big.bin", randomBytes(1536 * 1024 + 123, 1), "old big file"},
          {"readme.txt", "/files/readme.txt", gbk("维拉客户端 3.0.0.1\r\n新版说明\r\n"), "old readme"},
          {"plugins\\alert.cfg", "/files/plugins/alert.cfg", gbk("[插件]\r\n名称=行情提醒\r\n"), ""},
      } {}

std::string Release::manifest(const std::string& baseUrl,
                              const std::vector<std::pair<std::string, std::string>>& replace) const {
  std::string list;
  for (const ReleaseFile& file : files) {
    std::string url = baseUrl + file.serverPath;
    for (const auto& [name, other] : replace) url = name == file.name ? other : url;
    list += (list.empty() ? "" : "*+*") + file.name + "|-|" + url;
  }
  return gbk("[vela]\r\nVELA版本=") + version + gbk("\r\n更新内容=") + notes + gbk("\r\n更新文件=") + list +
         "\r\n";
}

std::string iniWithFlag(const std::string& flag) {
  return gbk("; 客户端配置\r\n[vela]\r\n更新=" + flag +
             "\r\nVELA版本=2.0.0.7\r\n用户=演示\r\n\r\n[窗口]\r\n宽度=800\r\n");
}

std::string iniUpdated(const std::string& version) {
  return gbk("; 客户端配置\r\n[vela]\r\n更新=0\r\nVELA版本=" + version +
             "\r\n用户=演示\r\n\r\n[窗口]\r\n宽度=800\r\n");
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> list = {
      {"UpgradeReplacesEveryFileAndRecordsTheVersion", "1", Server::Release, Act::Upgrade, "升级完毕",
       "软件已经升级到最新版本!", true},
      {"MissingFileKeepsTheOldOneAndTheUpdateOnOffer", "1", Server::MissingFile, Act::Upgrade, "升级失败",
       "有1个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。", true},
      {"CancelDuringTheTransferChangesNothing", "1", Server::SlowBigFile, Act::CancelDuringTransfer, "", "",
       true},
      {"CloseDuringTheTransferChangesNothing", "1", Server::SlowBigFile, Act::CloseDuringTransfer, "", "",
       true},
      {"ClosingTheOfferedWindowEndsLikeCancel", "1", Server::Release, Act::CloseWindow, "", "", true},
      // Laid out whole, such a line took GTK minutes to show (200 KB: 42 s).
      {"AMegabyteOfNotesInOneLineShowsAndCloses", "1", Server::Release, Act::CloseWindow, "", "", true, true},
      {"ServerDownShowsTheFailureBoxAndKeepsVelaDat", "1", Server::Down, Act::Upgrade, "升级失败",
       "服务器连接失败!", false},
      // The whole manifest came, but the reset leaves it unknown whether that was all of it.
      {"ManifestCutByAResetShowsTheFailureBoxAndKeepsVelaDat", "1", Server::CutManifest, Act::Upgrade,
       "升级失败", "服务器连接失败!", false},
      {"FlagZeroEndsSilentlyWithoutWindowOrFetch", "0", Server::Recorder, Act::Upgrade, "", "", false},
      {"NoVelaIniEndsSilentlyWithoutWindowOrFetch", std::nullopt, Server::Recorder, Act::Upgrade, "", "",
       false},
      // Two updaters in one directory used to delete each other's downloads and install a file cut
      // short: the second one ends as silently as a closed gate, the first installs all.
      {"SecondUpdaterEndsSilentlyWhileTheFirstInstalls", "1", Server::SlowBigFile,
       Act::SecondUpdaterDuringTransfer, "升级完毕", "软件已经升级到最新版本!", true},
      // The entry "plugins\\alert.cfg" would be written outside the program directory.
      {"EntryThroughADirectoryLinkIsRefused", "1", Server::Release, Act::Upgrade, "升级失败",
       "有1个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。", true, false, true},
  };
  return list;
}

std::string scenarioName(const Scenario& scenario) {
  return scenario.name;
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

void run(const Scenario& s, Frontend& f) {
  Release release;
  if (s.megabyteOfNotes) {
    release.notes.clear();
    while (release.notes.size() < 1024 * 1024)
      release.notes += gbk("修复已知问题，新增行情提醒。 words and 数字 12345 ");
  }
  const fs::path program = f.programDirectory();
  const std::string base = "http://127.0.0.1:" + std::to_string(f.port());
  TempDir outside;
  if (s.pluginsLinkedOutside) fs::create_directory_symlink(outside.path(), program / "plugins");
  // The updater makes no directories: every file's directory is there already.
  for (const ReleaseFile& file : release.files) {
    fs::create_directories(nativePath(program, file.name).parent_path());
    if (!file.oldBytes.empty()) writeFile(nativePath(program, file.name), file.oldBytes);
  }
  writeFile(program / "vela.dat", kOldManifest);
  if (s.flag) writeFile(program / "vela.ini", iniWithFlag(*s.flag));
  const std::string iniBefore = readFile(program / "vela.ini");

  // The served tree, readable by nginx's workers.
  TempDir served;
  for (const ReleaseFile& file : release.files)
    writeFile(nativePath(served.path(), file.serverPath), file.bytes);
  // Four blocks in flight at 150 ms each take the big file in about three seconds. For a second
  // updater the last block waits until that one has ended, however long it takes to start.
  const bool second = s.act == Act::SecondUpdaterDuringTransfer;
  FaultServer slow(release.files[0].bytes, 150);
  if (second) slow.holdLastBlock();
  std::unique_ptr<ScriptedServer> scripted;
  std::unique_ptr<NginxServer> nginx;
  std::string manifest = release.manifest(base);
  if (s.server == Server::MissingFile)
    manifest = release.manifest(base, {{"readme.txt", base + "/files/none.txt"}});
  if (s.server == Server::SlowBigFile) {
    ASSERT_TRUE(slow.start()) << "the slow server did not start";
    manifest = release.manifest(base, {{"big.bin", slow.url("/slow")}});
  }
  if (s.server == Server::Recorder || s.server == Server::CutManifest) {
    const auto ending =
        s.server == Server::CutManifest ? ScriptedServer::Ending::Reset : ScriptedServer::Ending::Close;
    scripted = std::make_unique<ScriptedServer>(
        ScriptedServer::Answer{"HTTP/1.0 200 OK\r\n\r\n" + manifest, {}, 0, 0, ending}, f.port());
    ASSERT_EQ(scripted->port(), f.port());
  } else if (s.server != Server::Down) {
    writeFile(fs::path(served.path()) / "soft" / "update.txt", manifest);
    for (const auto& item : fs::recursive_directory_iterator(served.path()))
      fs::permissions(item.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(served.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    nginx = std::make_unique<NginxServer>(served.path(), f.port());
    nginx->logRequests();
    ASSERT_TRUE(nginx->start()) << nginx->error();
  }

  ASSERT_TRUE(f.launch());
  if (s.windowShown) {
    ASSERT_TRUE(f.waitForWindow(30000)) << "the window did not appear";
    f.shot(std::string(s.name) + "-offered");
    if (s.act == Act::CloseWindow) {
      ASSERT_TRUE(f.closeWindow());
    } else {
      ASSERT_TRUE(f.clickUpgrade());
    }
    if (s.act != Act::Upgrade && s.act != Act::CloseWindow) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (slow.requests().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_GE(slow.requests().size(), 4u) << "the transfer did not start";
      f.shot(std::string(s.name) + "-transfer");
      if (second) {
        runSecondUpdater(f, slow);
        ASSERT_EQ(manifestRequests(*nginx), 1) << "the second updater asked for the manifest";
      } else {
        ASSERT_TRUE(s.act == Act::CancelDuringTransfer ? f.clickCancel() : f.closeWindow());
      }
    }
  }
  if (!s.boxTitle.empty()) {
    const auto box = f.waitForBox(120000);
    ASSERT_TRUE(box.has_value()) << "no box";
    EXPECT_EQ(box->first, gbk(s.boxTitle));
    if (box->second) {
      EXPECT_EQ(*box->second, gbk(s.boxText));
    }
    if (!s.windowShown) {
      EXPECT_FALSE(f.waitForWindow(0)) << "the window is shown beside the box";
    }
    if (s.pluginsLinkedOutside) {
      const std::string log = f.log();
      EXPECT_NE(log.find(gbk(" 文件[plugins\\alert.cfg]更新失败: 本地路径经过符号链接或连接点")),
                std::string::npos)
          << "no failure line for the entry through the link";
    }
    f.shot(std::string(s.name) + "-box");
    ASSERT_TRUE(f.closeBox());
  }
  EXPECT_EQ(f.waitForExit(30000), 0);

  // What the run left: each file new or old, vela.ini and vela.dat, and nothing else.
  const bool fetched =
      s.server == Server::Release || s.server == Server::MissingFile || s.server == Server::SlowBigFile;
  // All or nothing: a file that failed keeps every other listed file old as well.
  const bool installed =
      (s.server == Server::Release && s.act == Act::Upgrade && !s.pluginsLinkedOutside) || second;
  for (const ReleaseFile& file : release.files) {
    EXPECT_EQ(readFile(nativePath(program, file.name)), installed ? file.bytes : file.oldBytes) << file.name;
  }
  EXPECT_EQ(readFile(program / "vela.dat"), fetched ? manifest : kOldManifest);
  EXPECT_EQ(readFile(program / "vela.ini"), installed ? iniUpdated(release.version) : iniBefore);
  if (s.server == Server::Recorder) {
    EXPECT_TRUE(scripted->requests().empty()) << "the closed gate reached the network";
  }
  if (s.pluginsLinkedOutside) {
    EXPECT_TRUE(fs::is_empty(outside.path())) << "written through the link";
    for (const std::string& request : nginx->requestLog())
      EXPECT_EQ(request.find("/files/plugins/"), std::string::npos) << "fetched for the link: " << request;
  }
  std::set<std::string> left;
  for (const auto& item : fs::recursive_directory_iterator(program)) {
    const std::string name = fs::relative(item.path(), program).generic_string();
    // The updater's own program and its lock file, which stays for the next start.
    if (item.is_regular_file() && name.rfind("vela-updater", 0) != 0 && name != "vela-update.lock")
      left.insert(name);
  }
  std::set<std::string> expected = {"vela.dat"};
  if (s.flag) expected.insert("vela.ini");
  for (const ReleaseFile& file : release.files) {
    if (!file.oldBytes.empty() || readFile(nativePath(program, file.name)) == file.bytes)
      expected.insert(nativePath("", file.name).generic_string());
  }
  EXPECT_EQ(left, expected) << "the program directory holds leftovers";
}

}  // namespace vela::test::e2e
