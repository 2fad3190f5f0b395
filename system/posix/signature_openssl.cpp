// ECDSA P-256 / SHA-256 through OpenSSL's libcrypto: keys are built from their raw bytes as
// provider key data, and signatures cross EVP in their DER form, converted from and to r || s.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>
#include <vector>

#include "system/signature.h"
#include "system/signature_platform.h"

namespace vela::sys {
namespace {

// Owns an OpenSSL object and frees it with `Free` (BN_clear_free for a secret number, which
// wipes it) when it goes.
template <auto Free>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
template <auto Free, class T>
std::unique_ptr<T, Releaser<Free>> owned(T* object) {
  return std::unique_ptr<T, Releaser<Free>>(object);
}
using KeyPtr = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;

constexpr std::size_t kCoordinateSize = 32;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A P-256 key from its point X || Y, with the scalar d when `privateKey` is not empty. Null for
// a point off the curve (OpenSSL checks it on import).
KeyPtr makeKey(std::string_view publicKey, std::string_view privateKey) {
  unsigned char point[1 + kP256PublicKeySize];
  point[0] = 0x04;  // the uncompressed form: X || Y follow
  std::memcpy(point + 1, publicKey.data(), kP256PublicKeySize);

  const auto build = owned<OSSL_PARAM_BLD_free>(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1) {
    return nullptr;
  }
  const auto scalar = owned<BN_clear_free>(
      privateKey.empty() ? nullptr
                         : BN_bin2bn(bytesOf(privateKey), static_cast<int>(privateKey.size()), nullptr));
  if (!privateKey.empty() &&
      (!scalar || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1)) {
    return nullptr;
  }
  const auto params = owned<OSSL_PARAM_free>(OSSL_PARAM_BLD_to_param(build.get()));
  const auto context = owned<EVP_PKEY_CTX_free>(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, privateKey.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) != 1) {
    return nullptr;
  }
  return KeyPtr(key);
}

// Appends a number as exactly 32 big-endian bytes; false when it does not fit.
bool appendCoordinate(const BIGNUM* number, std::string& out) {
  unsigned char bytes[kCoordinateSize];
  if (number == nullptr || BN_bn2binpad(number, bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) {
    return false;
  }
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return true;
}

}  // namespace

bool platformVerify(std::string_view publicKey, std::string_view message, std::string_view signature) {
  const KeyPtr key = makeKey(publicKey, {});
  if (!key) return false;

  const auto pair = owned<ECDSA_SIG_free>(ECDSA_SIG_new());
  auto r = owned<BN_free>(BN_bin2bn(bytesOf(signature), kCoordinateSize, nullptr));
  auto s = owned<BN_free>(BN_bin2bn(bytesOf(signature) + kCoordinateSize, kCoordinateSize, nullptr));
  if (!pair || !r || !s || ECDSA_SIG_set0(pair.get(), r.get(), s.get()) != 1) return false;
  r.release();  // owned by `pair` now
  s.release();
  unsigned char* der = nullptr;
  const int derSize = i2d_ECDSA_SIG(pair.get(), &der);
  if (derSize <= 0) return false;
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
      der, [](unsigned char* bytes) { OPENSSL_free(bytes); });

  const auto digest = owned<EVP_MD_CTX_free>(EVP_MD_CTX_new());
  return digest && EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(digest.get(), der, static_cast<std::size_t>(derSize), bytesOf(message),
                          message.size()) == 1;
}

bool platformGenerate(std::string& privateKey, std::string& publicKey) {
  const KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return false;
  BIGNUM* d = nullptr;
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  const auto dOwner = owned<BN_clear_free>(d);
  const auto xOwner = owned<BN_free>(x);
  const auto yOwner = owned<BN_free>(y);
  return appendCoordinate(d, privateKey) && appendCoordinate(x, publicKey) && appendCoordinate(y, publicKey);
}

bool platformSign(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                  std::string& signature) {
  const KeyPtr key = makeKey(publicKey, privateKey);
  if (!key) return false;
  const auto digest = owned<EVP_MD_CTX_free>(EVP_MD_CTX_new());
  std::size_t derSize = 0;
  if (!digest || EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(digest.get(), nullptr, &derSize, bytesOf(message), message.size()) != 1) {
    return false;
  }
  std::vector<unsigned char> der(derSize);
  if (EVP_DigestSign(digest.get(), der.data(), &derSize, bytesOf(message), message.size()) != 1) return false;
  const unsigned char* cursor = der.data();
  const auto pair = owned<ECDSA_SIG_free>(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
  return pair && appendCoordinate(ECDSA_SIG_get0_r(pair.get()), signature) &&
         appendCoordinate(ECDSA_SIG_get0_s(pair.get()), signature);
}

}  // namespace vela::sys
