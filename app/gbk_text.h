// The text operations of the configuration and manifest formats. A text is a std::string of GBK
// bytes; lengths and positions count bytes. Every scan steps by whole characters (gbkCharLength in
// system/text_bytes.h), so the second byte of a double-byte character never starts a match.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "system/text_bytes.h"

namespace vela {

// The bytes up to, and not including, the first zero byte (all of them when there is none).
std::string bytesToText(std::string_view bytes);
// The same text, seen in place.
std::string_view bytesAsText(std::string_view bytes);

// 1-based byte position of the first occurrence of `sought` in `text`, comparing bytes exactly
// and stepping by characters; -1 when there is none or when either text is empty.
std::int64_t findText(std::string_view text, std::string_view sought);

// Splits `text` at every occurrence of `separator` (found as findText finds it). Empty text
// gives no pieces; adjacent separators give an empty piece between them, a leading separator an
// empty first piece; a trailing separator gives no empty last piece.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);

// The UTF-8 form of GBK text for showing it to a person (the GTK window, vela-release's output).
// A byte that starts no valid GBK character appears as the four characters "\xNN" (upper-case
// hex), so the reader sees which byte it is; the scan goes on at the next byte.
std::string utf8ForDisplay(std::string_view gbk);

// Hands each piece of splitText(text, separator) to `onPiece`, in order, seen in place.
void forEachPiece(std::string_view text, std::string_view separator,
                  const std::function<void(std::string_view piece)>& onPiece);

}  // namespace vela
