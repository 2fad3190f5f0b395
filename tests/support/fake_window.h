// A window for the flow's unit tests: records every call the flow makes on it, in order, and
// lets a test run code inside a message box (as a user's click handled in the box's modal loop).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/updater_window.h"

namespace vela::test {

class FakeWindow : public UpdaterWindow {
 public:
  enum class Op { SetLabel, AppendNotes, DisableUpgrade, SetProgress, MessageBox, Centre, SetIcon, Quit };
  struct Call {
    Op op;
    WindowLabel label = WindowLabel::Version;  // SetLabel
    std::string text;                          // SetLabel, AppendNotes, MessageBox
    std::string title;                         // MessageBox
    int position = 0;                          // SetProgress
  };

  void setLabelText(WindowLabel label, const std::string& text) override;
  void appendNotes(const std::string& text) override;
  void disableUpgradeButton() override;
  void setProgressPosition(int position) override;
  void showMessageBox(const std::string& text, const std::string& title) override;
  void centreOnScreen() override;
  void setIcon() override;
  void quit() override;

  // The events as the Updater connected them, for a test to run as a front-end does.
  using UpdaterWindow::events;

  // Runs inside showMessageBox, before it returns.
  std::function<void()> onMessageBox;

  std::vector<Call> calls;

  // The calls of one kind, in order.
  std::vector<Call> callsOf(Op op) const;
  // Everything appended to the notes box, joined.
  std::string notes() const;
  // The last text set on `label`; empty when none was set.
  std::string label(WindowLabel which) const;
  int count(Op op) const { return static_cast<int>(callsOf(op).size()); }
};

}  // namespace vela::test
