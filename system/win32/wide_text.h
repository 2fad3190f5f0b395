// Text between a code page and UTF-16, for the Windows parts of the program (system/win32,
// platform/win32), which speak GBK or UTF-8 bytes to the portable code and UTF-16 to Windows.
// Implemented in system/win32/system_win32.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vela::sys {

// What a conversion does with a byte the code page does not allow or a character it lacks.
enum class Conversion {
  Strict,   // fails the conversion
  Lenient,  // takes the code page's default character in its place, as Windows does by default
};

// `bytes` in the code page `codePage` (936, CP_ACP, CP_UTF8...) as UTF-16; nothing when the
// conversion fails.
std::optional<std::wstring> toWide(unsigned codePage, std::string_view bytes,
                                   Conversion rule = Conversion::Strict);

// UTF-16 in the code page `codePage`. Strict also refuses the look-alikes ("best fit") that
// Windows would put in place of a character the code page lacks; UTF-8 lacks no character.
std::optional<std::string> fromWide(unsigned codePage, std::wstring_view wide,
                                    Conversion rule = Conversion::Strict);

}  // namespace vela::sys
