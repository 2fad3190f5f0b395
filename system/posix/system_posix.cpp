// POSIX implementation of the operating-system services: GBK paths with "\" separators become
// UTF-8 paths with "/", so one manifest names the same files on Linux and Windows.
#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "system/private_file.h"
#include "system/system.h"

namespace vela::sys {
namespace {

// Converts between encodings under the rule of gbkToUtf8: every input byte converted, or false.
bool convert(std::string_view in, const char* to, const char* from, std::string& out) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Room for the longest outcome: one input byte never becomes more than four.
  out.assign(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0;
  iconv_close(cd);
  out.resize(ok ? out.size() - dstLeft : 0);
  return ok;
}

// The native path of a GBK path: UTF-8, "/" for "\". The conversion comes first, since a GBK
// second byte may be 0x5C and is no separator; UTF-8 never holds 0x5C inside a character.
std::string nativePath(const std::string& path) {
  std::string native;
  if (path.empty() || !gbkToUtf8(path, native)) return {};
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

bool gbkToUtf8(std::string_view gbk, std::string& out) {
  return convert(gbk, "UTF-8", "GBK", out);
}

bool utf8ToGbk(std::string_view utf8, std::string& out) {
  return convert(utf8, "GBK", "UTF-8", out);
}

std::optional<std::string> programFile() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A path that fills the buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::nullopt;
  std::string file;
  if (!utf8ToGbk(std::string_view(buffer, static_cast<size_t>(length)), file)) return std::nullopt;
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

namespace {

std::string directoryOf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
}

// The end of a chain of symbolic links that `native` may be (the path itself when it is no
// link); empty for a loop or a chain too long to follow.
std::string followLinks(std::string native) {
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(native.c_str(), target, sizeof target);
    if (length < 0) return native;
    if (static_cast<std::size_t>(length) >= sizeof target) return {};
    std::string next(target, static_cast<std::size_t>(length));
    native = next.front() == '/' ? next : directoryOf(native) + "/" + next;
  }
  return {};
}

// A new file that never was a file before: O_EXCL under a fresh name until one is free. Its
// mode is 0666 less the umask, as for any new file.
int createTemporary(const std::string& native, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryNameFor(native);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Readies the open temporary file `fd` to take the place of `target`: it takes the mode, owner
// and group of the file there (owner and group only where the process may set them), and its
// bytes are flushed to disk. False when the file there may not be written: a rename needs only
// the directory, but a read-only file stays read-only. A mode without any write permission
// counts as read-only for every process, root included, as the read-only attribute does on
// Windows.
bool readyToReplace(int fd, const std::string& target) {
  struct stat previous {};
  if (::lstat(target.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
    if ((previous.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
      return false;
    // The owner first, since a change of owner clears the set-user-ID and set-group-ID bits.
    // Where the process may not set them (only root, or the owner giving a group of its own,
    // may), the new file is this process's, and those two bits are not handed to it.
    const bool sameOwner = ::fchown(fd, previous.st_uid, previous.st_gid) == 0;
    if (::fchmod(fd, previous.st_mode & (sameOwner ? 07777 : 01777)) != 0) return false;
  }
  return ::fsync(fd) == 0;
}

// Renames the readied temporary file over `target`. The rename itself reaches the disk only
// with its directory: without the directory's flush a power loss just after the update could
// bring back the old file.
bool renameOver(const std::string& temporary, const std::string& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
  const int directoryFd = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd >= 0) {
    ::fsync(directoryFd);
    ::close(directoryFd);
  }
  return true;
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view contents) {
  const std::string native = fileChangeAllowed(path) ? nativePath(path) : std::string();
  const std::string target = native.empty() ? native : followLinks(native);
  std::string temporary;
  const int fd = target.empty() ? -1 : createTemporary(target, temporary);
  if (fd < 0) return false;
  const bool ready = writeAll(fd, contents) && readyToReplace(fd, target);
  const bool closed = ::close(fd) == 0;
  if (!ready || !closed || !renameOver(temporary, target)) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool installFile(const std::string& temporary, const std::string& path) {
  const std::string nativeTemporary = nativePath(temporary);
  const std::string target = nativePath(path);
  if (nativeTemporary.empty() || target.empty() || !fileChangeAllowed(path)) return false;
  const int fd = ::open(nativeTemporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ready = readyToReplace(fd, target);
  ::close(fd);
  return ready && renameOver(nativeTemporary, target);
}

bool linkFreePath(const std::string& directory, const std::string& name) {
  std::string walked = nativePath(directory);
  const std::string relative = nativePath(name);
  if (walked.empty() || relative.empty()) return false;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) {
      walked += "/" + relative.substr(start, end - start);
      struct stat info {};
      // Nothing exists below a missing component, and what cannot be looked at cannot be
      // written either.
      if (::lstat(walked.c_str(), &info) != 0) return true;
      if (S_ISLNK(info.st_mode)) return false;
    }
    start = end + 1;
  }
  return true;
}

bool removeFile(const std::string& path) {
  const std::string native = nativePath(path);
  return !native.empty() && fileChangeAllowed(path) && ::unlink(native.c_str()) == 0;
}

bool removeFileSoon(const std::string& path) {
  return removeFile(path);
}

bool moveFile(const std::string& from, const std::string& to) {
  const std::string nativeFrom = nativePath(from);
  const std::string nativeTo = nativePath(to);
  return !nativeFrom.empty() && !nativeTo.empty() && fileChangeAllowed(to) &&
         ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

bool keepAside(const std::string& path, const std::string& aside) {
  const std::string native = nativePath(path);
  const std::string nativeAside = nativePath(aside);
  if (native.empty() || nativeAside.empty() || !fileChangeAllowed(aside)) return false;
  // Only a regular file is kept aside (a directory in a file's place is no file of the release).
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::link(native.c_str(), nativeAside.c_str()) == 0) return true;
  // Without hard links (FAT, some network file systems) the file itself moves aside.
  return errno != EEXIST && ::lstat(nativeAside.c_str(), &info) != 0 &&
         ::rename(native.c_str(), nativeAside.c_str()) == 0;
}

bool listFiles(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  const std::string native = nativePath(directory);
  DIR* dir = native.empty() ? nullptr : ::opendir(native.c_str());
  if (dir == nullptr) return false;
  while (const dirent* item = ::readdir(dir)) {
    struct stat info {};
    std::string name;
    if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        convert(item->d_name, "GBK", "UTF-8", name)) {
      names.push_back(std::move(name));
    }
  }
  ::closedir(dir);
  return true;
}

bool fileExists(const std::string& path) {
  const std::string native = nativePath(path);
  struct stat info {};
  return !native.empty() && ::stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode);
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
  if (native.empty() || !fileChangeAllowed(path)) return false;
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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

FileLock::~FileLock() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

LockResult FileLock::tryLock(const std::string& path) {
  if (handle_ != kClosed) return LockResult::Taken;
  const std::string native = nativePath(path);
  if (native.empty()) return LockResult::NoLockFile;
  // flock needs no write access: a lock file that has become read-only still serves.
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EACCES) fd = ::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LockResult::NoLockFile;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? LockResult::HeldElsewhere : LockResult::NoLockFile;
  }
  handle_ = fd;
  return LockResult::Taken;
}

// private_file.h, here for the one loop that writes a whole buffer.
bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!writeAll(fd, contents) || fsync(fd) != 0) error = std::strerror(errno);
  if (close(fd) != 0 && error.empty()) error = std::strerror(errno);
  if (error.empty()) return true;
  unlink(path.c_str());
  return false;
}

}  // namespace vela::sys
