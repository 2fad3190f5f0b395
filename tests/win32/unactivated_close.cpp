// The updater's Win32 window closed before its first activation, in a process of its own under
// wine: the window is shown while activation is refused (a thread hook answers no to every
// activation, as Windows does when another program keeps the foreground) and WM_CLOSE comes at
// the first activation that was refused. The window's cancelled event must run, since the
// program cannot go on without its window; its controls are never made.
//
// Prints "cancelled" when the event ran, "controls" if the controls were made, "timeout" when the
// message loop still ran after 10 s; exit code 0 only for the cancelled event without controls.
#include <windows.h>

#include <cstdio>

#include "platform/win32/win32_window.h"

namespace {

HWND closing = nullptr;

// Refuses every activation; the first one refused posts the close.
LRESULT CALLBACK refuseActivation(int code, WPARAM wParam, LPARAM lParam) {
  if (code != HCBT_ACTIVATE) return CallNextHookEx(nullptr, code, wParam, lParam);
  if (closing == nullptr) {
    closing = reinterpret_cast<HWND>(wParam);
    PostMessageA(closing, WM_CLOSE, 0, 0);
  }
  return 1;
}

}  // namespace

int main() {
  vela::win32::Win32Window window(GetModuleHandleA(nullptr));
  bool cancelled = false;
  bool controls = false;
  window.setEvents({.created = [] { return true; },
                    .controlsCreated = [&controls] { controls = true; },
                    .upgradeClicked = {},
                    .cancelled =
                        [&] {
                          cancelled = true;
                          window.quit();
                        }});
  HHOOK hook = SetWindowsHookExA(WH_CBT, &refuseActivation, nullptr, GetCurrentThreadId());
  // Without the event the loop would run on with no window: the timer ends the test.
  SetTimer(nullptr, 0, 10000, [](HWND, UINT, UINT_PTR, DWORD) {
    std::printf("timeout\n");
    PostQuitMessage(1);
  });
  if (window.create() != nullptr) vela::win32::Win32Window::runMessageLoop();
  UnhookWindowsHookEx(hook);
  if (cancelled) std::printf("cancelled\n");
  if (controls) std::printf("controls\n");
  std::fflush(stdout);
  return cancelled && !controls && closing != nullptr ? 0 : 1;
}
