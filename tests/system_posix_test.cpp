// The POSIX system layer: GBK paths with backslashes reach the disk as UTF-8 paths with "/",
// replacement is all-or-nothing, and the append file is exclusive and reports write failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "system/system.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

using test::gbk;
using test::TempDir;

// The GBK form of a native directory path, as the core builds paths on it.
std::string gbkDir(const TempDir& dir) {
  return gbk(dir.path());
}

TEST(SystemPosix, GbkPathsBecomeUtf8PathsWithSlashes) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("插件"));
  // 淺 is 0x9C 0x5C in GBK: its second byte must not be taken for a separator.
  const std::string path = gbkDir(dir) + gbk("\\插件\\淺.dll");
  ASSERT_TRUE(sys::replaceFile(path, "abc"));
  EXPECT_EQ(dir.read("插件/淺.dll"), "abc");
  EXPECT_TRUE(sys::fileExists(path));

  std::string contents;
  ASSERT_TRUE(sys::readFile(path, contents));
  EXPECT_EQ(contents, "abc");
}

TEST(SystemPosix, ReplaceKeepsTheOldFileWhenTheRenameFails) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("target"));
  dir.write("target/keep", "old");
  EXPECT_FALSE(sys::replaceFile(gbkDir(dir) + "\\target", "new"));
  EXPECT_EQ(dir.read("target/keep"), "old");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SystemPosix, ReplaceOverwritesWholeAndCreates) {
  TempDir dir;
  dir.write("a.ini", "a much longer old content");
  EXPECT_TRUE(sys::replaceFile(gbkDir(dir) + "\\a.ini", "short"));
  EXPECT_EQ(dir.read("a.ini"), "short");
  EXPECT_TRUE(sys::replaceFile(gbkDir(dir) + "\\new.ini", ""));
  EXPECT_TRUE(std::filesystem::exists(dir.file("new.ini")));
  EXPECT_FALSE(sys::replaceFile(gbkDir(dir) + "\\missing\\x.ini", "x"));
}

TEST(SystemPosix, AppendFileContinuesAtTheEndAndIsExclusive) {
  TempDir dir;
  dir.write("part", "12345");
  const std::string path = gbkDir(dir) + "\\part";
  sys::AppendFile file;
  ASSERT_TRUE(file.open(path));
  EXPECT_EQ(file.size(), 5);
  EXPECT_TRUE(file.append("678"));
  EXPECT_EQ(file.size(), 8);

  sys::AppendFile second;
  EXPECT_FALSE(second.open(path));
  file.close();
  EXPECT_EQ(dir.read("part"), "12345678");
  EXPECT_TRUE(second.open(path));
}

TEST(SystemPosix, AppendFileReportsAFullDisk) {
  sys::AppendFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  EXPECT_FALSE(file.append("x"));
}

TEST(SystemPosix, AppendFileDoesNotCreateDirectories) {
  TempDir dir;
  sys::AppendFile file;
  EXPECT_FALSE(file.open(gbkDir(dir) + "\\no-such-dir\\f"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("no-such-dir")));
}

TEST(SystemPosix, MoveReplacesAndRemoveReportsMissingFiles) {
  TempDir dir;
  dir.write("new", "N");
  dir.write("old", "O");
  EXPECT_TRUE(sys::moveFile(gbkDir(dir) + "\\new", gbkDir(dir) + "\\old"));
  EXPECT_EQ(dir.read("old"), "N");
  EXPECT_TRUE(sys::removeFile(gbkDir(dir) + "\\old"));
  EXPECT_FALSE(sys::removeFile(gbkDir(dir) + "\\old"));
}

TEST(SystemPosix, ProgramFileIsTheRunningExecutable) {
  const std::string expected = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(sys::programFile(), gbk(expected));
}

}  // namespace
}  // namespace vela
