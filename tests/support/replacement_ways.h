// The two ways the system layer puts a file in place, as one table for tests that hold for
// both: replaceFile with new contents, installFile with a finished temporary file beside it.
#pragma once

#include <functional>
#include <string>

#include "system/system.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace vela::test {

struct ReplacementWay {
  const char* name;
  // Puts `contents` in place of `name` (UTF-8, in `dir`); the system layer's answer.
  std::function<bool(const TempDir& dir, const std::string& name, const std::string& contents)> replace;
};

inline const ReplacementWay kReplacementWays[] = {
    {"replaceFile",
     [](const TempDir& dir, const std::string& name, const std::string& contents) {
       return sys::replaceFile(gbk(dir.path()) + "\\" + gbk(name), contents);
     }},
    {"installFile",
     [](const TempDir& dir, const std::string& name, const std::string& contents) {
       dir.write(name + ".vela-new", contents);
       return sys::installFile(gbk(dir.path()) + "\\" + gbk(name) + ".vela-new",
                               gbk(dir.path()) + "\\" + gbk(name));
     }},
};

}  // namespace vela::test
