// bench_notes: the time from making the GTK window to its first finished layout, with notes of
// one unbroken line of 50 KB, 200 KB and 1 MB, shown whole against shown as the updater shows
// them (ShowReleaseInfo cuts a long line). Runs on a private Xvfb.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/updater.h"
#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "platform/gtk/gtk_window.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs GTK until the window is on screen and nothing more is pending; the milliseconds since
// `start`.
double untilLaidOut(vela::GtkUpdaterWindow& window, Clock::time_point start) {
  while (!window.window() || !gtk_widget_get_mapped(window.window()) || gtk_events_pending())
    gtk_main_iteration_do(FALSE);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One line of `size` bytes: Chinese text, punctuation and blanks, as release notes are written.
std::string line(std::size_t size) {
  std::string text;
  while (text.size() < size) text += vela::test::gbk("修复已知问题，新增行情提醒。 words and 数字 12345 ");
  return text.substr(0, size);
}

double shownWhole(const std::string& notes) {
  vela::GtkUpdaterWindow window;
  vela::WindowEvents events;
  events.controlsCreated = [&] { window.appendNotes(notes + "\r\n"); };
  window.setEvents(events);
  const auto start = Clock::now();
  window.create();
  return untilLaidOut(window, start);
}

double shownByTheUpdater(const std::string& notes) {
  vela::test::TempDir program;
  std::ofstream(program.file("vela.ini"), std::ios::binary) << vela::test::gbk("[vela]\r\n更新=1\r\n");
  const std::string manifest = vela::test::gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=") + notes + "\r\n";
  vela::GtkUpdaterWindow window;
  vela::Downloader downloader(vela::curlComponentFactory());
  vela::Updater updater(
      window, downloader, [&](const std::string&) { return manifest; }, "http://127.0.0.1/", program.path());
  const auto start = Clock::now();
  window.create();
  return untilLaidOut(window, start);
}

}  // namespace

int main() {
  vela::test::XvfbDisplay display;
  if (!display.start()) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  std::printf("%10s %14s %14s %8s\n", "line", "whole ms", "updater ms", "ratio");
  for (std::size_t size : {50u * 1024, 200u * 1024, 1024u * 1024}) {
    const std::string notes = line(size);
    const double whole = shownWhole(notes);
    const double cut = shownByTheUpdater(notes);
    std::printf("%8zu K %14.1f %14.1f %8.1f\n", size / 1024, whole, cut, cut > 0 ? whole / cut : 0.0);
  }
  return 0;
}
