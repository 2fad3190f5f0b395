// The operating-system services of system/system.h on Windows: the ANSI file functions, which
// take the GBK paths as they are (the code page of a Chinese Windows is 936).
#include <windows.h>

#include <climits>

#include "system/native_file.h"
#include "system/system.h"
#include "system/win32/wide_text.h"

namespace vela::sys {
std::optional<std::wstring> toWide(unsigned codePage, std::string_view bytes, Conversion rule) {
  if (bytes.empty()) return std::wstring();
  if (bytes.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(bytes.size());
  const DWORD flags = rule == Conversion::Strict ? MB_ERR_INVALID_CHARS : 0;
  const int length = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), length) != length)
    return std::nullopt;
  return wide;
}

std::optional<std::string> fromWide(unsigned codePage, std::wstring_view wide, Conversion rule) {
  if (wide.empty()) return std::string();
  if (wide.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(wide.size());
  // UTF-8 takes neither the flag nor the question whether a character was replaced.
  const bool strict = rule == Conversion::Strict && codePage != CP_UTF8;
  const DWORD flags = strict ? WC_NO_BEST_FIT_CHARS : 0;
  BOOL replaced = FALSE;
  BOOL* const replacedFlag = strict ? &replaced : nullptr;
  const int length =
      WideCharToMultiByte(codePage, flags, wide.data(), size, nullptr, 0, nullptr, replacedFlag);
  if (length <= 0 || replaced) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(codePage, flags, wide.data(), size, bytes.data(), length, nullptr, replacedFlag) !=
          length ||
      replaced) {
    return std::nullopt;
  }
  return bytes;
}

namespace {

constexpr UINT kGbkCodePage = 936;

// Converts from one code page to another under the rule of gbkToUtf8.
bool convert(std::string_view in, UINT to, UINT from, std::string& out) {
  const std::optional<std::wstring> wide = toWide(from, in);
  std::optional<std::string> converted = wide ? fromWide(to, *wide) : std::nullopt;
  out = converted ? std::move(*converted) : std::string();
  return converted.has_value();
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
  std::optional<std::string> narrow = fromWide(CP_ACP, std::wstring_view(wide, length));
  // The ANSI file functions take at most MAX_PATH bytes.
  if (narrow && narrow->size() >= MAX_PATH) return std::nullopt;
  return narrow;
}

namespace {

HANDLE handleOf(const FileHandle& file) {
  return reinterpret_cast<HANDLE>(file.native());
}

FileHandle owning(HANDLE file) {
  return FileHandle(reinterpret_cast<std::intptr_t>(file));
}

// ReadFile and WriteFile take 32-bit counts: larger requests are done in parts by the callers'
// loops.
DWORD partOf(std::size_t count) {
  return count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
}

}  // namespace

bool FileHandle::close() {
  return isOpen() && CloseHandle(reinterpret_cast<HANDLE>(release())) != 0;
}

std::int64_t readSome(const FileHandle& file, char* into, std::size_t count) {
  DWORD got = 0;
  return ReadFile(handleOf(file), into, partOf(count), &got, nullptr) ? static_cast<std::int64_t>(got) : -1;
}

std::int64_t writeSome(const FileHandle& file, std::string_view bytes) {
  DWORD written = 0;
  return WriteFile(handleOf(file), bytes.data(), partOf(bytes.size()), &written, nullptr)
             ? static_cast<std::int64_t>(written)
             : -1;
}

bool flushToDisk(const FileHandle& file) {
  return FlushFileBuffers(handleOf(file)) != 0;
}

std::string lastErrorText() {
  const DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS ? "the file exists" : "Windows error " + std::to_string(error);
}

FileHandle openForReading(const std::string& path, std::int64_t& size) {
  FileHandle file = owning(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER length;
  if (!file.isOpen() || !GetFileSizeEx(handleOf(file), &length)) return {};
  size = length.QuadPart;
  return file;
}

namespace {

// The wide form of a GBK path, as the ANSI functions would read it; empty for bytes that the
// code page does not allow.
std::wstring widePath(const std::string& path) {
  return toWide(CP_ACP, path).value_or(std::wstring());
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
FileHandle createTemporary(const std::wstring& path, std::wstring& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = wideTemporaryNameFor(path);
    FileHandle file = owning(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.isOpen()) return file;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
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
  FileHandle file = createTemporary(target, temporary);
  if (!file.isOpen()) return false;
  bool ok = writeAll(file, contents) && flushToDisk(file);
  file.close();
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

FileHandle openForAppending(const std::string& path, std::int64_t& size) {
  // No sharing: no other program writes to (or reads half of) a file while it is downloaded.
  // A reparse point is opened as itself, never followed, and then refused.
  FileHandle file = owning(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_ARCHIVE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION information;
  LARGE_INTEGER end;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (!file.isOpen() || !GetFileInformationByHandle(handleOf(file), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !SetFilePointerEx(handleOf(file), zero, &end, FILE_END)) {
    return {};
  }
  size = end.QuadPart;
  return file;
}

LockResult lockFile(const std::string& path, FileHandle& file) {
  const std::wstring wide = widePath(path);
  if (wide.empty()) return LockResult::NoLockFile;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  FileHandle opened = owning(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  // LockFileEx needs only read access: a lock file that has become read-only still serves.
  if (!opened.isOpen() && GetLastError() == ERROR_ACCESS_DENIED)
    opened = owning(CreateFileW(wide.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.isOpen()) return LockResult::NoLockFile;
  OVERLAPPED whole{};
  if (!LockFileEx(handleOf(opened), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole))
    return GetLastError() == ERROR_LOCK_VIOLATION ? LockResult::HeldElsewhere : LockResult::NoLockFile;
  file = std::move(opened);
  return LockResult::Taken;
}

FileHandle createNewFile(const std::filesystem::path& path) {
  return owning(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace vela::sys
