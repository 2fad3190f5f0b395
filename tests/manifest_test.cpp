// The manifest: the marker test on fetched bytes, the three keys of section "vela", the file
// list with its malformed and unsafe entries.
#include "app/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/gbk.h"

using vela::FileEntry;
using vela::test::gbk;
namespace texts = vela::texts;

// Expects the GBK marker to count anywhere in the fetched bytes, in any section and even inside
// HTML, but only when spelled exactly: a space before the equals sign, lower-case letters or the
// UTF-8 bytes of the same characters are refused. A NUL byte before the marker hides it, while one
// after it does not, and empty input is refused.
TEST(Manifest, MarkerTest) {
  struct Case {
    std::string bytes;
    bool accepted;
  } cases[] = {
      {gbk("VELA版本=1.0"), true},
      {gbk("[vela]\r\nVELA版本=2\r\n"), true},
      {gbk("[other]\r\nVELA版本=2\r\n"), true},
      {gbk("<html>VELA版本=</html>"), true},
      {gbk("[vela]\r\nVELA版本 =2\r\n"), false},
      {gbk("[vela]\r\nvela版本=2\r\n"), false},
      {std::string("x\0", 2) + gbk("VELA版本=2"), false},
      {gbk("VELA版本=2") + std::string("\0x", 2), true},
      {"", false},
      {"[vela]\r\nVELA\xE7\x89\x88\xE6\x9C\xAC=2\r\n", false},  // UTF-8 instead of GBK
  };
  // Streaming c.bytes after the check names the failing case in the report.
  for (const auto& c : cases) EXPECT_EQ(vela::manifestAccepted(c.bytes), c.accepted) << c.bytes;
}

// The three keys are read from one section: the version as text, the notes split into lines, and
// the file list as entries.
TEST(Manifest, ParsesTheThreeKeys) {
  // The note value mixes real escapes with 淺, whose second byte is a backslash, so its following n
  // stays literal text and the trailing escape adds no empty last line. The second entry carries
  // 64 upper-case E as its checksum plus a fourth field, and the closing entry separator adds no
  // entry.
  const std::string bytes =
      gbk("[vela]\r\n"
          "VELA版本=2.0.1\r\n"
          "更新内容=第一行\\n\\n淺n第三行\\n\r\n"
          "更新文件=a.exe|-|http://h/a.exe*+*lib\\b.dll|-|http://h/lib/b.dll|-|" +
          std::string(64, 'E') + "|-|extra*+*\r\n");
  const vela::Manifest m = vela::parseManifest(bytes);
  EXPECT_TRUE(m.accepted);
  // The version is the text after the equals sign as it stands, not a number: "2.0.1" keeps both
  // dots.
  EXPECT_EQ(m.version, "2.0.1");
  EXPECT_EQ(m.noteLines, (std::vector<std::string>{gbk("第一行"), "", gbk("淺n第三行")}));
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(m.files[0].name, "a.exe");
  EXPECT_EQ(m.files[0].url, "http://h/a.exe");
  EXPECT_TRUE(m.files[0].ok());
  EXPECT_EQ(m.files[1].name, "lib\\b.dll");
  EXPECT_EQ(m.files[1].url, "http://h/lib/b.dll");
  // The checksum comes back in lower case, and the fourth field leaves no trace in the entry.
  EXPECT_EQ(m.files[1].sha256, std::string(64, 'e'));
  EXPECT_TRUE(m.files[1].ok());

  // A file-list key with an empty value gives no entries, and a manifest without the note key
  // gives no note lines.
  const vela::Manifest empty = vela::parseManifest(gbk("[vela]\r\nVELA版本=1\r\n更新文件=\r\n"));
  EXPECT_TRUE(empty.files.empty());
  EXPECT_TRUE(empty.noteLines.empty());
}

// Each case is a raw file-list value; entries are split at *+* and fields at |-|. An empty entry
// at the start or in the middle becomes an entry of its own with the empty-entry error, while a
// trailing separator adds nothing. For the bare |-| the missing name is reported, not the missing
// URL.
TEST(Manifest, FileListEntriesAndErrors) {
  struct Case {
    std::string value;
    std::vector<FileEntry> entries;
  } cases[] = {
      {"", {}},
      {"*+*a|-|u", {{"", "", std::string(texts::kEntryEmpty)}, {"a", "u", ""}}},
      {"a|-|u*+**+*b|-|v", {{"a", "u", ""}, {"", "", std::string(texts::kEntryEmpty)}, {"b", "v", ""}}},
      {"a|-|u*+*", {{"a", "u", ""}}},
      {"a.exe", {{"a.exe", "", std::string(texts::kEntryNoSeparator)}}},
      {"|-|u", {{"", "u", std::string(texts::kEntryNoName)}}},
      {"a|-|", {{"a", "", std::string(texts::kEntryNoUrl)}}},
      {"|-|", {{"", "", std::string(texts::kEntryNoName)}}},
      {"a|-|u|-|" + std::string(64, '0') + "|-|fourth", {{"a", "u", ""}}},
      // 億 (0x83 0x7C) followed by "-|" holds no field separator.
      {gbk("億-|x"), {{gbk("億-|x"), "", std::string(texts::kEntryNoSeparator)}}},
      {gbk("億|-|u"), {{gbk("億"), "u", ""}}},
  };
  for (const Case& c : cases) {
    const std::vector<FileEntry> got = vela::parseFileList(c.value);
    // ASSERT ends the test on a count mismatch, so the index loop below never reads past either
    // vector.
    ASSERT_EQ(got.size(), c.entries.size()) << c.value;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.entries[i].name) << c.value << " #" << i;
      EXPECT_EQ(got[i].url, c.entries[i].url) << c.value << " #" << i;
      EXPECT_EQ(got[i].error, c.entries[i].error) << c.value << " #" << i;
    }
  }
}

// A third field must be exactly 64 hexadecimal digits; anything after it is ignored. An empty
// field, 63 or 65 digits, a non-hex letter or a leading space all give the bad-checksum error, and
// the raw field is still kept in sha256. Mixed case is folded to lower case.
TEST(Manifest, ChecksumField) {
  const std::string lower(64, 'a');
  // 22 mixed-case hex digits plus 42 F make the required 64.
  const std::string mixed = "0123456789ABCDEFabcdef" + std::string(42, 'F');
  const std::string bad(texts::kEntryBadChecksum);
  struct Case {
    std::string value;
    std::string sha256;
    std::string error;
  } cases[] = {
      {"a|-|u", "", ""},
      {"a|-|u|-|" + lower, lower, ""},
      {"a|-|u|-|" + mixed, "0123456789abcdefabcdef" + std::string(42, 'f'), ""},
      {"a|-|u|-|" + lower + "|-|later", lower, ""},
      {"a|-|u|-|", "", bad},
      {"a|-|u|-||-|x", "", bad},
      {"a|-|u|-|" + lower.substr(1), lower.substr(1), bad},
      {"a|-|u|-|" + lower + "0", lower + "0", bad},
      {"a|-|u|-|" + lower.substr(1) + "g", lower.substr(1) + "g", bad},
      {"a|-|u|-| " + lower.substr(1), " " + lower.substr(1), bad},
      // 億 (0x83 0x7C) followed by "-|" at the end is part of the URL, not a separator.
      {gbk("a|-|u億-|"), "", ""},
      // The entry's own fault comes first.
      {"..\\a|-|u|-|x", "x", std::string(texts::kEntryOutsideDirectory)},
  };
  for (const Case& c : cases) {
    const std::vector<FileEntry> got = vela::parseFileList(c.value);
    // Each value holds exactly one entry, so only the first is checked.
    ASSERT_EQ(got.size(), 1u) << c.value;
    EXPECT_EQ(got[0].sha256, c.sha256) << c.value;
    EXPECT_EQ(got[0].error, c.error) << c.value;
  }
}

// localNameError is checked on names alone: relative paths inside the program directory pass, even
// through GBK characters whose second byte is a backslash. Parent steps that leave it, absolute,
// drive, UNC, device-path and stream forms, reserved device names in any directory or case,
// control bytes, bytes that are not valid GBK, and the updater's own files and suffixes
// (case-insensitive, with trailing dots and spaces dropped, only at the top level) each get their
// own error.
TEST(Manifest, LocalNamesMustStayInProgramDirectory) {
  const std::string outside(texts::kEntryOutsideDirectory);
  const std::string device(texts::kEntryDeviceName);
  const std::string own(texts::kEntryUpdaterFile);
  const std::string notGbk(texts::kEntryNotGbk);
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {"a.exe", ""},
      {"lib\\b.dll", ""},
      {"lib/b.dll", ""},
      {"a..b.txt", ""},
      {".\\a.txt", ""},
      {"..a", ""},
      {gbk("淺\\x.txt"), ""},
      // 0x9C 0x5C is one character, not ".." followed by a separator.
      {gbk("..淺"), ""},
      {"console.txt", ""},
      // Byte 0x80 is a character of its own (the euro sign) to the file system, not a lead byte.
      {"\x80\\..\\g2.txt", outside},
      {"\x80/../x", outside},
      {"\x80.txt", ""},
      {"a\x81", notGbk},
      {"\x81/x", notGbk},
      {"..", outside},
      {"..\\a.exe", outside},
      {"../a.exe", outside},
      {"lib\\..\\..\\a.exe", outside},
      {"lib/../../a.exe", outside},
      {"lib\\..", outside},
      {"... \\a.exe", outside},
      {". .\\a.exe", outside},
      {"\\a.exe", outside},
      {"/etc/passwd", outside},
      {"\\\\server\\share\\a.exe", outside},
      {"\\\\?\\C:\\a.exe", outside},
      {"\\\\.\\pipe\\x", outside},
      {"C:\\Windows\\a.exe", outside},
      {"C:a.exe", outside},
      {"c:", outside},
      {"a.exe:stream", outside},
      {"NUL", device},
      {"lib\\con.txt", device},
      {"com1", device},
      {"LPT9.log", device},
      {std::string("a\0b", 3), std::string(texts::kEntryControlCharacter)},
      {"a\tb", std::string(texts::kEntryControlCharacter)},
      {"", std::string(texts::kEntryNoName)},
      // The updater's own files, as Windows would open them.
      {"vela.ini", own},
      {"VELA.INI", own},
      {"Vela.Dat", own},
      {"vela.ini. ", own},
      {".\\vela.ini", own},
      {"vela-update.journal", own},
      {"VELA-UPDATE.LOCK", own},
      {"a.dll.vela-new", own},
      {"lib\\a.dll.VELA-OLD", own},
      {"lib\\b.vela-new.", own},
      {"lib\\vela.ini", ""},
      {"vela.ini.bak", ""},
      {"a.vela-new.txt", ""},
      {"vela-updater", ""},
      {"vela-updater.exe", ""},
  };
  // An empty result means the name is acceptable.
  for (const Case& c : cases) EXPECT_EQ(vela::localNameError(c.name), c.error) << c.name;

  // Through parseFileList an unsafe entry stays in the list with its name and error, and the entry
  // after it is parsed as usual.
  const std::vector<FileEntry> entries = vela::parseFileList("..\\evil.exe|-|http://h/e*+*ok|-|http://h/o");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].error, outside);
  EXPECT_EQ(entries[0].name, "..\\evil.exe");
  EXPECT_TRUE(entries[1].ok());
}
