// SHA-256 from the platform: known digests, the same digest however the bytes are fed, and the
// digest of a file read in pieces.
#include "system/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela {
namespace {

std::string digestOf(std::string_view bytes, std::size_t piece) {
  sys::Sha256 digest;
  for (std::size_t at = 0; at < bytes.size(); at += piece) digest.update(bytes.substr(at, piece));
  return digest.hexDigest();
}

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digestOf(c.bytes, c.bytes.size() + 1), c.hex) << c.bytes.size();
    // Fed in pieces that cut the 64-byte blocks anywhere.
    EXPECT_EQ(digestOf(c.bytes, 7), c.hex) << c.bytes.size();
  }
}

TEST(Sha256, FileDigestReadsThroughEveryPiece) {
  test::TempDir dir;
  // Three and a half pieces of the file reader, each byte depending on its offset.
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  dir.write("数据.bin", bytes);
  dir.write("empty", "");
  const std::string directory = test::gbk(dir.path());

  EXPECT_EQ(sys::fileSha256(directory + test::gbk("\\数据.bin")), digestOf(bytes, 1000));
  EXPECT_EQ(sys::fileSha256(directory + "\\empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sys::fileSha256(directory + "\\missing"), "");
  EXPECT_EQ(sys::fileSha256(directory), "");
}

}  // namespace
}  // namespace vela
