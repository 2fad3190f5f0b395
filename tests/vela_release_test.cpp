// vela-release run as the vendor runs it: check on hand-made GBK manifests (JSON report, exit
// status), make on a directory of release files, read back by check.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

using vela::test::gbk;
using Json = nlohmann::json;

namespace {

// The SHA-256 digests of the one-letter files "a", "b" and "c".
const std::string kDigestA = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const std::string kDigestB = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";
const std::string kDigestC = "2e7d2c03a9507ae265ecf5b5356885a53393a2029d241394997265a1a25aefc6";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

ToolRun run(const std::string& arguments) {
  ToolRun result;
  const vela::test::TempDir errDir;
  const std::string command =
      std::string(VELA_RELEASE_PATH) + " " + arguments + " 2>" + quoted(errDir.file("stderr"));
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = errDir.read("stderr");
  return result;
}

Json checkJson(const vela::test::TempDir& dir, const std::string& manifestBytes, int expectedStatus) {
  dir.write("update.txt", manifestBytes);
  const ToolRun r = run("check --json " + quoted(dir.file("update.txt")));
  EXPECT_EQ(r.status, expectedStatus) << r.out;
  return Json::parse(r.out, nullptr, false);
}

// Writes a file of the release directory "rel", creating the directories on its way.
void writeReleaseFile(const vela::test::TempDir& dir, const std::string& name) {
  std::filesystem::create_directories(std::filesystem::path(dir.file("rel/" + name)).parent_path());
  dir.write("rel/" + name, "x");
}

bool anyErrorContains(const Json& report, const std::string& part) {
  for (const auto& e : report["errors"]) {
    if (e.get<std::string>().find(part) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

TEST(VelaRelease, CheckReportsAGoodManifest) {
  vela::test::TempDir dir;
  const Json report = checkJson(dir,
                                gbk("[vela]\r\nVELA版本=3.1\r\n更新内容=修复\\n淺n新增\\n\r\n"
                                    "更新文件=a.exe|-|http://h/a.exe*+*億\\b.dll|-|http://h/b.dll|-|" +
                                    upper(kDigestB) + "|-|x\r\n"),
                                0);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["accepted"], true);
  EXPECT_EQ(report["version"], "3.1");
  EXPECT_EQ(report["notes"], Json::array({"修复", "淺n新增"}));
  EXPECT_EQ(report["files"], Json::parse(R"([{"name":"a.exe","url":"http://h/a.exe","sha256":null},
                                             {"name":"億\\b.dll","url":"http://h/b.dll","sha256":")" +
                                         kDigestB + R"("}])"));
  EXPECT_EQ(report["errors"], Json::array());
}

TEST(VelaRelease, CheckReportsBadEntriesAndUnsafeNames) {
  vela::test::TempDir dir;
  const Json report =
      checkJson(dir,
                gbk("[vela]\r\nVELA版本=3.1\r\n更新文件=*+*ok.exe|-|http://h/ok*+*..\\up.exe|-|http://h/u*+*"
                    "C:\\w.exe|-|http://h/w*+*\\\\srv\\s\\x|-|http://h/x*+*nourl|-|*+*noseparator*+*"
                    "Vela.Ini|-|http://h/i*+*c.exe|-|http://h/c|-|" +
                    kDigestC.substr(1) + "\r\n"),
                1);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["accepted"], true);
  ASSERT_EQ(report["files"].size(), 9u);
  EXPECT_EQ(report["files"][2]["name"], "..\\up.exe");
  EXPECT_EQ(report["errors"].size(), 8u) << report.dump();
  for (const char* expected :
       {"空条目", "..\\up.exe", "C:\\w.exe", "\\\\srv\\s\\x", "下载地址为空", "|-|",
        "[Vela.Ini]: 本地文件名是更新程序自己的文件", "[c.exe]: 校验值不是64位十六进制数字"}) {
    EXPECT_TRUE(anyErrorContains(report, expected)) << expected << "\n" << report.dump();
  }
}

TEST(VelaRelease, CheckExplainsRejectedManifests) {
  vela::test::TempDir dir;
  struct Case {
    std::string bytes;
    std::string hint;
  } cases[] = {
      {gbk("[vela]\r\nVELA版本 =3.1\r\n"), "空白"},
      {gbk("[vela]\r\nvela版本=3.1\r\n"), "大写"},
      {"[vela]\r\nVELA版本=3.1\r\n", "UTF-8"},  // this source file is UTF-8
      {std::string("\0", 1) + gbk("[vela]\r\nVELA版本=3.1\r\n"), "零字节"},
  };
  for (const Case& c : cases) {
    const Json report = checkJson(dir, c.bytes, 1);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["accepted"], false);
    EXPECT_TRUE(anyErrorContains(report, c.hint)) << c.hint << "\n" << report.dump();
  }
}

// The JSON object is read by vendors' scripts: it keeps to its fixed keys, whatever the manifest.
TEST(VelaRelease, CheckJsonHoldsExactlyTheFixedKeys) {
  vela::test::TempDir dir;
  const std::string manifests[] = {
      gbk("[vela]\r\nVELA版本=\r\n"),  // accepted, but without version and files
      gbk("[vela]\r\nVELA版本=1\r\n更新内容=a\r\n更新文件=a.exe|-|http://h/a*+*b.exe|-|\r\n"),
      gbk("[vela]\r\nvela版本=1\r\n"),
  };
  const std::set<std::string> topKeys = {"accepted", "version", "notes", "files", "signature", "errors"};
  for (const std::string& manifest : manifests) {
    dir.write("update.txt", manifest);
    const Json report =
        Json::parse(run("check --json " + quoted(dir.file("update.txt"))).out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << manifest;
    std::set<std::string> keys;
    for (const auto& item : report.items()) keys.insert(item.key());
    EXPECT_EQ(keys, topKeys) << report.dump();
    for (const auto& file : report["files"]) {
      std::set<std::string> fileKeys;
      for (const auto& item : file.items()) fileKeys.insert(item.key());
      EXPECT_EQ(fileKeys, (std::set<std::string>{"name", "url", "sha256"})) << report.dump();
    }
  }
}

TEST(VelaRelease, CheckReportExitStatus) {
  vela::test::TempDir dir;
  const std::string file = quoted(dir.file("update.txt"));
  struct Case {
    std::string manifest;
    std::string arguments;
    int status;
    std::vector<std::string> shown;  // parts of the readable report
  } cases[] = {
      {gbk("[vela]\r\nVELA版本=3.1\r\n更新内容=修复\\n新增\r\n更新文件=a.exe|-|http://h/a.exe\r\n"),
       "check " + file,
       0,
       {"版本: 3.1", "更新内容: 2 行", "  | 新增", "1. a.exe <- http://h/a.exe\n     sha256: (无)\n",
        "结果: 正确"}},
      {gbk("[vela]\r\nVELA版本=3.1\r\n更新文件=a.exe|-|http://h/a.exe|-|" + kDigestA + "\r\n"),
       "check " + file,
       0,
       {"1. a.exe <- http://h/a.exe\n     sha256: " + kDigestA + "\n", "结果: 正确"}},
      // Accepted, though nothing to do: the vendor is warned, the exit status stays 0.
      {gbk("[vela]\r\nVELA版本=\r\n"),
       "check " + file,
       0,
       {"警告: [vela] 节中没有 VELA版本 的值", "警告: [vela] 节中没有 更新文件 条目", "结果: 正确"}},
      {gbk("[vela]\r\nvela版本=3.1\r\n更新文件=a.exe|-|http://h/a.exe\r\n"),
       "check " + file,
       1,
       {"清单: 更新程序会拒绝", "大写", "结果: 有错误"}},
      {gbk("[vela]\r\nVELA版本=3.1\r\n更新文件=a.exe|-|http://h/a.exe*+*b.exe|-|\r\n"),
       "check " + file,
       1,
       {"2. b.exe <-   [错误: 下载地址为空]", "结果: 有错误"}},
      {gbk("[vela]\r\nVELA版本=3.1\r\n"), "check --bogus " + file, 2, {}},
      {gbk("[vela]\r\nVELA版本=3.1\r\n"), "check " + file + " " + file, 2, {}},
      {gbk("[vela]\r\nVELA版本=3.1\r\n"), "check " + quoted(dir.file("missing.txt")), 2, {}},
  };
  for (const Case& c : cases) {
    dir.write("update.txt", c.manifest);
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
    for (const std::string& part : c.shown)
      EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
  }
}

TEST(VelaRelease, InvalidGbkBytesAreShownEscaped) {
  vela::test::TempDir dir;
  const Json report = checkJson(dir, gbk("[vela]\r\nVELA版本=1") + "\xFF\x81\r\n", 0);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["version"], "1\\xFF\\x81");
}

TEST(VelaRelease, UsageErrors) {
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("check").status, 2);
  EXPECT_EQ(run("check /nonexistent/update.txt").status, 2);
  EXPECT_EQ(run("make /nonexistent --version 1 --base-url http://h").status, 2);
  EXPECT_EQ(run("frobnicate x").status, 2);
}

TEST(VelaRelease, VersionIsTheProjectVersion) {
  const ToolRun r = run("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "vela-release " VELA_VERSION "\n");
}

// The entries of one section of a help text ("Options:", "Positionals:", "Subcommands:"): a line
// indented by two blanks opens an entry, a deeper indented line continues it.
std::vector<std::string> helpEntries(const std::string& help, const std::string& section) {
  std::vector<std::string> entries;
  std::istringstream lines(help);
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == section) {
      inSection = true;
    } else if (inSection && line.rfind("   ", 0) == 0 && !entries.empty()) {
      entries.back() += line;
    } else if (inSection && line.rfind("  ", 0) == 0) {
      entries.push_back(line);
    } else {
      inSection = false;
    }
  }
  return entries;
}

TEST(VelaRelease, HelpGivesAnExampleForEveryOption) {
  const ToolRun top = run("--help");
  EXPECT_EQ(top.status, 0);
  std::vector<std::string> commands{""};
  for (const std::string& entry : helpEntries(top.out, "Subcommands:")) {
    commands.push_back(entry.substr(2, entry.find(' ', 2) - 2));
  }
  EXPECT_GE(commands.size(), 3u) << top.out;
  for (const std::string& command : commands) {
    const ToolRun r = run(command + " --help");
    EXPECT_EQ(r.status, 0) << command;
    std::vector<std::string> options = helpEntries(r.out, "Options:");
    EXPECT_FALSE(options.empty()) << command;
    for (const std::string& positional : helpEntries(r.out, "Positionals:")) options.push_back(positional);
    for (const std::string& option : options) {
      EXPECT_NE(option.find("e.g. "), std::string::npos) << command << ": " << option;
    }
    // A complete command line to copy, below the options.
    EXPECT_NE(r.out.find("\n  vela-release " + command), std::string::npos) << r.out;
  }
}

TEST(VelaRelease, MakeWritesAManifestThatCheckAccepts) {
  vela::test::TempDir dir;
  std::filesystem::create_directories(dir.file("rel/lib"));
  std::filesystem::create_directories(dir.file("rel/数据"));
  dir.write("rel/a.exe", "a");
  dir.write("rel/lib/b 1.dll", "b");
  dir.write("rel/数据/淺.txt", "c");
  dir.write("notes.txt", "第一行\r\n第二行\n\n末行\n");
  const ToolRun made =
      run("make " + quoted(dir.file("rel")) + " --version ' 2.0 ' --base-url http://h/soft/ --notes " +
          quoted(dir.file("notes.txt")));
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(made.out,
            gbk("[vela]\r\nVELA版本=\" 2.0 \"\r\n更新内容=第一行\\n第二行\\n\\n末行\r\n"
                "更新文件=a.exe|-|http://h/soft/a.exe|-|" +
                kDigestA + "*+*lib\\b 1.dll|-|http://h/soft/lib/b%201.dll|-|" + kDigestB +
                "*+*数据\\淺.txt|-|http://h/soft/%E6%95%B0%E6%8D%AE/%E6%B7%BA.txt|-|" + kDigestC + "\r\n"));
  const Json report = checkJson(dir, made.out, 0);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_EQ(report["version"], " 2.0 ");
  EXPECT_EQ(report["files"][2]["name"], "数据\\淺.txt");
  EXPECT_EQ(report["files"][2]["sha256"], kDigestC);
}

TEST(VelaRelease, MakeRefusesNamesTheManifestCannotCarry) {
  for (const char* name : {"smile\xF0\x9F\x98\x80.txt", "a*+*b.txt", "con.txt", "VELA.INI", "x.vela-new"}) {
    vela::test::TempDir dir;
    std::filesystem::create_directories(dir.file("rel"));
    dir.write("rel/ok.txt", "x");
    dir.write(std::string("rel/") + name, "x");
    const ToolRun made = run("make " + quoted(dir.file("rel")) + " --version 1 --base-url http://h");
    EXPECT_EQ(made.status, 1) << name;
    EXPECT_EQ(made.out, "") << name;
  }
}

// Every note line reads back as the vendor wrote it, including lines the separator could blur.
TEST(VelaRelease, MakeKeepsEveryNoteLine) {
  struct Case {
    std::string notesFile;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\n\n", {"a", ""}},
      {"\xEF\xBB\xBF 甲\r乙\r\n", {" 甲", "乙"}},
      {"淺n\n路径以 \\\nn 开头", {"淺n", "路径以 \\", "n 开头"}},
  };
  for (const Case& c : cases) {
    vela::test::TempDir dir;
    writeReleaseFile(dir, "a.exe");
    dir.write("notes.txt", c.notesFile);
    const ToolRun made = run("make " + quoted(dir.file("rel")) + " --version 1 --base-url http://h --notes " +
                             quoted(dir.file("notes.txt")));
    ASSERT_EQ(made.status, 0) << c.notesFile << "\n" << made.err;
    const Json report = checkJson(dir, made.out, 0);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["notes"], Json(c.lines)) << c.notesFile;
  }
}

// make stops, writes nothing and says what is wrong, rather than write a manifest that the
// updater reads otherwise than meant.
TEST(VelaRelease, MakeRefusesWhatTheUpdaterWouldMisread) {
  struct Case {
    std::string fileName;  // under the release directory, next to "ok.txt"
    std::string baseUrl;
    std::string notesFile;
    std::string named;  // in the message
  } cases[] = {
      {"", "http://h", "第一行\n见 C:\\new\n", "line 2"},
      {"", "http://h", "\\n", "line 1"},
      {"", "http://h/a*+*b", "", "--base-url"},
      {"", "http://h/a|-|b", "", "--base-url"},
      {"a\\b.txt", "http://h", "", "backslash"},
      {"d\\e/b.txt", "http://h", "", "backslash"},
      {"a<b.txt", "http://h", "", "\"<\""},
      {"a>b.txt", "http://h", "", "\">\""},
      {"a:b.txt", "http://h", "", "\":\""},
      {"a\"b.txt", "http://h", "", "\"\"\""},
      {"a|b.txt", "http://h", "", "\"|\""},
      {"d/a?b.txt", "http://h", "", "\"?\""},
      {"a*b.txt", "http://h", "", "\"*\""},
      {"a\x01b.txt", "http://h", "", "control character"},
      {"a\x1F.txt", "http://h", "", "control character"},
      {"a.txt.", "http://h", "", "\"a.txt.\" ends in a dot or blank"},
      {"a.txt ", "http://h", "", "\"a.txt \" ends in a dot or blank"},
      {"d./a.txt", "http://h", "", "\"d.\" ends in a dot or blank"},
      {"d /a.txt", "http://h", "", "\"d \" ends in a dot or blank"},
      {"a*+*b.txt", "http://h", "", "cannot carry"},
      {"d/a|-|b.txt", "http://h", "", "cannot carry"},
  };
  for (const Case& c : cases) {
    vela::test::TempDir dir;
    writeReleaseFile(dir, "ok.txt");
    if (!c.fileName.empty()) writeReleaseFile(dir, c.fileName);
    dir.write("notes.txt", c.notesFile);
    const ToolRun made = run("make " + quoted(dir.file("rel")) + " --version 1 --base-url " +
                             quoted(c.baseUrl) + " --notes " + quoted(dir.file("notes.txt")));
    EXPECT_EQ(made.status, 1) << c.fileName << c.baseUrl << c.notesFile;
    EXPECT_EQ(made.out, "") << c.fileName << c.baseUrl << c.notesFile;
    EXPECT_NE(made.err.find(c.named), std::string::npos) << c.named << "\n" << made.err;
  }
}

TEST(VelaRelease, MakeRefusesTextsGbkCannotEncode) {
  struct Case {
    std::string version;
    std::string notesFile;
    std::string named;  // in the message
  } cases[] = {
      {"2.0\xF0\x9F\x98\x80", "", "--version"},
      {"2.0", "修复\nsmile \xF0\x9F\x98\x80\n", "line 2"},
      {"2.0", "\xC0\xAF not UTF-8\n", "line 1"},
  };
  for (const Case& c : cases) {
    vela::test::TempDir dir;
    writeReleaseFile(dir, "a.exe");
    dir.write("notes.txt", c.notesFile);
    const ToolRun made = run("make " + quoted(dir.file("rel")) + " --version " + quoted(c.version) +
                             " --base-url http://h --notes " + quoted(dir.file("notes.txt")));
    EXPECT_EQ(made.status, 1) << c.version << c.notesFile;
    EXPECT_EQ(made.out, "") << c.version << c.notesFile;
    EXPECT_NE(made.err.find(c.named), std::string::npos) << c.named << "\n" << made.err;
  }
}

// A full disk or a closed stream on standard output is a failure with a message, never a
// success with nothing written.
TEST(VelaRelease, FailedWriteToStandardOutputFails) {
  vela::test::TempDir dir;
  writeReleaseFile(dir, "a.exe");
  dir.write("update.txt", gbk("[vela]\r\nVELA版本=1\r\n"));
  const std::string key = quoted(dir.file("key"));
  ASSERT_EQ(run("keygen " + key).status, 0);
  for (const std::string& arguments :
       {"make " + quoted(dir.file("rel")) + " --version 1 --base-url http://h",
        "make " + quoted(dir.file("rel")) + " --version 1 --base-url http://h --key " + key,
        "check " + quoted(dir.file("update.txt")), "check --json " + quoted(dir.file("update.txt")),
        "sign " + quoted(dir.file("update.txt")) + " --key " + key, "keygen " + quoted(dir.file("key2")),
        std::string("--help")}) {
    const ToolRun r = run(arguments + " >/dev/full");
    EXPECT_EQ(r.status, 1) << arguments;
    EXPECT_NE(r.err.find("cannot write to standard output"), std::string::npos) << arguments << "\n" << r.err;
  }
}

// The vendor's round: keygen, sign (or make --key), check --public-key.
TEST(VelaRelease, KeygenSignAndCheckWithThePublicKey) {
  vela::test::TempDir dir;
  const ToolRun made = run("keygen " + quoted(dir.file("release.key")));
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(made.out.size(), 89u) << made.out;
  const std::string publicKey = made.out.substr(0, 88);
  // The documented file: three lines, the public key among them; owner-only.
  const std::string keyFile = dir.read("release.key");
  EXPECT_TRUE(
      keyFile.starts_with("vela-release private key (ECDSA P-256)\npublic=" + publicKey + "\nprivate="))
      << keyFile;
  EXPECT_EQ(keyFile.size(), 38 + 1 + 7 + 88 + 1 + 8 + 44 + 1u);
  EXPECT_EQ(std::filesystem::status(dir.file("release.key")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const ToolRun other = run("keygen " + quoted(dir.file("other.key")));
  ASSERT_EQ(other.status, 0);
  const std::string otherKey = other.out.substr(0, 88);

  const std::string unsigned_ = gbk("[vela]\r\nVELA版本=2.0\r\n更新文件=a.exe|-|http://h/a.exe\r\n");
  dir.write("update.txt", unsigned_);
  const ToolRun signedRun =
      run("sign " + quoted(dir.file("update.txt")) + " --key " + quoted(dir.file("release.key")));
  ASSERT_EQ(signedRun.status, 0) << signedRun.err;
  EXPECT_TRUE(signedRun.out.starts_with(unsigned_ + gbk("签名=")));
  writeReleaseFile(dir, "a.exe");
  const ToolRun madeSigned =
      run("make " + quoted(dir.file("rel")) + " --version 2.0 --base-url http://h --key " +
          quoted(dir.file("release.key")));
  ASSERT_EQ(madeSigned.status, 0) << madeSigned.err;
  EXPECT_TRUE(vela::test::utf8(madeSigned.out).starts_with("[vela]\r\nVELA版本=2.0\r\n")) << madeSigned.out;

  struct Case {
    std::string manifest;
    std::string publicKey;  // empty: no --public-key
    std::string signature;
    int status;
  } cases[] = {
      {signedRun.out, publicKey, "valid", 0},  {madeSigned.out, publicKey, "valid", 0},
      {signedRun.out, otherKey, "invalid", 1}, {signedRun.out + "x", publicKey, "invalid", 1},
      {unsigned_, publicKey, "missing", 1},    {signedRun.out, "", "present", 0},
      {unsigned_, "", "missing", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature + " " + c.publicKey);
    dir.write("update.txt", c.manifest);
    const std::string keyOption = c.publicKey.empty() ? "" : " --public-key " + c.publicKey;
    const ToolRun json = run("check --json" + keyOption + " " + quoted(dir.file("update.txt")));
    EXPECT_EQ(json.status, c.status);
    const Json report = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ(report["signature"], c.signature);
    EXPECT_EQ(run("check" + keyOption + " " + quoted(dir.file("update.txt"))).status, c.status);
  }
  EXPECT_EQ(run("check --public-key " + publicKey.substr(4) + " " + quoted(dir.file("update.txt"))).status,
            2);
}

TEST(VelaRelease, KeygenNeverOverwritesAndSignRefusesBadKeys) {
  vela::test::TempDir dir;
  dir.write("existing", "keep me");
  std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
  for (const char* name : {"existing", "link"}) {
    const ToolRun r = run("keygen " + quoted(dir.file(name)));
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, "") << name;
  }
  EXPECT_EQ(dir.read("existing"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dir.file("target")));

  ASSERT_EQ(run("keygen " + quoted(dir.file("a.key"))).status, 0);
  ASSERT_EQ(run("keygen " + quoted(dir.file("b.key"))).status, 0);
  const std::string a = dir.read("a.key");
  const std::string b = dir.read("b.key");
  const auto line = [](const std::string& file, const std::string& name) {
    const std::size_t start = file.find(name);
    return file.substr(start, file.find('\n', start) + 1 - start);
  };
  dir.write("update.txt", gbk("[vela]\r\nVELA版本=2.0\r\n"));
  struct Case {
    std::string keyFile;
    std::string named;  // in the message
  } cases[] = {
      {"", "first line"},
      {"-----BEGIN EC PRIVATE KEY-----\n", "first line"},
      {a.substr(0, a.size() - 5) + "\n", "damaged"},
      {a + "more\n", "damaged"},
      {line(a, "vela") + line(a, "public=") + line(b, "private="), "do not belong together"},
  };
  for (const Case& c : cases) {
    dir.write("bad.key", c.keyFile);
    const ToolRun r = run("sign " + quoted(dir.file("update.txt")) + " --key " + quoted(dir.file("bad.key")));
    EXPECT_EQ(r.status, 1) << c.keyFile;
    EXPECT_EQ(r.out, "") << c.keyFile;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << c.named << "\n" << r.err;
  }
  // A key file written on Windows, with CR LF, is read all the same.
  std::string crlf;
  for (char ch : a) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  dir.write("crlf.key", crlf);
  EXPECT_EQ(run("sign " + quoted(dir.file("update.txt")) + " --key " + quoted(dir.file("crlf.key"))).status,
            0);
}
