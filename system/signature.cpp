// The parts of system/signature.h that are the same on every platform: the sizes of keys and
// signatures, checked before the platform's crypto sees them and again on what it gives back,
// and no half-made result left behind on a failure.
#include "system/signature.h"

#include "system/signature_platform.h"

namespace vela::sys {

bool verifyP256Sha256(std::string_view publicKey, std::string_view message, std::string_view signature) {
  return publicKey.size() == kP256PublicKeySize && signature.size() == kP256SignatureSize &&
         platformVerify(publicKey, message, signature);
}

bool generateP256Key(std::string& privateKey, std::string& publicKey) {
  privateKey.clear();
  publicKey.clear();
  if (platformGenerate(privateKey, publicKey) && privateKey.size() == kP256PrivateKeySize &&
      publicKey.size() == kP256PublicKeySize) {
    return true;
  }
  privateKey.clear();
  publicKey.clear();
  return false;
}

bool signP256Sha256(std::string_view privateKey, std::string_view publicKey, std::string_view message,
                    std::string& signature) {
  signature.clear();
  if (privateKey.size() != kP256PrivateKeySize || publicKey.size() != kP256PublicKeySize) return false;
  if (platformSign(privateKey, publicKey, message, signature) && signature.size() == kP256SignatureSize) {
    return true;
  }
  signature.clear();
  return false;
}

}  // namespace vela::sys
