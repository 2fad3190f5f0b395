// Signed manifests. The signature is the manifest's last line, "签名=" followed by the base64 of
// r || s, an ECDSA P-256 / SHA-256 signature over every byte before that line; the line ends in
// CR LF or at the end of the manifest and stands in section [vela], where earlier updaters read
// it as an unknown key. The public key is the base64 of the point X || Y (88 characters).
//
// With a public key built in, the updater takes a manifest only when its signature verifies and
// its version is not lower than the installed one (no rollback to an older, signed release).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela {

enum class SignatureState { Valid, Invalid, Missing };

// The signature line: the last line of the manifest that starts with "签名=".
struct SignatureLine {
  bool found = false;
  // The line's first byte: the signed bytes are those before it.
  std::size_t start = 0;
  // What follows "签名=", up to the line's end.
  std::string_view value;
  // Nothing follows the line but its CR LF: it is the manifest's last line.
  bool last = false;
};
SignatureLine findSignatureLine(std::string_view manifest);

// Missing without a signature line; Valid when the line is the last one and its signature of
// the bytes before it verifies with `publicKey` (base64); Invalid otherwise, an unusable key
// included.
SignatureState checkSignature(std::string_view manifest, std::string_view publicKey);

struct SignedManifest {
  enum class Failure {
    None,
    // Signing failed, or the halves of the key pair do not belong together (each signature is
    // verified with the public half before it is used).
    Key,
    // The signature line would not read as key "签名" of section [vela]: [vela] is not the last
    // section, or an earlier "签名" key stands in it.
    Section,
  };
  Failure failure = Failure::None;
  std::string bytes;  // the signed manifest; empty on failure
};
// The manifest signed with the key pair (raw bytes): an existing signature line is replaced, and
// the new one is added after the rest, which gets a CR LF at its end if it has none.
SignedManifest signManifest(std::string_view manifest, std::string_view privateKey,
                            std::string_view publicKey);

// Compares two versions written as dot-separated decimal numbers (missing parts count as 0, so
// "2.0" equals "2.0.0"; numbers of any length): below, at or above 0 as `a` is lower, equal or
// higher. Nothing when either is not of that form.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// Whether the updater, with `publicKey` (base64) built in, takes this fetched manifest: an empty
// key takes every manifest; otherwise its signature must be valid and its "VELA版本" not lower
// than `installedVersion` (where both are versions that compareVersions can read).
bool manifestTrusted(std::string_view manifest, std::string_view publicKey,
                     std::string_view installedVersion);

}  // namespace vela
