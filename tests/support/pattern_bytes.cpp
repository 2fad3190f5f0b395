/*
 * Each byte is the low byte of i * 7 + i / 251; at i = 251 that gives 1758 & 0xFF, which is 222.
 */
#include "tests/support/pattern_bytes.h"

namespace vela::test {

std::string patternBytes(std::int64_t length) {
  std::string bytes(static_cast<size_t>(length), '\0');
  for (std::int64_t i = 0; i < length; ++i)
    bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace vela::test
