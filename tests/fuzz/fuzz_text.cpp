// findText and splitText on arbitrary bytes: no read outside the text, a found position really
// holds the sought text, and the pieces joined with the separator give the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/gbk_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the separator's length (1 to 4), the next bytes are the separator.
  const std::size_t sepLength = 1 + data[0] % 4;
  if (size < 1 + sepLength) return 0;
  const std::string_view separator(reinterpret_cast<const char*>(data) + 1, sepLength);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1 + sepLength, size - 1 - sepLength);

  const std::int64_t position = vela::findText(text, separator);
  if (position == 0 || position < -1) std::abort();
  if (position > 0 && text.substr(static_cast<std::size_t>(position - 1), sepLength) != separator)
    std::abort();

  const auto pieces = vela::splitText(text, separator);
  if (text.empty() != pieces.empty()) std::abort();
  if (position == -1 && pieces.size() > 1) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined.append(separator);
    joined.append(pieces[i]);
  }
  if (joined != text && joined + std::string(separator) != text) std::abort();

  const std::string cut = vela::bytesToText(text);
  if (cut.find('\0') != std::string::npos || text.substr(0, cut.size()) != cut) std::abort();
  return 0;
}
