// vela-updater.exe end to end under wine64 on a private Xvfb display: a real nginx on 127.0.0.1
// serves the release, the program runs in a temporary program directory, and the inspector
// (another Windows program under wine) checks and drives the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/texts.h"
#include "tests/support/e2e_scenarios.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kWine = "/usr/lib/wine/wine64";
const std::string kWineServer = "/usr/lib/wine/wineserver64";
const std::string kUpdaterExe = VELA_WIN64_DIR "/vela-updater.exe";
const std::string kInspectorExe = VELA_WIN64_DIR "/vela-inspector.exe";
const std::string kSignedUpdaterExe = VELA_WIN64_DIR "/vela-updater-signed.exe";
const std::string kReleaseExe = VELA_WIN64_DIR "/vela-release.exe";
const std::string kArtifacts = VELA_ARTIFACT_DIR;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string fromHex(const std::string& hex) {
  if (hex == "-") return {};
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

void stopWineServer() {
  std::system((kWineServer + " -k >/dev/null 2>&1; " + kWineServer + " -w >/dev/null 2>&1").c_str());
}

class Win32Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kUpdaterExe)) << kUpdaterExe;
    ASSERT_TRUE(fs::exists(fs::path(VELA_WINEPREFIX) / ".vela-ready")) << "wine prefix not made";
    setenv("WINEPREFIX", VELA_WINEPREFIX, 1);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    setenv("LANG", "zh_CN.UTF-8", 1);
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    // Wine's server is stopped before and after each test so that no wine process of another
    // display lingers.
    stopWineServer();
    ASSERT_TRUE(display_.start()) << "Xvfb did not start";
    setenv("DISPLAY", display_.name().c_str(), 1);
    // Wine's server and its desktop stay up for the whole test: a program started while the
    // server of a just-ended one shuts down may get no window, and two first wine processes
    // at once race for the desktop.
    holder_ = fork();
    if (holder_ == 0) {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execl(kWine.c_str(), kWine.c_str(), kInspectorExe.c_str(), "hold", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_EQ(inspect("windows"), 0) << "wine does not run";

    programDir_ = fs::path(tmp_.path()) / "program";
    serverDir_ = fs::path(tmp_.path()) / "server";
    fs::create_directories(programDir_);
    fs::create_directories(serverDir_ / "soft");
    fs::create_directories(serverDir_ / "files");
    fs::copy_file(kUpdaterExe, programDir_ / "vela-updater.exe");
    fs::permissions(tmp_.path(), fs::perms::all, fs::perm_options::add);
    fs::create_directories(kArtifacts);
  }

  void TearDown() override {
    if (HasFailure() && !display_.name().empty()) {
      std::string windows;
      inspect("windows", &windows);
      std::cout << "top-level windows:\n"
                << windows << "updater exit code (-1: running): " << waitForExit(0ms) << "\n";
      screenshot(std::string("failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    for (pid_t updater : {updater_, second_}) {
      if (updater > 0) {
        kill(updater, SIGKILL);
        waitpid(updater, nullptr, 0);
      }
    }
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    stopWineServer();
    display_.stop();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(VELA_WIN_PORT) + path;
  }

  bool startServer() {
    for (const auto& entry : fs::recursive_directory_iterator(serverDir_)) {
      fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(serverDir_, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    server_ = std::make_unique<vela::test::NginxServer>(serverDir_.string(), VELA_WIN_PORT);
    server_->logRequests();
    return server_->start();
  }

  // vela.ini of the program directory, written as GBK.
  void writeIni(const std::string& flag, const std::string& version) {
    writeAll(programDir_ / "vela.ini",
             vela::test::gbk("[vela]\r\n更新=" + flag + "\r\nVELA版本=" + version + "\r\n"));
  }

  // The manifest: version, notes (with "\n" line breaks) and the file list built from
  // (local name, server path) pairs.
  void writeManifest(const std::string& version, const std::string& notes,
                     const std::vector<std::pair<std::string, std::string>>& files) {
    std::string list;
    for (const auto& [name, path] : files) {
      if (!list.empty()) list += "*+*";
      list += name + "|-|" + url(path);
    }
    writeAll(serverDir_ / "soft" / "update.txt",
             vela::test::gbk("[vela]\r\nVELA版本=" + version + "\r\n更新内容=" + notes +
                             "\r\n更新文件=" + list + "\r\n"));
  }

  void launch() { updater_ = startUpdater(); }

  // Starts the updater in the program directory under wine; its process id.
  pid_t startUpdater() {
    const pid_t updater = fork();
    if (updater == 0) {
      if (chdir(programDir_.c_str()) != 0) _exit(126);
      // Wine's error channel goes to a file of the artifacts, for a run that goes wrong.
      int log = open((kArtifacts + "/updater-wine.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(log, 1);
      dup2(log, 2);
      setenv("WINEDEBUG", "err+all,fixme-all", 1);
      execl(kWine.c_str(), kWine.c_str(), "vela-updater.exe", static_cast<char*>(nullptr));
      _exit(127);
    }
    return updater;
  }

  // The updater's exit code, or -1 when it is still running after `timeout`.
  int waitForExit(std::chrono::milliseconds timeout) { return waitForExit(updater_, timeout); }

  // The exit code of the updater `child` (then -1 there), or -1 when it still runs after `timeout`.
  static int waitForExit(pid_t& child, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (child > 0) {
      int status = 0;
      pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) {
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  // Runs the inspector with `args`; its output in `out`, its exit code as result.
  int inspect(const std::string& args, std::string* out = nullptr) {
    return runWine(kInspectorExe, args, out);
  }

  // Runs the Windows program `exe` with `args` under wine; its output in `out`, its exit code as
  // result.
  static int runWine(const std::string& exe, const std::string& args, std::string* out = nullptr) {
    std::string command = kWine + " " + exe + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int status = pclose(pipe);
    if (out != nullptr) *out = output;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  struct Controls {
    std::map<int, std::string> text;
    std::map<int, bool> enabled;
    int position = -1;
  };

  Controls dump() {
    Controls controls;
    std::string out;
    inspect("dump", &out);
    std::istringstream lines(out);
    std::string first;
    while (lines >> first) {
      if (first == "position") {
        lines >> controls.position;
        continue;
      }
      int enabled = 0;
      std::string hex;
      lines >> enabled >> hex;
      controls.text[std::stoi(first)] = fromHex(hex);
      controls.enabled[std::stoi(first)] = enabled != 0;
    }
    return controls;
  }

  // The open message box's (title, text), waiting up to `timeoutMs`.
  std::pair<std::string, std::string> messageBox(int timeoutMs) {
    std::string out;
    if (inspect("box " + std::to_string(timeoutMs), &out) != 0) return {};
    std::istringstream words(out);
    std::string title, text;
    words >> title >> text;
    return {fromHex(title), fromHex(text)};
  }

  void screenshot(const std::string& name) {
    std::string file = kArtifacts + "/" + name + ".png";
    vela::test::screenshot(display_.name(), file);
  }

  vela::test::TempDir tmp_;
  fs::path programDir_;
  fs::path serverDir_;
  vela::test::XvfbDisplay display_;
  std::unique_ptr<vela::test::NginxServer> server_;
  pid_t updater_ = -1;
  // A second updater in the same program directory.
  pid_t second_ = -1;
  pid_t holder_ = -1;
};

std::string randomBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned state = seed;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return bytes;
}

std::string s(std::string_view view) {
  return std::string(view);
}

TEST_F(Win32Updater, FullUpdateReplacesFilesAndRecordsVersion) {
  const std::string small = "small file\r\n";
  const std::string large = randomBytes(700000, 7);
  writeAll(serverDir_ / "files" / "small.txt", small);
  writeAll(serverDir_ / "files" / "large.bin", large);
  fs::create_directories(programDir_ / "plugins");
  writeAll(programDir_ / "plugins" / "large.bin", "old contents");
  writeManifest("2.0.0.0", "第一行\\n第二行 淺",
                {{"small.txt", "/files/small.txt"}, {"plugins\\large.bin", "/files/large.bin"}});
  writeIni("1", "1.0.0.0");
  ASSERT_TRUE(startServer()) << server_->error();

  launch();
  ASSERT_EQ(inspect("wait 30000"), 0) << "the window did not appear";
  std::string report;
  EXPECT_EQ(inspect("check '" + windowsPath(programDir_ / "vela-updater.exe") + "'", &report), 0) << report;
  screenshot("win32-window-offered");

  Controls offered = dump();
  EXPECT_EQ(offered.text[507], vela::test::gbk("当前版本:1.0.0.0 发现有新版本:2.0.0.0 请立即升级!"));
  EXPECT_EQ(offered.text[503], vela::test::gbk("第一行\r\n第二行 淺\r\n"));
  EXPECT_EQ(offered.text[501], s(vela::texts::kUpgradeButtonText));
  EXPECT_EQ(offered.text[502], s(vela::texts::kCancelButtonText));
  EXPECT_EQ(offered.text[504], "0%");
  EXPECT_EQ(offered.text[505], vela::test::gbk("当前速度:0kb/s"));
  EXPECT_EQ(offered.text[506], vela::test::gbk("文件大小:0B"));
  EXPECT_EQ(offered.text[508], "Progress Bar");
  EXPECT_EQ(offered.position, 0);
  EXPECT_TRUE(offered.enabled[501]);
  EXPECT_EQ(readAll(programDir_ / "vela.dat"), readAll(serverDir_ / "soft" / "update.txt"));

  ASSERT_EQ(inspect("click 501"), 0);
  auto [title, text] = messageBox(120000);
  EXPECT_EQ(title, vela::test::gbk("升级完毕"));
  EXPECT_EQ(text, vela::test::gbk("软件已经升级到最新版本!"));
  screenshot("win32-window-finished");

  Controls finished = dump();
  EXPECT_FALSE(finished.enabled[501]);
  EXPECT_EQ(finished.text[503],
            vela::test::gbk(
                "第一行\r\n第二行 淺\r\n 正在更新文件[small.txt]..\r\n 文件[small.txt]更新完毕..\r\n\r\n"
                " 正在更新文件[plugins\\large.bin]..\r\n 文件[plugins\\large.bin]更新完毕..\r\n\r\n"));
  EXPECT_EQ(finished.text[504], "100%");
  EXPECT_EQ(finished.text[506], vela::test::gbk("文件大小:700000Bit"));
  EXPECT_EQ(finished.text[505].rfind(vela::test::gbk("当前速度:"), 0), 0u);
  EXPECT_NE(finished.text[505].find(" KB/S"), std::string::npos);
  EXPECT_EQ(finished.position, 100);

  ASSERT_EQ(inspect("box-ok"), 0);
  EXPECT_EQ(waitForExit(20s), 0);
  EXPECT_EQ(readAll(programDir_ / "small.txt"), small);
  EXPECT_EQ(readAll(programDir_ / "plugins" / "large.bin"), large);
  EXPECT_EQ(readAll(programDir_ / "vela.ini"), vela::test::gbk("[vela]\r\n更新=0\r\nVELA版本=2.0.0.0\r\n"));
}

// vela-release.exe under wine in `dir` (which holds its files): its exit code, its output in `out`.
int wineRelease(const fs::path& dir, const std::string& args, const std::string& out) {
  return std::system(("cd '" + dir.string() + "' && " + kWine + " " + kReleaseExe + " " + args + " > '" +
                      out + "' 2>/dev/null")
                         .c_str());
}

// The updater built with the test key: a manifest signed by vela-release.exe (CNG) with the test
// key file (made on Linux) installs; the same manifest with one byte of the version changed after
// signing gets the failure box and changes nothing.
TEST_F(Win32Updater, SignedReleaseInstallsAndATamperedOneChangesNothing) {
  fs::copy_file(kSignedUpdaterExe, programDir_ / "vela-updater.exe", fs::copy_options::overwrite_existing);
  writeAll(serverDir_ / "files" / "small.txt", "signed small file\r\n");
  writeAll(programDir_ / "small.txt", "old small file");
  writeAll(programDir_ / "vela.dat", "previous copy");
  writeManifest("2.0.0.0", "签名的版本", {{"small.txt", "/files/small.txt"}});
  const fs::path soft = serverDir_ / "soft";
  fs::rename(soft / "update.txt", soft / "unsigned.txt");
  fs::copy_file(VELA_TEST_SIGNING_KEY, soft / "test.key");
  ASSERT_EQ(wineRelease(soft, "sign unsigned.txt --key test.key", "update.txt"), 0);
  fs::remove(soft / "test.key");
  const std::string signedManifest = readAll(soft / "update.txt");
  std::string tampered = signedManifest;
  tampered.replace(tampered.find("2.0.0.0"), 7, "2.0.0.1");
  writeAll(soft / "update.txt", tampered);
  writeIni("1", "1.0.0.0");
  ASSERT_TRUE(startServer()) << server_->error();

  launch();
  auto [title, text] = messageBox(60000);
  EXPECT_EQ(title, vela::test::gbk("升级失败"));
  EXPECT_EQ(text, vela::test::gbk("服务器连接失败!"));
  EXPECT_NE(inspect("wait 0"), 0) << "the main window is shown";
  ASSERT_EQ(inspect("box-ok"), 0);
  EXPECT_EQ(waitForExit(20s), 0);
  EXPECT_EQ(readAll(programDir_ / "vela.dat"), "previous copy");
  EXPECT_EQ(readAll(programDir_ / "small.txt"), "old small file");
  EXPECT_EQ(readAll(programDir_ / "vela.ini"), vela::test::gbk("[vela]\r\n更新=1\r\nVELA版本=1.0.0.0\r\n"));

  writeAll(soft / "update.txt", signedManifest);
  launch();
  ASSERT_EQ(inspect("wait 30000"), 0) << "the window did not appear for the signed manifest";
  ASSERT_EQ(inspect("click 501"), 0);
  auto [doneTitle, doneText] = messageBox(120000);
  EXPECT_EQ(doneTitle, vela::test::gbk("升级完毕"));
  ASSERT_EQ(inspect("box-ok"), 0);
  EXPECT_EQ(waitForExit(20s), 0);
  EXPECT_EQ(readAll(programDir_ / "small.txt"), "signed small file\r\n");
  EXPECT_EQ(readAll(programDir_ / "vela.dat"), signedManifest);
}

// A key made by vela-release.exe (CNG) signs on Linux (libcrypto), and both verify the result.
TEST_F(Win32Updater, KeyMadeOnWindowsSignsOnLinux) {
  const fs::path dir = tmp_.path();
  ASSERT_EQ(wineRelease(dir, "keygen windows.key", "windows.pub"), 0);
  const std::string publicKey = readAll(dir / "windows.pub").substr(0, 88);
  writeAll(dir / "update.txt", vela::test::gbk("[vela]\r\nVELA版本=2.0\r\n"));
  const std::string linux = std::string(VELA_RELEASE_PATH) + " ";
  ASSERT_EQ(std::system((linux + "sign '" + (dir / "update.txt").string() + "' --key '" +
                         (dir / "windows.key").string() + "' > '" + (dir / "signed.txt").string() + "'")
                            .c_str()),
            0);
  EXPECT_EQ(std::system((linux + "check --public-key " + publicKey + " '" + (dir / "signed.txt").string() +
                         "' > /dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(wineRelease(dir, "check --public-key " + publicKey + " signed.txt", "report.txt"), 0);
  // And a signature that does not match fails on Windows too.
  writeAll(dir / "signed.txt", readAll(dir / "signed.txt") + "x");
  EXPECT_NE(wineRelease(dir, "check --public-key " + publicKey + " signed.txt", "report.txt"), 0);
}

// The WinINet fetch: one plain HTTP/1.0 GET with the fixed user agent; the body of any status
// (a redirection's too) is the manifest, and a body shorter than its Content-Length counts as
// nothing fetched.
TEST_F(Win32Updater, ManifestFetchIsOneHttp10GetWhoseWholeBodyCounts) {
  const std::string manifest = vela::test::gbk("[vela]\r\nVELA版本=2.0.0.0\r\n更新内容=说明\r\n");
  const auto answer = [](const std::string& status, const std::string& body, std::size_t announced) {
    return status + "\r\nContent-Length: " + std::to_string(announced) + "\r\nConnection: close\r\n\r\n" +
           body;
  };
  struct Case {
    const char* what;
    std::string answer;
    bool accepted;
  } cases[] = {
      {"404 with a manifest body", answer("HTTP/1.1 404 Not Found", manifest, manifest.size()), true},
      // Not followed: the redirection's own body is the manifest.
      {"302 with a manifest body",
       answer(
           "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(VELA_WIN_PORT) + "/elsewhere",
           manifest, manifest.size()),
       true},
      {"body cut short", answer("HTTP/1.1 200 OK", manifest, manifest.size() + 100), false},
  };
  for (const Case& c : cases) {
    writeIni("1", "1.0.0.0");
    writeAll(programDir_ / "vela.dat", "previous copy");
    vela::test::ScriptedServer server(c.answer, false, VELA_WIN_PORT);
    ASSERT_EQ(server.port(), VELA_WIN_PORT) << c.what;
    launch();
    if (c.accepted) {
      ASSERT_EQ(inspect("wait 30000"), 0) << c.what << ": the window did not appear";
      EXPECT_EQ(readAll(programDir_ / "vela.dat"), manifest) << c.what;
      ASSERT_EQ(inspect("close"), 0) << c.what;
    } else {
      auto [title, text] = messageBox(60000);
      EXPECT_EQ(text, vela::test::gbk("服务器连接失败!")) << c.what;
      ASSERT_EQ(inspect("box-ok"), 0) << c.what;
      EXPECT_EQ(readAll(programDir_ / "vela.dat"), "previous copy") << c.what;
    }
    EXPECT_EQ(waitForExit(20s), 0) << c.what;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.what;
    const std::string& head = requests[0];
    EXPECT_EQ(head.rfind("GET /soft/update.txt HTTP/1.0\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\r\nAccept: */*\r\n"), std::string::npos) << head;
    for (const char* absent : {"Referer:", "Range:"}) EXPECT_EQ(head.find(absent), std::string::npos) << head;
  }
}

TEST_F(Win32Updater, MissingFileIsReportedAndTheOldFileKept) {
  writeAll(serverDir_ / "files" / "present.txt", "present");
  writeAll(programDir_ / "missing.txt", "old contents");
  // Notes longer than the box: each appended line must come into view.
  std::string notes;
  for (int i = 1; i <= 30; ++i) notes += (i > 1 ? "\\n" : "") + std::string("第") + std::to_string(i) + "行";
  writeManifest("2.0.0.0", notes,
                {{"missing.txt", "/files/missing.txt"}, {"present.txt", "/files/present.txt"}});
  writeIni("1", "1.0.0.0");
  ASSERT_TRUE(startServer()) << server_->error();
  launch();
  ASSERT_EQ(inspect("wait 30000"), 0);
  ASSERT_EQ(inspect("click 501"), 0);
  auto [title, text] = messageBox(60000);
  std::string end;
  ASSERT_EQ(inspect("notes-end", &end), 0);
  int firstVisible = -1, lastLineY = -1;
  std::istringstream(end) >> firstVisible >> lastLineY;
  EXPECT_GT(firstVisible, 0) << "the notes box did not scroll";
  EXPECT_GE(lastLineY, 0) << "the last line of the log is out of view";
  EXPECT_EQ(title, s(vela::texts::kFailedTitle));
  EXPECT_EQ(text, s(vela::texts::kFilesFailedPrefix) + "1" + s(vela::texts::kFilesFailedSuffix));
  Controls controls = dump();
  const std::string failedLine =
      s(vela::texts::kDoneLinePrefix) + "missing.txt" + s(vela::texts::kFailedLineMiddle);
  EXPECT_NE(controls.text[503].find(failedLine), std::string::npos);
  EXPECT_NE(controls.text[503].find(vela::test::gbk(" 文件[present.txt]更新完毕..")), std::string::npos);
  screenshot("win32-missing-file");
  ASSERT_EQ(inspect("box-ok"), 0);
  EXPECT_EQ(waitForExit(20s), 0);
  // No listed file changes while another one fails: the old release stays whole.
  EXPECT_EQ(readAll(programDir_ / "missing.txt"), "old contents");
  EXPECT_FALSE(std::filesystem::exists(programDir_ / "present.txt"));
  EXPECT_EQ(readAll(programDir_ / "vela.ini"), vela::test::gbk("[vela]\r\n更新=1\r\nVELA版本=1.0.0.0\r\n"));
}

// The updater's own files listed as entries are malformed entries, whatever the case of their
// names: each gets its failure line and nothing is fetched for it, vela.ini keeps its other keys,
// and vela.dat holds the manifest, not what the server offers under those names.
TEST_F(Win32Updater, OwnFilesAsEntriesAreRefused) {
  const char* names[] = {"vela.ini",         "VELA.DAT",           "vela-update.journal",
                         "Vela-Update.lock", "notes.txt.vela-new", "plugins\\readme.VELA-OLD"};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const char* name : names) entries.emplace_back(name, "/files/own.txt");
  writeAll(serverDir_ / "files" / "own.txt", vela::test::gbk("[vela]\r\n更新=0\r\nVELA版本=9.9.9.9\r\n"));
  writeManifest("2.0.0.0", "自己的文件", entries);
  const std::string ini =
      vela::test::gbk("; 客户端配置\r\n[vela]\r\n更新=1\r\nVELA版本=1.0.0.0\r\n用户=演示\r\n");
  writeAll(programDir_ / "vela.ini", ini);
  fs::create_directories(programDir_ / "plugins");
  ASSERT_TRUE(startServer()) << server_->error();

  launch();
  ASSERT_EQ(inspect("wait 30000"), 0) << "the window did not appear";
  ASSERT_EQ(inspect("click 501"), 0);
  auto [title, text] = messageBox(60000);
  EXPECT_EQ(title, vela::test::gbk("升级失败"));
  EXPECT_EQ(text, vela::test::gbk("有6个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。"));
  const std::string log = dump().text[503];
  for (const char* name : names) {
    EXPECT_NE(
        log.find(vela::test::gbk(std::string(" 文件[") + name + "]更新失败: 本地文件名是更新程序自己的文件")),
        std::string::npos)
        << name;
  }
  screenshot("win32-own-files-refused");
  ASSERT_EQ(inspect("box-ok"), 0);
  EXPECT_EQ(waitForExit(20s), 0);

  EXPECT_EQ(readAll(programDir_ / "vela.ini"), ini);
  EXPECT_EQ(readAll(programDir_ / "vela.dat"), readAll(serverDir_ / "soft" / "update.txt"));
  for (const char* left : {"vela-update.journal", "notes.txt.vela-new", "plugins/readme.VELA-OLD"}) {
    EXPECT_FALSE(fs::exists(programDir_ / left)) << left;
  }
  for (const std::string& request : server_->requestLog()) {
    EXPECT_EQ(request.find("/files/"), std::string::npos) << request;
  }
}

// A message box ended from outside, in each way another program can end it, ends the program
// with exit code 0: the failure box of a server that does not answer (vela.dat untouched) and
// the closing box over the window after an update (the update kept). A window of another process
// cannot be destroyed from there (DestroyWindow is refused with ERROR_ACCESS_DENIED), so the
// inspector destroys it in its own thread through a message hook.
TEST_F(Win32Updater, MessageBoxEndedFromOutsideEndsTheProgram) {
  writeAll(serverDir_ / "files" / "small.txt", "new small file");
  writeManifest("2.0.0.0", "notes", {{"small.txt", "/files/small.txt"}});
  for (const bool afterUpdate : {false, true}) {
    // Nothing answers on the manifest's port until the server starts.
    if (afterUpdate) {
      ASSERT_TRUE(startServer()) << server_->error();
    }
    for (const char* way : {"close", "quit", "destroy"}) {
      const std::string what = std::string(afterUpdate ? "closing box, " : "failure box, ") + way;
      writeIni("1", "1.0.0.0");
      writeAll(programDir_ / "vela.dat", "previous copy");
      writeAll(programDir_ / "small.txt", "old small file");
      launch();
      if (afterUpdate) {
        ASSERT_EQ(inspect("wait 30000"), 0) << what << ": the window did not appear";
        ASSERT_EQ(inspect("click 501"), 0) << what;
      }
      EXPECT_EQ(messageBox(60000).first, vela::test::gbk(afterUpdate ? "升级完毕" : "升级失败")) << what;
      std::string out;
      EXPECT_EQ(inspect(std::string("box-end 2000 ") + way, &out), 0) << what << ": " << out;
      EXPECT_EQ(waitForExit(20s), 0) << what;
      EXPECT_EQ(readAll(programDir_ / "small.txt"), afterUpdate ? "new small file" : "old small file")
          << what;
      if (!afterUpdate) {
        EXPECT_EQ(readAll(programDir_ / "vela.dat"), "previous copy") << what;
      }
    }
  }
}

// The message loop has no dialog handling: Tab typed in the notes box is a tab character there
// and moves the focus nowhere.
TEST_F(Win32Updater, TabIsTypedInTheNotesBox) {
  writeManifest("2.0.0.0", "notes", {});
  writeIni("1", "1.0.0.0");
  ASSERT_TRUE(startServer()) << server_->error();
  launch();
  ASSERT_EQ(inspect("wait 30000"), 0);
  std::string centre;
  ASSERT_EQ(inspect("centre 503", &centre), 0);
  int x = 0, y = 0;
  std::istringstream(centre) >> x >> y;
  ASSERT_TRUE(vela::test::clickOnScreen(display_.name(), x, y));
  const auto focusedControl = [this] {
    std::string out;
    int id = -1;
    if (inspect("focus", &out) == 0) std::istringstream(out) >> id;
    return id;
  };
  int focus = -1;
  for (int i = 0; i < 40 && focus != 503; ++i) {
    std::this_thread::sleep_for(50ms);
    focus = focusedControl();
  }
  ASSERT_EQ(focus, 503) << "the click did not focus the notes box";
  ASSERT_TRUE(vela::test::pressKey(display_.name(), "Tab"));
  Controls controls;
  for (int i = 0; i < 40 && controls.text[503].find('\t') == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    controls = dump();
  }
  EXPECT_NE(controls.text[503].find('\t'), std::string::npos) << "no tab in the notes box";
  EXPECT_EQ(focusedControl(), 503) << "Tab moved the focus";
  ASSERT_EQ(inspect("close"), 0);
  EXPECT_EQ(waitForExit(15s), 0);
}

// The window closed before its first activation (shown while activation is refused, as when
// another program keeps the foreground) runs its cancelled event, which ends the program,
// instead of leaving the program running with no window: vela-unactivated-close.exe.
TEST_F(Win32Updater, WindowClosedBeforeItsFirstActivationEndsTheProgram) {
  std::string out;
  EXPECT_EQ(runWine(VELA_WIN64_DIR "/vela-unactivated-close.exe", "", &out), 0) << out;
  EXPECT_EQ(out, "cancelled\r\n");
}

// The scenarios shared with the GTK suite, on the Win32 front-end under wine.
class Win32Scenario : public Win32Updater,
                      public vela::test::e2e::Frontend,
                      public ::testing::WithParamInterface<vela::test::e2e::Scenario> {
 protected:
  std::string programDirectory() const override { return programDir_.string(); }
  int port() const override { return VELA_WIN_PORT; }
  bool launch() override {
    Win32Updater::launch();
    return updater_ > 0;
  }
  bool waitForWindow(int timeoutMs) override { return inspect("wait " + std::to_string(timeoutMs)) == 0; }
  bool clickUpgrade() override { return inspect("click 501") == 0; }
  bool clickCancel() override { return inspect("click 502") == 0; }
  bool closeWindow() override { return inspect("close") == 0; }
  std::optional<std::pair<std::string, std::optional<std::string>>> waitForBox(int timeoutMs) override {
    auto [title, text] = messageBox(timeoutMs);
    if (title.empty()) return std::nullopt;
    return std::pair(title, std::optional<std::string>(text));
  }
  bool closeBox() override { return inspect("box-ok") == 0; }
  std::string log() override { return dump().text[503]; }
  std::optional<int> waitForExit(int timeoutMs) override { return exitCode(updater_, timeoutMs); }
  void shot(const std::string& name) override { screenshot("win32-" + name); }
  bool launchSecond() override {
    second_ = startUpdater();
    return second_ > 0;
  }
  // A second window "软件升级" beside the first updater's, or any box (the first one shows none
  // during its transfer).
  bool secondWindowShown() override {
    std::string windows;
    inspect("windows", &windows);
    std::istringstream lines(windows);
    int updaterWindows = 0;
    bool box = false;
    // "<class> visible=<0|1> <hex title>"; a class name may hold blanks.
    for (std::string line; std::getline(lines, line);) {
      const std::size_t visible = line.rfind(" visible=1 ");
      if (visible == std::string::npos) continue;
      updaterWindows += fromHex(line.substr(visible + 11)) == vela::test::gbk("软件升级");
      box = box || line.substr(0, visible) == "#32770";
    }
    return updaterWindows > 1 || box;
  }
  std::optional<int> waitForSecondExit(int timeoutMs) override { return exitCode(second_, timeoutMs); }

  static std::optional<int> exitCode(pid_t& child, int timeoutMs) {
    const int code = Win32Updater::waitForExit(child, std::chrono::milliseconds(timeoutMs));
    return code < 0 ? std::nullopt : std::optional<int>(code);
  }
};

TEST_P(Win32Scenario, Runs) {
  vela::test::e2e::run(GetParam(), *this);
}

INSTANTIATE_TEST_SUITE_P(Shared, Win32Scenario, ::testing::ValuesIn(vela::test::e2e::scenarios()),
                         [](const auto& info) { return vela::test::e2e::scenarioName(info.param); });

}  // namespace
