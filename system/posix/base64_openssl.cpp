// The platform's half of system/base64.h through OpenSSL's EVP block coder.
#include <openssl/evp.h>

#include <climits>

#include "system/base64.h"

namespace vela::sys {

std::string platformBase64Encode(std::string_view bytes) {
  if (bytes.size() > INT_MAX / 4 * 3 - 3) return {};
  std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');  // and the terminating zero
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

std::optional<std::string> platformBase64Decode(std::string_view text) {
  if (text.size() > INT_MAX) return std::nullopt;
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  // The block coder counts the bytes of the padding too.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  if (static_cast<std::size_t>(length) < padding) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

}  // namespace vela::sys
