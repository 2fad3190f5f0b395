// SHA-256 through OpenSSL's libcrypto (EVP digest interface).
#include <openssl/evp.h>

#include <algorithm>

#include "system/sha256.h"

namespace vela::sys {

// `ok` turns false at the first failed OpenSSL call, after which update does nothing and finish
// reports the failure.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
};

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  state_->ok = state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::update(std::string_view bytes) {
  if (state_->ok) state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
}

// Succeeds at most once: `ok` is cleared, so any later update or finish does nothing. The digest
// is copied only when OpenSSL gave exactly 32 bytes.
bool Sha256::finish(unsigned char (&digest)[32]) {
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = state_->ok && EVP_DigestFinal_ex(state_->context, full, &length) == 1 && length == 32;
  state_->ok = false;
  if (ok) std::copy(full, full + 32, digest);
  return ok;
}

}  // namespace vela::sys
