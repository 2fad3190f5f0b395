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

std::int64_t Sha256::updateFromFile(const std::string& path) {
  constexpr std::size_t kPiece = 1 << 20;
  InputFile file;
  if (!file.open(path)) return -1;
  std::string piece;
  piece.reserve(kPiece);
  std::int64_t fed = 0;
  for (;;) {
    piece.clear();
    const std::int64_t got = file.readInto(piece, kPiece);
    if (got <= 0) return got < 0 ? -1 : fed;
    update(piece);
    fed += got;
  }
}

std::string fileSha256(const std::string& path) {
  Sha256 digest;
  return digest.updateFromFile(path) < 0 ? std::string() : digest.hexDigest();
}

}  // namespace vela::sys
