// GUI test support (see xvfb_display.h).
#include "tests/support/xvfb_display.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

// ChildProcess::start copies the parent's environment from here.
extern char** environ;

namespace vela::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs a shell command with DISPLAY set; its standard output, and whether it exited with 0.
bool runWithDisplay(const std::string& display, const std::string& command, std::string* output = nullptr) {
  // DISPLAY is set for this command only, and its error output is discarded.
  const std::string line = "DISPLAY=" + display + " " + command + " 2>/dev/null";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  // A command killed by a signal counts as a failure, like a non-zero exit.
  const int status = pclose(pipe);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Trailing line ends have been stripped, so a one-line answer such as a window id can be used as
  // it is.
  if (output) *output = text;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each quote closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

XvfbDisplay::~XvfbDisplay() {
  // Terminates and reaps the server if one still runs.
  stop();
}

// Xvfb's -displayfd picks the first display number whose socket it can create, with no lock
// file; two servers started at the same moment can both pick it, and the loser exits after it has
// written the number. So starts are serialised across test processes with a lock file, and a
// start only counts when our server still runs and a client can connect.
bool XvfbDisplay::start() {
  // The lock file is shared by all test processes. When it cannot be opened, starts go ahead
  // unserialised. close() releases the flock.
  const int startLock = open("/tmp/vela-test-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (startLock >= 0) flock(startLock, LOCK_EX);
  bool started = false;
  // Up to three tries; each failed try has already stopped its own server.
  for (int attempt = 0; attempt < 3 && !started; ++attempt) started = startOnce();
  if (startLock >= 0) close(startLock);
  return started;
}

bool XvfbDisplay::startOnce() {
  int fds[2];
  // Xvfb writes the display number it picked into the write end, named by -displayfd.
  if (pipe(fds) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // pipe() does not set close-on-exec, so the write end stays open across execlp for Xvfb to
    // use.
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // -noreset: the server keeps running unchanged between the clients of one test.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
           "-noreset", static_cast<char*>(nullptr));
    // Reached only when exec fails. The parent then sees end of file on the pipe.
    _exit(127);
  }
  // Without closing the parent's copy of the write end, read() would never see end of file when
  // Xvfb dies, and the loop would wait for the whole deadline.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Reads one byte at a time until a newline, end of file or the deadline; the 100 ms poll lets
  // the deadline be checked. If Xvfb writes "3\n", number becomes "3" and the name becomes ":3".
  while (Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(fds[0], &c, 1);
    if (n <= 0) break;
    if (c == '\n') break;
    number += c;
  }
  close(fds[0]);
  // answers() shares the same deadline, so one try takes at most about 10 seconds.
  if (!number.empty() && answers(number, deadline)) {
    name_ = ":" + number;
    return true;
  }
  // Kills and reaps a server that may still run, and clears the name.
  stop();
  return false;
}

// True once a client connects to display `number` while our server still runs.
bool XvfbDisplay::answers(const std::string& number, std::chrono::steady_clock::time_point deadline) {
  const std::string display = ":" + number;
  // do-while tries at least once, even when the deadline has already passed.
  do {
    int status = 0;
    // A server that lost the race for the number has exited. Reaping it and setting pid_ to -1
    // keeps stop() from signalling a reaped pid.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // A successful connection shows that a server accepts clients on this display; it is closed at
    // once.
    if (Display* connection = XOpenDisplay(display.c_str())) {
      XCloseDisplay(connection);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return false;
}

void XvfbDisplay::stop() {
  if (pid_ > 0) {
    // SIGTERM, then a blocking wait. Since pid_ is reset afterwards, a second stop() does nothing.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  name_.clear();
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    // The child gets no chance to exit gracefully here.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::start(const std::string& program, const std::map<std::string, std::string>& set,
                         const std::vector<std::string>& unset, const std::function<void()>& inChild) {
  std::vector<std::string> environment;
  // Drops inherited entries whose names are in `set` (they are added below with the new values) or
  // in `unset`. For example, with set {DISPLAY: ":3"} and unset {WAYLAND_DISPLAY}, the old DISPLAY
  // and WAYLAND_DISPLAY go, and DISPLAY=:3 is appended. An entry without '=' counts as a name as a
  // whole.
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (set.count(name)) continue;
    bool dropped = false;
    for (const std::string& u : unset) dropped = dropped || u == name;
    if (!dropped) environment.push_back(entry);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into `environment`, which the forked child still holds in its copy of this frame
  // when it calls execve.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Everything is built before fork, so the child runs only inChild, execve and _exit.
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    // Runs in the child between fork and exec, so whatever it changes applies to the program
    // alone.
    if (inChild) inChild();
    // The program gets no arguments beyond its own name.
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  // true only means the fork succeeded; a failed exec shows up in wait() as exit code 127.
  return true;
}

// Polls every 5 ms. Returns the exit code, or -1 minus the signal number when a signal ended the
// child, so SIGKILL (9) gives -10. On time-out it returns nullopt and keeps pid_, so the
// destructor still kills the child. It also returns nullopt when no child runs.
std::optional<int> ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return -1 - WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string findVisibleWindow(const std::string& display, pid_t pid, const std::string& titleRegex,
                              int timeoutMs) {
  // Asks again every 50 ms until the deadline, and at least once.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // --all: without it xdotool takes a window that matches the pid or the title.
  const std::string command =
      "xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name " + shellQuote(titleRegex);
  do {
    std::string ids;
    if (runWithDisplay(display, command, &ids) && !ids.empty()) {
      // xdotool prints one id per line; the first is taken.
      return ids.substr(0, ids.find('\n'));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (Clock::now() < deadline);
  return {};
}

std::string windowTitle(const std::string& display, const std::string& windowId) {
  std::string title;
  // The title is empty when xdotool fails.
  runWithDisplay(display, "xdotool getwindowname " + windowId, &title);
  return title;
}

bool clickInWindow(const std::string& display, const std::string& windowId, int x, int y) {
  // x and y are relative to the window; --sync waits until the pointer has arrived before
  // clicking.
  return runWithDisplay(display, "xdotool mousemove --sync --window " + windowId + " " + std::to_string(x) +
                                     " " + std::to_string(y) + " click 1");
}

bool clickOnScreen(const std::string& display, int x, int y) {
  return runWithDisplay(
      display, "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

bool pressKey(const std::string& display, const std::string& key) {
  return runWithDisplay(display, "xdotool key " + shellQuote(key));
}

bool moveWindow(const std::string& display, const std::string& windowId, int x, int y) {
  return runWithDisplay(
      display, "xdotool windowmove --sync " + windowId + " " + std::to_string(x) + " " + std::to_string(y));
}

// Sends WM_DELETE_WINDOW in a WM_PROTOCOLS client message, as a window manager does for a close
// button, so the program decides itself whether to close. The result only tells whether the event
// was sent.
bool requestClose(const std::string& display, const std::string& windowId) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  // Base 0 accepts a decimal id or a 0x-prefixed one.
  const Window window = static_cast<Window>(std::strtoul(windowId.c_str(), nullptr, 0));
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(connection, window, False, NoEventMask, &event);
  // Waits until the server has handled the request, before the connection closes.
  XSync(connection, False);
  XCloseDisplay(connection);
  return sent != 0;
}

bool destroyWindow(const std::string& display, const std::string& windowId) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const Window window = static_cast<Window>(std::strtoul(windowId.c_str(), nullptr, 0));
  // An exposure first, as for a window uncovered just before: the program draws it anew while it
  // goes, and its requests for the gone window fail (BadDrawable) unless it passes over them.
  XClearArea(connection, window, 0, 0, 0, 0, True);
  // Destroys another client's window directly, with no message to that client.
  XDestroyWindow(connection, window);
  XSync(connection, False);
  XCloseDisplay(connection);
  return true;
}

bool killClient(const std::string& display, const std::string& windowId) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  // The X server closes the connection of the client that owns this resource.
  XKillClient(connection, static_cast<XID>(std::strtoul(windowId.c_str(), nullptr, 0)));
  XSync(connection, False);
  XCloseDisplay(connection);
  return true;
}

namespace {

// The clipboard's text as UTF-8, asked for once; empty when its owner gave none within `timeoutMs`.
std::string clipboardText(Display* connection, Window requestor, int timeoutMs) {
  // The clipboard owner stores its answer in this property of the requestor window and then sends
  // SelectionNotify.
  const Atom property = XInternAtom(connection, "VELA_CLIPBOARD", False);
  XConvertSelection(connection, XInternAtom(connection, "CLIPBOARD", False),
                    XInternAtom(connection, "UTF8_STRING", False), property, requestor, CurrentTime);
  XFlush(connection);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    // XNextEvent would block past the deadline, so the socket is polled for 50 ms and the deadline
    // checked again.
    if (XPending(connection) == 0) {
      pollfd p{ConnectionNumber(connection), POLLIN, 0};
      poll(&p, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(connection, &event);
    if (event.type != SelectionNotify) continue;
    // A property of None means the owner refused the conversion, or there is no owner.
    if (event.xselection.property == None) return {};
    Atom type;
    int format;
    unsigned long items, left;
    unsigned char* data = nullptr;
    std::string text;
    // Reads up to 1 << 24 units and deletes the property; the byte count is items times format /
    // 8, so 5 items of format 8 give 5 bytes.
    if (XGetWindowProperty(connection, requestor, property, 0, 1 << 24, True, AnyPropertyType, &type, &format,
                           &items, &left, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format / 8));
    }
    if (data != nullptr) XFree(data);
    return text;
  }
  return {};
}

}  // namespace

std::string copyText(const std::string& display, const std::string& windowId, int x, int y) {
  // The click focuses the field, then the keys select everything and copy it.
  if (!clickInWindow(display, windowId, x, y) || !runWithDisplay(display, "xdotool key ctrl+a ctrl+c"))
    return {};
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return {};
  // An unmapped 1x1 window serves only as the target of the conversion.
  const Window requestor =
      XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0);
  // The program takes the clipboard once it has handled the keys.
  std::string text;
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Asks again because the program may not own the clipboard yet. Each try waits up to 1 second,
  // with 5 seconds in all; empty text counts as no answer, so an empty field yields "" after 5
  // seconds.
  while (text.empty() && Clock::now() < deadline) {
    text = clipboardText(connection, requestor, 1000);
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XDestroyWindow(connection, requestor);
  XCloseDisplay(connection);
  return text;
}

bool screenshot(const std::string& display, const std::string& path) {
  std::error_code ignored;
  // Makes missing parent directories, ignoring errors, and then grabs the root window with
  // ImageMagick's import.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  return runWithDisplay(display, "import -window root " + shellQuote(path));
}

}  // namespace vela::test
