// readFile of platform/system.h, the same on every platform: the whole file through InputFile.
#include <algorithm>

#include "platform/system.h"

namespace vela::sys {

bool readFile(const std::string& path, std::string& contents) {
  contents.clear();
  InputFile file;
  if (!file.open(path)) return false;
  // The whole file in one read when its length holds, then a read that finds the end; the
  // buffer has room for both, so it is never moved. A file that grows meanwhile is read on to
  // its end.
  constexpr std::size_t kMore = 65536;
  // A file larger than a string can hold (a 32-bit build) cannot be read whole.
  if (static_cast<std::uint64_t>(file.size()) >= contents.max_size() - kMore - 1) return false;
  std::size_t ask = static_cast<std::size_t>(std::max<std::int64_t>(file.size(), 0)) + 1;
  contents.reserve(ask + kMore);
  for (;;) {
    const std::int64_t got = file.readInto(contents, ask);
    if (got == 0) return true;
    if (got < 0) {
      contents.clear();
      return false;
    }
    ask = kMore;
  }
}

}  // namespace vela::sys
