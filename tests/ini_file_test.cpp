// The INI reader and writer: lookups by case-insensitive names, values trimmed and unquoted,
// writes that change only the key's line, and file writes that replace the file as one step.
#include "app/ini_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <string>

#include "app/texts.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

using vela::findIniValue;
using vela::setIniValue;
using vela::test::gbk;

namespace {

// A GBK path for the program's file functions from a temporary directory's native path.
std::string gbkPath(const vela::test::TempDir& dir, const std::string& name) {
  return gbk(dir.path()) + "\\" + name;
}

}  // namespace

TEST(IniFile, FindsValues) {
  const std::string ini =
      gbk("; comment\r\n"
          "top=ignored\r\n"
          "[other]\r\n"
          "更新=2\r\n"
          "[ VELA ]\r\n"
          "更新 =  1  \r\n"
          "Key=\"quoted value\"\r\n"
          "single=' x '\r\n"
          "half=\"x\r\n"
          "eq=a=b\r\n"
          "empty=\r\n"
          "UPPER=u\r\n"
          "[vela]\r\n"
          "late=not read\r\n");
  struct Case {
    std::string section, key, value;
  } cases[] = {
      {"vela", gbk("更新"), "1"}, {"other", gbk("更新"), "2"},  {"vela", "key", "quoted value"},
      {"vela", "single", " x "},  {"vela", "half", "\"x"},      {"vela", "eq", "a=b"},
      {"vela", "empty", ""},      {"vela", "upper", "u"},       {"Vela", "UpPeR", "u"},
      {"vela", "missing", ""},    {"missing", gbk("更新"), ""}, {"vela", "top", ""},
      {"vela", "late", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findIniValue(ini, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  EXPECT_EQ(findIniValue("", "vela", "x"), "");
}

TEST(IniFile, FlagValuesReadExactly) {
  for (std::string raw : {"1", " 1 ", "\t1\t", "\"1\""}) {
    EXPECT_EQ(findIniValue("[vela]\n" + gbk("更新") + "=" + raw + "\n", "vela", gbk("更新")), "1") << raw;
  }
  for (std::string raw : {"01", "yes", "1.0", "1 1"}) {
    EXPECT_NE(findIniValue("[vela]\n" + gbk("更新") + "=" + raw + "\n", "vela", gbk("更新")), "1") << raw;
  }
}

TEST(IniFile, NamesFoldOnlyAsciiLetters) {
  // 0xB0 0x41 and 0xB0 0x61 are two different characters whose second bytes are "A" and "a".
  const std::string ini = "[\xB0\x41]\nk\xB0\x41=1\n";
  EXPECT_EQ(findIniValue(ini, "\xB0\x41", "K\xB0\x41"), "1");
  EXPECT_EQ(findIniValue(ini, "\xB0\x61", "k\xB0\x41"), "");
  EXPECT_EQ(findIniValue(ini, "\xB0\x41", "k\xB0\x61"), "");
  // "]" (0x5D) as a second byte does not close the section name.
  EXPECT_EQ(findIniValue("[a\xB0]b]\nk=2\n", "a\xB0]b", "k"), "2");
}

TEST(IniFile, LongValueReadWhole) {
  const std::string notes(5 * 1024 * 1024 + 7, 'n');
  EXPECT_EQ(findIniValue("[vela]\r\nnotes=" + notes + "\r\nafter=1\r\n", "vela", "notes"), notes);
  EXPECT_EQ(findIniValue("[vela]\r\nnotes=" + notes, "vela", "notes"), notes);
}

// The file reader reads a long line in pieces: whatever byte of the key's line the first piece
// ends on, the file gives exactly what the same text gives.
TEST(IniFile, FileReadGivesWhatTheTextGives) {
  const std::string longText(9000, 'v');
  const std::string lines[] = {
      "k=" + longText,
      "k=  " + longText + "  ",
      "k=\"" + longText + "\"",
      "k= '" + longText + "' ",
      "k=\"" + longText,
      "k=" + longText + "\"",
      "k=" + std::string(300, ' ') + longText,
      "k=" + std::string(300, ' ') + "\"" + longText + "\"",
      "k=" + std::string(300, ' '),
      "k=\"\"",
      // 淺 (0x9C 0x5C) and a second byte "=" never split the line.
      "k=" + gbk("淺") + longText + gbk("淺"),
      "k=short",
  };
  const std::string endings[] = {"\r\nafter=1\r\n[x]\r\nk=other\r\n", "\nafter=1\n", "\r", ""};
  vela::test::TempDir dir;
  const std::string path = gbkPath(dir, "vela.dat");
  for (const std::string& line : lines) {
    for (const std::string& ending : endings) {
      // The key's line starts on both sides of the first piece's end (4096 bytes).
      for (const std::size_t lineStart :
           {std::size_t{100}, std::size_t{4090}, std::size_t{4094}, std::size_t{4097}, std::size_t{12000}}) {
        std::string content = "[vela]\r\npad=";
        content += std::string(lineStart - content.size() - 2, 'p') + "\r\n" + line + ending;
        dir.write("vela.dat", content);
        ASSERT_EQ(vela::readIniValue(path, "vela", "k"), findIniValue(content, "vela", "k"))
            << "line " << line.substr(0, 12) << "... at " << lineStart << " ending " << ending.size();
      }
    }
  }
  // The key after the end of its section, and a missing key, far past the first piece.
  dir.write("vela.dat", "[vela]\r\npad=" + longText + "\r\n[x]\r\nk=1\r\n");
  EXPECT_EQ(vela::readIniValue(path, "vela", "k"), "");
  EXPECT_EQ(vela::readIniValue(path, "vela", "missing"), "");
  EXPECT_EQ(vela::readIniValue(path, "x", "k"), "1");
}

TEST(IniFile, WritesChangeOnlyWhatTheyMust) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // Overwrite in place; every other byte (comments, blanks, other keys, spacing) stays.
      {"; c\r\n[vela]\r\n a = 1 \r\nb=2\r\n", "vela", "A", "0", "; c\r\n[vela]\r\n a =0\r\nb=2\r\n"},
      {"[vela]\r\na=old\r\n", "VELA", "a", "", "[vela]\r\na=\r\n"},
      // Add the key after the section's last line, before the blank line and the next section.
      {"[vela]\r\na=1\r\n\r\n[x]\r\nb=2\r\n", "vela", "c", "3", "[vela]\r\na=1\r\nc=3\r\n\r\n[x]\r\nb=2\r\n"},
      {"[vela]\r\na=1", "vela", "c", "3", "[vela]\r\na=1\r\nc=3\r\n"},
      {"[vela]", "vela", "c", "3", "[vela]\r\nc=3\r\n"},
      // Add the section at the end.
      {"[x]\r\nb=2\r\n", "vela", "c", "3", "[x]\r\nb=2\r\n[vela]\r\nc=3\r\n"},
      {"[x]\r\nb=2", "vela", "c", "3", "[x]\r\nb=2\r\n[vela]\r\nc=3\r\n"},
      {"", "vela", "c", "3", "[vela]\r\nc=3\r\n"},
      // A file whose lines end in LF alone keeps LF.
      {"[vela]\na=1\n[x]\n", "vela", "c", "3", "[vela]\na=1\nc=3\n[x]\n"},
      {"[x]\nb=2\n", "vela", "c", "3", "[x]\nb=2\n[vela]\nc=3\n"},
      // Only the first section of a name is used.
      {"[vela]\na=1\n[vela]\nc=9\n", "vela", "c", "3", "[vela]\na=1\nc=3\n[vela]\nc=9\n"},
  };
  for (const Case& c : cases) {
    std::string content = c.before;
    ASSERT_TRUE(setIniValue(content, c.section, c.key, c.value)) << c.before;
    EXPECT_EQ(content, c.after) << c.before;
    EXPECT_EQ(findIniValue(content, c.section, c.key), c.value) << c.before;
  }
}

TEST(IniFile, RefusesWritesTheFormatCannotHold) {
  struct Case {
    const char *section, *key, *value;
  } cases[] = {
      {"vela", "k", "a\r\n[x]"}, {"vela", "k", "a\nb"}, {"", "k", "v"},      {"ve]la", "k", "v"},
      {"vela", "", "v"},         {"vela", "a=b", "v"},  {"vela", " k", "v"}, {"vela", "[k", "v"},
  };
  for (const Case& c : cases) {
    std::string content = "[vela]\r\nk=1\r\n";
    EXPECT_FALSE(setIniValue(content, c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(content, "[vela]\r\nk=1\r\n");
  }
}

TEST(IniFile, FileReadAndWrite) {
  vela::test::TempDir dir;
  const std::string path = gbkPath(dir, "vela.ini");
  EXPECT_EQ(vela::readIniValue(path, "vela", "k"), "");
  // A missing file is created.
  ASSERT_TRUE(vela::writeIniValues(path, "vela", {{std::string(vela::texts::kUpdateFlagKey), "0"}}));
  EXPECT_EQ(dir.read("vela.ini"), "[vela]\r\n" + gbk("更新") + "=0\r\n");
  dir.write("vela.ini", "; keep\n[vela]\nVELA" + gbk("版本") + "=1.0\nx=y\n");
  ASSERT_TRUE(vela::writeIniValues(path, "vela", {{std::string(vela::texts::kVersionKey), "2.0"}}));
  EXPECT_EQ(dir.read("vela.ini"), "; keep\n[vela]\nVELA" + gbk("版本") + "=2.0\nx=y\n");
  EXPECT_EQ(vela::readIniValue(path, "VELA", std::string(vela::texts::kVersionKey)), "2.0");
  // Several keys in one write, one replacement of the file; a key the format cannot hold writes
  // none of them.
  ASSERT_TRUE(vela::writeIniValues(path, "vela", {{"x", "z"}, {"new", "1"}}));
  EXPECT_EQ(dir.read("vela.ini"), "; keep\n[vela]\nVELA" + gbk("版本") + "=2.0\nx=z\nnew=1\n");
  EXPECT_FALSE(vela::writeIniValues(path, "vela", {{"x", "w"}, {"bad=key", "1"}}));
  EXPECT_EQ(dir.read("vela.ini"), "; keep\n[vela]\nVELA" + gbk("版本") + "=2.0\nx=z\nnew=1\n");
  // A write never creates a directory.
  EXPECT_FALSE(vela::writeIniValues(gbkPath(dir, "no\\vela.ini"), "vela", {{"k", "v"}}));
}

TEST(IniFile, WriteThatDiesHalfwayLeavesFileWhole) {
  // A file-size limit makes the write fail after its first bytes, as a full disk would; it
  // binds root as well.
  vela::test::TempDir dir;
  const std::string original = "[vela]\r\nk=1\r\nother=keep\r\n";
  dir.write("vela.ini", original);
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = previous;
  limit.rlim_cur = 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written = vela::writeIniValues(gbkPath(dir, "vela.ini"), "vela", {{"k", std::string(100, 'x')}});
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(dir.read("vela.ini"), original);
  // No temporary file is left beside it.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
      1);
}

TEST(IniFile, WriteReplacesFileInsteadOfRewritingIt) {
  // A reader holding the old file sees it whole: the new content arrives as a new file.
  vela::test::TempDir dir;
  dir.write("vela.ini", "[vela]\r\nk=1\r\n");
  struct stat before {};
  ASSERT_EQ(stat(dir.file("vela.ini").c_str(), &before), 0);
  ASSERT_TRUE(vela::writeIniValues(gbkPath(dir, "vela.ini"), "vela", {{"k", "0"}}));
  struct stat after {};
  ASSERT_EQ(stat(dir.file("vela.ini").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(dir.read("vela.ini"), "[vela]\r\nk=0\r\n");
}

// A file that exists but cannot be read must not be replaced by one that holds only the written
// key: that would lose every other key of the client's file. Root reads every file, so as root
// the write runs in a child that has given up root for "nobody".
TEST(IniFile, UnreadableFileIsNotReplaced) {
  vela::test::TempDir dir;
  dir.write("vela.ini", "[vela]\r\nk=1\r\nother=keep\r\n");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.file("vela.ini").c_str(), 0200), 0);
  const std::string path = gbkPath(dir, "vela.ini");
  bool written = true;
  if (geteuid() != 0) {
    written = vela::writeIniValues(path, "vela", {{"k", "0"}});
  } else {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const uid_t nobody = 65534;
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
      // The write must be refused for the unreadable file, not for a directory out of reach.
      if (access(dir.path().c_str(), W_OK | X_OK) != 0) _exit(3);
      _exit(vela::writeIniValues(path, "vela", {{"k", "0"}}) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "could not become nobody";
    ASSERT_NE(WEXITSTATUS(status), 3) << "nobody cannot write in the test's directory";
    written = WEXITSTATUS(status) == 1;
  }
  EXPECT_FALSE(written);
  chmod(dir.file("vela.ini").c_str(), 0600);
  EXPECT_EQ(dir.read("vela.ini"), "[vela]\r\nk=1\r\nother=keep\r\n");
}

TEST(IniFile, ProgramFilePaths) {
  EXPECT_EQ(vela::iniPathIn("C:"), "C:\\vela.ini");
  EXPECT_EQ(vela::datPathIn("D:\\soft"), "D:\\soft\\vela.dat");
}
