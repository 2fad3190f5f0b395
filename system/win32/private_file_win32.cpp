/*
 * Creates a file that must not exist yet, writes `contents` in pieces, flushes it to disk, and
 * deletes it again when anything after creation fails, with the reason left in `error`.
 */
#include <windows.h>

#include "system/private_file.h"

namespace vela::sys {
namespace {

std::string lastErrorText() {
  return "Windows error " + std::to_string(GetLastError());
}

}  // namespace

bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_FILE_EXISTS ? "the file exists" : lastErrorText();
    return false;
  }
  const char* bytes = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so each call writes at most 1 GiB: a 2.5 GiB buffer goes as
    // 1, 1 and 0.5 GiB.
    const DWORD piece = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!WriteFile(file, bytes, piece, &written, nullptr) || written == 0) break;
    bytes += written;
    left -= written;
  }
  if (left > 0 || !FlushFileBuffers(file)) error = lastErrorText();
  CloseHandle(file);
  // Success is judged by `error` staying empty, so the caller must pass it in empty.
  if (error.empty()) return true;
  DeleteFileW(path.c_str());
  return false;
}

}  // namespace vela::sys
