/*
 * Creates a new file readable and writable only by its owner, writes all of `contents` to it,
 * flushes it to disk and closes it. When any step after creation fails, the file is removed and
 * `error` holds the system's reason.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "system/private_file.h"

namespace vela::sys {

bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const char* bytes = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes or a failure ends the loop; `left` then shows the file was not written
    // whole.
    if (written <= 0) break;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  if (left > 0 || fsync(fd) != 0) error = std::strerror(errno);
  if (close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (error.empty()) return true;
  // Removing a partly written file lets a later call create that name again, which O_EXCL would
  // otherwise refuse.
  unlink(path.c_str());
  return false;
}

}  // namespace vela::sys
