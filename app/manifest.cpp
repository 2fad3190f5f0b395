#include "app/manifest.h"

#include <algorithm>

#include "app/gbk_text.h"
#include "app/ini_file.h"
#include "app/texts.h"
#include "system/text_bytes.h"

namespace vela {
namespace {

// Windows opens these devices whatever the extension ("nul.txt") and whatever trailing dots or
// blanks follow, in any directory.
bool isDeviceName(std::string_view component) {
  std::string base;
  for (char c : component) {
    if (c == '.' || c == ' ' || c == ':') break;
    base.push_back(asciiLower(c));
  }
  static constexpr std::string_view kDevices[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
         base[3] <= '9';
}

// Windows drops trailing dots and blanks from a path component, so ". ." or "..." can act as
// "..": a component made only of dots and blanks with two dots or more is refused.
bool isParentReference(std::string_view component) {
  int dots = 0;
  for (char c : component) {
    if (c == '.') {
      ++dots;
    } else if (c != ' ') {
      return false;
    }
  }
  return dots >= 2;
}

// The component as Windows opens it: without its trailing dots and blanks ("vela.ini." is
// vela.ini).
std::string_view windowsComponent(std::string_view component) {
  while (!component.empty() && (component.back() == '.' || component.back() == ' '))
    component.remove_suffix(1);
  return component;
}

// The updater's own files: vela.ini, vela.dat, the journal and the lock file in the program
// directory itself, and its temporary files (".vela-new", ".vela-old") anywhere. `components`
// are the name's components as Windows opens them, "." and empty ones left out.
bool namesUpdaterFile(const std::vector<std::string_view>& components) {
  if (components.empty()) return false;
  const std::string_view last = components.back();
  for (std::string_view suffix : {texts::kDownloadSuffix, texts::kOldSuffix}) {
    if (last.size() >= suffix.size() &&
        equalsIgnoringAsciiCase(last.substr(last.size() - suffix.size()), suffix))
      return true;
  }
  if (components.size() > 1) return false;
  for (std::string_view own :
       {texts::kIniSuffix.substr(1), texts::kDatSuffix.substr(1), texts::kJournalName, texts::kLockName}) {
    if (equalsIgnoringAsciiCase(last, own)) return true;
  }
  return false;
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool manifestAccepted(std::string_view bytes) {
  // The text is looked at in place: a manifest may be as large as the fetch takes.
  return findText(bytesAsText(bytes), texts::kManifestMarker) >= 1;
}

std::string localNameError(std::string_view name) {
  if (name.empty()) return std::string(texts::kEntryNoName);
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) return std::string(texts::kEntryControlCharacter);
  }
  // A leading separator makes the name absolute, UNC ("\\server") or a device path ("\\?\",
  // "\\.\"); a colon anywhere is a drive ("C:", also "C:name") or a stream, never a plain file.
  if (name.front() == '\\' || name.front() == '/') return std::string(texts::kEntryOutsideDirectory);
  // Components are split character by character: the second byte of a double-byte character
  // may be 0x5C and is no separator.
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size();) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      const std::string_view component = name.substr(start, i - start);
      if (isParentReference(component)) return std::string(texts::kEntryOutsideDirectory);
      if (isDeviceName(component)) return std::string(texts::kEntryDeviceName);
      if (!windowsComponent(component).empty()) components.push_back(windowsComponent(component));
      start = ++i;
      continue;
    }
    if (name[i] == ':') return std::string(texts::kEntryOutsideDirectory);
    // Names are split as the file system reads them, code page 936 on Windows and GBK through
    // iconv on Linux: 0x80 and 0xFF stand alone (so "\x80\..\x" holds a ".." component), and
    // a lead byte without a valid second byte has no meaning the check could rely on.
    if (!isCodePage936LeadByte(static_cast<unsigned char>(name[i]))) {
      ++i;
      continue;
    }
    const unsigned char trail = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return std::string(texts::kEntryNotGbk);
    i += 2;
  }
  if (namesUpdaterFile(components)) return std::string(texts::kEntryUpdaterFile);
  return {};
}

std::vector<FileEntry> parseFileList(std::string_view value) {
  std::vector<FileEntry> entries;
  for (const std::string& text : splitText(value, texts::kEntrySeparator)) {
    FileEntry entry;
    const std::vector<std::string> fields = splitText(text, texts::kFieldSeparator);
    if (!fields.empty()) entry.name = fields[0];
    if (fields.size() >= 2) entry.url = fields[1];
    // A third field that is there but empty is malformed too; the split drops an empty last
    // piece, which then shows only as a separator more than the two fields account for.
    const bool hasChecksum =
        fields.size() >= 3 || (fields.size() == 2 && text.size() > fields[0].size() + fields[1].size() +
                                                                       texts::kFieldSeparator.size());
    if (fields.size() >= 3) entry.sha256 = fields[2];
    if (text.empty()) {
      entry.error = texts::kEntryEmpty;
    } else if (findText(text, texts::kFieldSeparator) < 1) {
      entry.error = texts::kEntryNoSeparator;
    } else if (entry.url.empty()) {
      entry.error = entry.name.empty() ? texts::kEntryNoName : texts::kEntryNoUrl;
    } else {
      entry.error = localNameError(entry.name);
    }
    if (entry.ok() && hasChecksum &&
        (entry.sha256.size() != 64 || !std::all_of(entry.sha256.begin(), entry.sha256.end(), isHexDigit))) {
      entry.error = texts::kEntryBadChecksum;
    }
    for (char& c : entry.sha256) c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<std::string> splitNotes(std::string_view notes) {
  return splitText(notes, texts::kNotesLineBreak);
}

Manifest parseManifest(std::string_view bytes) {
  Manifest manifest;
  manifest.accepted = manifestAccepted(bytes);
  manifest.version = findIniValue(bytes, texts::kSection, texts::kVersionKey);
  manifest.notes = findIniValue(bytes, texts::kSection, texts::kNotesKey);
  manifest.noteLines = splitNotes(manifest.notes);
  manifest.files = parseFileList(findIniValue(bytes, texts::kSection, texts::kFilesKey));
  return manifest;
}

}  // namespace vela
