// INI files (vela.ini, vela.dat): one reader and writer of our own for every platform, keeping
// the rules that the client application relies on:
// - a missing file, section or key reads as empty text;
// - section and key names match without regard to the case of ASCII letters, every other byte
//   exactly (a double-byte character is compared whole, so its second byte never folds);
// - a value is the rest of its line after the first "=", without the blanks around it and
//   without one pair of enclosing quotation marks (" or '), returned whole;
// - a write overwrites the value where the key stands, or adds the key at the end of its
//   section, or adds the section at the end of the file, or creates the file; every other byte
//   stays as it was. Added lines end in CRLF unless the file's lines end in LF alone.
// Only the first section of a given name is used, and the first key of a name within it.
// Lines whose first non-blank byte is ";" are comments.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vela {

// The value of `key` in `section` of INI `content`; empty when there is none. Linear in the
// size of the content.
std::string findIniValue(std::string_view content, std::string_view section, std::string_view key);

// Sets `key` in `section` of `content` to `value`, as the file write does. False, with `content`
// untouched, for names or values that the format cannot hold: an empty or blank-edged name, a
// line break in any argument, "]" in the section, "=" in the key or a key starting with "[" or ";".
bool setIniValue(std::string& content, std::string_view section, std::string_view key,
                 std::string_view value);

// The value of `key` in `section` of the file at `path` (GBK path); empty when the file cannot
// be read.
std::string readIniValue(const std::string& path, std::string_view section, std::string_view key);

struct IniValue {
  std::string_view key;
  std::string_view value;
};

// Writes every `key` = `value` into `section` of the file at `path` in one step: the file is
// replaced as a whole (a sibling temporary file renamed over it), so that a write that dies
// halfway leaves the previous file whole and no reader ever sees one value without the others.
// A missing file is created; a file that exists but cannot be read is left alone. Never creates
// a directory. False when nothing was written.
bool writeIniValues(const std::string& path, std::string_view section,
                    std::initializer_list<IniValue> values);

// The local files in the program directory: "<dir>\vela.ini", "<dir>\vela.dat" and the
// single-instance lock file "<dir>\vela-update.lock".
std::string iniPathIn(std::string_view programDirectory);
std::string datPathIn(std::string_view programDirectory);
std::string lockPathIn(std::string_view programDirectory);

}  // namespace vela
