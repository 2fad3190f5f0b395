// The console side of the command-line tools on POSIX: argv is already UTF-8 bytes.
#include "system/console.h"

namespace vela::sys {

std::vector<std::string> consoleArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace vela::sys
