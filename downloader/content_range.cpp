/*
 * Parses Content-Range values with a small cursor over a string_view: skipBlanks, readNumber and
 * readChar each consume what they match, blanks included, and leave the rest for the next step.
 * parseContentRange chains them in the order unit, range or "*", "/", total or "*", and accepts
 * only when nothing remains. joinedHeader separately merges repeated answer headers.
 */
#include "downloader/content_range.h"

#include <cctype>
#include <limits>

#include "system/text_bytes.h"

namespace vela {

namespace {

void skipBlanks(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

bool readNumber(std::string_view& text, std::int64_t& out) {
  skipBlanks(text);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  std::int64_t value = 0;
  while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    int digit = text.front() - '0';
    // Rejects before multiplying, so the value never exceeds the 64-bit maximum:
    // 9223372036854775808 fails on its last digit.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    text.remove_prefix(1);
  }
  // Blanks after the digits are consumed too, so "0 - 9" reads like "0-9".
  skipBlanks(text);
  out = value;
  return true;
}

bool readChar(std::string_view& text, char c) {
  skipBlanks(text);
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string joinedHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view name) {
  std::string value;
  for (const auto& [key, text] : headers) {
    // Names are compared without regard to ASCII case; headers of other names are skipped but keep
    // their order among those joined.
    if (!equalsIgnoringAsciiCase(key, name)) continue;
    if (!value.empty()) value += ", ";
    value += text;
  }
  return value;
}

bool parseContentRange(std::string_view value, ContentRange& out) {
  // Reset first, so a failed parse leaves `out` at its defaults rather than half filled.
  out = ContentRange{};
  skipBlanks(value);
  constexpr std::string_view kUnit = "bytes";
  if (!equalsIgnoringAsciiCase(value.substr(0, kUnit.size()), kUnit)) return false;
  value.remove_prefix(kUnit.size());
  // The unit must be followed by at least one blank: "bytes0-9/10" and "bytesx 0-9/10" fail here.
  if (value.empty() || !isBlank(value.front())) return false;
  skipBlanks(value);

  ContentRange range;
  if (readChar(value, '*')) {
    range.hasRange = false;
  } else {
    // first ≤ last is not checked here; "bytes 9-0/10" parses, and callers compare the offsets
    // themselves.
    if (!readNumber(value, range.first) || !readChar(value, '-') || !readNumber(value, range.last))
      return false;
    range.hasRange = true;
  }
  if (!readChar(value, '/')) return false;
  if (readChar(value, '*')) {
    range.hasTotal = false;
  } else {
    if (!readNumber(value, range.total)) return false;
    range.hasTotal = true;
  }
  skipBlanks(value);
  // Anything left after the total, such as "bytes 0-9/10x", rejects the whole value.
  if (!value.empty()) return false;
  out = range;
  return true;
}

}  // namespace vela
