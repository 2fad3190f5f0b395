// POSIX implementation of the operating-system services: GBK paths with "\" separators become
// UTF-8 paths with "/", so one manifest names the same files on Linux and Windows.
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "system/system.h"

namespace vela::sys {
namespace {

// Converts between encodings; false on bytes the source encoding does not allow or the target
// cannot represent.
bool convert(std::string_view in, const char* to, const char* from, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.assign(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  out.resize(ok ? out.size() - dstLeft : 0);
  return ok;
}

// The native path of a GBK path: UTF-8, "/" for "\". The conversion comes first, since a GBK
// second byte may be 0x5C and is no separator; UTF-8 never holds 0x5C inside a character.
std::string nativePath(const std::string& path) {
  std::string native;
  if (path.empty() || !convert(path, "UTF-8", "GBK", native)) return {};
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> programFile() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A path that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string file;
  if (!convert(std::string_view(buffer, static_cast<size_t>(length)), "GBK", "UTF-8", file))
    return std::nullopt;
  return file;
}

InputFile::~InputFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

bool InputFile::open(const std::string& path) {
  const std::string native = nativePath(path);
  const int fd = native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return false;
  }
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = fd;
  size_ = static_cast<std::int64_t>(info.st_size);
  position_ = 0;
  return true;
}

std::int64_t InputFile::readInto(std::string& out, std::size_t count) {
  if (handle_ == kClosed) return -1;
  const std::size_t held = out.size();
  out.resize(held + count);
  ssize_t got;
  do {
    got = ::read(static_cast<int>(handle_), out.data() + held, count);
  } while (got < 0 && errno == EINTR);
  out.resize(held + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got > 0) position_ += got;
  return got;
}

bool replaceFile(const std::string& path, std::string_view contents) {
  const std::string native = nativePath(path);
  if (native.empty()) return false;
  std::string temporary = native + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The new file keeps the permissions of the one it replaces.
  struct stat previous {};
  const mode_t mode = ::stat(native.c_str(), &previous) == 0 ? (previous.st_mode & 07777) : 0644;
  const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(temporary.c_str(), native.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk only with its directory: without this a power loss just
  // after the update could bring back the old vela.ini.
  const std::size_t slash = native.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

bool removeFile(const std::string& path) {
  const std::string native = nativePath(path);
  return !native.empty() && ::unlink(native.c_str()) == 0;
}

bool moveFile(const std::string& from, const std::string& to) {
  const std::string nativeFrom = nativePath(from);
  const std::string nativeTo = nativePath(to);
  return !nativeFrom.empty() && !nativeTo.empty() && ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

bool fileExists(const std::string& path) {
  const std::string native = nativePath(path);
  struct stat info {};
  return !native.empty() && ::stat(native.c_str(), &info) == 0;
}

std::int64_t tickMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

AppendFile::~AppendFile() {
  close();
}

bool AppendFile::open(const std::string& path) {
  close();
  const std::string native = nativePath(path);
  if (native.empty()) return false;
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // No sharing: a second writer (another updater) is kept out while the transfer runs.
  struct stat info {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 || ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  size_ = static_cast<std::int64_t>(info.st_size);
  return true;
}

bool AppendFile::append(std::string_view bytes) {
  if (!isOpen() || !writeAll(static_cast<int>(handle_), bytes)) return false;
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

void AppendFile::close() {
  if (!isOpen()) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
  size_ = 0;
}

}  // namespace vela::sys
