// The operating-system services of system/system.h on Windows: the ANSI file functions, which
// take the GBK paths as they are (the code page of a Chinese Windows is 936).
#include <windows.h>

#include <climits>

#include "system/private_file.h"
#include "system/system.h"

namespace vela::sys {
namespace {

constexpr UINT kGbkCodePage = 936;

// `bytes` in `codePage` as UTF-16; false on bytes the code page does not allow.
bool toWide(UINT codePage, std::string_view bytes, std::wstring& wide) {
  wide.clear();
  if (bytes.empty()) return true;
  if (bytes.size() > INT_MAX) return false;
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length) ==
         length;
}

// UTF-16 in `codePage`; false for a character the code page lacks, where Windows would put a
// look-alike or "?" in its place. UTF-8 takes neither of those flags and lacks no character.
bool fromWide(UINT codePage, std::wstring_view wide, std::string& bytes) {
  bytes.clear();
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX) return false;
  const int size = static_cast<int>(wide.size());
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL replaced = FALSE;
  BOOL* const replacedFlag = utf8 ? nullptr : &replaced;
  const int length =
      WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, replacedFlag);
  if (length <= 0 || replaced) return false;
  bytes.resize(static_cast<std::size_t>(length));
  return WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, nullptr,
                             replacedFlag) == length &&
         !replaced;
}

// Converts from one code page to another under the rule of gbkToUtf8.
bool convert(std::string_view in, UINT to, UINT from, std::string& out) {
  std::wstring wide;
  const bool ok = toWide(from, in, wide) && fromWide(to, wide, out);
  if (!ok) out.clear();
  return ok;
}

}  // namespace

bool gbkToUtf8(std::string_view gbk, std::string& out) {
  return convert(gbk, CP_UTF8, kGbkCodePage, out);
}

bool utf8ToGbk(std::string_view utf8, std::string& out) {
  return convert(utf8, kGbkCodePage, CP_UTF8, out);
}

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

namespace {

// The wide form of a GBK path, as the ANSI functions would read it; empty for bytes that the
// code page does not allow.
std::wstring widePath(const std::string& path) {
  if (path.empty() || path.size() > 0x7FFFFFFF) return {};
  const int length = static_cast<int>(path.size());
  const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), size);
  return wide;
}

std::wstring wideTemporaryNameFor(const std::wstring& path) {
  const std::string suffix = temporaryNameFor(std::string());  // a dot and ASCII letters
  return path + std::wstring(suffix.begin(), suffix.end());
}

// The file that a symbolic link (or a chain of them) leads to; `path` itself when it is no
// reparse point or when the link leads nowhere.
std::wstring followLinks(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  wchar_t final[32768];
  const DWORD length = GetFinalPathNameByHandleW(file, final, 32768, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(file);
  return length > 0 && length < 32768 ? std::wstring(final, length) : path;
}

// A new file under a fresh name beside `path`: CREATE_NEW never opens an existing file, and a
// taken name is followed by another.
HANDLE createTemporary(const std::wstring& path, std::wstring& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = wideTemporaryNameFor(path);
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// Puts the flushed temporary file in place of `target`. ReplaceFileW keeps the replaced file's
// attributes and ACL; the attributes are given to the temporary file beforehand as well, so
// that every implementation of ReplaceFileW (wine's keeps none) gives the same file. MoveFileExW
// serves only where there is no file to replace. A file that may not be written (the read-only
// attribute, an ACL without write access) is not replaced.
bool putInPlace(const std::wstring& temporary, const std::wstring& target) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return GetLastError() == ERROR_FILE_NOT_FOUND &&
           MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  HANDLE writable =
      CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (writable == INVALID_HANDLE_VALUE) return false;
  CloseHandle(writable);
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  SetFileAttributesW(temporary.c_str(), (attributes & kKept) ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL);
  if (ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, 0, nullptr, nullptr)) return true;
  // This error means the old file is already gone and the new one still has its temporary name:
  // the rename finishes the replacement.
  return GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
         MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

bool replaceFile(const std::string& path, std::string_view contents) {
  const std::wstring wide = widePath(path);
  if (wide.empty() || !fileChangeAllowed(path)) return false;
  const std::wstring target = followLinks(wide);
  std::wstring temporary;
  HANDLE file = createTemporary(target, temporary);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = writeWhole(file, contents) && FlushFileBuffers(file);
  CloseHandle(file);
  ok = ok && putInPlace(temporary, target);
  // The temporary file goes only while the target is still there: after a half-done replacement
  // it may hold the only copy.
  if (!ok && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFileW(temporary.c_str());
  return ok;
}

bool installFile(const std::string& temporary, const std::string& path) {
  const std::wstring wideTemporary = widePath(temporary);
  const std::wstring target = widePath(path);
  if (wideTemporary.empty() || target.empty() || !fileChangeAllowed(path)) return false;
  HANDLE file = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != 0;
  CloseHandle(file);
  return flushed && putInPlace(wideTemporary, target);
}

bool linkFreePath(const std::string& directory, const std::string& name) {
  std::wstring walked = widePath(directory);
  const std::wstring relative = widePath(name);
  if (walked.empty() || relative.empty()) return false;
  std::size_t start = 0;
  while (start < relative.size()) {
    std::size_t end = relative.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = relative.size();
    if (end > start) {
      walked += L"\\" + relative.substr(start, end - start);
      const DWORD attributes = GetFileAttributesW(walked.c_str());
      // Nothing exists below a missing component, and what cannot be looked at cannot be
      // written either.
      if (attributes == INVALID_FILE_ATTRIBUTES) return true;
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    }
    start = end + 1;
  }
  return true;
}

bool removeFile(const std::string& path) {
  return fileChangeAllowed(path) && DeleteFileA(path.c_str()) != 0;
}

bool removeFileSoon(const std::string& path) {
  if (removeFile(path) || !fileChangeAllowed(path)) return !fileExists(path);
  // A running program cannot be deleted; the system deletes it at the next restart where the
  // process may ask for that (administrators), otherwise the updater's next start does.
  MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return false;
}

bool moveFile(const std::string& from, const std::string& to) {
  return fileChangeAllowed(to) &&
         MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool keepAside(const std::string& path, const std::string& aside) {
  // Only a regular file is kept aside (a directory in a file's place is no file of the release).
  return fileChangeAllowed(aside) && fileExists(path) &&
         MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool listFiles(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      names.emplace_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return true;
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
  if (!fileChangeAllowed(path)) return false;
  // No sharing: no other program writes to (or reads half of) a file while it is downloaded.
  // A reparse point is opened as itself, never followed, and then refused.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER end;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!GetFileInformationByHandle(file, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !SetFilePointerEx(file, zero, &end, FILE_END)) {
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  size_ = end.QuadPart;
  return true;
}

bool AppendFile::append(std::string_view bytes) {
  if (!isOpen() || !writeWhole(reinterpret_cast<HANDLE>(handle_), bytes)) return false;
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

void AppendFile::close() {
  if (!isOpen()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kClosed;
  size_ = 0;
}

FileLock::~FileLock() {
  if (handle_ != kClosed) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

LockResult FileLock::tryLock(const std::string& path) {
  if (handle_ != kClosed) return LockResult::Taken;
  const std::wstring wide = widePath(path);
  if (wide.empty()) return LockResult::NoLockFile;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // LockFileEx needs only read access: a lock file that has become read-only still serves.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = CreateFileW(wide.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  if (file == INVALID_HANDLE_VALUE) return LockResult::NoLockFile;
  OVERLAPPED whole{};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
    const bool held = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(file);
    return held ? LockResult::HeldElsewhere : LockResult::NoLockFile;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return LockResult::Taken;
}

// private_file.h, here for the one loop that writes a whole buffer.
bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError() == ERROR_FILE_EXISTS ? "the file exists"
                                                : "Windows error " + std::to_string(GetLastError());
    return false;
  }
  if (!writeWhole(file, contents) || !FlushFileBuffers(file))
    error = "Windows error " + std::to_string(GetLastError());
  CloseHandle(file);
  if (error.empty()) return true;
  DeleteFileW(path.c_str());
  return false;
}

}  // namespace vela::sys
