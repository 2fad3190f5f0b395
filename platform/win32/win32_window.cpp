// The updater's window on Windows: class, window, controls, colours, events and message loop.
#include "platform/win32/win32_window.h"

#include <commctrl.h>

#include <cmath>

#include "app/out_of_memory.h"
#include "app/texts.h"

namespace vela::win32 {

namespace {

// The class name is registered in create() and used there for the top-level window.
constexpr char kClassName[] = "VelaUpdaterWindow";
constexpr int kIconResource = 129;

// There is a caption and a system menu, but no sizing border and no minimise or maximise box, so
// the window keeps the layout's fixed outer size.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_LEFT;
constexpr DWORD kNotesStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_LEFT | ES_MULTILINE |
                              ES_AUTOVSCROLL | ES_WANTRETURN;
constexpr DWORD kProgressStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | PBS_SMOOTH;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | BS_PUSHBUTTON |
                               BS_CENTER | BS_VCENTER | BS_MULTILINE;
// These asserts pin each combined style to an exact value, so any change to a style list above
// fails the build until the expected value is changed with it.
static_assert(kWindowStyle == 0x06C80000);
static_assert(kLabelStyle == 0x54000000);
static_assert(kNotesStyle == 0x54011044);
static_assert(kProgressStyle == 0x54000001);
static_assert(kButtonStyle == 0x54012F00);

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The window class and styles of each kind of control.
struct KindClass {
  const char* className;
  DWORD style;
  DWORD exStyle;
};

// The progress bar case breaks out to the final return, so a Kind value outside the four cases
// also gets a progress bar.
KindClass classOf(layout::Kind kind) {
  switch (kind) {
    case layout::Kind::Button:
      return {"Button", kButtonStyle, 0};
    case layout::Kind::NotesBox:
      return {"Edit", kNotesStyle, WS_EX_CLIENTEDGE};
    case layout::Kind::Label:
      return {"Static", kLabelStyle, 0};
    case layout::Kind::ProgressBar:
      break;
  }
  return {PROGRESS_CLASSA, kProgressStyle, WS_EX_STATICEDGE};
}

// The copy gives c_str() a terminated string, which a string_view does not promise.
std::string text(std::string_view view) {
  return std::string(view);
}

}  // namespace

// The progress class must be registered before createControls makes the progress bar with
// PROGRESS_CLASSA.
Win32Window::Win32Window(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

Win32Window::~Win32Window() {
  // ending_ is set first, so the handlers that WM_DESTROY would run during DestroyWindow are
  // skipped by runHandler.
  ending_ = true;
  if (window_ != nullptr) DestroyWindow(window_);
  // The brushes are deleted only after the window and its controls are gone, so no control is
  // painted with a deleted brush.
  for (const Control& control : controls_) {
    if (control.brush != nullptr) DeleteObject(control.brush);
  }
  if (backgroundBrush_ != nullptr) DeleteObject(backgroundBrush_);
}

HWND Win32Window::create() {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  windowClass.lpfnWndProc = &Win32Window::windowProc;
  windowClass.hInstance = instance_;
  windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  RegisterClassExA(&windowClass);

  backgroundColour_ = GetSysColor(COLOR_BTNFACE);
  backgroundBrush_ = CreateSolidBrush(backgroundColour_);

  // Passing this as the creation parameter lets windowProc store the object at WM_NCCREATE.
  window_ = CreateWindowExA(WS_EX_WINDOWEDGE, kClassName, text(texts::kWindowTitle).c_str(), kWindowStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, layout::kOuterWidth, layout::kOuterHeight, nullptr,
                            nullptr, instance_, this);
  if (window_ == nullptr) return nullptr;
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);

  if (events().created && !guarded(events().created)) return window_;
  // If the created handler ended the program, nothing is shown.
  if (ending_) return window_;
  // Arming here means activations that happen while the window is still being created do not make
  // the controls.
  firstActivationArmed_ = true;
  // Showing activates the window: the controls are made inside ShowWindow, before the first paint.
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  return window_;
}

void Win32Window::runMessageLoop() {
  MSG message;
  // GetMessageA gives 0 for WM_QUIT and -1 on error, and the loop stops on both.
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // window_ is assigned only after CreateWindowExA returns and is cleared at WM_NCDESTROY.
  // Messages sent during creation, and any that come after WM_NCDESTROY, therefore go straight to
  // DefWindowProcA.
  if (self == nullptr || self->window_ != window) return DefWindowProcA(window, message, wParam, lParam);
  // guarded keeps exceptions from unwinding out of this noexcept callback into the system's
  // dispatch.
  return guarded([&] { return self->handleMessage(window, message, wParam, lParam); });
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      // Only the first activation that is not WA_INACTIVE and comes after create() armed it makes
      // the controls. activatedOnce_ stops later activations from making them again.
      if (LOWORD(wParam) != WA_INACTIVE && firstActivationArmed_ && !activatedOnce_) {
        activatedOnce_ = true;
        createControls();
        if (!ending_) {
          runHandler(events().controlsCreated);
        }
        // Clicks and the destroy handler stay disconnected if the controlsCreated handler ended
        // the program.
        eventsConnected_ = !ending_;
      }
      break;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush_);
      // Returning 1 tells the system the background is already erased, so it does not paint over
      // it with the class brush.
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      Control* control = colouredControl(reinterpret_cast<HWND>(lParam));
      // Controls without their own brush get the default colours.
      if (control == nullptr) break;
      HDC context = reinterpret_cast<HDC>(wParam);
      SetBkColor(context, control->colour);
      SetTextColor(context, kBlack);
      // The returned brush stays owned by the Control and is deleted in the destructor.
      return reinterpret_cast<LRESULT>(control->brush);
    }
    case WM_COMMAND:
      // Clicks are ignored until the events are connected. The sender is found by comparing lParam
      // with the stored button handles.
      if (HIWORD(wParam) == BN_CLICKED && eventsConnected_) {
        const HWND from = reinterpret_cast<HWND>(lParam);
        if (from != nullptr && from == control(layout::Control::UpgradeButton).handle) {
          runHandler(events().upgradeClicked);
          return 0;
        }
        if (from != nullptr && from == control(layout::Control::CancelButton).handle) {
          runHandler(events().cancelled);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY: {
      // The window is on its way out: ending the program must not destroy it a second time. A
      // window closed before its first activation (shown while another program kept the
      // foreground) has not connected its events yet; without its window the program cannot go
      // on, so the destruction ends it all the same instead of leaving it running unseen.
      destroying_ = true;
      eventsConnected_ = false;
      runHandler(events().cancelled);
      return 0;
    }
    case WM_NCDESTROY:
      // Clearing window_ routes any later message to DefWindowProcA, and it stops quit and the
      // destructor from destroying the window again.
      window_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Win32Window::runHandler(const std::function<void()>& handler) {
  if (handler && !ending_) handler();
}

void Win32Window::createControls() {
  // Controls are made in kControls order. nextControlId_ starts at 500 and is pre-incremented, so
  // the first control gets 501, the second 502, and so on.
  for (const layout::ControlLayout& layout : layout::kControls) makeControl(layout);
  const HWND bar = control(layout::Control::ProgressBar).handle;
  if (bar != nullptr) {
    // The range is 0 to 100 and the bar starts empty. setProgressPosition passes its value through
    // unchanged.
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(bar, PBM_SETPOS, 0, 0);
  }
}

// Makes one control with the next identifier and the stock font; a label gets the button-face
// colour of this moment and the notes box white, each with its brush.
void Win32Window::makeControl(const layout::ControlLayout& layout) {
  Control& made = control(layout.control);
  const KindClass kind = classOf(layout.kind);
  made.id = ++nextControlId_;
  made.handle = CreateWindowExA(kind.exStyle, kind.className, text(layout.initialText).c_str(), kind.style,
                                layout.x, layout.y, layout.width, layout.height, window_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(made.id)), instance_, nullptr);
  if (made.handle != nullptr) {
    SendMessageA(made.handle, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  }
  // A ControlDefault control gets no brush, so colouredControl skips it and the system colours
  // apply.
  if (layout.background == layout::Background::ControlDefault) return;
  // The button-face colour is read once here, so a later change to the system colour does not
  // reach this control.
  made.colour = layout.background == layout::Background::White ? kWhite : GetSysColor(COLOR_BTNFACE);
  made.brush = CreateSolidBrush(made.colour);
}

Win32Window::Control* Win32Window::colouredControl(HWND handle) {
  if (handle == nullptr) return nullptr;
  for (Control& coloured : controls_) {
    if (coloured.handle == handle && coloured.brush != nullptr) return &coloured;
  }
  return nullptr;
}

void Win32Window::setLabelText(WindowLabel label, const std::string& newText) {
  const HWND handle = control(layout::controlOf(label)).handle;
  if (handle != nullptr) SetWindowTextA(handle, newText.c_str());
}

void Win32Window::appendNotes(const std::string& newText) {
  const HWND notes = control(layout::Control::NotesBox).handle;
  if (notes == nullptr) return;
  // Start -2 and end -1: the caret goes to the end of the text with nothing selected.
  SendMessageA(notes, EM_SETSEL, static_cast<WPARAM>(-2), static_cast<LPARAM>(-1));
  // TRUE makes the insertion undoable. Because the caret was set to the end, the text is appended.
  SendMessageA(notes, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(newText.c_str()));
}

void Win32Window::disableUpgradeButton() {
  const HWND button = control(layout::Control::UpgradeButton).handle;
  if (button != nullptr) EnableWindow(button, FALSE);
}

void Win32Window::setProgressPosition(int position) {
  const HWND bar = control(layout::Control::ProgressBar).handle;
  if (bar != nullptr) SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32Window::showMessageBox(const std::string& boxText, const std::string& title) {
  // With no owner window, the box is not tied to this window.
  MessageBoxA(nullptr, boxText.c_str(), title.c_str(), MB_OK);
}

void Win32Window::centreOnScreen() {
  if (window_ == nullptr) return;
  RECT outer;
  GetWindowRect(window_, &outer);
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
  // For a 1920-pixel screen and a 501-pixel window, 1419 / 2.0 = 709.5, which truncates to 709. A
  // window wider than the screen gives a negative origin, truncated toward zero.
  int x = static_cast<int>(std::trunc((GetSystemMetrics(SM_CXSCREEN) - width) / 2.0));
  int y = static_cast<int>(std::trunc((GetSystemMetrics(SM_CYSCREEN) - height) / 2.0));
  MoveWindow(window_, x, y, width, height, TRUE);
}

void Win32Window::setIcon() {
  if (window_ == nullptr) return;
  HICON icon = LoadIconA(instance_, MAKEINTRESOURCEA(kIconResource));
  SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
}

void Win32Window::quit() {
  // Repeated calls do nothing after the first.
  if (ending_) return;
  ending_ = true;
  eventsConnected_ = false;
  // While WM_DESTROY is under way (destroying_), the window is not destroyed a second time.
  // PostQuitMessage makes runMessageLoop return.
  if (window_ != nullptr && !destroying_) DestroyWindow(window_);
  PostQuitMessage(0);
}

}  // namespace vela::win32
