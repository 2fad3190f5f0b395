// The GBK text operations: findText and splitText step by characters, so a double-byte
// character's second byte (0x5C, 0x7C) never starts a separator or a match; names compare
// without regard to ASCII case, and text shown to a person marks the bytes that are not GBK.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gbk_text.h"
#include "system/text_bytes.h"
#include "tests/support/gbk.h"

using vela::bytesToText;
using vela::equalsIgnoringAsciiCase;
using vela::findText;
using vela::splitText;
using vela::trimmed;
using vela::utf8ForDisplay;
using vela::test::gbk;
using Pieces = std::vector<std::string>;

TEST(TextOps, BytesToTextStopsAtFirstZeroByte) {
  EXPECT_EQ(bytesToText(""), "");
  EXPECT_EQ(bytesToText("abc"), "abc");
  EXPECT_EQ(bytesToText(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(bytesToText(std::string("\0abc", 4)), "");
}

TEST(TextOps, FindTextPositions) {
  struct Case {
    std::string text, sought;
    std::int64_t position;
  } cases[] = {
      {"abc", "a", 1},
      {"abcabc", "ca", 3},
      {"abc", "abc", 1},
      {"ab", "abc", -1},
      {"", "a", -1},
      {"abc", "", -1},
      {"abc", "ABC", -1},
      {gbk("VELA版本=1"), gbk("VELA版本="), 1},
      {gbk("x中VELA版本="), gbk("VELA版本="), 4},
      // 淺 is 0x9C 0x5C: its second byte is no backslash.
      {gbk("淺n"), "\\n", -1},
      {gbk("淺\\n"), "\\n", 3},
      // 億 is 0x83 0x7C: its second byte is no vertical bar.
      {gbk("億-|"), "|-|", -1},
      {gbk("億|-|"), "|-|", 3},
      // A lead byte as the last byte is still compared, then ends the scan.
      {std::string("a\xB0", 2), "\xB0", 2},
      {std::string("a\xB0", 2), "\xB0x", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findText(c.text, c.sought), c.position) << c.text << " / " << c.sought;
  }
}

TEST(TextOps, SplitTextRules) {
  struct Case {
    std::string text, separator;
    Pieces pieces;
  } cases[] = {
      {"", "*+*", {}},
      {"a", "*+*", {"a"}},
      {"a*+*b", "*+*", {"a", "b"}},
      {"a*+*b*+*", "*+*", {"a", "b"}},
      {"*+*a", "*+*", {"", "a"}},
      {"a*+**+*b", "*+*", {"a", "", "b"}},
      {"*+*", "*+*", {""}},
      {"a|-|b|-|c", "|-|", {"a", "b", "c"}},
      {"a*+*", "*+*", {"a"}},
      {"x*+", "*+*", {"x*+"}},
      {"a\\n\\nb", "\\n", {"a", "", "b"}},
      {"a\\n", "\\n", {"a"}},
      {gbk("淺n\\n淺"), "\\n", {gbk("淺n"), gbk("淺")}},
      {gbk("億-|x|-|y"), "|-|", {gbk("億-|x"), "y"}},
      // A single-byte separator after a trailing lead byte: the lead byte stays in the last piece.
      {std::string("a,\xB0", 3), ",", {"a", "\xB0"}},
      {std::string(",\xB0,", 3), ",", {"", "\xB0,"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitText(c.text, c.separator), c.pieces) << c.text << " / " << c.separator;
  }
}

TEST(TextOps, NamesEqualIgnoringAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Range", "content-range", true},
      {"VELA", "vela", true},
      {"vela", "velb", false},
      {"vela", "vel", false},
      {"", "", true},
      {"[", "{", false},  // 0x5B and 0x7B are no letters
      {gbk("VELA版本"), gbk("vela版本"), true},
      // 0x81 0x41 and 0x81 0x61 are two different characters: a second byte is never folded.
      {"\x81\x41.dll", "\x81\x61.dll", false},
      {"\x81\x41.DLL", "\x81\x41.dll", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(TextOps, TrimmedTakesBlanksOffBothEnds) {
  EXPECT_EQ(trimmed(" \t a b \t "), "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(trimmed(""), "");
  EXPECT_EQ(trimmed("\r\na\r\n"), "\r\na\r\n");
  EXPECT_EQ(trimmed(" a \r\n", " \t\r\n"), "a");
}

TEST(TextOps, Utf8ForDisplayMarksBytesThatAreNotGbk) {
  struct Case {
    std::string gbk, utf8;
  } cases[] = {
      {gbk("版本 1.0"), "版本 1.0"},
      {"", ""},
      {"1\xFF\x81", "1\\xFF\\x81"},
      // A lead byte at the end has no second byte; the scan resumes after a bad byte.
      {gbk("中") + "\xB0", "中\\xB0"},
      {"\xFF" + gbk("中") + "b", "\\xFF中b"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ForDisplay(c.gbk), c.utf8) << c.utf8;
}
