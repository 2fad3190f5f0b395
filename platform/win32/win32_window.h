// The updater's window on Windows: one fixed-size top-level window with its eight controls, made
// with the ANSI entry points of the Win32 user interface; all texts are GBK bytes.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <string>

#include "app/updater_window.h"
#include "app/window_layout.h"

namespace vela::win32 {

class Win32Window : public UpdaterWindow {
 public:
  // Initialises the common controls for the progress bar.
  explicit Win32Window(HINSTANCE instance);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Registers the class, makes the hidden window, runs the created handler and, unless that
  // ended the program, shows the window. Null when no window was made.
  HWND create();
  // GetMessageA / TranslateMessage / DispatchMessageA until the quit message.
  static void runMessageLoop();

  HWND handle() const { return window_; }

  void setLabelText(WindowLabel label, const std::string& text) override;
  void appendNotes(const std::string& text) override;
  void disableUpgradeButton() override;
  void setProgressPosition(int position) override;
  void showMessageBox(const std::string& text, const std::string& title) override;
  void centreOnScreen() override;
  void setIcon() override;
  void quit() override;

 private:
  struct Control {
    HWND handle = nullptr;
    int id = 0;
    COLORREF colour = 0;
    HBRUSH brush = nullptr;
  };

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void makeControl(const layout::ControlLayout& layout);
  Control* colouredControl(HWND handle);
  Control& control(layout::Control which) { return controls_[layout::index(which)]; }
  void runHandler(const std::function<void()>& handler);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  COLORREF backgroundColour_ = 0;
  HBRUSH backgroundBrush_ = nullptr;
  bool firstActivationArmed_ = false;
  bool activatedOnce_ = false;
  // Set once the destroy and click handlers are connected (after the controls' creation).
  bool eventsConnected_ = false;
  bool ending_ = false;
  bool destroying_ = false;
  // The control-identifier counter: each control takes its next value.
  int nextControlId_ = 500;
  std::array<Control, layout::kControls.size()> controls_{};
};

}  // namespace vela::win32
