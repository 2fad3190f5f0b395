// The operating-system services of system/system.h on Windows: the ANSI file functions, which
// take the GBK paths as they are (the code page of a Chinese Windows is 936).
#include <windows.h>

#include "system/system.h"

namespace vela::sys {

std::optional<std::string> programFile() {
  // The wide name, converted without best-fit look-alikes: GetModuleFileNameA would put "?" or
  // a similar character in place of one the code page lacks and so name another directory.
  wchar_t wide[MAX_PATH + 1];
  const DWORD length = GetModuleFileNameW(nullptr, wide, MAX_PATH);
  // A path of MAX_PATH characters or more comes back cut short: no usable name.
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  char narrow[MAX_PATH * 2 + 1];
  BOOL replaced = FALSE;
  const int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, static_cast<int>(length), narrow,
                                       sizeof narrow, nullptr, &replaced);
  // The ANSI file functions take at most MAX_PATH bytes.
  if (size <= 0 || replaced || size >= MAX_PATH) return std::nullopt;
  return std::string(narrow, static_cast<std::size_t>(size));
}

InputFile::~InputFile() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool InputFile::open(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) {
    CloseHandle(file);
    return false;
  }
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = length.QuadPart;
  position_ = 0;
  return true;
}

std::int64_t InputFile::readInto(std::string& out, std::size_t count) {
  if (handle_ == kClosed) return -1;
  // ReadFile takes a 32-bit count: larger requests are read in parts by the caller's loop.
  const DWORD asked = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  const std::size_t held = out.size();
  out.resize(held + asked);
  DWORD got = 0;
  const bool ok = ReadFile(reinterpret_cast<HANDLE>(handle_), out.data() + held, asked, &got, nullptr) != 0;
  out.resize(held + (ok ? got : 0));
  if (ok) position_ += got;
  return ok ? static_cast<std::int64_t>(got) : -1;
}

namespace {

bool writeWhole(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view contents) {
  std::string temporary = path + ".tmp" + std::to_string(GetCurrentProcessId());
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = writeWhole(file, contents) && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileA(temporary.c_str());
  return ok;
}

bool removeFile(const std::string& path) {
  return DeleteFileA(path.c_str()) != 0;
}

bool moveFile(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool fileExists(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t tickMs() {
  return static_cast<std::int64_t>(GetTickCount64());
}

AppendFile::~AppendFile() {
  close();
}

bool AppendFile::open(const std::string& path) {
  close();
  // No sharing: no other program writes to (or reads half of) a file while it is downloaded.
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_ARCHIVE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!SetFilePointerEx(file, zero, &end, FILE_END)) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = end.QuadPart;
  return true;
}

bool AppendFile::append(std::string_view bytes) {
  if (!isOpen()) return false;
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    size_ += written;
    bytes.remove_prefix(written);
  }
  return true;
}

void AppendFile::close() {
  if (!isOpen()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
}

}  // namespace vela::sys
