// vela-release's private key file: three lines of ASCII text,
//   vela-release private key (ECDSA P-256)
//   public=<base64 of X || Y, 88 characters: the key the updater is built with>
//   private=<base64 of the scalar d, 44 characters>
// each ending in LF (CR LF is read too). Whoever holds the file can sign manifests that every
// updater built with its public key installs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela::tools {

struct SigningKey {
  std::string privateKey;  // d, 32 bytes
  std::string publicKey;   // X || Y, 64 bytes
};

std::string formatSigningKey(const SigningKey& key);

// The key of a file's text; nothing (with the reason in `error`) for text of any other form or
// halves of the wrong length. Whether the halves belong together shows when signing.
std::optional<SigningKey> parseSigningKey(std::string_view text, std::string& error);

}  // namespace vela::tools
