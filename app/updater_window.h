// What the update flow needs of the window. Each front-end (GTK, Win32) implements it; the
// flow never sees a native handle. All texts are GBK bytes.
#pragma once

#include <string>

namespace vela {

enum class WindowLabel { Version, Percent, Speed, Size };

class UpdaterWindow {
 public:
  virtual ~UpdaterWindow() = default;

  virtual void setLabelText(WindowLabel label, const std::string& text) = 0;
  // Appends at the end of the notes box and keeps the end in view.
  virtual void appendNotes(const std::string& text) = 0;
  virtual void disableUpgradeButton() = 0;
  // 0 to 100.
  virtual void setProgressPosition(int position) = 0;
  // A modal box with one OK button and no owner window; returns once the user closed it.
  virtual void showMessageBox(const std::string& text, const std::string& title) = 0;

  // Run by CheckForUpdate once its checks have passed, before the window is shown.
  virtual void centreOnScreen() = 0;
  virtual void setIcon() = 0;

  // The front-end's part of ending the program: close the window and leave the event loop
  // (also when called from an event handled inside a transfer's wait). Nothing of the flow
  // runs after it.
  virtual void quit() = 0;
};

}  // namespace vela
