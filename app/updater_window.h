// What the update flow needs of the window, and the window's events. Each front-end (GTK, Win32)
// implements the operations and runs the events at their triggers; the flow never sees a native
// handle. All texts are GBK bytes.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace vela {

enum class WindowLabel { Version, Percent, Speed, Size };

// The window's handler slots, the same on every front-end; an empty slot has no effect. The
// Updater fills them (Updater's constructor), the front-end runs them.
struct WindowEvents {
  // Run once, synchronously, right after the window is made and before it is shown; false means
  // the program has ended there and the window is never shown.
  std::function<bool()> created;
  // Run at the first activation, once the controls exist; only then are the other events
  // connected.
  std::function<void()> controlsCreated;
  // The upgrade button's click.
  std::function<void()> upgradeClicked;
  // The cancel button's click, the close and the window's destruction: all end the program.
  std::function<void()> cancelled;
};

class UpdaterWindow {
 public:
  virtual ~UpdaterWindow() = default;

  void setEvents(WindowEvents events) { events_ = std::move(events); }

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

 protected:
  const WindowEvents& events() const { return events_; }

 private:
  WindowEvents events_;
};

}  // namespace vela
