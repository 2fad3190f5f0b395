/*
 * Converts text between the ANSI code page and wide text, giving empty text when a conversion
 * fails, and dispatches the thread's pending window messages.
 */
#include "platform/win32/http_support.h"

#include <windows.h>

#include "system/win32/wide_text.h"

namespace vela::win32 {

std::wstring wideText(std::string_view text) {
  return sys::toWide(CP_ACP, text, sys::Conversion::Lenient).value_or(std::wstring());
}

std::string narrowText(std::wstring_view text) {
  return sys::fromWide(CP_ACP, text, sys::Conversion::Lenient).value_or(std::string());
}

bool dispatchPendingMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // PeekMessage removed the quit message, so it is posted again for the main loop to see.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return true;
}

}  // namespace vela::win32
