// Byte-level text helpers that every layer shares: the GBK lead bytes, ASCII case, blanks. Texts
// are std::string of GBK bytes; nothing here depends on the operating system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vela {

// A byte that opens a double-byte character when the configuration and manifest texts are
// scanned: 0x80 or above. A scan steps over such a character whole, so its second byte (which
// may be 0x5C "\", 0x5D "]" or 0x7C "|") never starts a match.
constexpr bool isScanLeadByte(unsigned char byte) {
  return byte >= 0x80;
}

// A byte that opens a double-byte character in code page 936, the code page of the system's
// paths: 0x81 to 0xFE (0x80 is the euro sign on its own, 0xFF is unused).
constexpr bool isCodePage936LeadByte(unsigned char byte) {
  return byte >= 0x81 && byte <= 0xFE;
}

// Length in bytes of the character that starts at `text[pos]` in a scan: 2 for a scan lead byte,
// 1 otherwise. A lead byte at the very end still counts 2, which ends any scan.
inline std::size_t gbkCharLength(std::string_view text, std::size_t pos) {
  return isScanLeadByte(static_cast<unsigned char>(text[pos])) ? 2 : 1;
}

constexpr char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII letters match in either case; a double-byte character must match byte for byte, so its
// second byte is never folded (0x41 to 0x5A and 0x61 to 0x7A are second bytes too).
inline bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    const std::size_t length = gbkCharLength(a, i);
    if (length == 2) {
      if (a.substr(i, 2) != b.substr(i, 2)) return false;
    } else if (asciiLower(a[i]) != asciiLower(b[i])) {
      return false;
    }
    i += length;
  }
  return true;
}

// The blanks of the configuration, manifest and HTTP header texts.
constexpr std::string_view kBlanks = " \t";

constexpr bool isBlank(char c) {
  return kBlanks.find(c) != std::string_view::npos;
}

// `text` without the `blanks` at either end.
constexpr std::string_view trimmed(std::string_view text, std::string_view blanks = kBlanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Appends `byte` as two hexadecimal digits, lowercase unless `upper`.
inline void appendHex(std::string& out, unsigned char byte, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
}

}  // namespace vela
