// The whole update run on Linux against the Downloader alone. The GTK updater (built with a
// manifest address on 127.0.0.1) runs on a private Xvfb against nginx on loopback, with a release
// of one 100 MiB file listed with its SHA-256; the time runs from the moment the click on "升级"
// has been delivered (xdotool has ended) to the moment the closing box "升级完毕" is mapped: the
// transfer with the window showing its progress, the check of the checksum, the commit and
// vela.ini. In the same program run the Downloader alone fetches the same file from the same
// nginx (libcurl, the update run's blocks in flight). Prints both times, medians of a few runs,
// and the median of each run's ratio: the two halves of one run share the machine's load of
// that moment, which on a shared machine moves more than the ratio does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/window_layout.h"
#include "bench/bench_support.h"
#include "system/sha256.h"
#include "tests/support/gbk.h"
#include "tests/support/nginx_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vela::test::gbk;

constexpr std::int64_t kSize = 100 * vela::bench::kMiB;
constexpr int kRuns = 7;

// Watches a display for top-level windows being mapped, from before the click on, so that the
// box is seen the moment it appears rather than at the next poll.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) : x_(XOpenDisplay(display.c_str())) {
    if (!x_) return;
    XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    XSync(x_, False);
  }
  ~MapWatcher() {
    if (x_) XCloseDisplay(x_);
  }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  // When a window titled `title` (UTF-8) was mapped, within `timeoutMs`.
  std::optional<Clock::time_point> waitForMap(const std::string& title, int timeoutMs) {
    if (!x_) return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      while (XPending(x_) > 0) {
        XEvent event;
        XNextEvent(x_, &event);
        const auto when = Clock::now();
        if (event.type == MapNotify && titleOf(event.xmap.window) == title) return when;
      }
      pollfd wake{ConnectionNumber(x_), POLLIN, 0};
      poll(&wake, 1, 100);
    }
    return std::nullopt;
  }

 private:
  std::string titleOf(Window window) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x_, window, XInternAtom(x_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(x_, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return title;
  }

  Display* x_;
};

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  vela::test::TempDir served;
  vela::test::TempDir program;
  vela::test::TempDir out;
  fs::create_directories(fs::path(served.path()) / "soft");
  vela::bench::writePattern(served.file("big.bin"), kSize);
  const std::string digest = vela::sys::fileSha256(served.file("big.bin"));
  vela::test::NginxServer nginx(served.path(), VELA_BENCH_PORT);
  const std::string url = nginx.url("/big.bin");
  served.write("soft/update.txt",
               gbk("[vela]\r\nVELA版本=2.0.0.1\r\n更新内容=一个 100 MiB 的文件\r\n更新文件=big.bin|-|") +
                   url + "|-|" + digest + "\r\n");
  if (digest.size() != 64 || !nginx.start()) {
    std::fprintf(stderr, "the release could not be served: %s\n", nginx.error().c_str());
    return 1;
  }
  fs::copy_file(VELA_BENCH_UPDATER, program.file("vela-updater"));

  const auto& upgrade = vela::layout::of(vela::layout::Control::UpgradeButton);
  std::vector<double> updateRuns, downloaderRuns;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove(program.file("big.bin"));
    program.write("vela.ini", gbk("[vela]\r\n更新=1\r\nVELA版本=2.0.0.0\r\n"));
    // A display of its own for each run: on the last run's display the pointer already rests
    // on the button, and a click that first waits for the pointer to move there would wait long.
    vela::test::XvfbDisplay display;
    if (!display.start()) {
      std::fprintf(stderr, "Xvfb did not start\n");
      return 1;
    }
    vela::test::ChildProcess updater;
    if (!updater.start(program.file("vela-updater"), {{"DISPLAY", display.name()}, {"NO_AT_BRIDGE", "1"}},
                       {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})) {
      std::fprintf(stderr, "the updater did not start\n");
      return 1;
    }
    const std::string window =
        vela::test::findVisibleWindow(display.name(), updater.pid(), "^软件升级$", 30000);
    MapWatcher watcher(display.name());
    if (window.empty() || !vela::test::clickInWindow(display.name(), window, upgrade.x + upgrade.width / 2,
                                                     upgrade.y + upgrade.height / 2)) {
      std::fprintf(stderr, "the window did not appear or take the click\n");
      return 1;
    }
    // Once xdotool has delivered the click and ended: the time it takes to start and move the
    // pointer is not the update run's.
    const auto clicked = Clock::now();
    const std::optional<Clock::time_point> boxShown = watcher.waitForMap("升级完毕", 300000);
    const std::string box = vela::test::findVisibleWindow(display.name(), updater.pid(), "^升级完毕$", 5000);
    if (!boxShown || box.empty() || !vela::test::requestClose(display.name(), box) ||
        updater.wait(10000) != 0 ||
        !vela::bench::sameFiles(program.file("big.bin"), served.file("big.bin"))) {
      std::fprintf(stderr, "the update run did not end with the release installed\n");
      return 1;
    }
    updateRuns.push_back(seconds(*boxShown - clicked));

    const auto started = Clock::now();
    const bool fetched = vela::bench::downloaderFetch(url, out.file("big.bin"), VELA_BLOCKS_IN_FLIGHT);
    const auto ended = Clock::now();
    if (!fetched || !vela::bench::sameFiles(out.file("big.bin"), served.file("big.bin"))) {
      std::fprintf(stderr, "the Downloader's copy is wrong\n");
      return 1;
    }
    downloaderRuns.push_back(seconds(ended - started));
    fs::remove(out.file("big.bin"));
  }
  std::vector<double> ratios;
  for (std::size_t run = 0; run < updateRuns.size(); ++run)
    ratios.push_back(downloaderRuns[run] / updateRuns[run]);
  const double update = vela::bench::median(updateRuns), alone = vela::bench::median(downloaderRuns);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("100 MiB one-file release from nginx on loopback, medians of %d runs (%d blocks in flight):\n",
              kRuns, VELA_BLOCKS_IN_FLIGHT);
  std::printf("  GTK update run, click on 升级 delivered to the closing box  %7.0f ms  %7.1f MB/s\n",
              update * 1000, mb / update);
  std::printf("  Downloader alone, the same file                            %7.0f ms  %7.1f MB/s\n",
              alone * 1000, mb / alone);
  std::printf("  each run's ratio:");
  for (double ratio : ratios) std::printf(" %.2f", ratio);
  std::printf("\nupdate-run/downloader=%.2f, median of the runs' ratios (goal >= 0.9)\n",
              vela::bench::median(ratios));
  return 0;
}
