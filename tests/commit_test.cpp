// The all-or-nothing commit: its journal, a failed move put back, and a crash at every file
// operation of the commit and of the recovery itself, after which the next start finds the whole
// old release with the old vela.ini or the whole new release with the new vela.ini. Built for Linux
// and for Windows (run under wine64), where old files are renamed aside instead of linked.
#include "app/commit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "app/ini_file.h"
#include "app/update_gate.h"
#include "system/system.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

namespace fs = std::filesystem;
using test::gbk;
using test::utf8Path;

const std::string kOldIni =
    "[vela]\r\nVELA" + gbk("版本") + "=1.0\r\n" + gbk("更新") + "=1\r\nother=kept\r\n";
const std::string kNewIni =
    "[vela]\r\nVELA" + gbk("版本") + "=2.0\r\n" + gbk("更新") + "=0\r\nother=kept\r\n";

// A program directory with release 1.0 (a.dll, 库/b.dll; no c.dll) and the verified downloads
// of release 2.0 beside it, and the commit that brings 2.0 in.
struct Release {
  test::TempDir temp;
  std::string dir = gbk(temp.path());
  ReleaseCommit commit{"2.0", {"a.dll", gbk("库\\b.dll"), "c.dll"}};

  Release() {
    fs::create_directory(utf8Path(temp.file("库")));
    temp.write("vela.ini", kOldIni);
    temp.write("a.dll", "old a");
    temp.write("库/b.dll", "old b");
    temp.write("a.dll.vela-new", "new a");
    temp.write("库/b.dll.vela-new", "new b");
    temp.write("c.dll.vela-new", "new c");
  }

  // Every file but the lock file, which stays for the next updater.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& item : fs::recursive_directory_iterator(utf8Path(temp.path()))) {
      if (!item.is_regular_file() || item.path().filename() == "vela-update.lock") continue;
      const std::u8string name = fs::relative(item.path(), utf8Path(temp.path())).generic_u8string();
      names.insert(std::string(name.begin(), name.end()));
    }
    return names;
  }

  // "old", "new", or a description of the mix.
  std::string state() const {
    const std::set<std::string> names = files();
    if (names == std::set<std::string>{"a.dll", "vela.ini", "库/b.dll", "a.dll.vela-new", "c.dll.vela-new",
                                       "库/b.dll.vela-new"} &&
        temp.read("a.dll") == "old a" && temp.read("库/b.dll") == "old b" &&
        temp.read("vela.ini") == kOldIni && temp.read("a.dll.vela-new") == "new a" &&
        temp.read("库/b.dll.vela-new") == "new b" && temp.read("c.dll.vela-new") == "new c") {
      return "old";
    }
    if (names == std::set<std::string>{"a.dll", "c.dll", "vela.ini", "库/b.dll"} &&
        temp.read("a.dll") == "new a" && temp.read("库/b.dll") == "new b" && temp.read("c.dll") == "new c" &&
        temp.read("vela.ini") == kNewIni) {
      return "new";
    }
    std::string mix;
    for (const std::string& name : names) mix += name + "=" + temp.read(name) + " ";
    return mix;
  }
};

// Stops the program at the `k`-th file operation: that one and every later one change nothing
// and fail, as if the process had died there. `count` tells how many were asked for.
struct CrashAt {
  explicit CrashAt(int k) {
    sys::setFileChangeHook([this, k](const std::string&) { return ++count < k; });
  }
  ~CrashAt() { sys::setFileChangeHook(nullptr); }
  int count = 0;
};

// What the next start does: recover before the gate; only behind an open gate (the old release
// still offers the update) does it go on to remove what the run left behind.
void nextStart(const Release& r) {
  recoverCommit(r.dir);
  if (updateGateOpen(iniPathIn(r.dir)))
    removeLeftovers(r.dir, parseFileList("a.dll|-|u*+*" + gbk("库\\b.dll") + "|-|u*+*c.dll|-|u"));
}

TEST(Commit, JournalReadsBackAsWritten) {
  const ReleaseCommit commit{gbk("2.0 测试版"), {"a.dll", gbk("淺\\b.dll"), "x y.txt"}};
  ReleaseCommit read;
  ASSERT_TRUE(decodeJournal(encodeJournal(commit), read));
  EXPECT_EQ(read.version, commit.version);
  EXPECT_EQ(read.names, commit.names);
  for (const std::string& bad :
       {std::string(), std::string("vela-update-journal\r\n"), std::string("other\r\n2.0\r\n"),
        std::string("vela-update-journal\r\n2.0\r\na.dll\tb.dll.vela-new\r\n"),
        std::string("vela-update-journal\r\n2.0\r\n..\\a.dll\t..\\a.dll.vela-new\r\n"),
        std::string("vela-update-journal\r\n2.0\r\na.dll\r\n")}) {
    EXPECT_FALSE(decodeJournal(bad, read)) << bad;
  }
}

TEST(Commit, BringsTheWholeReleaseInAndRecordsIt) {
  Release r;
  EXPECT_EQ(commitRelease(r.dir, r.commit), CommitOutcome::kRecorded);
  EXPECT_EQ(r.state(), "new");
}

TEST(Commit, AMoveThatFailsPutsBackWhatWasMoved) {
  Release r;
  // c.dll cannot be moved in: a directory stands in its place.
  fs::create_directory(utf8Path(r.temp.file("c.dll")));
  EXPECT_EQ(commitRelease(r.dir, r.commit), CommitOutcome::kRolledBack);
  fs::remove(utf8Path(r.temp.file("c.dll")));
  EXPECT_EQ(r.state(), "old");
}

TEST(Commit, ACrashAtAnyFileOperationLeavesOneWholeRelease) {
  int commitPoints = 0;
  int recoveryPoints = 0;
  std::map<std::string, int> outcomes;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("commit stopped at operation " + std::to_string(k));
    Release r;
    int asked = 0;
    {
      CrashAt crash(k);
      commitRelease(r.dir, r.commit);
      asked = crash.count;
    }
    // Past the last operation the commit ran whole.
    if (asked < k) break;
    ++commitPoints;
    // The recovery itself is stopped at each of its operations too, then runs again whole.
    const fs::path saved = utf8Path(r.temp.path() + ".saved");
    fs::copy(utf8Path(r.temp.path()), saved, fs::copy_options::recursive);
    for (int j = 1;; ++j) {
      SCOPED_TRACE("recovery stopped at operation " + std::to_string(j));
      fs::remove_all(utf8Path(r.temp.path()));
      fs::copy(saved, utf8Path(r.temp.path()), fs::copy_options::recursive);
      int recoveryAsked = 0;
      {
        CrashAt crash(j);
        recoverCommit(r.dir);
        recoveryAsked = crash.count;
      }
      nextStart(r);
      const std::string state = r.state();
      ++outcomes[state == "old" || state == "new" ? state : "mixed"];
      EXPECT_TRUE(state == "old" || state == "new") << state;
      // After a rollback the next run finds its verified downloads and completes.
      if (state == "old") {
        EXPECT_EQ(commitRelease(r.dir, r.commit), CommitOutcome::kRecorded);
        nextStart(r);
        EXPECT_EQ(r.state(), "new");
      }
      if (recoveryAsked < j) break;
      ++recoveryPoints;
    }
    fs::remove_all(saved);
  }
  // Three files: the journal, a keep-aside and a move per file, vela.ini, the journal's and the
  // old files' deletion.
  EXPECT_GE(commitPoints, 10);
  std::printf("crash points: %d in the commit, %d in its recovery; outcomes: old %d, new %d, mixed %d\n",
              commitPoints, recoveryPoints, outcomes["old"], outcomes["new"], outcomes["mixed"]);
}

}  // namespace
}  // namespace vela
