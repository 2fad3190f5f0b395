#include "app/ini_file.h"

#include <algorithm>
#include <cstdint>

#include "app/texts.h"
#include "system/system.h"
#include "system/text_bytes.h"

namespace vela {
namespace {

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
      i += gbkCharLength(line, i);
    }
    if (close != std::string_view::npos) {
      result.kind = LineKind::kSection;
      result.name = trimmed(line.substr(start + 1, close - start - 1));
      return result;
    }
  }
  // "=" (0x3D) is never the second byte of a GBK character, so a plain search is exact.
  const std::size_t eq = line.find('=', start);
  if (eq == std::string_view::npos) return result;
  result.name = trimmed(line.substr(start, eq - start));
  if (result.name.empty()) return result;
  result.kind = LineKind::kKey;
  result.valueOffset = eq + 1;
  return result;
}

std::string_view unquote(std::string_view value) {
  value = trimmed(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool hasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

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

// Where the key's line stands in `content`: the first byte after its "=", where the line's text
// ends, and whether its line break is in `content` (a line cut short by the end of what has
// been read may go on in the file).
struct KeyLine {
  // kMissing: not in `content` (it may come later in the file); kEnded: its section ended
  // before it, so the rest of the file cannot hold it either.
  enum { kMissing, kEnded, kFound } state = kMissing;
  std::size_t valueBegin = 0;
  std::size_t lineEnd = 0;
  bool complete = false;
};

KeyLine findKeyLine(std::string_view content, std::string_view section, std::string_view key) {
  LineReader reader(content);
  bool inSection = false;
  for (Line line; reader.next(line);) {
    const std::string_view text = content.substr(line.begin, line.end - line.begin);
    const LineKind kind = classify(text);
    if (kind.kind == LineKind::kSection) {
      if (inSection) {
        KeyLine ended;
        ended.state = KeyLine::kEnded;
        return ended;
      }
      inSection = equalsIgnoringAsciiCase(kind.name, section);
    } else if (inSection && kind.kind == LineKind::kKey && equalsIgnoringAsciiCase(kind.name, key)) {
      KeyLine found;
      found.state = KeyLine::kFound;
      found.valueBegin = line.begin + kind.valueOffset;
      found.lineEnd = line.end;
      found.complete = content[line.next - 1] == '\n';
      return found;
    }
  }
  return {};
}

// The value as a view into `content`; empty when there is none.
std::string_view findValueView(std::string_view content, std::string_view section, std::string_view key) {
  const KeyLine line = findKeyLine(content, section, key);
  if (line.state != KeyLine::kFound) return {};
  return unquote(content.substr(line.valueBegin, line.lineEnd - line.valueBegin));
}

// The first read of a file; each further read asks for as much again as has been read.
constexpr std::size_t kFirstRead = 4096;

// The value whose line starts in `content` at `valueBegin` and goes on past what has been read
// from `file`: the rest of the file is read straight into the value's own buffer, so a value of
// many megabytes is read once and neither copied nor moved. Blanks and one pair of quotes around it
// are taken off as unquote() does.
std::string readLongValue(sys::InputFile& file, std::string_view content, std::size_t valueBegin) {
  std::string value(content.substr(valueBegin));
  std::size_t blanks = 0;
  while (blanks < value.size() && isBlank(value[blanks])) ++blanks;
  // The leading blanks and an opening quote are taken off now, while the value is short; the
  // quote is put back at the end when the line does not close it.
  const bool textSeen = blanks < value.size();
  char quote = 0;
  if (textSeen) {
    if (value[blanks] == '"' || value[blanks] == '\'') quote = value[blanks++];
    value.erase(0, blanks);
  }
  if (!file.readRest(value)) return {};
  std::size_t end = std::min(value.find('\n'), value.size());
  if (end > 0 && value[end - 1] == '\r') --end;
  value.resize(end);
  // Only blanks after "=" in what was read before: rare enough for a plain copy.
  if (!textSeen) return std::string(unquote(value));
  while (!value.empty() && isBlank(value.back())) value.pop_back();
  if (quote != 0) {
    if (!value.empty() && value.back() == quote) {
      value.pop_back();
    } else {
      value.insert(value.begin(), quote);
    }
  }
  return value;
}

}  // namespace

std::string findIniValue(std::string_view content, std::string_view section, std::string_view key) {
  return std::string(findValueView(content, section, key));
}

bool setIniValue(std::string& content, std::string_view section, std::string_view key,
                 std::string_view value) {
  if (section.empty() || trimmed(section) != section || hasLineBreak(section) ||
      section.find(']') != std::string_view::npos) {
    return false;
  }
  if (key.empty() || trimmed(key) != key || hasLineBreak(key) || key.find('=') != std::string_view::npos ||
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
      if (!sectionSeen && equalsIgnoringAsciiCase(kind.name, section)) {
        inSection = sectionSeen = true;
        insertAt = line.next;
      }
      continue;
    }
    if (!inSection) continue;
    if (kind.kind == LineKind::kKey && equalsIgnoringAsciiCase(kind.name, key)) {
      const std::size_t from = line.begin + kind.valueOffset;
      content.replace(from, line.end - from, value);
      return true;
    }
    if (!trimmed(text).empty()) insertAt = line.next;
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
  sys::InputFile file;
  if (!file.open(path)) return {};
  // The file is read in growing pieces until the key's line is found or known to be missing;
  // scanning again from the start after each piece stays linear, as each piece doubles what
  // has been read.
  std::string content;
  for (std::size_t ask = kFirstRead;; ask = std::max(content.size(), kFirstRead)) {
    const std::int64_t got = file.readInto(content, ask);
    if (got < 0) return {};
    const KeyLine line = findKeyLine(content, section, key);
    if (line.state == KeyLine::kFound && (line.complete || got == 0)) {
      return std::string(
          unquote(std::string_view(content).substr(line.valueBegin, line.lineEnd - line.valueBegin)));
    }
    if (line.state == KeyLine::kFound) return readLongValue(file, content, line.valueBegin);
    if (line.state == KeyLine::kEnded || got == 0) return {};
  }
}

bool writeIniValues(const std::string& path, std::string_view section,
                    std::initializer_list<IniValue> values) {
  std::string content;
  if (!sys::readFile(path, content) && sys::fileExists(path)) return false;
  for (const IniValue& value : values) {
    if (!setIniValue(content, section, value.key, value.value)) return false;
  }
  return sys::replaceFile(path, content);
}

std::string iniPathIn(std::string_view programDirectory) {
  return std::string(programDirectory).append(texts::kIniSuffix);
}

std::string datPathIn(std::string_view programDirectory) {
  return std::string(programDirectory).append(texts::kDatSuffix);
}

std::string lockPathIn(std::string_view programDirectory) {
  return std::string(programDirectory).append("\\").append(texts::kLockName);
}

}  // namespace vela
