// The program's icon (resources/vela.ico), built into the executable so that the program needs
// no file beside it.
#pragma once

#include <cstddef>

namespace vela {

extern const unsigned char kVelaIcon[];
extern const std::size_t kVelaIconSize;

}  // namespace vela
