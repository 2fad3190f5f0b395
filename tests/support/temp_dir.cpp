/*
 * Makes a directory with a random name under the system temporary directory and keeps its path as
 * UTF-8. file() joins names with "/", and write() and read() open files through utf8Path() so that
 * non-ASCII names keep their bytes. The destructor removes the whole tree and ignores errors.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vela::test {

std::filesystem::path utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  // create_directory() returns false for a name that already exists, so a clash tries a new random
  // name; after 100 failures the constructor throws.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / ("vela-test-" + std::to_string(random()));
    std::error_code error;
    if (!std::filesystem::create_directory(candidate, error)) continue;
    // For this user only, as mkdtemp makes it.
    std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
    const std::u8string utf8 = candidate.u8string();
    path_.assign(utf8.begin(), utf8.end());
    return;
  }
  throw std::runtime_error("no temporary directory could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(utf8Path(path_), ignored);
}

std::string TempDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void TempDir::write(std::string_view name, std::string_view contents) const {
  // Truncates and writes in binary mode. A file that cannot be opened is left unwritten with no
  // error, and read() of a missing file gives an empty string.
  std::ofstream out(utf8Path(file(name)), std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(utf8Path(file(name)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vela::test
