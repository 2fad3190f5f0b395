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

#include "app/texts.h"

namespace vela {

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
