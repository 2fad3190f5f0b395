// Standard base64 (RFC 4648 alphabet, "=" padding), as the signed manifest's key and signature
// lines and the vendor's key file carry it, from the platform's own coder: OpenSSL's libcrypto
// (system/posix/base64_openssl.cpp) or crypt32 (system/win32/base64_crypt32.cpp). The platforms'
// decoders are lenient (blanks, line breaks); system/base64.cpp holds them to the one text below.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela::sys {

// One line of base64, no line breaks.
std::string base64Encode(std::string_view bytes);

// The bytes of a padded base64 text; nothing for any other text (a length that is not a
// multiple of 4, a byte outside the alphabet, padding anywhere but at the end, blanks or line
// breaks, or bits left over in the last character). Each byte string has exactly one encoding.
std::optional<std::string> base64Decode(std::string_view text);

// The platform's halves, for system/base64.cpp: encoding, and decoding that may take more texts
// than the one encoding (nothing for a text it refuses).
std::string platformBase64Encode(std::string_view bytes);
std::optional<std::string> platformBase64Decode(std::string_view text);

}  // namespace vela::sys
