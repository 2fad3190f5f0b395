// SHA-256 from the platform's own cryptography (OpenSSL's libcrypto on Linux, CNG on Windows):
// the digest of a byte stream fed piece by piece, and of a file read piece by piece, so that
// memory stays bounded whatever the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vela::sys {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // Feeds the bytes of the file at `path` (a GBK path as in system/system.h), read piece by
  // piece to its end: how many, or -1 when the file cannot be read.
  std::int64_t updateFromFile(const std::string& path);
  // The digest of everything fed so far as 64 lowercase hexadecimal digits; empty when the
  // platform could not compute it. The object takes no further bytes afterwards.
  std::string hexDigest();
  // The 32 bytes of the digest; false when the platform could not compute it. Once only, in
  // place of hexDigest.
  bool finish(unsigned char (&digest)[32]);

 private:
  struct State;
  State* state_;
};

// The digest of `bytes`, as Sha256::hexDigest gives it.
std::string sha256Hex(std::string_view bytes);

// The digest of the file at `path` (a GBK path as in system/system.h), as Sha256::hexDigest
// gives it; empty when the file cannot be read.
std::string fileSha256(const std::string& path);

}  // namespace vela::sys
