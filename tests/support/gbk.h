// GBK <-> UTF-8 for tests, so that expectations can be written as readable UTF-8 literals and
// compared with the program's GBK bytes.
#pragma once

#include <string>
#include <string_view>

namespace vela::test {

// The GBK bytes of a UTF-8 text; aborts the test program on text that GBK cannot encode.
std::string gbk(std::string_view utf8);
// The UTF-8 form of GBK bytes; aborts on bytes that are not valid GBK.
std::string utf8(std::string_view gbkBytes);

}  // namespace vela::test
