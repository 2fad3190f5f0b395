// The operating-system services that the portable code needs, implemented once per platform
// (system/posix/system_posix.cpp, system/win32/system_win32.cpp).
//
// Paths are GBK texts in the form the configuration files use, with "\" as separator
// ("<programDirectory>\plugins\p.dll"). On Windows they go to the ANSI file functions as they
// are; on POSIX each path is converted to UTF-8 and its backslashes become "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vela::sys {

// Full path of the running executable as GBK text; nothing when it cannot be determined (no
// path, a path that GBK cannot encode, one too long for the ANSI file functions).
std::optional<std::string> programFile();

// Reads the whole file into `contents`; false (and `contents` empty) when it cannot be read.
// (system/read_file.cpp, on InputFile.)
bool readFile(const std::string& path, std::string& contents);

// Replaces the file's contents as one step: writes a sibling temporary file, flushes it to disk
// and renames it over `path`. A failure at any point leaves the previous file exactly as it was
// and removes the temporary file. Never creates a directory.
bool replaceFile(const std::string& path, std::string_view contents);

// Deletes a file; false when it could not be deleted (a missing file included).
bool removeFile(const std::string& path);

// Renames `from` to `to`, replacing `to` when it exists.
bool moveFile(const std::string& from, const std::string& to);

bool fileExists(const std::string& path);

// Milliseconds from an arbitrary fixed start; never goes backwards.
std::int64_t tickMs();

// A file read from its start piece by piece, shared with other readers and writers. Closed by
// the destructor.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool open(const std::string& path);
  // Length of the file when it was opened.
  std::int64_t size() const { return size_; }
  // Appends up to `count` further bytes of the file to `out`, read straight into its buffer:
  // the number appended, 0 at the end of the file, -1 on a read error.
  std::int64_t readInto(std::string& out, std::size_t count);
  // Appends the rest of the file to `out`: what its length promises in one read, then on to
  // its end, in a buffer that is never moved meanwhile (system/read_file.cpp). False on a
  // read error, or for a rest larger than a string can hold (a 32-bit build).
  bool readRest(std::string& out);

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a file descriptor or a Windows HANDLE
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;  // bytes read so far
};

// A local file opened for appending and shared with no other writer, created when missing (its
// directory is not created). Closed by close() or the destructor.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool open(const std::string& path);
  bool isOpen() const { return handle_ != kClosed; }
  // Length of the file in bytes when it was opened, plus what was appended since.
  std::int64_t size() const { return size_; }
  // Appends every byte or reports false (disk full, write error).
  bool append(std::string_view bytes);
  void close();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a file descriptor or a Windows HANDLE
  std::int64_t size_ = 0;
};

}  // namespace vela::sys
