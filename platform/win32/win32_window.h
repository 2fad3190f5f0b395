// The updater's window on Windows: one fixed-size top-level window with its eight controls, made
// with the ANSI entry points of the Win32 user interface; all texts are GBK bytes.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/updater_window.h"

namespace vela::win32 {

// The window's handler slots; an empty slot has no effect.
struct WindowHandlers {
  // Run once, synchronously, right after the window is made and before it is shown; false means
  // the program has ended there and the window is never shown.
  std::function<bool()> created;
  // Run at the end of the controls' creation, at the first activation.
  std::function<void()> controlsCreated;
  // The upgrade button's click.
  std::function<void()> upgradeClicked;
  // The cancel button's click and the window's destruction.
  std::function<void()> cancelled;
};

class Win32Window : public UpdaterWindow {
 public:
  // Control identifiers, taken from a counter that starts at 500, in the controls' creation order.
  enum ControlId : int {
    kUpgradeButtonId = 501,
    kCancelButtonId,
    kNotesBoxId,
    kPercentLabelId,
    kSpeedLabelId,
    kSizeLabelId,
    kVersionLabelId,
    kProgressBarId,
  };

  // Initialises the common controls for the progress bar.
  explicit Win32Window(HINSTANCE instance);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void setHandlers(WindowHandlers handlers) { handlers_ = std::move(handlers); }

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

  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void makeControl(Control& control, const char* className, std::string_view text, int x, int y, int width,
                   int height, DWORD style, DWORD exStyle);
  void giveColour(Control& control, COLORREF colour);
  Control* colouredControl(HWND handle);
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
  int nextControlId_ = 500;
  WindowHandlers handlers_;

  Control upgradeButton_;
  Control cancelButton_;
  Control notesBox_;
  Control percentLabel_;
  Control speedLabel_;
  Control sizeLabel_;
  Control versionLabel_;
  Control progressBar_;
};

}  // namespace vela::win32
