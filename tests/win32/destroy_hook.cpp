// A message hook that the inspector places in the updater's thread from outside, so that a window
// of the updater can be destroyed there: DestroyWindow works only in the window's own thread, and
// another program reaches that thread through a hook in a library of its own.
#include <windows.h>

// Destroys the window that a message registered as "VelaDestroyWindow" is posted to.
extern "C" __declspec(dllexport) LRESULT CALLBACK destroyOnRequest(int code, WPARAM wParam, LPARAM lParam) {
  static const UINT request = RegisterWindowMessageA("VelaDestroyWindow");
  const MSG* message = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE && message->message == request) DestroyWindow(message->hwnd);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
