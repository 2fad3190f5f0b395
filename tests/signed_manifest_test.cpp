// Signed manifests: the version order, signing, and the updater's check with a key built
// in (every tampered manifest rejected like one without the marker, the same manifests taken by
// an updater without a key), and a signature made by the openssl command line.
#include "app/signed_manifest.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "system/base64.h"
#include "system/signature.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

using vela::SignatureState;
using vela::test::gbk;

namespace {

struct KeyPair {
  std::string privateKey, publicKey;  // raw bytes
  std::string publicBase64() const { return vela::sys::base64Encode(publicKey); }
};

KeyPair newKey() {
  KeyPair key;
  EXPECT_TRUE(vela::sys::generateP256Key(key.privateKey, key.publicKey));
  return key;
}

std::string sign(const std::string& manifest, const KeyPair& key) {
  const vela::SignedManifest result = vela::signManifest(manifest, key.privateKey, key.publicKey);
  EXPECT_EQ(result.failure, vela::SignedManifest::Failure::None);
  return result.bytes;
}

// The signature line of a signed manifest: "签名=<base64>\r\n".
std::string signatureLine(const std::string& signedManifest) {
  return signedManifest.substr(vela::findSignatureLine(signedManifest).start);
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  return at == std::string::npos ? text : text.replace(at, what.size(), with);
}

const std::string kManifest =
    gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=修复问题\r\n更新文件=a.dll|-|http://h/a.dll*+*b.dll|-|http://h/"
        "b.dll\r\n");

}  // namespace

TEST(Versions, DotSeparatedDecimalOrder) {
  struct Case {
    const char* a;
    const char* b;
    std::optional<int> order;
  } cases[] = {
      {"2.0", "2.0.0", 0},
      {"2.1.0.3", "2.1.0.10", -1},
      {"10", "9.9.9", 1},
      {"1.02", "1.2", 0},
      {"99999999999999999999999.1", "99999999999999999999999.0", 1},
      {"1.0", "1.0.0.1", -1},
      {"", "1.0", std::nullopt},
      {"1..0", "1.0", std::nullopt},
      {"1.0.", "1.0", std::nullopt},
      {"v1.0", "1.0", std::nullopt},
      {"1.0 beta", "1.0", std::nullopt},
      {"-1", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vela::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    const std::optional<int> reverse = c.order ? std::optional<int>(-*c.order) : std::nullopt;
    EXPECT_EQ(vela::compareVersions(c.b, c.a), reverse) << c.b << " vs " << c.a;
  }
}

TEST(SignManifest, SignsEverythingBeforeTheLastLineAndReplacesAnOldSignature) {
  const KeyPair key = newKey();
  const std::string signedOnce = sign(kManifest, key);
  ASSERT_TRUE(signedOnce.starts_with(kManifest));
  const std::string line = signatureLine(signedOnce);
  EXPECT_EQ(line.size(), 4 + 1 + 88 + 2u);
  EXPECT_TRUE(line.starts_with(gbk("签名=")));
  EXPECT_TRUE(line.ends_with("\r\n"));
  EXPECT_EQ(vela::checkSignature(signedOnce, key.publicBase64()), SignatureState::Valid);

  // Signing again replaces the line (ECDSA signatures differ each time, both verify).
  const std::string signedTwice = sign(signedOnce, key);
  EXPECT_TRUE(signedTwice.starts_with(kManifest));
  EXPECT_EQ(signatureLine(signedTwice).size(), line.size());
  EXPECT_EQ(vela::checkSignature(signedTwice, key.publicBase64()), SignatureState::Valid);

  // A manifest without a final line break gets one before the signature line.
  const std::string open = kManifest.substr(0, kManifest.size() - 2);
  EXPECT_EQ(sign(open, key).substr(0, kManifest.size()), kManifest);
  // Without its own CR LF the signature line still ends the manifest.
  const std::string bare = signedOnce.substr(0, signedOnce.size() - 2);
  EXPECT_EQ(vela::checkSignature(bare, key.publicBase64()), SignatureState::Valid);
}

TEST(SignManifest, RefusesAKeyWhoseHalvesDoNotMatchAndALastSectionOtherThanVela) {
  const KeyPair key = newKey();
  const KeyPair other = newKey();
  EXPECT_EQ(vela::signManifest(kManifest, key.privateKey, other.publicKey).failure,
            vela::SignedManifest::Failure::Key);
  EXPECT_EQ(vela::signManifest(kManifest, key.privateKey.substr(1), key.publicKey).failure,
            vela::SignedManifest::Failure::Key);
  EXPECT_EQ(vela::signManifest(kManifest + "[other]\r\nx=1\r\n", key.privateKey, key.publicKey).failure,
            vela::SignedManifest::Failure::Section);
  EXPECT_EQ(
      vela::signManifest(kManifest + gbk("签名 = x\r\n[other]\r\n"), key.privateKey, key.publicKey).failure,
      vela::SignedManifest::Failure::Section);
}

// With a key built in, each of these is rejected exactly like a manifest without the marker; an
// updater built without a key takes every one of them, as before signatures existed.
TEST(SignedManifest, TamperedManifestsAreRejectedWithAKeyAndTakenWithout) {
  const KeyPair key = newKey();
  const KeyPair stranger = newKey();
  const std::string good = sign(kManifest, key);
  const std::string line = signatureLine(good);
  const std::string body = good.substr(0, good.size() - line.size());
  const std::string installed = gbk("[vela]\r\n更新=1\r\nVELA版本=2.0\r\n");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one byte of the version changed", replaced(good, "=2.0", "=2.1")},
      {"an entry added", replaced(good, "http://h/b.dll", "http://h/b.dll*+*c.dll|-|http://h/c.dll")},
      {"an entry removed", replaced(good, "*+*b.dll|-|http://h/b.dll", "")},
      {"a URL changed", replaced(good, "http://h/a.dll", "http://evil/a.dll")},
      {"the signature line removed", body},
      {"the signature of another manifest",
       body + signatureLine(sign(replaced(kManifest, "=2.0", "=3.0"), key))},
      {"the signature line not the last line", replaced(body, gbk("更新内容="), line + gbk("更新内容="))},
      {"a line appended after the signature line", good + gbk("更新文件=x.dll|-|http://evil/x.dll\r\n")},
      {"bytes appended to the signature line", good.substr(0, good.size() - 2) + "AAAA\r\n"},
      {"a lone byte after the signature line's CR LF", good + "x"},
      {"the signature over the text in UTF-8", body + signatureLine(sign(vela::test::utf8(kManifest), key))},
      {"a truncated signature", replaced(good, line, line.substr(0, line.size() - 6) + "\r\n")},
      {"a signature that is not base64", replaced(good, line, line.substr(0, 9) + "!" + line.substr(10))},
      {"a valid signature by another key", sign(kManifest, stranger)},
      {"an older version, validly signed", sign(replaced(kManifest, "=2.0", "=1.9.9"), key)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      vela::test::Flow t(key.publicBase64());
      t.write("vela.ini", installed);
      t.write("vela.dat", "previous copy");
      t.manifest = c.bytes;
      EXPECT_FALSE(t.updater.CheckForUpdate());
      vela::test::expectServerFailureBox(t.window);
      EXPECT_EQ(t.read("vela.dat"), "previous copy");
      EXPECT_EQ(t.read("vela.ini"), installed);
    }
    vela::test::Flow t;
    t.write("vela.ini", installed);
    t.manifest = c.bytes;
    EXPECT_TRUE(t.updater.CheckForUpdate());
    EXPECT_EQ(t.read("vela.dat"), c.bytes);
  }
}

TEST(SignedManifest, ValidSignaturesAreTakenWhateverTheInstalledVersionSaysIfNotNewer) {
  const KeyPair key = newKey();
  const std::string good = sign(kManifest, key);
  for (const char* installedVersion : {"2.0", "2.0.0", "1.9.10", "", "unknown", "3.0 beta"}) {
    SCOPED_TRACE(installedVersion);
    vela::test::Flow t(key.publicBase64());
    t.write("vela.ini", gbk("[vela]\r\n更新=1\r\nVELA版本=") + installedVersion + "\r\n");
    t.manifest = good;
    EXPECT_TRUE(t.updater.CheckForUpdate());
    EXPECT_EQ(t.read("vela.dat"), good);
  }
}

TEST(SignedManifest, CheckSaysMissingInvalidOrValid) {
  const KeyPair key = newKey();
  const std::string good = sign(kManifest, key);
  EXPECT_EQ(vela::checkSignature(kManifest, key.publicBase64()), SignatureState::Missing);
  EXPECT_EQ(vela::checkSignature(good, key.publicBase64()), SignatureState::Valid);
  EXPECT_EQ(vela::checkSignature(good, newKey().publicBase64()), SignatureState::Invalid);
  // Keys that are no point of the curve, or no key at all, verify nothing.
  EXPECT_EQ(vela::checkSignature(good, vela::sys::base64Encode(std::string(64, '\0'))),
            SignatureState::Invalid);
  EXPECT_EQ(vela::checkSignature(good, key.publicBase64().substr(4)), SignatureState::Invalid);
  EXPECT_EQ(vela::checkSignature(good, "not a key"), SignatureState::Invalid);
}

// The formats are the documented ones, not something only this program reads: a key and a
// signature made by the openssl command line verify.
TEST(SignedManifest, OpensslCommandLineSignatureVerifies) {
  const vela::test::TempDir dir;
  dir.write("signed.txt", kManifest);
  const std::string in = "cd '" + dir.path() + "' && ";
  ASSERT_EQ(
      std::system((in + "openssl ecparam -name prime256v1 -genkey -noout -out key.pem 2>/dev/null").c_str()),
      0);
  ASSERT_EQ(
      std::system((in + "openssl ec -in key.pem -pubout -outform DER -out pub.der 2>/dev/null").c_str()), 0);
  ASSERT_EQ(std::system((in + "openssl dgst -sha256 -sign key.pem -out sig.der signed.txt").c_str()), 0);

  // The public key's DER ends in the uncompressed point 0x04 || X || Y.
  const std::string pub = dir.read("pub.der");
  ASSERT_GE(pub.size(), 65u);
  ASSERT_EQ(pub[pub.size() - 65], '\x04');
  const std::string publicKey = vela::sys::base64Encode(pub.substr(pub.size() - 64));
  ASSERT_EQ(publicKey.size(), 88u);

  // The DER signature SEQUENCE { r, s } as r || s, 32 big-endian bytes each.
  const std::string der = dir.read("sig.der");
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* pair = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  ASSERT_NE(pair, nullptr);
  unsigned char rs[64];
  ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_r(pair), rs, 32), 32);
  ASSERT_EQ(BN_bn2binpad(ECDSA_SIG_get0_s(pair), rs + 32, 32), 32);
  ECDSA_SIG_free(pair);
  const std::string signature(reinterpret_cast<const char*>(rs), sizeof rs);

  const std::string manifest = kManifest + gbk("签名=") + vela::sys::base64Encode(signature) + "\r\n";
  EXPECT_EQ(vela::checkSignature(manifest, publicKey), SignatureState::Valid);
  vela::test::Flow t(publicKey);
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  t.manifest = manifest;
  EXPECT_TRUE(t.updater.CheckForUpdate());
  // And one flipped bit of the signed text is caught.
  EXPECT_EQ(vela::checkSignature(replaced(manifest, "a.dll|", "a.dlm|"), publicKey), SignatureState::Invalid);
}
