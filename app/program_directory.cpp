#include "app/program_directory.h"

#include "app/gbk_text.h"
#include "platform/system.h"

namespace vela {

std::optional<std::string> directoryOf(std::string_view path) {
  std::optional<std::size_t> lastSeparator;
  for (std::size_t pos = 0; pos < path.size(); pos += gbkCharLength(path, pos)) {
    if (path[pos] == '\\' || path[pos] == '/') lastSeparator = pos;
  }
  if (!lastSeparator) return std::nullopt;
  return std::string(path.substr(0, *lastSeparator));
}

std::optional<std::string> programDirectory() {
  const std::optional<std::string> file = sys::programFile();
  if (!file) return std::nullopt;
  return directoryOf(*file);
}

}  // namespace vela
