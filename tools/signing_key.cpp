/*
 * Writes and reads the three-line key file text. formatSigningKey emits the fixed first line, then
 * a public= and a private= line of base64, each ended by LF. parseSigningKey reads the lines back
 * in that same order with nextLine and checks each one's prefix and decoded length with field, so
 * the two functions must keep the same line order.
 */
#include "tools/signing_key.h"

#include "system/base64.h"
#include "system/signature.h"

namespace vela::tools {
namespace {

constexpr std::string_view kFirstLine = "vela-release private key (ECDSA P-256)";
constexpr std::string_view kPublicName = "public=";
constexpr std::string_view kPrivateName = "private=";

// The next line of `text` without its LF or CR LF; `text` moves past it.
std::string_view nextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // With no LF left, the whole remainder is the line and text becomes empty, so a last line
  // without LF still parses.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The bytes of the line `name` + base64, of exactly `size` bytes.
std::optional<std::string> field(std::string_view line, std::string_view name, std::size_t size) {
  if (!line.starts_with(name)) return std::nullopt;
  std::optional<std::string> bytes = sys::base64Decode(line.substr(name.size()));
  // Fails both when the base64 does not decode and when it decodes to the wrong length, so a
  // truncated key is refused here.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::string formatSigningKey(const SigningKey& key) {
  std::string text(kFirstLine);
  text.append("\n").append(kPublicName).append(sys::base64Encode(key.publicKey));
  text.append("\n").append(kPrivateName).append(sys::base64Encode(key.privateKey)).append("\n");
  return text;
}

std::optional<SigningKey> parseSigningKey(std::string_view text, std::string& error) {
  if (nextLine(text) != kFirstLine) {
    error = "not a vela-release private key file (its first line differs)";
    return std::nullopt;
  }
  std::optional<std::string> publicKey = field(nextLine(text), kPublicName, sys::kP256PublicKeySize);
  std::optional<std::string> privateKey = field(nextLine(text), kPrivateName, sys::kP256PrivateKeySize);
  // Formatted text is empty after its third line; an extra trailing LF or any further line leaves
  // text non-empty and is rejected.
  if (!publicKey || !privateKey || !text.empty()) {
    error = "the key file is damaged: it needs a public= and a private= line of base64, and nothing more";
    return std::nullopt;
  }
  return SigningKey{std::move(*privateKey), std::move(*publicKey)};
}

}  // namespace vela::tools
