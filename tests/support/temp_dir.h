// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vela::test {

// The standard library's path of a UTF-8 path, on Windows too (where a narrow string would be
// read in the ANSI code page).
std::filesystem::path utf8Path(std::string_view utf8);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Native (UTF-8, "/"-separated) path of the directory.
  const std::string& path() const { return path_; }
  // Native path of a file inside it.
  std::string file(std::string_view name) const;
  // Writes / reads a file inside it (native name), whole.
  void write(std::string_view name, std::string_view contents) const;
  std::string read(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace vela::test
