// Reading an answer's "Content-Range" value ("bytes 0-20479/50000", "bytes */50000").
#pragma once

#include <cstdint>
#include <string_view>

namespace vela {

struct ContentRange {
  bool hasRange = false;  // first and last offsets given (not "*")
  bool hasTotal = false;  // total given (not "*")
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = 0;
};

// Parses "<unit> <first>-<last>/<total>" where either side of "/" may be "*"; the unit must be
// "bytes". Blanks around the parts are allowed. False for anything else, numbers out of 64-bit
// range included.
bool parseContentRange(std::string_view value, ContentRange& out);

}  // namespace vela
