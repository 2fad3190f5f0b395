#include "tests/support/gbk.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>

namespace vela::test {
namespace {

std::string convert(std::string_view in, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv_open(%s, %s) failed\n", to, from);
    std::abort();
  }
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1)) {
    std::fprintf(stderr, "cannot convert test text from %s to %s\n", from, to);
    std::abort();
  }
  iconv_close(cd);
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::string gbk(std::string_view utf8Text) {
  return convert(utf8Text, "GBK", "UTF-8");
}
std::string utf8(std::string_view gbkBytes) {
  return convert(gbkBytes, "UTF-8", "GBK");
}

}  // namespace vela::test
