// The INI reader and writer on arbitrary content: a write that is accepted reads back, and it
// leaves the values of the other keys as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first byte picks the key that is written; the rest is the file's content.
  static constexpr std::string_view kKeys[] = {"a", "B", "\xB8\xFC\xD0\xC2", "VELA\xB0\xE6\xB1\xBE"};
  if (input.empty()) return 0;
  const std::string_view key = kKeys[static_cast<unsigned char>(input[0]) % 4];
  std::string content(input.substr(1));

  const std::string otherBefore = vela::findIniValue(content, "vela", "other");
  const std::string keyElsewhere = vela::findIniValue(content, "x", key);
  for (std::string_view section : {"vela", "VELA", "x"}) {
    (void)vela::findIniValue(content, section, key);
  }
  if (!vela::setIniValue(content, "Vela", key, "v=1")) std::abort();
  if (vela::findIniValue(content, "vela", key) != "v=1") std::abort();
  if (vela::findIniValue(content, "vela", "other") != otherBefore) std::abort();
  if (vela::findIniValue(content, "x", key) != keyElsewhere) std::abort();
  return 0;
}
