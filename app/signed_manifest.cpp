/*
 * Finds, checks and writes the signature line of a manifest, and compares dotted versions for the
 * rollback test. findSignatureLine locates the last "签名=" line. checkSignature verifies the bytes
 * before that line, and signManifest rebuilds the line. manifestTrusted joins the signature check
 * with compareVersions against the installed version.
 */
#include "app/signed_manifest.h"

#include <vector>

#include "app/ini_file.h"
#include "app/texts.h"
#include "system/base64.h"
#include "system/signature.h"

namespace vela {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The decimal numbers of a version, without their leading zeros; nothing when the text is not
// of the form digits, dot, digits...
std::optional<std::vector<std::string_view>> versionNumbers(std::string_view version) {
  std::vector<std::string_view> numbers;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && version[i] >= '0' && version[i] <= '9') continue;
    // An empty number or any byte other than a digit or dot rejects the version: an empty text, a
    // leading or trailing dot, or "1..2" failing at its second dot.
    if (i == start || (i < version.size() && version[i] != '.')) return std::nullopt;
    std::string_view number = version.substr(start, i - start);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    numbers.push_back(number);
    start = i + 1;
  }
  return numbers;
}

// Numbers without leading zeros: the longer is the larger, equal lengths compare digit by digit.
int compareNumbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

SignatureLine findSignatureLine(std::string_view manifest) {
  SignatureLine line;
  const std::string_view prefix = texts::kSignatureLinePrefix;
  // A line starts at the first byte or after LF; LF is never the second byte of a GBK character.
  const std::size_t afterBreak = manifest.rfind(std::string("\n").append(prefix));
  if (afterBreak != std::string_view::npos) {
    line.start = afterBreak + 1;
  } else if (manifest.starts_with(prefix)) {
    line.start = 0;
  } else {
    return line;
  }
  line.found = true;
  const std::string_view rest = manifest.substr(line.start + prefix.size());
  const std::size_t end = rest.find_first_of(kLineEnd);
  line.value = rest.substr(0, end);
  // find_first_of stops at CR or LF, and the line counts as last only when the rest is exactly CR
  // LF or nothing; a bare LF or any later text leaves it not last, which checkSignature reports as
  // Invalid.
  line.last = end == std::string_view::npos || rest.substr(end) == kLineEnd;
  return line;
}

SignatureState checkSignature(std::string_view manifest, std::string_view publicKey) {
  const SignatureLine line = findSignatureLine(manifest);
  if (!line.found) return SignatureState::Missing;
  const std::optional<std::string> key = sys::base64Decode(publicKey);
  const std::optional<std::string> signature = sys::base64Decode(line.value);
  if (!line.last || !key || !signature) return SignatureState::Invalid;
  return sys::verifyP256Sha256(*key, manifest.substr(0, line.start), *signature) ? SignatureState::Valid
                                                                                 : SignatureState::Invalid;
}

SignedManifest signManifest(std::string_view manifest, std::string_view privateKey,
                            std::string_view publicKey) {
  const SignatureLine old = findSignatureLine(manifest);
  std::string text(old.found ? manifest.substr(0, old.start) : manifest);
  // The signed bytes end with a line break, so the appended signature line starts a line of its
  // own and findSignatureLine finds it there.
  if (!text.empty() && text.back() != '\n') text += kLineEnd;
  std::string signature;
  if (!sys::signP256Sha256(privateKey, publicKey, text, signature) ||
      !sys::verifyP256Sha256(publicKey, text, signature)) {
    return {SignedManifest::Failure::Key, {}};
  }
  const std::string value = sys::base64Encode(signature);
  text.append(texts::kSignatureLinePrefix).append(value).append(kLineEnd);
  if (findIniValue(text, texts::kSection, texts::kSignatureKey) != value)
    return {SignedManifest::Failure::Section, {}};
  return {SignedManifest::Failure::None, std::move(text)};
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  const auto left = versionNumbers(a);
  const auto right = versionNumbers(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < left->size() || i < right->size(); ++i) {
    // A missing part counts as "0", so "2.0" against "2.0.0" gives 0, and "1.2" against "1.10"
    // gives -1 because "2" is shorter than "10".
    const std::string_view x = i < left->size() ? (*left)[i] : "0";
    const std::string_view y = i < right->size() ? (*right)[i] : "0";
    if (const int order = compareNumbers(x, y); order != 0) return order;
  }
  return 0;
}

bool manifestTrusted(std::string_view manifest, std::string_view publicKey,
                     std::string_view installedVersion) {
  if (publicKey.empty()) return true;
  if (checkSignature(manifest, publicKey) != SignatureState::Valid) return false;
  const std::optional<int> order =
      compareVersions(findIniValue(manifest, texts::kSection, texts::kVersionKey), installedVersion);
  return !order || *order >= 0;
}

}  // namespace vela
