// The platform's half of system/base64.h through crypt32's string conversions.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <climits>

#include "system/base64.h"

namespace vela::sys {

std::string platformBase64Encode(std::string_view bytes) {
  // Keeps the encoded length and its zero within INT_MAX: the largest accepted input is 1610612730
  // bytes, which encode to 2147483640 characters plus the terminating zero.
  if (bytes.size() > INT_MAX / 4 * 3 - 3) return {};
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const DWORD size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;  // with the terminating zero
  // With no buffer, this call only reports the length needed, terminating zero included; a zero
  // length is treated as a failure.
  if (!CryptBinaryToStringA(data, size, kFlags, nullptr, &length) || length == 0) return {};
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(data, size, kFlags, text.data(), &length)) return {};
  // The second call sets `length` to the characters written, without the zero, so this drops the
  // terminator.
  text.resize(length);  // now without the terminating zero
  return text;
}

std::optional<std::string> platformBase64Decode(std::string_view text) {
  if (text.size() > INT_MAX) return std::nullopt;
  const DWORD length = static_cast<DWORD>(text.size());
  DWORD size = 0;
  // Called first with no buffer to learn the decoded size; text that is not valid base64 fails
  // here.
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return std::nullopt;
  std::string bytes(size, '\0');
  if (!CryptStringToBinaryA(text.data(), length, CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(bytes.data()),
                            &size, nullptr, nullptr)) {
    return std::nullopt;
  }
  // Trims to the byte count the second call wrote.
  bytes.resize(size);
  return bytes;
}

}  // namespace vela::sys
