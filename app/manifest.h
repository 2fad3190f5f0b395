// The update manifest (fetched from the server, kept as vela.dat): the marker test that accepts
// a fetched body, and the parse of its three keys in section "vela" - the version, the release
// notes (lines separated by backslash-n) and the file list (entries separated by "*+*", fields
// by "|-|"; field 1 the local name, field 2 the URL, further fields ignored).
//
// An entry may carry a third field, the file's SHA-256 as 64 hexadecimal digits (either case);
// fields after the third are ignored. The file list comes from the network, so each entry's local
// name is checked before anything is written under it: it must stay inside the program directory
// and must not name one of the updater's own files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vela {

namespace texts {
// Reasons why an entry of the file list cannot be used, GBK as hex escapes.
// "空条目"
inline constexpr std::string_view kEntryEmpty = "\xBF\xD5\xCC\xF5\xC4\xBF";
// "条目缺少分隔符|-|"
inline constexpr std::string_view kEntryNoSeparator =
    "\xCC\xF5\xC4\xBF\xC8\xB1\xC9\xD9\xB7\xD6\xB8\xF4\xB7\xFB|-|";
// "本地文件名为空"
inline constexpr std::string_view kEntryNoName = "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCE\xAA\xBF\xD5";
// "下载地址为空"
inline constexpr std::string_view kEntryNoUrl = "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xCE\xAA\xBF\xD5";
// "本地文件名指向程序目录之外"
inline constexpr std::string_view kEntryOutsideDirectory =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xD6\xB8\xCF\xF2\xB3\xCC\xD0\xF2\xC4\xBF\xC2\xBC\xD6\xAE\xCD"
    "\xE2";
// "本地文件名含有控制字符"
inline constexpr std::string_view kEntryControlCharacter =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xBA\xAC\xD3\xD0\xBF\xD8\xD6\xC6\xD7\xD6\xB7\xFB";
// "本地文件名是设备名"
inline constexpr std::string_view kEntryDeviceName =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCA\xC7\xC9\xE8\xB1\xB8\xC3\xFB";
// "本地文件名是更新程序自己的文件"
inline constexpr std::string_view kEntryUpdaterFile =
    "\xB1\xBE\xB5\xD8\xCE\xC4\xBC\xFE\xC3\xFB\xCA\xC7\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2\xD7\xD4"
    "\xBC\xBA\xB5\xC4\xCE\xC4\xBC\xFE";
// "校验值不是64位十六进制数字"
inline constexpr std::string_view kEntryBadChecksum =
    "\xD0\xA3\xD1\xE9\xD6\xB5\xB2\xBB\xCA\xC7"
    "64\xCE\xBB\xCA\xAE\xC1\xF9\xBD\xF8\xD6\xC6\xCA\xFD\xD7\xD6";
}  // namespace texts

// The marker test: the text of the fetched bytes (up to the first zero byte) holds "VELA版本=".
bool manifestAccepted(std::string_view bytes);

// One entry of the file list, in list order. `name` and `url` are fields 1 and 2 as they stand
// (empty when missing; for an entry without "|-|", `name` is the whole entry). `error` is empty
// for a usable entry, otherwise a short GBK text saying why it is unusable. `sha256` is field 3
// in lowercase, empty when the entry has none.
struct FileEntry {
  std::string name;
  std::string url;
  std::string error;
  std::string sha256 = {};
  bool ok() const { return error.empty(); }
};

// Empty when `name` is a safe local name: relative, without drive ("C:"), UNC or device prefix
// ("\\", "\\?\"), without a ".." component (by "\" or "/"), a Windows device name (CON, NUL,
// COM1...) or control bytes, and not one of the updater's own files: vela.ini, vela.dat, the
// lock file, the journal, or any name ending in ".vela-new" or ".vela-old" (compared without
// regard to ASCII case, as Windows compares names). Otherwise the reason, as in FileEntry::error.
std::string localNameError(std::string_view name);

// The entries of a "更新文件" value; an empty value gives none.
std::vector<FileEntry> parseFileList(std::string_view value);

// The lines of a "更新内容" value, split at backslash-n.
std::vector<std::string> splitNotes(std::string_view notes);

struct Manifest {
  bool accepted = false;  // the marker test on the bytes
  std::string version;
  std::string notes;
  std::vector<std::string> noteLines;
  std::vector<FileEntry> files;
};

// Reads a manifest's bytes as the updater does: the marker test on the bytes, the three keys
// looked up as INI values of section "vela".
Manifest parseManifest(std::string_view bytes);

}  // namespace vela
