// The update-flag gate, asked by the update check and, on Linux, by the program's entry before it
// loads its window at all.
#pragma once

#include <string>

namespace vela {

// True only when "更新" in section "vela" of `iniPath` is exactly "1" (a byte-wise comparison; a
// missing file, section or key reads as empty text and closes the gate).
bool updateGateOpen(const std::string& iniPath);

}  // namespace vela
