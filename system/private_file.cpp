// system/private_file.h on the platform's file primitives (system/native_file.h).
#include "system/private_file.h"

#include "system/native_file.h"

namespace vela::sys {

bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error) {
  error.clear();
  FileHandle file = createNewFile(path);
  if (!file.isOpen()) {
    error = lastErrorText();
    return false;
  }
  // A failed write or flush still goes on to close the handle, so the file is closed before it is
  // removed below.
  if (!writeAll(file, contents) || !flushToDisk(file)) error = lastErrorText();
  // The first failure's text is kept; a close failure is reported only when everything before it
  // succeeded.
  if (!file.close() && error.empty()) error = lastErrorText();
  if (error.empty()) return true;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return false;
}

}  // namespace vela::sys
