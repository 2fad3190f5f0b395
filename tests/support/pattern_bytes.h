// The content of the test downloads: bytes that no two nearby blocks share, so that a block
// written at the wrong offset shows.
#pragma once

#include <cstdint>
#include <string>

namespace vela::test {

// Bytes 0, 1, 2, ... 255, 0, 1, ... of the given length, with a twist so blocks differ.
std::string patternBytes(std::int64_t length);

}  // namespace vela::test
