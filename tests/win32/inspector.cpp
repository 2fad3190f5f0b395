// Looks at the updater's window from another process under wine and drives it, for the
// end-to-end tests. Texts are printed as hex of their GBK bytes so that no console code page
// stands between the window and the test.
//
//   inspector wait <ms>             waits for the window "软件升级"; exit 0 when it is there
//   inspector check <exe>           checks the window, its eight controls and icon 129 against the
//                                   layout; prints one line per fault, exit 0 when there is none
//   inspector dump                  prints "<id> <enabled> <hex text>" per control, then
//                                   "position <n>" of the progress bar
//   inspector click <id>            posts BM_CLICK to a control
//   inspector close                 posts WM_CLOSE to the window
//   inspector box <ms>              waits for a message box; prints "<hex title> <hex text>"
//   inspector box-ok                presses OK of the open message box
//   inspector box-end <way>         ends the open message box from outside: "close" posts WM_CLOSE,
//                                   "quit" posts WM_QUIT to its thread, "destroy" destroys it
//                                   in its own thread through a message hook
//   inspector windows               lists the top-level windows (class, visibility, hex title)
//   inspector hold                  sleeps until killed (keeps wine's server and desktop up)
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// "软件升级"
const char kTitle[] = "\xC8\xED\xBC\xFE\xC9\xFD\xBC\xB6";

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

std::string textOf(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return {};
  std::vector<char> buffer(length + 2, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                      SMTO_ABORTIFHUNG, 5000, &got);
  return std::string(buffer.data(), got);
}

HWND findWindow(DWORD waitMs) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND window = FindWindowA(nullptr, kTitle);
    if (window != nullptr && IsWindowVisible(window) && GetDlgItem(window, 508) != nullptr) return window;
    if (GetTickCount() - start >= waitMs) return nullptr;
    Sleep(50);
  }
}

HWND findBox() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        char className[64] = {};
        GetClassNameA(window, className, sizeof className);
        if (std::string(className) == "#32770" && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

struct Expected {
  int id;
  const char* className;
  LONG style;
  LONG exStyle;
  int x, y, width, height;
};

// The controls in their creation order, which is also their order among the window's children.
const Expected kControls[] = {
    {501, "Button", 0x54012F00, 0, 328, 296, 64, 24},
    {502, "Button", 0x54012F00, 0, 400, 296, 64, 24},
    {503, "Edit", 0x54011044, WS_EX_CLIENTEDGE, 8, 32, 456, 232},
    {504, "Static", 0x54000000, 0, 424, 272, 40, 16},
    {505, "Static", 0x54000000, 0, 160, 304, 120, 16},
    {506, "Static", 0x54000000, 0, 8, 304, 152, 16},
    {507, "Static", 0x54000000, 0, 8, 8, 456, 16},
    {508, "msctls_progress32", 0x54000001, WS_EX_STATICEDGE, 8, 272, 408, 16},
};

int faults = 0;

void fault(const char* what, long long expected, long long actual, int id = 0) {
  ++faults;
  std::printf("FAULT %s (control %d): expected %lld (0x%llx), got %lld (0x%llx)\n", what, id, expected,
              expected, actual, actual);
}

void expectEqual(const char* what, long long expected, long long actual, int id = 0) {
  if (expected != actual) fault(what, expected, actual, id);
}

// Icon group 129 of the program file: a 32x32 and a 16x16 image of 16 colours.
void checkIconResource(const char* exe) {
  HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    std::printf("cannot load %s: error %lu\n", exe, GetLastError());
    return fault("program file loads as data", 1, 0);
  }
#pragma pack(push, 2)
  struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
  };
  struct GroupHeader {
    WORD reserved, type, count;
  };
#pragma pack(pop)
  HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(129), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  if (resource == nullptr) {
    FreeLibrary(module);
    return fault("icon group 129 exists", 1, 0);
  }
  auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(module, resource)));
  expectEqual("icon group image count", 2, header->count);
  auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
  bool has32 = false, has16 = false;
  for (int i = 0; i < header->count && i < 2; ++i) {
    expectEqual("icon image colours", 16, entries[i].colours);
    if (entries[i].width == 32 && entries[i].height == 32) has32 = true;
    if (entries[i].width == 16 && entries[i].height == 16) has16 = true;
  }
  expectEqual("icon group has 32x32", 1, has32);
  expectEqual("icon group has 16x16", 1, has16);
  FreeLibrary(module);
}

int check(HWND window, const char* exe) {
  char className[128] = {};
  expectEqual("window style", 0x06C80000 | WS_VISIBLE, GetWindowLongA(window, GWL_STYLE));
  expectEqual("window extended style", WS_EX_WINDOWEDGE, GetWindowLongA(window, GWL_EXSTYLE));
  expectEqual("window class style", CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS,
              static_cast<long long>(GetClassLongPtrA(window, GCL_STYLE)));
  RECT outer;
  GetWindowRect(window, &outer);
  expectEqual("window width", 479, outer.right - outer.left);
  expectEqual("window height", 368, outer.bottom - outer.top);
  // Centred on the tests' 1024 x 768 screen: (1024 - 479) / 2 and (768 - 368) / 2.
  expectEqual("screen width", 1024, GetSystemMetrics(SM_CXSCREEN));
  expectEqual("screen height", 768, GetSystemMetrics(SM_CYSCREEN));
  expectEqual("window left", 272, outer.left);
  expectEqual("window top", 200, outer.top);
  std::printf("screen %dx%d window at %ld,%ld\n", GetSystemMetrics(SM_CXSCREEN),
              GetSystemMetrics(SM_CYSCREEN), outer.left, outer.top);

  // The caption shows the window's icon: the blue disc (pure blue, palette colour 12) of icon
  // 129 stands in the caption's left corner. (WM_GETICON from another process answers null
  // under wine, so the pixels are what can be seen.)
  HDC screenDc = GetDC(nullptr);
  int iconBlue = 0;
  for (int y = outer.top; y < outer.top + 26; ++y) {
    for (int x = outer.left; x < outer.left + 26; ++x) {
      if (GetPixel(screenDc, x, y) == RGB(0, 0, 255)) ++iconBlue;
    }
  }
  ReleaseDC(nullptr, screenDc);
  if (iconBlue < 20) fault("pixels of the icon's blue in the caption corner (at least 20)", 20, iconBlue);
  checkIconResource(exe);

  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  expectEqual("number of controls", 8, static_cast<long long>(children.size()));
  for (std::size_t i = 0; i < children.size() && i < 8; ++i) {
    expectEqual("control order (identifier of the n-th child)", kControls[i].id, GetDlgCtrlID(children[i]));
  }
  for (const Expected& want : kControls) {
    HWND control = GetDlgItem(window, want.id);
    if (control == nullptr) {
      fault("control exists", 1, 0, want.id);
      continue;
    }
    GetClassNameA(control, className, sizeof className);
    if (lstrcmpiA(className, want.className) != 0) {
      ++faults;
      std::printf("FAULT class (control %d): expected %s, got %s\n", want.id, want.className, className);
    }
    expectEqual("style", want.style, GetWindowLongA(control, GWL_STYLE), want.id);
    expectEqual("extended style", want.exStyle, GetWindowLongA(control, GWL_EXSTYLE), want.id);
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    expectEqual("x", want.x, rect.left, want.id);
    expectEqual("y", want.y, rect.top, want.id);
    expectEqual("width", want.width, rect.right - rect.left, want.id);
    expectEqual("height", want.height, rect.bottom - rect.top, want.id);
  }
  HWND bar = GetDlgItem(window, 508);
  if (bar != nullptr) {
    expectEqual("progress minimum", 0, SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 508);
    expectEqual("progress maximum", 100, SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 508);
  }
  // The colours as painted: white inside the notes box, the button face behind the labels.
  HDC screen = GetDC(nullptr);
  POINT inNotes{8 + 440, 32 + 220};
  ClientToScreen(window, &inNotes);
  expectEqual("notes box background", RGB(255, 255, 255), GetPixel(screen, inNotes.x, inNotes.y), 503);
  POINT behindPercent{424 + 38, 272 + 14};
  ClientToScreen(window, &behindPercent);
  expectEqual("percent label background", GetSysColor(COLOR_BTNFACE),
              GetPixel(screen, behindPercent.x, behindPercent.y), 504);
  ReleaseDC(nullptr, screen);
  std::printf("%d faults\n", faults);
  return faults == 0 ? 0 : 1;
}

void dump(HWND window) {
  for (const Expected& want : kControls) {
    HWND control = GetDlgItem(window, want.id);
    if (control == nullptr) continue;
    std::printf("%d %d %s\n", want.id, IsWindowEnabled(control) ? 1 : 0, hex(textOf(control)).c_str());
  }
  HWND bar = GetDlgItem(window, 508);
  if (bar != nullptr)
    std::printf("position %lld\n", static_cast<long long>(SendMessageA(bar, PBM_GETPOS, 0, 0)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string command = argv[1];
  if (command == "box" || command == "box-ok" || command == "box-end") {
    DWORD waitMs = argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) : 0;
    DWORD start = GetTickCount();
    HWND box = findBox();
    while (box == nullptr && GetTickCount() - start < waitMs) {
      Sleep(50);
      box = findBox();
    }
    if (box == nullptr) return 1;
    if (command == "box-ok") {
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      return 0;
    }
    if (command == "box-end") {
      const std::string way = argc > 3 ? argv[3] : "";
      if (way == "close") return PostMessageA(box, WM_CLOSE, 0, 0) ? 0 : 1;
      if (way == "quit")
        return PostThreadMessageA(GetWindowThreadProcessId(box, nullptr), WM_QUIT, 0, 0) ? 0 : 1;
      if (way == "destroy") {
        // From another process DestroyWindow is refused (ERROR_ACCESS_DENIED): a hook of the
        // inspector's library, placed in the box's thread, destroys it there.
        HMODULE library = LoadLibraryA("vela-destroy-hook.dll");
        auto* hook = library ? reinterpret_cast<HOOKPROC>(
                                   reinterpret_cast<void*>(GetProcAddress(library, "destroyOnRequest")))
                             : nullptr;
        HHOOK placed =
            hook ? SetWindowsHookExA(WH_GETMESSAGE, hook, library, GetWindowThreadProcessId(box, nullptr))
                 : nullptr;
        if (placed == nullptr) {
          std::printf("hook not placed: error %lu\n", GetLastError());
          return 1;
        }
        PostMessageA(box, RegisterWindowMessageA("VelaDestroyWindow"), 0, 0);
        for (int i = 0; i < 100 && IsWindow(box); ++i) Sleep(50);
        UnhookWindowsHookEx(placed);
        return IsWindow(box) ? 1 : 0;
      }
      return 2;
    }
    HWND label = GetDlgItem(box, 0xFFFF);
    std::printf("%s %s\n", hex(textOf(box)).c_str(), hex(label ? textOf(label) : std::string()).c_str());
    return 0;
  }
  if (command == "hold") {
    // Keeps wine's server and desktop alive for the whole test.
    GetDesktopWindow();
    Sleep(INFINITE);
    return 0;
  }
  if (command == "windows") {
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
          char className[64] = {};
          GetClassNameA(window, className, sizeof className);
          std::printf("%s visible=%d %s\n", className, IsWindowVisible(window) ? 1 : 0,
                      hex(textOf(window)).c_str());
          return TRUE;
        },
        0);
    return 0;
  }
  HWND window = findWindow(command == "wait" && argc > 2 ? static_cast<DWORD>(std::atoi(argv[2])) : 2000);
  if (window == nullptr) {
    std::printf("no window\n");
    return 1;
  }
  if (command == "wait") return 0;
  if (command == "check") return check(window, argc > 2 ? argv[2] : "vela-updater.exe");
  if (command == "dump") {
    dump(window);
    return 0;
  }
  if (command == "click" && argc > 2) {
    return PostMessageA(GetDlgItem(window, std::atoi(argv[2])), BM_CLICK, 0, 0) ? 0 : 1;
  }
  if (command == "close") return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (command == "centre" && argc > 2) {
    // The screen position of a control's centre, for a real click with xdotool.
    HWND control = GetDlgItem(window, std::atoi(argv[2]));
    RECT rect;
    if (control == nullptr || !GetWindowRect(control, &rect)) return 1;
    std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    return 0;
  }
  if (command == "focus") {
    // The identifier of the control that has the keyboard focus in the updater's thread.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return 1;
    std::printf("%d\n", info.hwndFocus != nullptr ? GetDlgCtrlID(info.hwndFocus) : 0);
    return 0;
  }
  if (command == "notes-end") {
    // Where the notes box shows the start of its last line with text: "<first visible line>
    // <y>", with y in client coordinates (-1 when that line is scrolled out of view).
    HWND notes = GetDlgItem(window, 503);
    if (notes == nullptr) return 1;
    LRESULT line = SendMessageA(notes, EM_GETLINECOUNT, 0, 0) - 1;
    while (line > 0 && SendMessageA(notes, EM_LINELENGTH, SendMessageA(notes, EM_LINEINDEX, line, 0), 0) == 0)
      --line;
    const LRESULT lastLineStart = SendMessageA(notes, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    const LRESULT position = SendMessageA(notes, EM_POSFROMCHAR, static_cast<WPARAM>(lastLineStart), 0);
    RECT client;
    GetClientRect(notes, &client);
    const int y = position == -1 ? -1 : static_cast<short>(HIWORD(position));
    std::printf("%lld %d\n", static_cast<long long>(SendMessageA(notes, EM_GETFIRSTVISIBLELINE, 0, 0)),
                y >= 0 && y < client.bottom ? y : -1);
    return 0;
  }
  return 2;
}
