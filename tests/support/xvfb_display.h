// GUI test support: a private Xvfb server, a child process started on it, and the few X
// operations the end-to-end tests need (find a process's visible window by title, click, close
// with a real WM_DELETE_WINDOW message, destroy from outside, take a screenshot).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vela::test {

class XvfbDisplay {
 public:
  XvfbDisplay() = default;
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // Starts Xvfb (1024 x 768, 24 bits) on a free display number and waits until it accepts
  // clients; false when it did not come up within a few attempts.
  bool start();
  void stop();
  // ":<n>", empty before start().
  const std::string& name() const { return name_; }

 private:
  bool startOnce();
  bool answers(const std::string& number, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  std::string name_;
};

// A program run by a test, killed by the destructor if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs `program` with no arguments in the test's environment, changed by `set` (name ->
  // value) and without the variables named in `unset`; `inChild` runs in the new process just
  // before the program is started (to redirect an output, to restrict a system call).
  bool start(const std::string& program, const std::map<std::string, std::string>& set,
             const std::vector<std::string>& unset = {}, const std::function<void()>& inChild = {});
  // The exit code once the program ended within `timeoutMs`; -1 - signal when a signal ended
  // it; nothing when it still runs.
  std::optional<int> wait(int timeoutMs);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The id of a visible window of process `pid` (by its _NET_WM_PID) whose title matches the
// extended regular expression, polled for `timeoutMs`; empty when none appeared. The title alone
// is not enough: both front-ends, and any stray window, may carry it.
std::string findVisibleWindow(const std::string& display, pid_t pid, const std::string& titleRegex,
                              int timeoutMs);
// The window's title (UTF-8).
std::string windowTitle(const std::string& display, const std::string& windowId);
// A left click at (x, y) in the window's client coordinates.
bool clickInWindow(const std::string& display, const std::string& windowId, int x, int y);
// A left click at (x, y) on the screen (under wine's virtual desktop, window-relative clicks
// miss).
bool clickOnScreen(const std::string& display, int x, int y);
// Presses and releases a key named as xdotool names it ("Tab") in the window that has the focus.
bool pressKey(const std::string& display, const std::string& key);
// Moves the window's top-left corner to (x, y) on the screen.
bool moveWindow(const std::string& display, const std::string& windowId, int x, int y);
// Asks the window to close as a window manager does: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW (the close box, Alt+F4).
bool requestClose(const std::string& display, const std::string& windowId);
// Destroys the window from this other client, as `xdotool windowclose` does: no request to the
// program, the window is just gone, right after an exposure made it draw.
bool destroyWindow(const std::string& display, const std::string& windowId);
// The whole text of the text box at (x, y) in the window's client coordinates, copied as a user
// copies it: a click into it, Ctrl+A, Ctrl+C, then the clipboard read as UTF-8 text. Empty when
// no text came within a few seconds.
std::string copyText(const std::string& display, const std::string& windowId, int x, int y);
// Ends the connection of the client that made the window, as `xdotool windowkill` does.
bool killClient(const std::string& display, const std::string& windowId);
// Saves the whole screen as PNG at `path` (its directory is created).
bool screenshot(const std::string& display, const std::string& path);

}  // namespace vela::test
