// The operating-system services that the portable code needs, implemented once per platform
// (system/posix/system_posix.cpp, system/win32/system_win32.cpp); what every platform does alike
// on top of the platform's file primitives (system/native_file.h) is written once, in
// system/files.cpp.
//
// Paths are GBK texts in the form the configuration files use, with "\" as separator
// ("<programDirectory>\plugins\p.dll"). On Windows they go to the ANSI file functions as they
// are; on POSIX each path is converted to UTF-8 and its backslashes become "/".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vela::sys {

// Full path of the running executable as GBK text; nothing when it cannot be determined (no
// path, a path that GBK cannot encode, one too long for the ANSI file functions).
std::optional<std::string> programFile();

// Reads the whole file into `contents`; false (and `contents` empty) when it cannot be read.
// (system/read_file.cpp, on InputFile.)
bool readFile(const std::string& path, std::string& contents);

// Replaces the file's contents as one step: writes a new temporary file beside it, flushes it
// to disk and puts it in the file's place as installFile does. A failure at any point leaves
// the previous file exactly as it was and removes the temporary file. A symbolic link is
// written through: its target is replaced in the target's own directory and the link stays a
// link. Never creates a directory.
bool replaceFile(const std::string& path, std::string_view contents);

// Puts a finished temporary file in place of `path` (which need not exist) as the last step of
// writing it: the temporary file is flushed to disk, takes the permissions of the file it
// replaces (POSIX: mode, and owner and group where the process may set them; Windows:
// ReplaceFileW keeps attributes and ACL), is renamed over `path`, and the rename is flushed
// with its directory. A file that the process may not write (no write permission, none in its
// mode at all, the read-only attribute) is not replaced. `path` itself is replaced, never
// followed when it is a link. False on any failure; `temporary` is then left as it is.
bool installFile(const std::string& temporary, const std::string& path);

// A name for a new temporary file beside `path`: `path`, a dot and six random letters and
// digits. (system/read_file.cpp.)
std::string temporaryNameFor(const std::string& path);

// True when no component of `name` (a relative name below `directory`, with "\" or "/"
// between components) is a symbolic link, a junction or another reparse point, as the file
// system stands now: a file written under that name stays inside `directory`'s own tree.
// Components that do not exist yet pass; a name that has no native form does not.
bool linkFreePath(const std::string& directory, const std::string& name);

// Deletes a file; false when it could not be deleted (a missing file included).
bool removeFile(const std::string& path);

// Renames `from` to `to`, replacing `to` when it exists.
bool moveFile(const std::string& from, const std::string& to);

// Keeps the file at `path` also under `aside`, for a rollback, before `path` is replaced: on
// POSIX a second name for the same file, so that `path` never goes missing (renamed when the
// file system has no hard links); on Windows the file renamed, which works also for a program
// or library in use, which cannot be replaced. False when `aside` exists already.
bool keepAside(const std::string& path, const std::string& aside);

// Deletes a file; on Windows one in use (a running program) is instead marked for deletion at
// the next restart where the system allows it. False when the file is still there.
bool removeFileSoon(const std::string& path);

// The names of the regular files directly in `directory` (GBK; names GBK cannot encode are left
// out); false when the directory cannot be read.
bool listFiles(const std::string& directory, std::vector<std::string>& names);

// The seam through which tests stop the program at a chosen file operation: while a hook is set,
// each operation that changes files (replaceFile, installFile, removeFile, moveFile,
// keepAside, removeFileSoon, AppendFile::open) asks it first with the path it changes, and when the hook
// answers false it changes nothing and fails.
using FileChangeHook = std::function<bool(const std::string& path)>;
void setFileChangeHook(FileChangeHook hook);
// Asked by those operations (system/file_change_hook.cpp).
bool fileChangeAllowed(const std::string& path);

// True for a regular file (also one reached through a link); false for a directory, for
// anything else and for a missing file.
bool fileExists(const std::string& path);

// Milliseconds from an arbitrary fixed start; never goes backwards.
std::int64_t tickMs();

// GBK text to UTF-8 and back: iconv on POSIX, code page 936 on Windows. Strict: false, with
// `out` empty, when the input breaks its encoding's rules (a bad byte, a character cut short at
// the end) or holds a character the other encoding lacks. Nothing is replaced or guessed.
bool gbkToUtf8(std::string_view gbk, std::string& out);
bool utf8ToGbk(std::string_view utf8, std::string& out);

// An open file of the operating system (a file descriptor, or a Windows HANDLE), closed when the
// object goes. The file classes below each own one.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(std::intptr_t native) : native_(native) {}
  ~FileHandle() { close(); }
  FileHandle(FileHandle&& other) noexcept : native_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      close();
      native_ = other.release();
    }
    return *this;
  }

  bool isOpen() const { return native_ != kClosed; }
  std::intptr_t native() const { return native_; }
  // Closes the file; false when there was none or the system reports a failure (a write that did
  // not reach the file). Implemented per platform.
  bool close();

 private:
  std::intptr_t release() {
    const std::intptr_t native = native_;
    native_ = kClosed;
    return native;
  }

  // The value that neither a file descriptor nor a file's HANDLE takes (INVALID_HANDLE_VALUE).
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t native_ = kClosed;
};

// A file read from its start piece by piece, shared with other readers and writers. Closed by
// the destructor.
class InputFile {
 public:
  bool open(const std::string& path);
  // Length of the file when it was opened.
  std::int64_t size() const { return size_; }
  // Appends up to `count` further bytes of the file to `out`, read straight into its buffer:
  // the number appended, 0 at the end of the file, -1 on a read error.
  std::int64_t readInto(std::string& out, std::size_t count);
  // Appends the rest of the file to `out`: what its length promises in one read, then on to
  // its end, in a buffer that is never moved meanwhile. False on a read error, or for a rest
  // larger than a string can hold (a 32-bit build).
  bool readRest(std::string& out);

 private:
  FileHandle file_;
  std::int64_t size_ = 0;
  std::int64_t position_ = 0;  // bytes read so far
};

// A local file opened for appending and shared with no other writer, created when missing (its
// directory is not created, a new file gets the default permissions) and never opened through
// a symbolic link or reparse point. Closed by close() or the destructor.
class AppendFile {
 public:
  bool open(const std::string& path);
  bool isOpen() const { return file_.isOpen(); }
  // Length of the file in bytes when it was opened, plus what was appended since.
  std::int64_t size() const { return size_; }
  // Appends every byte or reports false (disk full, write error).
  bool append(std::string_view bytes);
  // Closes the file; size() is 0 again.
  void close();

 private:
  FileHandle file_;
  std::int64_t size_ = 0;
};

enum class LockResult {
  Taken,          // this object holds the lock now
  HeldElsewhere,  // another process (or another FileLock) holds it
  NoLockFile,     // the lock file can be neither created nor opened
};

// An exclusive lock on a lock file (flock; LockFileEx on Windows), taken without waiting and
// held until the object is destroyed or the process ends: a killed process never leaves it
// held.
class FileLock {
 public:
  // Creates the lock file when missing; a lock already held by this object is kept.
  LockResult tryLock(const std::string& path);

 private:
  FileHandle file_;
};

}  // namespace vela::sys
