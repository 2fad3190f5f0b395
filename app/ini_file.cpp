#include "app/ini_file.h"

#include <cstdint>

#include "app/texts.h"
#include "platform/system.h"

namespace vela {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters match in either case; a double-byte character must match byte for byte, so a
// second byte in the letter range is never folded.
bool namesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    if (static_cast<unsigned char>(a[i]) >= 0x80) {
      if (a[i] != b[i] || (i + 1 < a.size() && a[i + 1] != b[i + 1])) return false;
      i += 2;
    } else {
      if (asciiLower(a[i]) != asciiLower(b[i])) return false;
      ++i;
    }
  }
  return true;
}

// One line of the content: [begin, end) without its line break, `next` the start of the
// following line.
struct Line {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t next = 0;
};

// Walks the content line by line. A line ends at LF; a CR before the LF (or at the end of the
// content) is not part of it.
class LineReader {
 public:
  explicit LineReader(std::string_view content) : content_(content) {}
  bool next(Line& line) {
    if (pos_ >= content_.size()) return false;
    const std::size_t lf = content_.find('\n', pos_);
    line.begin = pos_;
    if (lf == std::string_view::npos) {
      line.next = content_.size();
      line.end = line.next > pos_ && content_[line.next - 1] == '\r' ? line.next - 1 : line.next;
    } else {
      line.end = lf > pos_ && content_[lf - 1] == '\r' ? lf - 1 : lf;
      line.next = lf + 1;
    }
    pos_ = line.next;
    return true;
  }

 private:
  std::string_view content_;
  std::size_t pos_ = 0;
};

// What a line is: a section header (with its name), a key line (name, and the offset of the
// byte after its "=" within the line), or anything else.
struct LineKind {
  enum { kOther, kSection, kKey } kind = kOther;
  std::string_view name;
  std::size_t valueOffset = 0;
};

LineKind classify(std::string_view line) {
  LineKind result;
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  if (start == line.size() || line[start] == ';') return result;
  if (line[start] == '[') {
    // The name runs to the last "]" of the line, found character by character since "]" (0x5D)
    // can be the second byte of a double-byte character.
    std::size_t close = std::string_view::npos;
    for (std::size_t i = start + 1; i < line.size();) {
      if (line[i] == ']') close = i;
      i += static_cast<unsigned char>(line[i]) >= 0x80 ? 2 : 1;
    }
    if (close != std::string_view::npos) {
      result.kind = LineKind::kSection;
      result.name = trimBlanks(line.substr(start + 1, close - start - 1));
      return result;
    }
  }
  // "=" (0x3D) is never the second byte of a GBK character, so a plain search is exact.
  const std::size_t eq = line.find('=', start);
  if (eq == std::string_view::npos) return result;
  result.name = trimBlanks(line.substr(start, eq - start));
  if (result.name.empty()) return result;
  result.kind = LineKind::kKey;
  result.valueOffset = eq + 1;
  return result;
}

std::string_view unquote(std::string_view value) {
  value = trimBlanks(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// What has to come before a line added at `at` so that it starts a line of its own: nothing
// after a LF, the LF that completes a CR, otherwise a whole line break.
std::string_view breakBefore(std::string_view content, std::size_t at, std::string_view eol) {
  if (at == 0 || content[at - 1] == '\n') return {};
  return content[at - 1] == '\r' ? "\n" : eol;
}

std::string_view lineEndingOf(std::string_view content) {
  const std::size_t lf = content.find('\n');
  return lf != std::string_view::npos && (lf == 0 || content[lf - 1] != '\r') ? "\n" : "\r\n";
}

}  // namespace

namespace {

// The value as a view into `content`; empty when there is none.
std::string_view findValueView(std::string_view content, std::string_view section, std::string_view key) {
  LineReader reader(content);
  bool inSection = false;
  for (Line line; reader.next(line);) {
    const std::string_view text = content.substr(line.begin, line.end - line.begin);
    const LineKind kind = classify(text);
    if (kind.kind == LineKind::kSection) {
      if (inSection) return {};
      inSection = namesEqual(kind.name, section);
    } else if (inSection && kind.kind == LineKind::kKey && namesEqual(kind.name, key)) {
      return unquote(text.substr(kind.valueOffset));
    }
  }
  return {};
}

}  // namespace

std::string findIniValue(std::string_view content, std::string_view section, std::string_view key) {
  return std::string(findValueView(content, section, key));
}

bool setIniValue(std::string& content, std::string_view section, std::string_view key,
                 std::string_view value) {
  if (section.empty() || trimBlanks(section) != section || hasLineBreak(section) ||
      section.find(']') != std::string_view::npos) {
    return false;
  }
  if (key.empty() || trimBlanks(key) != key || hasLineBreak(key) || key.find('=') != std::string_view::npos ||
      key.front() == '[' || key.front() == ';') {
    return false;
  }
  if (hasLineBreak(value)) return false;

  const std::string_view eol = lineEndingOf(content);
  std::string keyLine;
  keyLine.append(key).append("=").append(value);

  LineReader reader(content);
  bool inSection = false;
  bool sectionSeen = false;
  std::size_t insertAt = 0;  // just after the section's last non-blank line
  for (Line line; reader.next(line);) {
    const std::string_view text = std::string_view(content).substr(line.begin, line.end - line.begin);
    const LineKind kind = classify(text);
    if (kind.kind == LineKind::kSection) {
      if (inSection) break;
      if (!sectionSeen && namesEqual(kind.name, section)) {
        inSection = sectionSeen = true;
        insertAt = line.next;
      }
      continue;
    }
    if (!inSection) continue;
    if (kind.kind == LineKind::kKey && namesEqual(kind.name, key)) {
      const std::size_t from = line.begin + kind.valueOffset;
      content.replace(from, line.end - from, value);
      return true;
    }
    if (!trimBlanks(text).empty()) insertAt = line.next;
  }

  if (sectionSeen) {
    // The section's last line may be the file's last line, without a line break.
    std::string added(breakBefore(content, insertAt, eol));
    added.append(keyLine).append(eol);
    content.insert(insertAt, added);
    return true;
  }
  content.append(breakBefore(content, content.size(), eol));
  content.append("[").append(section).append("]").append(eol).append(keyLine).append(eol);
  return true;
}

std::string readIniValue(const std::string& path, std::string_view section, std::string_view key) {
  std::string content;
  if (!sys::readFile(path, content)) return {};
  // The value is cut out of the file's buffer in place: a value of many megabytes costs no
  // second buffer.
  const std::string_view value = findValueView(content, section, key);
  if (value.empty()) return {};
  const std::size_t offset = static_cast<std::size_t>(value.data() - content.data());
  const std::size_t length = value.size();
  content.erase(0, offset);
  content.resize(length);
  return content;
}

bool writeIniValue(const std::string& path, std::string_view section, std::string_view key,
                   std::string_view value) {
  std::string content;
  if (!sys::readFile(path, content) && sys::fileExists(path)) return false;
  if (!setIniValue(content, section, key, value)) return false;
  return sys::replaceFile(path, content);
}

std::string iniPathIn(std::string_view programDirectory) {
  return std::string(programDirectory).append(texts::kIniSuffix);
}

std::string datPathIn(std::string_view programDirectory) {
  return std::string(programDirectory).append(texts::kDatSuffix);
}

}  // namespace vela
