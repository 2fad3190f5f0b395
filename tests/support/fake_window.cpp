/*
 * Each override appends one Call to calls, filling only the fields its Op uses and leaving the
 * rest at their defaults. The query helpers then scan that log in order.
 */
#include "tests/support/fake_window.h"

namespace vela::test {

void FakeWindow::setLabelText(WindowLabel label, const std::string& text) {
  calls.push_back({Op::SetLabel, label, text, {}, 0});
}

void FakeWindow::appendNotes(const std::string& text) {
  calls.push_back({Op::AppendNotes, {}, text, {}, 0});
}

void FakeWindow::disableUpgradeButton() {
  calls.push_back(Call{Op::DisableUpgrade, {}, {}, {}, 0});
}

void FakeWindow::setProgressPosition(int position) {
  calls.push_back({Op::SetProgress, {}, {}, {}, position});
}

void FakeWindow::showMessageBox(const std::string& text, const std::string& title) {
  calls.push_back({Op::MessageBox, {}, text, title, 0});
  // The box is logged before onMessageBox runs, so code run from inside the box sees it in calls,
  // and its own calls come after it.
  if (onMessageBox) onMessageBox();
}

void FakeWindow::centreOnScreen() {
  calls.push_back(Call{Op::Centre, {}, {}, {}, 0});
}

void FakeWindow::setIcon() {
  calls.push_back(Call{Op::SetIcon, {}, {}, {}, 0});
}

void FakeWindow::quit() {
  calls.push_back(Call{Op::Quit, {}, {}, {}, 0});
}

std::vector<FakeWindow::Call> FakeWindow::callsOf(Op op) const {
  std::vector<Call> result;
  for (const Call& call : calls) {
    if (call.op == op) result.push_back(call);
  }
  return result;
}

// The texts are joined in call order with nothing between them.
std::string FakeWindow::notes() const {
  std::string result;
  for (const Call& call : calls) {
    if (call.op == Op::AppendNotes) result += call.text;
  }
  return result;
}

std::string FakeWindow::label(WindowLabel which) const {
  std::string result;
  for (const Call& call : calls) {
    // A later SetLabel on the same label overwrites the earlier text, so the last one wins.
    if (call.op == Op::SetLabel && call.label == which) result = call.text;
  }
  return result;
}

}  // namespace vela::test
