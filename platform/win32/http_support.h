// What both Windows HTTP components need: GBK (the ANSI code page) text to and from wide text,
// and the window messages dispatched while they wait.
#pragma once

#include <string>
#include <string_view>

namespace vela::win32 {

std::wstring wideText(std::string_view text);
std::string narrowText(std::wstring_view text);

// Dispatches the thread's pending messages, so that the window paints and takes the cancel while
// a component waits; false when the program is ending (the quit message is left for the main
// loop).
bool dispatchPendingMessages();

}  // namespace vela::win32
