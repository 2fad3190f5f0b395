// The program directory: the directory of the running executable, on which the updater builds
// every path it uses (vela.ini, vela.dat, the listed files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela {

// The part of a GBK path before its last separator ("\" or "/"), found by stepping through whole
// characters so that a second byte 0x5C is never taken for a separator: "C:\vela\u.exe" gives
// "C:\vela", "C:\u.exe" the drive alone ("C:"), "/u" the empty text (the POSIX root, to which
// "\vela.ini" is appended as "/vela.ini"). Nothing when the path holds no separator.
std::optional<std::string> directoryOf(std::string_view path);

// The program directory without a trailing separator; nothing when the executable's path cannot
// be determined or represented in GBK. The updater then ends at once, as with a closed gate,
// rather than reading and writing files somewhere else.
std::optional<std::string> programDirectory();

}  // namespace vela
