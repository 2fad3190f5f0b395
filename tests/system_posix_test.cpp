// The POSIX side of the system layer, beside the contract that system_test.cpp checks on every
// platform: a replaced file keeps its mode, owner and group, a new one gets the default mode;
// links are written through or refused as each operation says; the program's own path; a full
// disk; and the lock file dies with its holder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "system/system.h"
#include "tests/support/gbk.h"
#include "tests/support/replacement_ways.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

using test::gbk;
using test::TempDir;

// The GBK form of a native directory path, as the core builds paths on it.
std::string gbkDir(const TempDir& dir) {
  return gbk(dir.path());
}

TEST(SystemPosix, AppendFileReportsAFullDisk) {
  sys::AppendFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  EXPECT_FALSE(file.append("x"));
}

TEST(SystemPosix, ProgramFileIsTheRunningExecutable) {
  const std::string expected = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(sys::programFile(), gbk(expected));
}

TEST(SystemPosix, FileExistsFollowsLinks) {
  TempDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory(dir.file("dir"));
  std::filesystem::create_symlink("file", dir.file("link"));
  std::filesystem::create_symlink("dir", dir.file("dirlink"));
  EXPECT_TRUE(sys::fileExists(gbkDir(dir) + "\\link"));
  EXPECT_FALSE(sys::fileExists(gbkDir(dir) + "\\dirlink"));
}

mode_t modeOf(const std::string& native) {
  struct stat info {};
  EXPECT_EQ(::lstat(native.c_str(), &info), 0) << native;
  return info.st_mode & 07777;
}

TEST(SystemPosix, ReplacementKeepsModeOwnerAndGroup) {
  for (const test::ReplacementWay& way : test::kReplacementWays) {
    SCOPED_TRACE(way.name);
    for (const mode_t mode : {0755, 0600, 0640, 04755, 0700}) {
      SCOPED_TRACE(mode);
      TempDir dir;
      dir.write("f", "old");
      // Root may hand the file to anyone: the new one keeps the old owner and group. (The
      // owner first: chown clears the set-user-ID bit.)
      const bool root = ::geteuid() == 0;
      if (root) {
        ASSERT_EQ(::chown(dir.file("f").c_str(), 1234, 5678), 0);
      }
      ASSERT_EQ(::chmod(dir.file("f").c_str(), mode), 0);
      ASSERT_TRUE(way.replace(dir, "f", "new"));
      EXPECT_EQ(dir.read("f"), "new");
      EXPECT_EQ(modeOf(dir.file("f")), mode);
      struct stat info {};
      ASSERT_EQ(::stat(dir.file("f").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, root ? 1234u : ::geteuid());
      EXPECT_EQ(info.st_gid, root ? 5678u : ::getegid());
    }
  }
}

TEST(SystemPosix, NewFilesGetTheDefaultModeLessTheUmask) {
  for (const mode_t umask : {022, 0, 077, 027}) {
    SCOPED_TRACE(umask);
    const mode_t previous = ::umask(umask);
    TempDir dir;
    EXPECT_TRUE(sys::replaceFile(gbkDir(dir) + "\\new.ini", "x"));
    sys::AppendFile download;
    EXPECT_TRUE(download.open(gbkDir(dir) + "\\new.bin.vela-new"));
    download.close();
    EXPECT_TRUE(sys::installFile(gbkDir(dir) + "\\new.bin.vela-new", gbkDir(dir) + "\\new.bin"));
    ::umask(previous);
    EXPECT_EQ(modeOf(dir.file("new.ini")), 0666 & ~umask);
    EXPECT_EQ(modeOf(dir.file("new.bin")), 0666 & ~umask);
  }
}

TEST(SystemPosix, ReplaceWritesThroughSymbolicLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  dir.write("real/vela.ini", "old");
  ASSERT_EQ(::chmod(dir.file("real/vela.ini").c_str(), 0640), 0);
  // A chain: a relative link to a link to the file.
  std::filesystem::create_symlink(dir.file("real/vela.ini"), dir.file("real/middle"));
  std::filesystem::create_symlink("real/middle", dir.file("vela.ini"));

  ASSERT_TRUE(sys::replaceFile(gbkDir(dir) + "\\vela.ini", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("vela.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("real/middle")));
  EXPECT_EQ(dir.read("real/vela.ini"), "new");
  EXPECT_EQ(modeOf(dir.file("real/vela.ini")), 0640u);
  // The temporary file was made beside the target, not beside the link: nothing else is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")), {}), 2);

  // A link that leads nowhere yet: its target is made. A read-only target stays as it was.
  std::filesystem::create_symlink("real/made.ini", dir.file("made.ini"));
  ASSERT_TRUE(sys::replaceFile(gbkDir(dir) + "\\made.ini", "made"));
  EXPECT_EQ(dir.read("real/made.ini"), "made");
  ASSERT_EQ(::chmod(dir.file("real/vela.ini").c_str(), 0444), 0);
  EXPECT_FALSE(sys::replaceFile(gbkDir(dir) + "\\vela.ini", "newer"));
  EXPECT_EQ(dir.read("real/vela.ini"), "new");

  // A loop is no file.
  std::filesystem::create_symlink("loop", dir.file("loop"));
  EXPECT_FALSE(sys::replaceFile(gbkDir(dir) + "\\loop", "x"));
}

TEST(SystemPosix, LinkFreePathRefusesEveryLinkOnTheWay) {
  TempDir dir;
  TempDir elsewhere;
  std::filesystem::create_directories(dir.file("插件/深"));
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.file("sdir"));
  std::filesystem::create_directory_symlink(elsewhere.path(), dir.file("插件/深/淺"));
  std::filesystem::create_directory_symlink("插件", dir.file("relative"));
  dir.write("file", "x");
  std::filesystem::create_symlink(elsewhere.path() + "/f", dir.file("flink"));
  const struct {
    const char* name;
    bool linkFree;
  } cases[] = {
      {"file", true},
      {"missing", true},
      {"插件\\new.dll", true},
      {"插件/深/new.dll", true},
      {"missing\\deeper\\x", true},
      {"插件\\\\new.dll", true},
      {"sdir\\x.txt", false},
      {"sdir", false},
      {"sdir\\missing\\x.txt", false},
      {"relative\\x.txt", false},
      {"插件\\深\\淺\\x.dll", false},  // the second byte of 淺 is 0x5C, no separator
      {"插件/深/淺", false},
      {"flink", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sys::linkFreePath(gbkDir(dir), gbk(c.name)), c.linkFree);
  }
}

TEST(SystemPosix, AppendFileNeverOpensThroughALink) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("target", "keep");
  std::filesystem::create_symlink(elsewhere.file("target"), dir.file("x.vela-new"));
  sys::AppendFile file;
  EXPECT_FALSE(file.open(gbkDir(dir) + "\\x.vela-new"));
  EXPECT_EQ(elsewhere.read("target"), "keep");
}

// A killed holder never blocks the next one.
TEST(SystemPosix, FileLockDiesWithItsHolder) {
  TempDir dir;
  const std::string path = gbkDir(dir) + "\\vela-update.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    sys::FileLock held;
    const char taken = held.tryLock(path) == sys::LockResult::Taken ? 'y' : 'n';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 'y');
  sys::FileLock parent;
  EXPECT_EQ(parent.tryLock(path), sys::LockResult::HeldElsewhere);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(parent.tryLock(path), sys::LockResult::Taken);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
}  // namespace vela
