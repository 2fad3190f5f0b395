// Standard base64 (RFC 4648 alphabet, "=" padding), as the signed manifest's key and signature
// lines carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela {

std::string base64Encode(std::string_view bytes);

// The bytes of a padded base64 text; nothing for any other text (a length that is not a
// multiple of 4, a byte outside the alphabet, padding anywhere but at the end, blanks or line
// breaks, or bits left over in the last character). Each byte string has exactly one encoding.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace vela
