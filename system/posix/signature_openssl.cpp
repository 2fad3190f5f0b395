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

namespace vela::sys {
namespace {

template <auto Free>
struct Releaser {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Releaser<EVP_PKEY_free>>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, Releaser<EVP_PKEY_CTX_free>>;
using DigestContextPtr = std::unique_ptr<EVP_MD_CTX, Releaser<EVP_MD_CTX_free>>;
using ParamBuildPtr = std::unique_ptr<OSSL_PARAM_BLD, Releaser<OSSL_PARAM_BLD_free>>;
using ParamsPtr = std::unique_ptr<OSSL_PARAM, Releaser<OSSL_PARAM_free>>;
using SignaturePtr = std::unique_ptr<ECDSA_SIG, Releaser<ECDSA_SIG_free>>;
// The scalar d is secret: its copies are wiped when freed.
using SecretNumberPtr = std::unique_ptr<BIGNUM, Releaser<BN_clear_free>>;
using NumberPtr = std::unique_ptr<BIGNUM, Releaser<BN_free>>;

constexpr std::size_t kCoordinateSize = 32;

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A P-256 key from its point X || Y, with the scalar d when `privateKey` is not empty. Null for
// wrong sizes and for a point off the curve (OpenSSL checks it on import).
KeyPtr makeKey(std::string_view publicKey, std::string_view privateKey) {
  if (publicKey.size() != kP256PublicKeySize) return nullptr;
  if (!privateKey.empty() && privateKey.size() != kP256PrivateKeySize) return nullptr;
  unsigned char point[1 + kP256PublicKeySize];
  point[0] = 0x04;  // the uncompressed form: X || Y follow
  std::memcpy(point + 1, publicKey.data(), kP256PublicKeySize);

  ParamBuildPtr build(OSSL_PARAM_BLD_new());
  if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1) {
    return nullptr;
  }
  SecretNumberPtr scalar;
  if (!privateKey.empty()) {
    scalar.reset(BN_bin2bn(bytesOf(privateKey), static_cast<int>(privateKey.size()), nullptr));
    if (!scalar || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1) {
      return nullptr;
    }
  }
  ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
  KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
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

bool verifyP256Sha256(std::string_view publicKey, std::string_view message, std::string_view signature) {
  if (signature.size() != kP256SignatureSize) return false;
  const KeyPtr key = makeKey(publicKey, {});
  if (!key) return false;

  SignaturePtr pair(ECDSA_SIG_new());
  NumberPtr r(BN_bin2bn(bytesOf(signature), kCoordinateSize, nullptr));
  NumberPtr s(BN_bin2bn(bytesOf(signature) + kCoordinateSize, kCoordinateSize, nullptr));
  if (!pair || !r || !s || ECDSA_SIG_set0(pair.get(), r.get(), s.get()) != 1) return false;
  r.release();  // owned by `pair` now
  s.release();
  unsigned char* der = nullptr;
  const int derSize = i2d_ECDSA_SIG(pair.get(), &der);
  if (derSize <= 0) return false;
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwner(
      der, [](unsigned char* bytes) { OPENSSL_free(bytes); });

  DigestContextPtr digest(EVP_MD_CTX_new());
  return digest && EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(digest.get(), der, static_cast<std::size_t>(derSize), bytesOf(message),
                          message.size()) == 1;
}

bool generateP256Key(std::string& privateKey, std::string& publicKey) {
  privateKey.clear();
  publicKey.clear();
  const KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return false;
  BIGNUM* d = nullptr;
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  const SecretNumberPtr dOwner(d);
  const NumberPtr xOwner(x);
  const NumberPtr yOwner(y);
  if (appendCoordinate(d, privateKey) && appendCoordinate(x, publicKey) && appendCoordinate(y, publicKey)) {
    return true;
  }
  privateKey.clear();
  publicKey.clear();
  return false;
}

bool signP256Sha256(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                    std::string& signature) {
  signature.clear();
  if (privateKey.size() != kP256PrivateKeySize) return false;
  const KeyPtr key = makeKey(publicKey, privateKey);
  if (!key) return false;
  DigestContextPtr digest(EVP_MD_CTX_new());
  std::size_t derSize = 0;
  if (!digest || EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(digest.get(), nullptr, &derSize, bytesOf(message), message.size()) != 1) {
    return false;
  }
  std::vector<unsigned char> der(derSize);
  if (EVP_DigestSign(digest.get(), der.data(), &derSize, bytesOf(message), message.size()) != 1) return false;
  const unsigned char* cursor = der.data();
  const SignaturePtr pair(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derSize)));
  if (!pair) return false;
  if (appendCoordinate(ECDSA_SIG_get0_r(pair.get()), signature) &&
      appendCoordinate(ECDSA_SIG_get0_s(pair.get()), signature)) {
    return true;
  }
  signature.clear();
  return false;
}

}  // namespace vela::sys
