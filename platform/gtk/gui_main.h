// The entry of the updater's GUI part, a shared library built into vela-updater and loaded only
// when the update-flag gate is open.
#pragma once

extern "C" {
// Runs the flow against the manifest at `manifestUrl` in `programDirectory` (GBK text without
// trailing separator); returns the exit code (always 0).
__attribute__((visibility("default"))) int vela_gui_main(const char* manifestUrl,
                                                         const char* programDirectory);
typedef int (*VelaGuiMain)(const char* manifestUrl, const char* programDirectory);
}
