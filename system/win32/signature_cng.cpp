// ECDSA P-256 / SHA-256 through CNG (bcrypt.dll): keys cross as BCRYPT_ECCKEY_BLOB (a header,
// then X || Y, then d for a private key) and signatures are r || s already.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstring>

#include "system/sha256.h"
#include "system/signature.h"
#include "system/signature_platform.h"

namespace vela::sys {
namespace {

// Each P-256 coordinate and the private scalar d are 32 bytes; cbKey in the blob header and the
// generated key size in bits (32 * 8 = 256) come from it.
constexpr ULONG kCoordinateSize = 32;
constexpr ULONG kDigestSize = 32;

// An open algorithm provider, closed when it goes.
class Provider {
 public:
  // A failed open leaves the handle null, which importKey and platformGenerate check before using
  // it.
  explicit Provider(LPCWSTR algorithm) {
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
  }
  ~Provider() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// A key, destroyed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Lets a CNG call write a new handle straight into the member, which the destructor then
  // destroys.
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

PUCHAR bytesOf(std::string_view text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

// Imports X || Y (and d when `privateKey` is not empty) into `key`.
bool importKey(const Provider& provider, std::string_view publicKey, std::string_view privateKey, Key& key) {
  if (provider.get() == nullptr) return false;
  // Sized for the larger blob, the private one: header, X || Y, then d.
  UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + kP256PublicKeySize + kP256PrivateKeySize];
  BCRYPT_ECCKEY_BLOB header;
  // The magic and the blob type passed below must agree: public when no d is given, private
  // otherwise.
  header.dwMagic = privateKey.empty() ? BCRYPT_ECDSA_PUBLIC_P256_MAGIC : BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  header.cbKey = kCoordinateSize;
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, publicKey.data(), publicKey.size());
  std::memcpy(blob + sizeof header + publicKey.size(), privateKey.data(), privateKey.size());
  const ULONG size = static_cast<ULONG>(sizeof header + publicKey.size() + privateKey.size());
  const bool ok = BCRYPT_SUCCESS(BCryptImportKeyPair(
      provider.get(), nullptr, privateKey.empty() ? BCRYPT_ECCPUBLIC_BLOB : BCRYPT_ECCPRIVATE_BLOB, key.out(),
      blob, size, 0));
  // Wiped on success and failure alike, since the blob may hold d.
  SecureZeroMemory(blob, sizeof blob);
  return ok;
}

// What signing and verifying start from: the key imported (with d when `privateKey` is not
// empty) and the SHA-256 digest of the message.
struct KeyAndDigest {
  Provider provider{BCRYPT_ECDSA_P256_ALGORITHM};
  Key key;
  unsigned char digest[kDigestSize];

  // With the short-circuiting &&, the digest is finished only after a successful import, and load
  // fails when either step fails.
  bool load(std::string_view publicKey, std::string_view privateKey, std::string_view message) {
    Sha256 hash;
    hash.update(message);
    return importKey(provider, publicKey, privateKey, key) && hash.finish(digest);
  }
};

}  // namespace

bool platformVerify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  KeyAndDigest start;
  // An empty private key imports only the public point; the call succeeds only when CNG accepts
  // the r || s signature for the digest.
  return start.load(publicKey, {}, message) &&
         BCRYPT_SUCCESS(BCryptVerifySignature(start.key.get(), nullptr, start.digest, kDigestSize,
                                              bytesOf(signature), static_cast<ULONG>(signature.size()), 0));
}

bool platformGenerate(std::string& privateKey, std::string& publicKey) {
  const Provider provider(BCRYPT_ECDSA_P256_ALGORITHM);
  Key key;
  UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + kP256PublicKeySize + kP256PrivateKeySize];
  ULONG size = 0;
  // Generate, finalize, then export the private blob; requiring a full-size export keeps the fixed
  // offsets below within what CNG wrote.
  const bool ok = provider.get() != nullptr &&
                  BCRYPT_SUCCESS(BCryptGenerateKeyPair(provider.get(), key.out(), kCoordinateSize * 8, 0)) &&
                  BCRYPT_SUCCESS(BCryptFinalizeKeyPair(key.get(), 0)) &&
                  BCRYPT_SUCCESS(BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob,
                                                 sizeof blob, &size, 0)) &&
                  size == sizeof blob;
  if (ok) {
    // After the header come X || Y, returned as the public key, then d, returned as the private
    // key.
    const char* point = reinterpret_cast<const char*>(blob + sizeof(BCRYPT_ECCKEY_BLOB));
    publicKey.assign(point, kP256PublicKeySize);
    privateKey.assign(point + kP256PublicKeySize, kP256PrivateKeySize);
  }
  // Wiped whether or not export succeeded, because it may hold d.
  SecureZeroMemory(blob, sizeof blob);
  return ok;
}

bool platformSign(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                  std::string& signature) {
  // The import uses the private blob, which carries X || Y before d; that is why the public key is
  // needed here as well.
  KeyAndDigest start;
  UCHAR result[kP256SignatureSize];
  ULONG size = 0;
  // CNG's ECDSA output is already r || s, so it is copied as is. Any length other than a full
  // signature counts as failure.
  if (!start.load(publicKey, privateKey, message) ||
      !BCRYPT_SUCCESS(BCryptSignHash(start.key.get(), nullptr, start.digest, kDigestSize, result,
                                     sizeof result, &size, 0)) ||
      size != sizeof result) {
    return false;
  }
  signature.assign(reinterpret_cast<const char*>(result), sizeof result);
  return true;
}

}  // namespace vela::sys
