// A file of the client in use while the updater commits, on the Windows system layer (run under
// wine64): the updater's flow (a recording window, the Downloader on a scripted server) installs
// a verified release of three files while another process (vela-file-holder) holds one of them
// open. Held without delete sharing, the file can be neither replaced nor renamed: the commit puts
// back what it moved and ends with the failure box, the old release and vela.ini as they were,
// and the next run installs the kept downloads. Held with delete sharing, as the image of a running
// program is, the file cannot be replaced but can be renamed: it goes aside as "<name>.vela-old",
// the new file takes its place, and the old one is gone once its holder has let it go and the
// updater starts again.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "app/texts.h"
#include "system/sha256.h"
#include "system/system.h"
#include "tests/support/flow_fixture.h"

namespace vela::test {
namespace {

using Op = FakeWindow::Op;

const std::string kOldIni = gbk("[vela]\r\n更新=1\r\nVELA版本=1.0\r\n");
const std::string kNewIni = gbk("[vela]\r\n更新=0\r\nVELA版本=2.0\r\n");
const char* const kNames[] = {"a.dll", "b.dll", "c.dll"};

// vela-file-holder.exe, beside this program, holding a file open until release().
class HeldFile {
 public:
  HeldFile(const std::string& share, const std::string& path) {
    char self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command(self, length);
    command = "\"" + command.substr(0, command.rfind('\\')) + "\\vela-file-holder.exe\" " + share + " \"" +
              path + "\"";
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, &inherited, 0)) return;
    if (!CreatePipe(&output_, &childOutput, &inherited, 0)) {
      CloseHandle(childInput);
      return;
    }
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &process_);
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) return;
    char buffer[256];
    DWORD got = 0;
    while (said_.find('\n') == std::string::npos && ReadFile(output_, buffer, sizeof buffer, &got, nullptr) &&
           got > 0)
      said_.append(buffer, got);
  }
  ~HeldFile() {
    release();
    if (output_) CloseHandle(output_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  bool held() const { return said_ == "held\n" || said_ == "held\r\n"; }
  const std::string& said() const { return said_; }

  // Ends the holder's input, so that it closes the file and ends; waits for that.
  void release() {
    if (input_) CloseHandle(input_);
    input_ = nullptr;
    if (process_.hProcess) {
      WaitForSingleObject(process_.hProcess, 10000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    process_ = {};
  }

 private:
  HANDLE input_ = nullptr;
  HANDLE output_ = nullptr;
  PROCESS_INFORMATION process_{};
  std::string said_;
};

// The old release 1.0 in the program directory and release 2.0 served and listed with checksums.
void layOut(Flow& t) {
  std::string list;
  for (const std::string name : kNames) {
    const std::string bytes = "new " + name;
    t.served["http://h/" + name] = bytes;
    t.write(name, "old " + name);
    list += (list.empty() ? "" : "*+*") + name + "|-|http://h/" + name + "|-|" + sys::sha256Hex(bytes);
  }
  t.write("vela.ini", kOldIni);
  t.manifest = gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=新版本\r\n更新文件=") + list + "\r\n";
}

// Starts another updater in the directory and runs it as the user does: "升级" when it offers the
// update. Its window, for the box it ended with.
FakeWindow runAgain(Flow& t) {
  FakeWindow window;
  Downloader downloader{t.http.factory(), t.http.clock()};
  Updater again(
      window, downloader, [&t](const std::string&) { return t.manifest; }, kManifestUrl, t.programDir);
  if (again.CheckForUpdate()) again.RunUpdate();
  return window;
}

std::string boxText(const FakeWindow& window) {
  const auto boxes = window.callsOf(Op::MessageBox);
  return boxes.empty() ? std::string() : boxes.back().text;
}

TEST(CommitInUse, AFileHeldWithoutDeleteSharingLeavesTheOldReleaseWhole) {
  Flow t;
  layOut(t);
  HeldFile holder("read", t.programDir + "\\b.dll");
  ASSERT_TRUE(holder.held()) << holder.said();
  ASSERT_TRUE(t.updater.CheckForUpdate());
  t.updater.RunUpdate();

  EXPECT_EQ(boxText(t.window), std::string(texts::kCommitFailedText));
  EXPECT_EQ(t.read("vela.ini"), kOldIni);
  for (const std::string name : kNames) {
    EXPECT_EQ(t.read(name), "old " + name);
    // The verified download stays for the next run.
    EXPECT_EQ(t.read(name + ".vela-new"), "new " + name);
  }
  EXPECT_EQ(t.files(), (std::set<std::string>{"a.dll", "a.dll.vela-new", "b.dll", "b.dll.vela-new", "c.dll",
                                              "c.dll.vela-new", "vela.dat", "vela.ini"}));

  // Let go, the file is replaced by the next run from what the first one fetched.
  holder.release();
  EXPECT_EQ(boxText(runAgain(t)), std::string(texts::kUpgradedText));
  for (const std::string name : kNames) {
    EXPECT_EQ(t.read(name), "new " + name);
    EXPECT_EQ(t.requestsTo("http://h/" + name), 1) << name << " fetched again";
  }
  EXPECT_EQ(t.read("vela.ini"), kNewIni);
}

TEST(CommitInUse, AFileHeldWithDeleteSharingIsRenamedAsideAndReplaced) {
  Flow t;
  layOut(t);
  HeldFile holder("read-delete", t.programDir + "\\b.dll");
  ASSERT_TRUE(holder.held()) << holder.said();
  // A running program on Windows can be renamed but not deleted; wine deletes it. The old file
  // refuses deletion here as it would there: the first change asked for its aside name is the
  // rename, every later one fails.
  int askedForTheOldFile = 0;
  sys::setFileChangeHook([&](const std::string& path) {
    return !path.ends_with("b.dll.vela-old") || ++askedForTheOldFile == 1;
  });
  ASSERT_TRUE(t.updater.CheckForUpdate());
  t.updater.RunUpdate();
  sys::setFileChangeHook(nullptr);

  EXPECT_EQ(boxText(t.window), std::string(texts::kUpgradedText));
  EXPECT_EQ(t.read("vela.ini"), kNewIni);
  for (const std::string name : kNames) EXPECT_EQ(t.read(name), "new " + name);
  EXPECT_EQ(t.read("b.dll.vela-old"), "old b.dll");

  // Once its holder has let it go, the next start that gets past the gate removes the old file.
  holder.release();
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\nVELA版本=2.0\r\n"));
  EXPECT_EQ(boxText(runAgain(t)), std::string(texts::kUpgradedText));
  EXPECT_EQ(t.files(), (std::set<std::string>{"a.dll", "b.dll", "c.dll", "vela.dat", "vela.ini"}));
}

}  // namespace
}  // namespace vela::test
