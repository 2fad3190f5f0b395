// The manifest parse on arbitrary bytes: never a crash, and no entry that passes as usable has
// a local name that could leave the program directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/gbk_text.h"
#include "app/manifest.h"

namespace {

// An independent, simpler view of a dangerous name: a leading separator, a colon outside any
// double-byte character, or a ".." component.
bool looksUnsafe(std::string_view name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size();) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (name.substr(start, i - start) == "..") return true;
      start = ++i;
      continue;
    }
    if (name[i] == ':') return true;
    // Stepped as the file system reads the name (code page 936): 0x80 and 0xFF stand alone.
    i += vela::isCodePage936LeadByte(static_cast<unsigned char>(name[i])) ? 2 : 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vela::Manifest manifest = vela::parseManifest(bytes);
  for (const vela::FileEntry& entry : manifest.files) {
    if (entry.ok() && (entry.url.empty() || looksUnsafe(entry.name))) std::abort();
  }
  // The file list alone, as the update run reads it.
  for (const vela::FileEntry& entry : vela::parseFileList(bytes)) {
    if (entry.ok() && (entry.url.empty() || looksUnsafe(entry.name))) std::abort();
  }
  return 0;
}
