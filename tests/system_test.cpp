// The system layer's contract, the same on every platform: this file is built for Linux and for
// Windows (run under wine64). GBK paths with "\" reach the disk as their characters; a file is
// replaced all-or-nothing and a read-only one not at all; the append file is exclusive, never
// makes a directory, and close() forgets its size; fileExists means a regular file; the lock
// file is held by one holder at a time.
#include "system/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "system/base64.h"
#include "tests/support/gbk.h"
#include "tests/support/replacement_ways.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

using test::gbk;
using test::TempDir;

// The GBK path of a name in the directory, as the core builds paths on it; `name` is UTF-8.
std::string gbkPath(const TempDir& dir, const std::string& name) {
  return gbk(dir.path()) + "\\" + gbk(name);
}

// The native path of a name in the directory, for the standard library's file functions.
std::filesystem::path nativePath(const TempDir& dir, const std::string& name) {
  const std::string utf8 = dir.file(name);
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::ptrdiff_t entriesIn(const TempDir& dir) {
  return std::distance(std::filesystem::directory_iterator(nativePath(dir, "")), {});
}

TEST(System, GbkPathsReachTheDiskAsTheirCharacters) {
  TempDir dir;
  std::filesystem::create_directory(nativePath(dir, "插件"));
  // 淺 is 0x9C 0x5C in GBK: its second byte must not be taken for a separator.
  const std::string path = gbkPath(dir, "插件\\淺.dll");
  ASSERT_TRUE(sys::replaceFile(path, "abc"));
  EXPECT_EQ(dir.read("插件/淺.dll"), "abc");
  EXPECT_TRUE(sys::fileExists(path));

  std::string contents;
  ASSERT_TRUE(sys::readFile(path, contents));
  EXPECT_EQ(contents, "abc");
}

TEST(System, ReplaceKeepsTheOldFileWhenTheRenameFails) {
  TempDir dir;
  std::filesystem::create_directory(nativePath(dir, "target"));
  dir.write("target/keep", "old");
  EXPECT_FALSE(sys::replaceFile(gbkPath(dir, "target"), "new"));
  EXPECT_EQ(dir.read("target/keep"), "old");
  // No temporary file is left behind.
  EXPECT_EQ(entriesIn(dir), 1);
}

TEST(System, ReplaceOverwritesWholeAndCreates) {
  TempDir dir;
  dir.write("a.ini", "a much longer old content");
  EXPECT_TRUE(sys::replaceFile(gbkPath(dir, "a.ini"), "short"));
  EXPECT_EQ(dir.read("a.ini"), "short");
  EXPECT_TRUE(sys::replaceFile(gbkPath(dir, "new.ini"), ""));
  EXPECT_TRUE(std::filesystem::exists(nativePath(dir, "new.ini")));
  EXPECT_FALSE(sys::replaceFile(gbkPath(dir, "missing\\x.ini"), "x"));
  EXPECT_EQ(entriesIn(dir), 2);
}

TEST(System, InstallPutsAFinishedFileInPlace) {
  TempDir dir;
  dir.write("a.dll", "old");
  dir.write("a.dll.vela-new", "new");
  dir.write("b.dll.vela-new", "created");
  EXPECT_TRUE(sys::installFile(gbkPath(dir, "a.dll.vela-new"), gbkPath(dir, "a.dll")));
  EXPECT_TRUE(sys::installFile(gbkPath(dir, "b.dll.vela-new"), gbkPath(dir, "b.dll")));
  EXPECT_EQ(dir.read("a.dll"), "new");
  EXPECT_EQ(dir.read("b.dll"), "created");
  EXPECT_EQ(entriesIn(dir), 2);
  // Without a temporary file nothing changes.
  EXPECT_FALSE(sys::installFile(gbkPath(dir, "a.dll.vela-new"), gbkPath(dir, "a.dll")));
  EXPECT_EQ(dir.read("a.dll"), "new");
}

// A file that may not be written keeps its bytes, though its directory would allow the rename.
TEST(System, ReadOnlyFilesAreNotReplaced) {
  namespace fs = std::filesystem;
  for (const test::ReplacementWay& way : test::kReplacementWays) {
    SCOPED_TRACE(way.name);
    for (const fs::perms perms : {fs::perms(0444), fs::perms(0555)}) {
      TempDir dir;
      dir.write("vela.ini", "old");
      fs::permissions(nativePath(dir, "vela.ini"), perms);
      EXPECT_FALSE(way.replace(dir, "vela.ini", "new"));
      EXPECT_EQ(dir.read("vela.ini"), "old");
      EXPECT_EQ(fs::status(nativePath(dir, "vela.ini")).permissions() & fs::perms::owner_write,
                fs::perms::none);
      fs::permissions(nativePath(dir, "vela.ini"), fs::perms::owner_write, fs::perm_options::add);
    }
  }
}

TEST(System, FileExistsOnlyForRegularFiles) {
  TempDir dir;
  dir.write("file", "x");
  std::filesystem::create_directory(nativePath(dir, "dir"));
  EXPECT_TRUE(sys::fileExists(gbkPath(dir, "file")));
  EXPECT_FALSE(sys::fileExists(gbkPath(dir, "dir")));
  EXPECT_FALSE(sys::fileExists(gbkPath(dir, "missing")));
}

TEST(System, AppendFileContinuesAtTheEndAndIsExclusive) {
  TempDir dir;
  dir.write("part", "12345");
  const std::string path = gbkPath(dir, "part");
  sys::AppendFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.size(), 5);
  EXPECT_TRUE(file.append("678"));
  EXPECT_EQ(file.size(), 8);

  sys::AppendFile second;
  EXPECT_FALSE(second.open(path));
  file.close();
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.size(), 0);
  EXPECT_EQ(dir.read("part"), "12345678");
  EXPECT_TRUE(second.open(path));
  EXPECT_EQ(second.size(), 8);
}

TEST(System, AppendFileDoesNotCreateDirectories) {
  TempDir dir;
  sys::AppendFile file;
  EXPECT_FALSE(file.open(gbkPath(dir, "no-such-dir\\f")));
  EXPECT_FALSE(std::filesystem::exists(nativePath(dir, "no-such-dir")));
}

TEST(System, MoveReplacesAndRemoveReportsMissingFiles) {
  TempDir dir;
  dir.write("new", "N");
  dir.write("old", "O");
  EXPECT_TRUE(sys::moveFile(gbkPath(dir, "new"), gbkPath(dir, "old")));
  EXPECT_EQ(dir.read("old"), "N");
  EXPECT_TRUE(sys::removeFile(gbkPath(dir, "old")));
  EXPECT_FALSE(sys::removeFile(gbkPath(dir, "old")));
}

TEST(System, FileLockHasOneHolderAtATime) {
  TempDir dir;
  const std::string path = gbkPath(dir, "vela-update.lock");
  {
    sys::FileLock first;
    ASSERT_EQ(first.tryLock(path), sys::LockResult::Taken);
    EXPECT_EQ(first.tryLock(path), sys::LockResult::Taken);
    sys::FileLock second;
    EXPECT_EQ(second.tryLock(path), sys::LockResult::HeldElsewhere);
  }
  sys::FileLock next;
  EXPECT_EQ(next.tryLock(path), sys::LockResult::Taken);
  EXPECT_EQ(sys::FileLock().tryLock(gbkPath(dir, "missing\\vela-update.lock")), sys::LockResult::NoLockFile);
}

// The platform's base64 coder held to one canonical text.
TEST(Base64, EncodesAndDecodesEveryTailLength) {
  const std::string bytes("\x00\xFF\x10\x80 z", 6);
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const std::string text = sys::base64Encode(bytes.substr(0, n));
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(sys::base64Decode(text), bytes.substr(0, n)) << text;
  }
  EXPECT_EQ(sys::base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(sys::base64Encode("fo"), "Zm8=");
}

TEST(Base64, RefusesEverythingButOneCanonicalText) {
  for (const char* text : {"Zm8", "Zm8=\n", " Zm8=", "Zm9=", "Zg=A", "Z===", "Zg==Zg==", "Zm!v",
                           "====", "Zm-_", "Zm9v\r\nYmFy", "\tZm8="}) {
    EXPECT_EQ(sys::base64Decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vela
