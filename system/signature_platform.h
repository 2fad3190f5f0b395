// The platform's half of system/signature.h: the crypto calls themselves, with every size
// already checked by the portable half (system/signature.cpp). Implemented with OpenSSL's
// libcrypto (system/posix/signature_openssl.cpp) and CNG (system/win32/signature_cng.cpp).
#pragma once

#include <string>
#include <string_view>

namespace vela::sys {

// verifyP256Sha256 for a key and a signature of the right sizes.
bool platformVerify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Puts a new key pair into the empty `privateKey` and `publicKey`; false on failure, whatever
// they hold then.
bool platformGenerate(std::string& privateKey, std::string& publicKey);

// Puts the signature into the empty `signature`, for keys of the right sizes; false on failure,
// whatever it holds then.
bool platformSign(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                  std::string& signature);

}  // namespace vela::sys
