// The parts of system/base64.h that are the same on every platform.
#include "system/base64.h"

namespace vela::sys {

std::string base64Encode(std::string_view bytes) {
  return bytes.empty() ? std::string() : platformBase64Encode(bytes);
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.empty()) return std::string();
  std::optional<std::string> bytes = platformBase64Decode(text);
  // A text counts only when it is the encoding of what it decodes to: that refuses blanks, line
  // breaks, misplaced padding and left-over bits that the platform's decoder lets pass.
  if (!bytes || platformBase64Encode(*bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace vela::sys
