// GBK <-> UTF-8 for vela-release's terminal output and its inputs: iconv on POSIX, the
// code-page functions (code page 936) on Windows.
#pragma once

#include <string>
#include <string_view>

namespace vela::tools {

// The UTF-8 form of GBK text; a byte that is not part of a valid GBK character appears as the
// four characters "\xNN" (upper-case hex).
std::string gbkToUtf8(std::string_view gbk);

// The GBK form of UTF-8 text; false when the text is not valid UTF-8 or holds a character that
// GBK cannot encode.
bool utf8ToGbk(std::string_view utf8, std::string& gbk);

}  // namespace vela::tools
