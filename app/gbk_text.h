// The text operations of the configuration and manifest formats. A text is a std::string of GBK
// bytes; lengths and positions count bytes. Every scan steps by whole characters: a byte of 0x80
// or above opens a double-byte character, so its second byte (which may be 0x5C "\" or 0x7C "|")
// never starts a match.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vela {

// The bytes up to, and not including, the first zero byte (all of them when there is none).
std::string bytesToText(std::string_view bytes);

// 1-based byte position of the first occurrence of `sought` in `text`, comparing bytes exactly
// and stepping by characters; -1 when there is none or when either text is empty.
std::int64_t findText(std::string_view text, std::string_view sought);

// Splits `text` at every occurrence of `separator` (found as findText finds it). Empty text
// gives no pieces; adjacent separators give an empty piece between them, a leading separator an
// empty first piece; a trailing separator gives no empty last piece.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);

// Length in bytes of the character that starts at `text[pos]`: 2 for a lead byte (0x80 or
// above), 1 otherwise. A lead byte at the very end still counts 2, which ends any scan.
inline std::size_t gbkCharLength(std::string_view text, std::size_t pos) {
  return static_cast<unsigned char>(text[pos]) >= 0x80 ? 2 : 1;
}

}  // namespace vela
