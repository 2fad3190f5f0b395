// Reading an answer's headers: its "Content-Range" value ("bytes 0-20479/50000", "bytes */50000"),
// a header's joined value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The value of the answer header `name` among (name, value) pairs: the values of all headers of
// that name joined with ", "; empty when there is none.
std::string joinedHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view name);

}  // namespace vela
