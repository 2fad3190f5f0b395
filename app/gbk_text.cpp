/*
 * Text helpers over GBK byte strings, where findFrom's character-stepping search serves both
 * findText and forEachPiece, and splitText only copies forEachPiece's pieces into strings.
 * utf8ForDisplay first converts the whole text in one call and falls back to one character at a
 * time only when that fails.
 */
#include "app/gbk_text.h"

#include <cstdio>
#include <cstring>

#include "system/system.h"

namespace vela {
namespace {

// Byte offset of the first match of `sought` at or after `from`, where `from` is a character
// boundary; npos when none. `sought` is not empty.
std::size_t findFrom(std::string_view text, std::string_view sought, std::size_t from) {
  const std::size_t n = text.size();
  const std::size_t m = sought.size();
  const unsigned char first = static_cast<unsigned char>(sought[0]);
  std::size_t pos = from;
  // The loop stops once fewer than m bytes remain: with n = 5 and m = 3, the last start tried is
  // 2.
  while (pos < n && n - pos >= m) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == first && std::memcmp(text.data() + pos, sought.data(), m) == 0) return pos;
    pos += gbkCharLength(text, pos);
  }
  return std::string_view::npos;
}

}  // namespace

std::string bytesToText(std::string_view bytes) {
  return std::string(bytesAsText(bytes));
}

std::string_view bytesAsText(std::string_view bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

std::int64_t findText(std::string_view text, std::string_view sought) {
  if (text.empty() || sought.empty()) return -1;
  const std::size_t pos = findFrom(text, sought, 0);
  // The 0-based offset becomes 1-based, so a match at offset 0 gives 1.
  return pos == std::string_view::npos ? -1 : static_cast<std::int64_t>(pos) + 1;
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  forEachPiece(text, separator, [&pieces](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::string utf8ForDisplay(std::string_view gbk) {
  std::string utf8;
  if (sys::gbkToUtf8(gbk, utf8)) return utf8;
  // Some bytes are not GBK: character by character.
  for (std::size_t i = 0; i < gbk.size();) {
    const std::size_t length = gbkCharLength(gbk, i);
    if (length == 1) {
      utf8 += gbk[i++];
      continue;
    }
    std::string one;
    // A lead byte in the last position has no second byte, so it is escaped. A pair that fails to
    // convert escapes only its first byte, and the next byte is scanned afresh.
    if (i + 1 < gbk.size() && sys::gbkToUtf8(gbk.substr(i, 2), one)) {
      utf8 += one;
      i += 2;
      continue;
    }
    char escaped[8];
    // The four characters and the terminating zero fit in the 8 bytes.
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(gbk[i++]));
    utf8 += escaped;
  }
  return utf8;
}

void forEachPiece(std::string_view text, std::string_view separator,
                  const std::function<void(std::string_view piece)>& onPiece) {
  if (text.empty()) return;
  std::size_t start = 0;
  // With an empty separator the whole text becomes one piece.
  if (!separator.empty()) {
    for (std::size_t hit; (hit = findFrom(text, separator, start)) != std::string_view::npos;) {
      onPiece(text.substr(start, hit - start));
      start = hit + separator.size();
    }
  }
  // After a trailing separator, start equals the size, so "a,b," split at "," gives only "a" and
  // "b".
  if (start < text.size()) onPiece(text.substr(start));
}

}  // namespace vela
