// The tests' GBK <-> UTF-8 on the system layer's own conversion, on every platform.
#include "tests/support/gbk.h"

#include <cstdio>
#include <cstdlib>

#include "system/system.h"

namespace vela::test {
namespace {

using Conversion = bool (*)(std::string_view, std::string&);

std::string converted(Conversion convert, std::string_view in, const char* what) {
  std::string out;
  if (!convert(in, out)) {
    std::fprintf(stderr, "cannot convert test text %s\n", what);
    std::abort();
  }
  return out;
}

}  // namespace

std::string gbk(std::string_view utf8Text) {
  return converted(sys::utf8ToGbk, utf8Text, "from UTF-8 to GBK");
}

std::string utf8(std::string_view gbkBytes) {
  return converted(sys::gbkToUtf8, gbkBytes, "from GBK to UTF-8");
}

}  // namespace vela::test
