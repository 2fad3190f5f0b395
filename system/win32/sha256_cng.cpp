// SHA-256 through CNG (bcrypt.dll, Windows Vista and later).
#include <windows.h>
// clang-format off
#include <bcrypt.h>
// clang-format on

#include <vector>

#include "system/sha256.h"

namespace vela::sys {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> hashObject;  // the memory CNG keeps the running digest in
  // Cleared by any failed CNG call and by finish; once false, update does nothing and finish
  // returns false.
  bool ok = false;
};

namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

// Opens the SHA-256 provider, asks how many bytes the hash object needs and gives CNG a buffer of
// that size. A failure at any step leaves ok false, which only finish reports.
Sha256::Sha256() : state_(new State) {
  State& s = *state_;
  DWORD objectLength = 0;
  ULONG got = 0;
  if (!succeeded(BCryptOpenAlgorithmProvider(&s.algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    s.algorithm = nullptr;
    return;
  }
  if (!succeeded(BCryptGetProperty(s.algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                   sizeof objectLength, &got, 0))) {
    return;
  }
  s.hashObject.resize(objectLength);
  s.ok = succeeded(BCryptCreateHash(s.algorithm, &s.hash, s.hashObject.data(), objectLength, nullptr, 0, 0));
  if (!s.ok) s.hash = nullptr;
}

Sha256::~Sha256() {
  // Either handle may be null when the constructor stopped early, hence the checks.
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
  delete state_;
}

void Sha256::update(std::string_view bytes) {
  // BCryptHashData takes a 32-bit length: larger inputs go in parts.
  while (state_->ok && !bytes.empty()) {
    // A 2.5 GiB input goes as 1 GiB, 1 GiB, then 0.5 GiB.
    const ULONG part = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(bytes.size());
    state_->ok = succeeded(
        BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), part, 0));
    bytes.remove_prefix(part);
  }
}

bool Sha256::finish(unsigned char (&digest)[32]) {
  const bool ok = state_->ok && succeeded(BCryptFinishHash(state_->hash, digest, sizeof digest, 0));
  // A finished CNG hash takes no more data, so the object is spent: later updates are skipped and
  // a second finish fails.
  state_->ok = false;
  return ok;
}

}  // namespace vela::sys
