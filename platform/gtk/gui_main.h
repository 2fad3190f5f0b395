// The entry of the updater's GUI part, a shared library built into vela-updater and loaded only
// when the update-flag gate is open.
#pragma once

#include <unistd.h>

extern "C" {
// Runs the flow against the manifest at `manifestUrl` in `programDirectory` (GBK text without
// trailing separator), its signature checked with `publicKey` (base64; empty: no check);
// returns the exit code (always 0).
__attribute__((visibility("default"))) int vela_gui_main(const char* manifestUrl, const char* publicKey,
                                                         const char* programDirectory);
typedef int (*VelaGuiMain)(const char* manifestUrl, const char* publicKey, const char* programDirectory);
}

// The line on stderr that comes first when memory runs out, before any box: it needs no memory.
inline void reportOutOfMemory() {
  static const char line[] = "vela-updater: out of memory\n";
  [[maybe_unused]] const ssize_t written = write(2, line, sizeof line - 1);
}
