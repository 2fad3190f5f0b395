// Reading a long "更新内容" value from an INI file, against reading the same file raw, for values
// of 1, 4 and 16 MiB. The ratio stays near 1 and does not grow with the size when the lookup is
// linear in the file's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "app/texts.h"
#include "system/system.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kRuns = 9;

template <typename F>
double medianMs(F&& work) {
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[kRuns / 2];
}

// Release notes of about `size` bytes: GBK text, ASCII and backslash-n line breaks.
std::string notesOf(std::size_t size) {
  // "更新内容" then a line break
  const std::string line = "\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD fix 1234567890 \\n";
  std::string notes;
  notes.reserve(size + line.size());
  while (notes.size() < size) notes += line;
  return notes;
}

}  // namespace

int main() {
  vela::test::TempDir dir;
  const std::string path = dir.file("vela.dat");
  std::printf("%-8s %14s %14s %8s\n", "value", "ini ms/MiB", "raw ms/MiB", "ratio");
  for (const std::size_t mib : {1u, 4u, 16u}) {
    const std::string notes = notesOf(mib << 20);
    std::string file = "[vela]\r\n";
    file.append(vela::texts::kVersionKey).append("=2.0\r\n");
    file.append(vela::texts::kNotesKey).append("=").append(notes).append("\r\n");
    file.append(vela::texts::kFilesKey).append("=a.exe|-|http://h/a.exe\r\n");
    dir.write("vela.dat", file);

    std::size_t sink = 0;
    const double raw = medianMs([&] {
      std::string contents;
      vela::sys::readFile(path, contents);
      sink += contents.size();
    });
    const double ini = medianMs([&] {
      const std::string value = vela::readIniValue(path, vela::texts::kSection, vela::texts::kNotesKey);
      if (value.size() != notes.size()) std::fprintf(stderr, "value read short\n");
      sink += value.size();
    });
    const double fileMiB = static_cast<double>(file.size()) / (1 << 20);
    std::printf("%4zu MiB %14.3f %14.3f %8.2f\n", mib, ini / fileMiB, raw / fileMiB,
                raw > 0 ? ini / raw : 0.0);
    if (sink == 0) std::printf("nothing read\n");
  }
  return 0;
}
