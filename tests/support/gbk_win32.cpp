// GBK <-> UTF-8 for the tests of the Windows build, through the code page functions.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/gbk.h"

namespace vela::test {
namespace {

// Converts through UTF-16, each step once to size and once to fill; MB_ERR_INVALID_CHARS makes
// invalid input give size 0, which ends in the abort below.
std::string convert(std::string_view in, UINT from, UINT to) {
  // A zero-length conversion also reports 0, which would read as a failure.
  if (in.empty()) return {};
  const int length = static_cast<int>(in.size());
  const int wideSize = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wideSize > 0 ? wideSize : 0), L'\0');
  BOOL replaced = FALSE;
  // WideCharToMultiByte requires a null used-default pointer when the target is CP_UTF8.
  BOOL* replacedArgument = to == CP_UTF8 ? nullptr : &replaced;
  const int size =
      wideSize > 0 && MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), length, wide.data(),
                                          wideSize) == wideSize
          ? WideCharToMultiByte(to, 0, wide.data(), wideSize, nullptr, 0, nullptr, replacedArgument)
          : 0;
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  // `replaced` is set when a character had no GBK form and got the default character; that counts
  // as a failure too.
  if (size <= 0 || replaced ||
      WideCharToMultiByte(to, 0, wide.data(), wideSize, out.data(), size, nullptr, replacedArgument) !=
          size) {
    std::fprintf(stderr, "cannot convert test text from code page %u to %u\n", from, to);
    std::abort();
  }
  return out;
}

}  // namespace

std::string gbk(std::string_view utf8Text) {
  return convert(utf8Text, CP_UTF8, 936);
}
std::string utf8(std::string_view gbkBytes) {
  return convert(gbkBytes, 936, CP_UTF8);
}

}  // namespace vela::test
