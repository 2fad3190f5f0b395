// The console side of the command-line tools: their arguments and their standard output.
#pragma once

#include <string>
#include <vector>

namespace vela::sys {

// Prepares standard output for a tool and returns its arguments as UTF-8, like on Linux. On
// Windows the arguments come from the wide command line (the ANSI argv cannot carry every file
// name or version), standard output passes bytes unchanged (a GBK manifest must not gain CR
// bytes) and the console shows UTF-8.
std::vector<std::string> consoleArguments(int argc, char** argv);

}  // namespace vela::sys
