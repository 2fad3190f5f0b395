// The parts of system/sha256.h that are the same on every platform: the digest as hexadecimal
// text, the digest of bytes in memory, and the digest of a file read in pieces of a fixed size through
// InputFile.
#include "system/sha256.h"
#include "system/system.h"
#include "system/text_bytes.h"

namespace vela::sys {

std::string Sha256::hexDigest() {
  unsigned char digest[32];
  if (!finish(digest)) return {};
  std::string hex;
  for (unsigned char byte : digest) appendHex(hex, byte);
  return hex;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hexDigest();
}

std::string fileSha256(const std::string& path) {
  constexpr std::size_t kPiece = 1 << 20;
  InputFile file;
  if (!file.open(path)) return {};
  Sha256 digest;
  std::string piece;
  piece.reserve(kPiece);
  for (;;) {
    piece.clear();
    const std::int64_t got = file.readInto(piece, kPiece);
    if (got < 0) return {};
    if (got == 0) return digest.hexDigest();
    digest.update(piece);
  }
}

}  // namespace vela::sys
