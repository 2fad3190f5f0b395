// ECDSA signatures over P-256 with SHA-256, through the platform's own crypto: OpenSSL's
// libcrypto on POSIX (system/posix/signature_openssl.cpp), CNG on Windows
// (system/win32/signature_cng.cpp). Keys and signatures are raw big-endian bytes, the same on
// both platforms, so a key made on one signs and verifies on the other.
//
// Kept apart from system.h's library (vela_crypto, not vela_system): the updater's closed gate
// links only the latter and so never loads a crypto library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vela::sys {

// The public key: the point's coordinates X || Y, 32 bytes each (no 0x04 prefix).
inline constexpr std::size_t kP256PublicKeySize = 64;
// The private key: the scalar d.
inline constexpr std::size_t kP256PrivateKeySize = 32;
// A signature: r || s, 32 bytes each.
inline constexpr std::size_t kP256SignatureSize = 64;

// True when `signature` is a valid signature of the SHA-256 digest of `message` by the key
// `publicKey`. False for anything else, keys that are not a point of the curve and sizes other
// than the above included.
bool verifyP256Sha256(std::string_view publicKey, std::string_view message, std::string_view signature);

// Makes a new key pair from the platform's random source; false (both empty) on failure.
bool generateP256Key(std::string& privateKey, std::string& publicKey);

// Signs the SHA-256 digest of `message` with the key pair (both halves are needed: CNG imports
// a private key only together with its point). False (and `signature` empty) on failure. The
// halves are not checked against each other here: verify the result with the public half.
bool signP256Sha256(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                    std::string& signature);

}  // namespace vela::sys
