// The program directory: the executable's directory cut GBK-aware at its last separator, and no
// directory at all (rather than the root's) when the executable's path cannot be had in GBK.
#include "app/program_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

using test::gbk;

TEST(ProgramDirectory, DirectoryOfCutsAtTheLastSeparator) {
  struct Case {
    std::string path;
    std::optional<std::string> directory;
  } cases[] = {
      {"C:\\vela\\vela-updater.exe", "C:\\vela"},
      {"C:\\vela-updater.exe", "C:"},
      {"\\\\server\\share\\vela-updater.exe", "\\\\server\\share"},
      // 淺 is 0x9C 0x5C: its second byte is no separator.
      {gbk("C:\\软件\\淺\\vela-updater.exe"), gbk("C:\\软件\\淺")},
      {gbk("C:\\淺"), "C:"},
      // 0x80 (the euro sign) is a character of its own: the backslash after it separates.
      {"C:\\a\x80\\vela-updater.exe", "C:\\a\x80"},
      {"/opt/vela/vela-updater", "/opt/vela"},
      {"/vela-updater", ""},
      {"vela-updater.exe", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(directoryOf(c.path), c.directory) << c.path;
}

// Runs a copy of the probe program from `directory` (native path) and returns what it printed:
// its program directory, or "none".
std::string probeFrom(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  const std::filesystem::path copy = directory / "probe";
  std::filesystem::copy_file(VELA_PROBE_PATH, copy);
  FILE* pipe = popen(("'" + copy.string() + "'").c_str(), "r");
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(ProgramDirectory, IsWhereTheExecutableLies) {
  test::TempDir dir;
  const std::filesystem::path chinese = std::filesystem::path(dir.path()) / "软件" / "淺";
  EXPECT_EQ(probeFrom(chinese), gbk(chinese.string()));
}

TEST(ProgramDirectory, IsNothingWhenGbkCannotNameIt) {
  test::TempDir dir;
  EXPECT_EQ(probeFrom(std::filesystem::path(dir.path()) / "한국"), "none");
}

}  // namespace
}  // namespace vela
