#include "app/program_directory.h"

#include "system/system.h"
#include "system/text_bytes.h"

namespace vela {

std::optional<std::string> directoryOf(std::string_view path) {
  std::optional<std::size_t> lastSeparator;
  for (std::size_t pos = 0; pos < path.size();) {
    const unsigned char byte = static_cast<unsigned char>(path[pos]);
    if (byte == '\\' || byte == '/') lastSeparator = pos;
    // A system path is in code page 936, not a configuration text: its own lead bytes apply.
    pos += isCodePage936LeadByte(byte) ? 2 : 1;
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
