// The console side of the command-line tools on Windows: the wide command line as UTF-8, and a
// binary standard output with a UTF-8 console.
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdio>

#include "system/console.h"

namespace vela::sys {

std::vector<std::string> consoleArguments(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), length, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);
    arguments.push_back(std::move(utf8));
  }
  LocalFree(wide);
  return arguments;
}

}  // namespace vela::sys
