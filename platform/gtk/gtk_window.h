// The updater's window on GTK 3: one fixed-size top-level window with the eight controls at
// their pixel positions, the message box, and the event loop. GBK texts become UTF-8 here and
// nowhere else.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "app/updater_window.h"
#include "app/window_layout.h"

typedef struct _GtkWidget GtkWidget;

namespace vela {

class GtkUpdaterWindow : public UpdaterWindow {
 public:
  // Touches no display: GTK starts on the first operation that needs it, so a program that
  // ends at the update-flag gate never opens one.
  GtkUpdaterWindow() = default;
  ~GtkUpdaterWindow() override;
  GtkUpdaterWindow(const GtkUpdaterWindow&) = delete;
  GtkUpdaterWindow& operator=(const GtkUpdaterWindow&) = delete;

  // Runs the created event and, unless that ended the program, shows the window: its first
  // showing makes the controls, runs controlsCreated and connects the other events. False when
  // the window is not on screen (the program ended, or no display could be opened).
  bool create();
  // Runs the event loop until quit(); returns at once if quit() came first.
  void run();
  // Handles the events that are pending now (bounded), for the downloader's wait.
  void runPendingEvents();

  void setLabelText(WindowLabel label, const std::string& text) override;
  void appendNotes(const std::string& text) override;
  void disableUpgradeButton() override;
  void setProgressPosition(int position) override;
  void showMessageBox(const std::string& text, const std::string& title) override;
  void centreOnScreen() override;
  void setIcon() override;
  void quit() override;

  // For tests that inspect the window in-process: the widgets (null until made). The notes
  // box's widget is the frame that sits on its rectangle; notesView() is the text inside it.
  GtkWidget* window() const { return window_; }
  GtkWidget* widget(layout::Control control) const { return controls_[layout::index(control)]; }
  GtkWidget* notesView() const { return notesView_; }
  bool quitRequested() const { return quitRequested_; }

 private:
  // Starts GTK and makes the hidden top-level window, once; false without a display.
  bool ensureWindow();
  bool show();
  void createControls();
  static void onWindowDestroyed(GtkWidget* widget, void* self) noexcept;
  static int onDelete(GtkWidget* widget, void* event, void* self) noexcept;
  static void onClicked(GtkWidget* button, void* self) noexcept;
  // Runs one of the events from a GTK callback.
  void runEvent(const std::function<void()>& event);

  bool gtkTried_ = false;
  bool gtkReady_ = false;
  bool quitRequested_ = false;
  bool loopRunning_ = false;
  bool shown_ = false;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  std::array<GtkWidget*, layout::kControls.size()> controls_{};
  GtkWidget* notesView_ = nullptr;
  GtkWidget* openDialog_ = nullptr;
};

// The end for a failed allocation: a line on stderr, then GTK's box "内存不足" titled "error"
// where GTK has a display, then the end of the process with exit code 0.
[[noreturn]] void endForLackOfMemory();

}  // namespace vela
