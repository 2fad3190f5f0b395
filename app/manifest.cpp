#include "app/manifest.h"

#include "app/gbk_text.h"
#include "app/ini_file.h"
#include "app/texts.h"

namespace vela {
namespace {

char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows opens these devices whatever the extension ("nul.txt") and whatever trailing dots or
// blanks follow, in any directory.
bool isDeviceName(std::string_view component) {
  std::string base;
  for (char c : component) {
    if (c == '.' || c == ' ' || c == ':') break;
    base.push_back(asciiUpper(c));
  }
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kDevices) {
    if (base == device) return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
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

}  // namespace

bool manifestAccepted(std::string_view bytes) {
  return findText(bytesToText(bytes), texts::kManifestMarker) >= 1;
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
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size();) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      const std::string_view component = name.substr(start, i - start);
      if (isParentReference(component)) return std::string(texts::kEntryOutsideDirectory);
      if (isDeviceName(component)) return std::string(texts::kEntryDeviceName);
      start = ++i;
      continue;
    }
    if (name[i] == ':') return std::string(texts::kEntryOutsideDirectory);
    i += gbkCharLength(name, i);
  }
  return {};
}

std::vector<FileEntry> parseFileList(std::string_view value) {
  std::vector<FileEntry> entries;
  for (const std::string& text : splitText(value, texts::kEntrySeparator)) {
    FileEntry entry;
    const std::vector<std::string> fields = splitText(text, texts::kFieldSeparator);
    if (!fields.empty()) entry.name = fields[0];
    if (fields.size() >= 2) entry.url = fields[1];
    if (text.empty()) {
      entry.error = texts::kEntryEmpty;
    } else if (findText(text, texts::kFieldSeparator) < 1) {
      entry.error = texts::kEntryNoSeparator;
    } else if (entry.url.empty()) {
      entry.error = entry.name.empty() ? texts::kEntryNoName : texts::kEntryNoUrl;
    } else {
      entry.error = localNameError(entry.name);
    }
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
