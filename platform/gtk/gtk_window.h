// The updater's window on GTK 3: one fixed-size top-level window with the eight controls at
// their pixel positions, the message box, and the event loop. GBK texts become UTF-8 here and
// nowhere else.
#pragma once

#include <functional>
#include <string>

#include "app/updater_window.h"

typedef struct _GtkWidget GtkWidget;

namespace vela {

class GtkUpdaterWindow : public UpdaterWindow {
 public:
  // The handlers the front-end connects: the upgrade click; the cancel click, the close and the
  // window's destruction from outside (all end the program the same way); and the filling of the
  // controls once they exist.
  struct Handlers {
    std::function<void()> onFirstShow;
    std::function<void()> onUpgrade;
    std::function<void()> onCancel;
  };

  // Touches no display: GTK starts on the first operation that needs it, so a program that
  // ends at the update-flag gate never opens one.
  GtkUpdaterWindow() = default;
  ~GtkUpdaterWindow() override;
  GtkUpdaterWindow(const GtkUpdaterWindow&) = delete;
  GtkUpdaterWindow& operator=(const GtkUpdaterWindow&) = delete;

  void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

  // Makes the controls, runs onFirstShow, connects the events and shows the window. False when
  // no display could be opened.
  bool show();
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

  // For tests that inspect the window in-process: the widgets (null until made).
  GtkWidget* window() const { return window_; }
  GtkWidget* widget(WindowLabel label) const;
  GtkWidget* notesBox() const { return notesView_; }
  GtkWidget* notesFrame() const { return notesScroll_; }
  GtkWidget* progressBar() const { return progressBar_; }
  GtkWidget* upgradeButton() const { return upgradeButton_; }
  GtkWidget* cancelButton() const { return cancelButton_; }
  bool quitRequested() const { return quitRequested_; }

 private:
  // Starts GTK and makes the hidden top-level window, once; false without a display.
  bool ensureWindow();
  void createControls();
  static void onWindowDestroyed(GtkWidget* widget, void* self);

  Handlers handlers_;
  bool gtkTried_ = false;
  bool gtkReady_ = false;
  bool quitRequested_ = false;
  bool loopRunning_ = false;
  bool shown_ = false;
  GtkWidget* window_ = nullptr;
  GtkWidget* fixed_ = nullptr;
  GtkWidget* versionLabel_ = nullptr;
  GtkWidget* notesScroll_ = nullptr;
  GtkWidget* notesView_ = nullptr;
  GtkWidget* progressBar_ = nullptr;
  GtkWidget* percentLabel_ = nullptr;
  GtkWidget* upgradeButton_ = nullptr;
  GtkWidget* cancelButton_ = nullptr;
  GtkWidget* sizeLabel_ = nullptr;
  GtkWidget* speedLabel_ = nullptr;
  GtkWidget* openDialog_ = nullptr;
};

// The UTF-8 form of GBK text, for GTK; undecodable bytes become U+FFFD rather than failing.
std::string gbkToUtf8(const std::string& gbk);

}  // namespace vela
