// vela-release: the vendor's manifest tool. `check` reads an update.txt exactly as the updater
// does and reports what it sees; `make` writes an update.txt for a directory of release files;
// `keygen` makes the key pair that `sign` (or `make --key`) signs manifests with.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gbk_text.h"
#include "app/ini_file.h"
#include "app/manifest.h"
#include "app/signed_manifest.h"
#include "app/texts.h"
#include "system/base64.h"
#include "system/console.h"
#include "system/private_file.h"
#include "system/sha256.h"
#include "system/signature.h"
#include "system/system.h"
#include "system/text_bytes.h"
#include "tools/signing_key.h"

namespace fs = std::filesystem;
using vela::utf8ForDisplay;
using vela::sys::utf8ToGbk;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The file's SHA-256 as the manifest lists it (64 lowercase hexadecimal digits), read in pieces;
// empty when it cannot be read.
std::string fileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  vela::sys::Sha256 digest;
  std::string piece(1 << 20, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    digest.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  return in.bad() ? std::string() : digest.hexDigest();
}

// Standard output carries the manifest or the report. A failed write (a full disk, a closed
// pipe) leaves the stream's error flag set; finish() reports it, so that it never passes for
// success.
bool writeOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void printError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

// Reads the whole file named on the command line (UTF-8); false, after a message, when it
// cannot be read.
bool readInputFile(const std::string& file, std::string& contents) {
  std::ifstream in(fs::u8path(file), std::ios::binary);
  if (in) {
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.bad()) return true;
  }
  printError("cannot read " + file);
  return false;
}

// The exit status once standard output has been flushed: a write that failed, now or earlier,
// makes it a failure with a message.
int finish(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno;
    printError(std::string("vela-release: cannot write to standard output") +
               (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
    return status == kExitOk ? kExitFailed : status;
  }
  return status;
}

// The key pair of a private key file; nothing, after a message, when it cannot be used.
std::optional<vela::tools::SigningKey> loadSigningKey(const std::string& file) {
  std::string text;
  if (!readInputFile(file, text)) return std::nullopt;
  std::string error;
  std::optional<vela::tools::SigningKey> key = vela::tools::parseSigningKey(text, error);
  if (!key) printError(file + ": " + error);
  return key;
}

// The manifest signed with `key`; nothing, after a message, when it cannot be signed.
std::optional<std::string> signedWith(std::string_view manifest, const vela::tools::SigningKey& key) {
  vela::SignedManifest result = vela::signManifest(manifest, key.privateKey, key.publicKey);
  switch (result.failure) {
    case vela::SignedManifest::Failure::None:
      return std::move(result.bytes);
    case vela::SignedManifest::Failure::Key:
      printError("cannot sign: the key file's two halves do not belong together");
      break;
    case vela::SignedManifest::Failure::Section:
      printError(
          "cannot sign: the signature line would not stand in section [vela]; [vela] must be the "
          "manifest's last section and hold no key 签名 of its own");
      break;
  }
  return std::nullopt;
}

// ASCII-case-insensitive search, used only for the hints below.
bool containsIgnoringCase(std::string_view text, std::string_view sought) {
  return std::search(text.begin(), text.end(), sought.begin(), sought.end(),
                     [](char a, char b) { return vela::asciiLower(a) == vela::asciiLower(b); }) != text.end();
}

// Why a manifest fails the marker test, where a usual mistake explains it.
std::vector<std::string> rejectionHints(std::string_view bytes) {
  std::vector<std::string> hints;
  const std::string text = vela::bytesToText(bytes);
  const std::string_view marker = vela::texts::kManifestMarker;
  if (text.size() < bytes.size() && vela::findText(bytes, marker) >= 1) {
    hints.push_back("标记之前有零字节，更新程序只读到零字节为止");
  }
  if (text.find("VELA\xE7\x89\x88\xE6\x9C\xAC") != std::string::npos) {
    hints.push_back("文件是 UTF-8 编码，更新程序只认 GBK 编码");
  }
  const std::string_view key = vela::texts::kVersionKey;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t after = at + key.size();
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    if (after > at + key.size() && after < text.size() && text[after] == '=') {
      hints.push_back("VELA版本 与 = 之间不能有空白");
      break;
    }
  }
  if (vela::findText(text, marker) < 1 && containsIgnoringCase(text, marker)) {
    hints.push_back("VELA 必须大写");
  }
  return hints;
}

struct Report {
  vela::Manifest manifest;
  // "valid", "invalid" or "missing" when checked with a public key; without one, "present" or
  // "missing".
  std::string signature;
  std::vector<std::string> errors;  // UTF-8
  // What the updater accepts but a vendor most likely did not mean; only the readable report
  // shows these, since the JSON object keeps to its fixed keys.
  std::vector<std::string> warnings;  // UTF-8
};

// `publicKey` is the base64 key of the updater that is to take the manifest; empty when the
// signature is not to be checked.
Report examine(std::string_view bytes, std::string_view publicKey) {
  Report report;
  report.manifest = vela::parseManifest(bytes);
  const vela::Manifest& m = report.manifest;
  if (!m.accepted) {
    report.errors.push_back("缺少标记 \"VELA版本=\"，更新程序会拒绝此清单");
    for (std::string& hint : rejectionHints(bytes)) report.errors.push_back(std::move(hint));
  }
  if (publicKey.empty()) {
    report.signature = vela::findSignatureLine(bytes).found ? "present" : "missing";
  } else {
    switch (vela::checkSignature(bytes, publicKey)) {
      case vela::SignatureState::Valid:
        report.signature = "valid";
        break;
      case vela::SignatureState::Invalid:
        report.signature = "invalid";
        report.errors.push_back(
            "签名无效：签名之后清单被改过，签名行不是最后一行，或签名用的不是这个公钥的私钥");
        break;
      case vela::SignatureState::Missing:
        report.signature = "missing";
        report.errors.push_back("缺少签名行 \"签名=\"，带公钥的更新程序会拒绝此清单");
        break;
    }
  }
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    if (!m.files[i].ok()) {
      report.errors.push_back("文件条目 " + std::to_string(i + 1) + " [" + utf8ForDisplay(m.files[i].name) +
                              "]: " + utf8ForDisplay(m.files[i].error));
    }
  }
  if (m.accepted && m.version.empty()) report.warnings.push_back("[vela] 节中没有 VELA版本 的值");
  if (m.accepted && m.files.empty()) report.warnings.push_back("[vela] 节中没有 更新文件 条目");
  return report;
}

int runCheck(const std::string& file, bool json, const std::string& publicKey) {
  const std::optional<std::string> key = vela::sys::base64Decode(publicKey);
  if (!publicKey.empty() && (!key || key->size() != vela::sys::kP256PublicKeySize)) {
    printError("--public-key: not a public key (88 characters of base64, as vela-release keygen prints it)");
    return kExitUsage;
  }
  std::string bytes;
  if (!readInputFile(file, bytes)) return kExitUsage;
  const Report report = examine(bytes, publicKey);
  const vela::Manifest& m = report.manifest;
  const bool good = m.accepted && report.errors.empty();
  if (json) {
    nlohmann::ordered_json out;
    out["accepted"] = m.accepted;
    out["version"] = utf8ForDisplay(m.version);
    out["notes"] = nlohmann::json::array();
    for (const std::string& line : m.noteLines) out["notes"].push_back(utf8ForDisplay(line));
    out["files"] = nlohmann::json::array();
    for (const vela::FileEntry& entry : m.files) {
      out["files"].push_back({{"name", utf8ForDisplay(entry.name)},
                              {"url", utf8ForDisplay(entry.url)},
                              {"sha256", entry.sha256.empty() ? nlohmann::ordered_json()
                                                              : nlohmann::ordered_json(entry.sha256)}});
    }
    out["signature"] = report.signature;
    out["errors"] = report.errors;
    if (!writeOut(out.dump(2) + "\n")) return kExitFailed;
    return good ? kExitOk : kExitFailed;
  }
  std::string text;
  text += std::string("清单: ") + (m.accepted ? "更新程序会接受" : "更新程序会拒绝") + "\n";
  text += "版本: " + utf8ForDisplay(m.version) + "\n";
  text += "更新内容: " + std::to_string(m.noteLines.size()) + " 行\n";
  for (const std::string& line : m.noteLines) text += "  | " + utf8ForDisplay(line) + "\n";
  text += "更新文件: " + std::to_string(m.files.size()) + " 个条目\n";
  for (std::size_t i = 0; i < m.files.size(); ++i) {
    const vela::FileEntry& entry = m.files[i];
    text += "  " + std::to_string(i + 1) + ". " + utf8ForDisplay(entry.name) + " <- " +
            utf8ForDisplay(entry.url) + (entry.ok() ? "" : "  [错误: " + utf8ForDisplay(entry.error) + "]") +
            "\n";
    text +=
        "     sha256: " + (entry.sha256.empty() ? std::string("(无)") : utf8ForDisplay(entry.sha256)) + "\n";
  }
  const std::map<std::string, std::string> signatureTexts = {
      {"valid", "有效"},
      {"invalid", "无效"},
      {"missing", "没有"},
      {"present", "有 (未验证: 没有给出 --public-key)"}};
  text += "签名: " + signatureTexts.at(report.signature) + "\n";
  for (const std::string& warning : report.warnings) text += "警告: " + warning + "\n";
  for (const std::string& error : report.errors) text += "错误: " + error + "\n";
  text += good ? "结果: 正确\n" : "结果: 有错误\n";
  if (!writeOut(text)) return kExitFailed;
  return good ? kExitOk : kExitFailed;
}

// Percent-encodes every byte of a UTF-8 path except the unreserved characters and "/".
std::string percentEncodePath(std::string_view path) {
  std::string out;
  for (char ch : path) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      vela::appendHex(out, c, true);
    }
  }
  return out;
}

// An INI value that reads back as written: blanks at its edges, or a pair of enclosing quotes,
// would be taken off by the reader, so such a value is wrapped in one pair of quotes.
std::string protectValue(const std::string& value) {
  if (value.empty()) return value;
  const char first = value.front();
  const char last = value.back();
  const bool blankEdge = first == ' ' || first == '\t' || last == ' ' || last == '\t';
  const bool quoted = value.size() >= 2 && (first == '"' || first == '\'') && last == first;
  return blankEdge || quoted ? "\"" + value + "\"" : value;
}

// The lines of a UTF-8 notes file: split at CRLF, LF or CR; a byte-order mark is dropped, and the
// final line break ends the last line rather than opening an empty one.
std::vector<std::string> notesFileLines(std::string utf8) {
  if (utf8.rfind("\xEF\xBB\xBF", 0) == 0) utf8.erase(0, 3);
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r' || utf8[i] == '\n') {
      if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line.push_back(utf8[i]);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The "更新内容" value for GBK lines that hold no backslash-n. The reader drops an empty piece after
// a trailing separator, so an empty last line needs one separator more to survive.
std::string notesValue(const std::vector<std::string>& lines) {
  std::string value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) value += vela::texts::kNotesLineBreak;
    value += lines[i];
  }
  if (!lines.empty() && lines.back().empty()) value += vela::texts::kNotesLineBreak;
  return value;
}

// Why a release file's name (UTF-8, "/"-separated) cannot be given to Windows users as it is;
// empty when it can. The release is unpacked on Windows, where a backslash separates directories
// and these characters cannot stand in a name, and where a trailing dot or blank is dropped.
std::string windowsNameError(std::string_view relative) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= relative.size(); ++i) {
    if (i < relative.size() && relative[i] != '/') continue;
    const std::string_view component = relative.substr(start, i - start);
    start = i + 1;
    for (char ch : component) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c == '\\') return "the name holds a backslash, which the updater reads as a directory separator";
      if (c < 0x20) return "the name holds a control character, which Windows does not allow in names";
      if (std::string_view("<>:\"|?*").find(ch) != std::string_view::npos) {
        return std::string("the name holds \"") + ch + "\", which Windows does not allow in names";
      }
    }
    if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
      return "the part \"" + std::string(component) + "\" ends in a dot or blank, which Windows drops";
    }
  }
  return {};
}

struct MakeOptions {
  std::string dir, version, baseUrl, notesFile, keyFile;
};

int runMake(const MakeOptions& options) {
  bool failed = false;
  auto fail = [&failed](const std::string& message) {
    printError(message);
    failed = true;
  };

  std::string version;
  if (!utf8ToGbk(options.version, version)) fail("--version: GBK cannot encode " + options.version);
  if (version.find_first_of("\r\n") != std::string::npos) fail("--version must be one line");
  std::string baseUrl;
  if (!utf8ToGbk(options.baseUrl, baseUrl)) fail("--base-url: GBK cannot encode " + options.baseUrl);
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.pop_back();
  if (baseUrl.find_first_of("\r\n ") != std::string::npos)
    fail("--base-url must not hold blanks or line breaks");
  if (vela::findText(baseUrl, vela::texts::kEntrySeparator) >= 1 ||
      vela::findText(baseUrl, vela::texts::kFieldSeparator) >= 1) {
    fail("--base-url must not hold \"*+*\" or \"|-|\": the updater would cut every address there");
  }

  std::vector<std::string> noteLines;  // GBK
  if (!options.notesFile.empty()) {
    std::string raw;
    if (!readInputFile(options.notesFile, raw)) return kExitUsage;
    const std::vector<std::string> lines = notesFileLines(std::move(raw));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string where = options.notesFile + ", line " + std::to_string(i + 1) + ": ";
      std::string line;
      if (!utf8ToGbk(lines[i], line)) {
        fail(where + "not UTF-8, or holds characters GBK cannot encode");
      } else if (vela::findText(line, vela::texts::kNotesLineBreak) >= 1) {
        // The updater would break the line there ("C:\new" would lose its "\n").
        fail(where + "holds \"\\n\", which the updater reads as a line break");
      }
      noteLines.push_back(std::move(line));
    }
  }
  const std::string notes = notesValue(noteLines);

  const fs::path root = fs::u8path(options.dir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    printError("not a directory: " + options.dir);
    return kExitUsage;
  }
  std::vector<std::string> relativePaths;  // UTF-8, "/"-separated
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) {
      const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
      relativePaths.emplace_back(relative.begin(), relative.end());
    }
  }
  if (ec) fail("cannot read directory " + options.dir + ": " + ec.message());
  std::sort(relativePaths.begin(), relativePaths.end());
  if (relativePaths.empty()) fail("no files under " + options.dir);

  std::vector<vela::FileEntry> entries;  // GBK, as written into the file list
  for (const std::string& relative : relativePaths) {
    std::string name;
    if (!utf8ToGbk(relative, name)) {
      fail("GBK cannot encode the file name " + relative);
      continue;
    }
    if (vela::findText(name, vela::texts::kEntrySeparator) >= 1 ||
        vela::findText(name, vela::texts::kFieldSeparator) >= 1) {
      fail(relative + ": the name holds \"*+*\" or \"|-|\", which the file list cannot carry");
      continue;
    }
    const std::string windowsError = windowsNameError(relative);
    if (!windowsError.empty()) {
      fail(relative + ": " + windowsError);
      continue;
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::string nameError = vela::localNameError(name);
    if (!nameError.empty()) {
      fail(relative + ": " + utf8ForDisplay(nameError));
      continue;
    }
    const std::string sha256 = fileDigest(root / fs::u8path(relative));
    if (sha256.empty()) {
      fail("cannot read " + relative);
      continue;
    }
    entries.push_back({name, baseUrl + "/" + percentEncodePath(relative), {}, sha256});
  }
  if (failed) return kExitFailed;

  std::string fileList;
  for (const vela::FileEntry& entry : entries) {
    if (!fileList.empty()) fileList += vela::texts::kEntrySeparator;
    fileList += entry.name;
    fileList += vela::texts::kFieldSeparator;
    fileList += entry.url;
    fileList += vela::texts::kFieldSeparator;
    fileList += entry.sha256;
  }

  std::string manifest = "[vela]\r\n";
  const std::pair<std::string_view, std::string> keys[] = {{vela::texts::kVersionKey, version},
                                                           {vela::texts::kNotesKey, notes},
                                                           {vela::texts::kFilesKey, fileList}};
  for (const auto& [key, value] : keys) {
    manifest.append(key).append("=").append(protectValue(value)).append("\r\n");
  }

  // The result must read back exactly as it was meant, through the updater's own reader.
  const vela::Manifest check = vela::parseManifest(manifest);
  if (!check.accepted || check.version != version) {
    printError("the manifest would not read back as written: the version");
    return kExitFailed;
  }
  if (check.noteLines != noteLines) {
    printError("the manifest would not read back as written: the notes");
    return kExitFailed;
  }
  bool readsBack = check.files.size() == entries.size();
  for (std::size_t i = 0; readsBack && i < entries.size(); ++i) {
    const vela::FileEntry& read = check.files[i];
    readsBack = read.ok() && read.name == entries[i].name && read.url == entries[i].url &&
                read.sha256 == entries[i].sha256;
  }
  if (!readsBack) {
    printError("the manifest would not read back as written: the file list");
    return kExitFailed;
  }
  if (!options.keyFile.empty()) {
    const std::optional<vela::tools::SigningKey> key = loadSigningKey(options.keyFile);
    std::optional<std::string> signedManifest = key ? signedWith(manifest, *key) : std::nullopt;
    if (!signedManifest) return kExitFailed;
    manifest = std::move(*signedManifest);
  }
  return writeOut(manifest) ? kExitOk : kExitFailed;
}

// Writes a new private key file (never over an existing file) and prints its public key.
int runKeygen(const std::string& file) {
  vela::tools::SigningKey key;
  if (!vela::sys::generateP256Key(key.privateKey, key.publicKey)) {
    printError("cannot make a key: the platform's crypto failed");
    return kExitFailed;
  }
  std::string error;
  if (!vela::sys::createPrivateFile(fs::u8path(file), vela::tools::formatSigningKey(key), error)) {
    printError("cannot create " + file + ": " + error);
    return kExitFailed;
  }
  return writeOut(vela::sys::base64Encode(key.publicKey) + "\n") ? kExitOk : kExitFailed;
}

int runSign(const std::string& file, const std::string& keyFile) {
  std::string manifest;
  if (!readInputFile(file, manifest)) return kExitUsage;
  const std::optional<vela::tools::SigningKey> key = loadSigningKey(keyFile);
  const std::optional<std::string> signedManifest = key ? signedWith(manifest, *key) : std::nullopt;
  if (!signedManifest) return kExitFailed;
  return writeOut(*signedManifest) ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // The report is UTF-8 and the manifest written by make GBK bytes, both passed unchanged.
  const std::vector<std::string> arguments = vela::sys::consoleArguments(argc, argv);
  std::vector<char*> argvUtf8;
  for (const std::string& argument : arguments) argvUtf8.push_back(const_cast<char*>(argument.c_str()));
  argvUtf8.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = argvUtf8.data();
  // Every option's help names an example, and every command's help ends in complete command lines,
  // so that a vendor can copy a working call from the help alone.
  CLI::App app{"vela-release " VELA_VERSION
               ": checks and makes the update manifest (update.txt) of the vela updater",
               "vela-release"};
  app.set_help_flag("-h,--help", "print this help and exit; e.g. vela-release make --help");
  app.set_version_flag("--version", "vela-release " VELA_VERSION,
                       "print the version of vela-release and exit; e.g. vela-release --version");
  app.require_subcommand(1);

  std::string checkFile;
  bool json = false;
  std::string publicKey;
  CLI::App* check =
      app.add_subcommand("check", "Report how the updater reads a manifest (exit 0: accepted, no errors)");
  check->add_option("FILE", checkFile, "the manifest, GBK, as the server publishes it; e.g. soft/update.txt")
      ->type_name("")
      ->required();
  check->add_flag("--json", json,
                  "print one JSON object (accepted, version, notes, files, signature, errors) instead of the "
                  "report; e.g. --json");
  check
      ->add_option("--public-key", publicKey,
                   "verify the signature with the public key that keygen printed (an invalid or missing "
                   "signature is then an error); e.g. --public-key \"$(cat release.pub)\"")
      ->type_name("KEY");
  check->footer(
      "Exit status: 0 the updater accepts the manifest and every entry is sound, 1 it does not, "
      "2 usage error.\n\n"
      "Examples:\n"
      "  vela-release check soft/update.txt\n"
      "  vela-release check --json soft/update.txt > report.json\n"
      "  vela-release check --public-key \"$(cat release.pub)\" soft/update.txt");

  MakeOptions make;
  CLI::App* makeCommand = app.add_subcommand(
      "make", "Write a manifest in GBK for every file under DIR, with its SHA-256, to standard output");
  makeCommand
      ->add_option("DIR", make.dir,
                   "the release's files, laid out as in the program directory; e.g. release/2.0")
      ->type_name("")
      ->required();
  makeCommand
      ->add_option("--version", make.version,
                   "the release's version, shown in the updater's window; e.g. --version 2.0")
      ->type_name("VERSION")
      ->required();
  makeCommand
      ->add_option(
          "--base-url", make.baseUrl,
          "the address under which DIR is served; e.g. --base-url http://update.example.com/soft/files")
      ->type_name("URL")
      ->required();
  makeCommand
      ->add_option("--notes", make.notesFile,
                   "release notes, a UTF-8 text file, one line per note line; e.g. --notes notes.txt")
      ->type_name("FILE");
  makeCommand
      ->add_option("--key", make.keyFile,
                   "sign the manifest with this private key file (from keygen); e.g. --key release.key")
      ->type_name("FILE");
  makeCommand->footer(
      "Writes nothing and exits with 1 when the updater would read the manifest otherwise than "
      "meant.\n\n"
      "Example:\n"
      "  vela-release make release/2.0 --version 2.0 \\\n"
      "      --base-url http://update.example.com/soft/files --notes notes.txt --key release.key > "
      "soft/update.txt");

  std::string keygenFile;
  CLI::App* keygen = app.add_subcommand(
      "keygen", "Write a new private key file (never over an existing one) and print its public key");
  keygen
      ->add_option("PRIVATE_KEY_FILE", keygenFile,
                   "the private key file to create, readable by its owner only; e.g. release.key")
      ->type_name("")
      ->required();
  keygen->footer(
      "The printed public key is what the updater is built with (cmake -DVELA_PUBLIC_KEY=...).\n\n"
      "Example:\n"
      "  vela-release keygen release.key > release.pub");

  std::string signFile;
  std::string signKeyFile;
  CLI::App* sign = app.add_subcommand(
      "sign",
      "Write the manifest signed with a private key to standard output (an old signature is replaced)");
  sign->add_option("MANIFEST", signFile, "the manifest, GBK; e.g. soft/update.txt")
      ->type_name("")
      ->required();
  sign->add_option("--key", signKeyFile, "the private key file that keygen wrote; e.g. --key release.key")
      ->type_name("FILE")
      ->required();
  sign->footer(
      "Example:\n"
      "  vela-release sign unsigned.txt --key release.key > soft/update.txt");

  app.footer(
      "Examples:\n"
      "  vela-release keygen release.key > release.pub\n"
      "  vela-release make release/2.0 --version 2.0 --base-url http://update.example.com/soft/files "
      "--key release.key > soft/update.txt\n"
      "  vela-release check --public-key \"$(cat release.pub)\" soft/update.txt\n\n"
      "Run 'vela-release COMMAND --help' for the options of one command.");

  // Each command's own help flag names that command in its example.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    command->set_help_flag("-h,--help",
                           "print this help and exit; e.g. vela-release " + command->get_name() + " --help");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return finish(app.exit(e) == 0 ? kExitOk : kExitUsage);
  }
  if (check->parsed()) return finish(runCheck(checkFile, json, publicKey));
  if (keygen->parsed()) return finish(runKeygen(keygenFile));
  if (sign->parsed()) return finish(runSign(signFile, signKeyFile));
  return finish(runMake(make));
}
