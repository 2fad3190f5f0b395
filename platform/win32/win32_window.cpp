// The updater's window on Windows: class, window, controls, colours, events and message loop.
#include "platform/win32/win32_window.h"

#include <commctrl.h>

#include <cmath>

#include "app/texts.h"

namespace vela::win32 {

namespace {

constexpr char kClassName[] = "VelaUpdaterWindow";
constexpr int kIconResource = 129;

constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr int kWindowWidth = 479;
constexpr int kWindowHeight = 368;

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SS_LEFT;
constexpr DWORD kNotesStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | ES_LEFT | ES_MULTILINE |
                              ES_AUTOVSCROLL | ES_WANTRETURN;
constexpr DWORD kProgressStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | PBS_SMOOTH;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP | BS_PUSHBUTTON |
                               BS_CENTER | BS_VCENTER | BS_MULTILINE;
static_assert(kWindowStyle == 0x06C80000);
static_assert(kLabelStyle == 0x54000000);
static_assert(kNotesStyle == 0x54011044);
static_assert(kProgressStyle == 0x54000001);
static_assert(kButtonStyle == 0x54012F00);

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

std::string text(std::string_view view) {
  return std::string(view);
}

}  // namespace

Win32Window::Win32Window(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
}

Win32Window::~Win32Window() {
  ending_ = true;
  if (window_ != nullptr) DestroyWindow(window_);
  for (Control* control : {&notesBox_, &percentLabel_, &speedLabel_, &sizeLabel_, &versionLabel_}) {
    if (control->brush != nullptr) DeleteObject(control->brush);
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

  window_ = CreateWindowExA(WS_EX_WINDOWEDGE, kClassName, text(texts::kWindowTitle).c_str(), kWindowStyle,
                            CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr,
                            instance_, this);
  if (window_ == nullptr) return nullptr;
  SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);

  if (handlers_.created && !handlers_.created()) return window_;
  if (ending_) return window_;
  firstActivationArmed_ = true;
  // Showing activates the window: the controls are made inside ShowWindow, before the first paint.
  ShowWindow(window_, SW_SHOW);
  UpdateWindow(window_);
  return window_;
}

void Win32Window::runMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ != window) return DefWindowProcA(window, message, wParam, lParam);
  return self->handleMessage(window, message, wParam, lParam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      if (LOWORD(wParam) != WA_INACTIVE && firstActivationArmed_ && !activatedOnce_) {
        activatedOnce_ = true;
        createControls();
        if (!ending_) {
          if (handlers_.controlsCreated) handlers_.controlsCreated();
        }
        eventsConnected_ = !ending_;
      }
      break;
    case WM_ERASEBKGND: {
      RECT client;
      GetClientRect(window_, &client);
      FillRect(reinterpret_cast<HDC>(wParam), &client, backgroundBrush_);
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT: {
      Control* control = colouredControl(reinterpret_cast<HWND>(lParam));
      if (control == nullptr) break;
      HDC context = reinterpret_cast<HDC>(wParam);
      SetBkColor(context, control->colour);
      SetTextColor(context, kBlack);
      return reinterpret_cast<LRESULT>(control->brush);
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && eventsConnected_) {
        if (reinterpret_cast<HWND>(lParam) == upgradeButton_.handle && upgradeButton_.handle != nullptr) {
          runHandler(handlers_.upgradeClicked);
          return 0;
        }
        if (reinterpret_cast<HWND>(lParam) == cancelButton_.handle && cancelButton_.handle != nullptr) {
          runHandler(handlers_.cancelled);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY: {
      // The window is on its way out: ending the program must not destroy it a second time.
      destroying_ = true;
      bool connected = eventsConnected_;
      eventsConnected_ = false;
      if (connected) runHandler(handlers_.cancelled);
      return 0;
    }
    case WM_NCDESTROY:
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
  makeControl(upgradeButton_, "Button", texts::kUpgradeButtonText, 328, 296, 64, 24, kButtonStyle, 0);
  makeControl(cancelButton_, "Button", texts::kCancelButtonText, 400, 296, 64, 24, kButtonStyle, 0);
  makeControl(notesBox_, "Edit", "", 8, 32, 456, 232, kNotesStyle, WS_EX_CLIENTEDGE);
  giveColour(notesBox_, kWhite);
  makeControl(percentLabel_, "Static", texts::kInitialPercentText, 424, 272, 40, 16, kLabelStyle, 0);
  giveColour(percentLabel_, GetSysColor(COLOR_BTNFACE));
  makeControl(speedLabel_, "Static", texts::kInitialSpeedText, 160, 304, 120, 16, kLabelStyle, 0);
  giveColour(speedLabel_, GetSysColor(COLOR_BTNFACE));
  makeControl(sizeLabel_, "Static", texts::kInitialSizeText, 8, 304, 152, 16, kLabelStyle, 0);
  giveColour(sizeLabel_, GetSysColor(COLOR_BTNFACE));
  makeControl(versionLabel_, "Static", texts::kInitialVersionText, 8, 8, 456, 16, kLabelStyle, 0);
  giveColour(versionLabel_, GetSysColor(COLOR_BTNFACE));
  makeControl(progressBar_, PROGRESS_CLASSA, texts::kProgressBarText, 8, 272, 408, 16, kProgressStyle,
              WS_EX_STATICEDGE);
  if (progressBar_.handle != nullptr) {
    SendMessageA(progressBar_.handle, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    SendMessageA(progressBar_.handle, PBM_SETPOS, 0, 0);
  }
}

void Win32Window::makeControl(Control& control, const char* className, std::string_view initialText, int x,
                              int y, int width, int height, DWORD style, DWORD exStyle) {
  control.id = ++nextControlId_;
  control.handle =
      CreateWindowExA(exStyle, className, text(initialText).c_str(), style, x, y, width, height, window_,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), instance_, nullptr);
  if (control.handle != nullptr) {
    SendMessageA(control.handle, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  }
}

void Win32Window::giveColour(Control& control, COLORREF colour) {
  control.colour = colour;
  control.brush = CreateSolidBrush(colour);
}

Win32Window::Control* Win32Window::colouredControl(HWND handle) {
  if (handle == nullptr) return nullptr;
  for (Control* control : {&notesBox_, &percentLabel_, &speedLabel_, &sizeLabel_, &versionLabel_}) {
    if (control->handle == handle && control->brush != nullptr) return control;
  }
  return nullptr;
}

void Win32Window::setLabelText(WindowLabel label, const std::string& newText) {
  const Control* control = nullptr;
  switch (label) {
    case WindowLabel::Version:
      control = &versionLabel_;
      break;
    case WindowLabel::Percent:
      control = &percentLabel_;
      break;
    case WindowLabel::Speed:
      control = &speedLabel_;
      break;
    case WindowLabel::Size:
      control = &sizeLabel_;
      break;
  }
  if (control != nullptr && control->handle != nullptr) SetWindowTextA(control->handle, newText.c_str());
}

void Win32Window::appendNotes(const std::string& newText) {
  if (notesBox_.handle == nullptr) return;
  // Start -2 and end -1: the caret goes to the end of the text with nothing selected.
  SendMessageA(notesBox_.handle, EM_SETSEL, static_cast<WPARAM>(-2), static_cast<LPARAM>(-1));
  SendMessageA(notesBox_.handle, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(newText.c_str()));
}

void Win32Window::disableUpgradeButton() {
  if (upgradeButton_.handle != nullptr) EnableWindow(upgradeButton_.handle, FALSE);
}

void Win32Window::setProgressPosition(int position) {
  if (progressBar_.handle != nullptr)
    SendMessageA(progressBar_.handle, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32Window::showMessageBox(const std::string& boxText, const std::string& title) {
  MessageBoxA(nullptr, boxText.c_str(), title.c_str(), MB_OK);
}

void Win32Window::centreOnScreen() {
  if (window_ == nullptr) return;
  RECT outer;
  GetWindowRect(window_, &outer);
  int width = outer.right - outer.left;
  int height = outer.bottom - outer.top;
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
  if (ending_) return;
  ending_ = true;
  eventsConnected_ = false;
  if (window_ != nullptr && !destroying_) DestroyWindow(window_);
  PostQuitMessage(0);
}

}  // namespace vela::win32
