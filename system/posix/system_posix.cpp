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

#include "system/native_file.h"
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

bool FileHandle::close() {
  return isOpen() && ::close(static_cast<int>(release())) == 0;
}

std::int64_t readSome(const FileHandle& file, char* into, std::size_t count) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(file.native()), into, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::int64_t writeSome(const FileHandle& file, std::string_view bytes) {
  ssize_t written;
  do {
    written = ::write(static_cast<int>(file.native()), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written;
}

bool flushToDisk(const FileHandle& file) {
  return ::fsync(static_cast<int>(file.native())) == 0;
}

std::string lastErrorText() {
  return std::strerror(errno);
}

FileHandle openForReading(const std::string& path, std::int64_t& size) {
  const std::string native = nativePath(path);
  FileHandle file(native.empty() ? -1 : ::open(native.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!file.isOpen() || ::fstat(static_cast<int>(file.native()), &info) != 0) return {};
  size = static_cast<std::int64_t>(info.st_size);
  return file;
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
FileHandle createTemporary(const std::string& native, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporaryNameFor(native);
    FileHandle file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.isOpen() || errno != EEXIST) return file;
  }
  return {};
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
  FileHandle file = target.empty() ? FileHandle() : createTemporary(target, temporary);
  if (!file.isOpen()) return false;
  const bool ready = writeAll(file, contents) && readyToReplace(static_cast<int>(file.native()), target);
  const bool closed = file.close();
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

FileHandle openForAppending(const std::string& path, std::int64_t& size) {
  const std::string native = nativePath(path);
  FileHandle file(native.empty() ? -1
                                 : ::open(native.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.isOpen()) return {};
  const int fd = static_cast<int>(file.native());
  // No sharing: a second writer (another updater) is kept out while the transfer runs.
  struct stat info {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0 || ::lseek(fd, 0, SEEK_END) < 0)
    return {};
  size = static_cast<std::int64_t>(info.st_size);
  return file;
}

LockResult lockFile(const std::string& path, FileHandle& file) {
  const std::string native = nativePath(path);
  if (native.empty()) return LockResult::NoLockFile;
  // flock needs no write access: a lock file that has become read-only still serves.
  FileHandle opened(::open(native.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!opened.isOpen() && errno == EACCES)
    opened = FileHandle(::open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.isOpen()) return LockResult::NoLockFile;
  if (::flock(static_cast<int>(opened.native()), LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? LockResult::HeldElsewhere : LockResult::NoLockFile;
  file = std::move(opened);
  return LockResult::Taken;
}

FileHandle createNewFile(const std::filesystem::path& path) {
  // O_EXCL also refuses a symbolic link of that name, dangling or not.
  return FileHandle(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

}  // namespace vela::sys
