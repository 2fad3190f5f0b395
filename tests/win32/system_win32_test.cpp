// The Windows side of the system layer, beside the contract that system_test.cpp checks on every
// platform: a replaced file keeps its attributes, a temporary file never takes the name of an
// existing one, and the program's own path.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "system/system.h"
#include "system/win32/wide_text.h"
#include "tests/support/gbk.h"
#include "tests/support/replacement_ways.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

using test::gbk;
using test::TempDir;

std::wstring wideOf(const std::string& utf8) {
  return sys::toWide(CP_UTF8, utf8).value_or(std::wstring());
}

DWORD attributesOf(const TempDir& dir, const std::string& name) {
  return GetFileAttributesW(wideOf(dir.file(name)).c_str());
}

TEST(SystemWin32, ReplacementKeepsTheAttributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  for (const test::ReplacementWay& way : test::kReplacementWays) {
    SCOPED_TRACE(way.name);
    TempDir dir;
    dir.write("vela.ini", "old");
    ASSERT_TRUE(SetFileAttributesW(wideOf(dir.file("vela.ini")).c_str(), kKept | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(way.replace(dir, "vela.ini", "new"));
    EXPECT_EQ(dir.read("vela.ini"), "new");
    EXPECT_EQ(attributesOf(dir, "vela.ini") & kKept, kKept);
  }
}

// Names an earlier version of the program used for its temporary files: whatever stands under
// such a name stays as it is.
TEST(SystemWin32, TemporaryFilesNeverTakeAnExistingName) {
  TempDir dir;
  const std::string decoy = "vela.ini.tmp" + std::to_string(GetCurrentProcessId());
  dir.write(decoy, "someone else's");
  dir.write("vela.ini", "old");
  ASSERT_TRUE(sys::replaceFile(gbk(dir.path()) + "\\vela.ini", "new"));
  EXPECT_EQ(dir.read("vela.ini"), "new");
  EXPECT_EQ(dir.read(decoy), "someone else's");
}

TEST(SystemWin32, ProgramFileIsTheRunningExecutable) {
  wchar_t wide[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  ASSERT_GT(length, 0u);
  char narrow[MAX_PATH * 2];
  const int size =
      WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(length), narrow, sizeof narrow, nullptr, nullptr);
  EXPECT_EQ(sys::programFile(), std::string(narrow, static_cast<std::size_t>(size)));
}

}  // namespace
}  // namespace vela
