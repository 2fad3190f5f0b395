// The GTK window in-process on a private Xvfb: the layout of the eight controls, the window's
// fixed frame, the texts in Chinese, the notes box keeping its end in view, the events reaching
// their handlers, and quit() ending an open message box.
#include "platform/gtk/gtk_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "app/out_of_memory.h"
#include "app/texts.h"
#include "tests/support/gbk.h"
#include "tests/support/xvfb_display.h"

namespace vela::test {
namespace {

// Runs the window's events until `done` holds; false when it still does not after 10 s.
template <class Condition>
bool pumpUntil(GtkUpdaterWindow& window, Condition done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    window.runPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The window is on screen and every control has its size.
bool laidOut(const GtkUpdaterWindow& window) {
  if (!window.window() || !gtk_widget_get_mapped(window.window())) return false;
  for (const layout::ControlLayout& control : layout::kControls) {
    GtkWidget* widget = window.widget(control.control);
    if (!widget || gtk_widget_get_allocated_width(widget) != control.width) return false;
  }
  return true;
}

std::string labelText(GtkWidget* label) {
  return gtk_label_get_text(GTK_LABEL(label));
}

// One Xvfb for the whole program: GTK keeps its display connection until the process ends.
XvfbDisplay& display() {
  static XvfbDisplay xvfb;
  if (xvfb.name().empty() && xvfb.start()) {
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  return xvfb;
}

// The X window id of the window this test process shows.
std::string shownWindowId() {
  gdk_display_sync(gdk_display_get_default());
  return findVisibleWindow(display().name(), getpid(), "^软件升级$", 2000);
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display().name().empty()) << "Xvfb did not start"; }
  // The window as the program makes it: centred, with its icon, shown and filled.
  void showWindow(std::function<void()> controlsCreated = {}) {
    window_.setEvents({.created =
                           [this] {
                             window_.centreOnScreen();
                             window_.setIcon();
                             return true;
                           },
                       .controlsCreated = std::move(controlsCreated),
                       .upgradeClicked = [this] { ++upgradeClicks_; },
                       .cancelled = [this] { ++cancels_; }});
    ASSERT_TRUE(window_.create());
    ASSERT_TRUE(pumpUntil(window_, [this] { return laidOut(window_); })) << "the window was not laid out";
  }

  GtkUpdaterWindow window_;
  int upgradeClicks_ = 0;
  int cancels_ = 0;
};

TEST_F(GtkWindowTest, ControlsSitAtTheirRectangles) {
  showWindow();
  // Every control of the layout, at its rectangle (the table is the one both front-ends read;
  // the numbers here are the window's own, written out).
  struct Expected {
    layout::Control control;
    int x, y, width, height;
  };
  const Expected table[] = {
      {layout::Control::VersionLabel, 8, 8, 456, 16},     {layout::Control::NotesBox, 8, 32, 456, 232},
      {layout::Control::ProgressBar, 8, 272, 408, 16},    {layout::Control::PercentLabel, 424, 272, 40, 16},
      {layout::Control::UpgradeButton, 328, 296, 64, 24}, {layout::Control::CancelButton, 400, 296, 64, 24},
      {layout::Control::SizeLabel, 8, 304, 152, 16},      {layout::Control::SpeedLabel, 160, 304, 120, 16},
  };
  for (const Expected& e : table) {
    const int id = layout::of(e.control).id;
    GtkWidget* widget = window_.widget(e.control);
    ASSERT_NE(widget, nullptr) << id;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    EXPECT_EQ(a.x, e.x) << id;
    EXPECT_EQ(a.y, e.y) << id;
    EXPECT_EQ(a.width, e.width) << id;
    EXPECT_EQ(a.height, e.height) << id;
  }
  // The client area, fixed, centred on the 1024 x 768 screen.
  GtkWidget* window = window_.window();
  EXPECT_EQ(gtk_widget_get_allocated_width(window), 464);
  EXPECT_EQ(gtk_widget_get_allocated_height(window), 329);
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
  EXPECT_EQ(x, (1024 - 464) / 2);
  EXPECT_EQ(y, (768 - 329) / 2);
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(window)), nullptr);
}

TEST_F(GtkWindowTest, TextsAreTheChineseOnesAndFollowTheFlow) {
  showWindow([this] {
    window_.setLabelText(WindowLabel::Version, gbk("当前版本:1.0 发现有新版本:2.0 请立即升级!"));
  });
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window_.window())), "软件升级");
  EXPECT_EQ(labelText(window_.widget(layout::Control::VersionLabel)),
            "当前版本:1.0 发现有新版本:2.0 请立即升级!");
  EXPECT_EQ(labelText(window_.widget(layout::Control::PercentLabel)), "0%");
  EXPECT_EQ(labelText(window_.widget(layout::Control::SizeLabel)), "文件大小:0B");
  EXPECT_EQ(labelText(window_.widget(layout::Control::SpeedLabel)), "当前速度:0kb/s");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window_.widget(layout::Control::UpgradeButton))), "升级");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window_.widget(layout::Control::CancelButton))), "取消");

  // 淺 (0x9C 0x5C) has a backslash as its second byte; a byte that is not GBK shows as "\xFF".
  window_.setLabelText(WindowLabel::Speed, gbk("当前速度:淺") + "\xFF");
  EXPECT_EQ(labelText(window_.widget(layout::Control::SpeedLabel)), "当前速度:淺\\xFF");

  window_.setProgressPosition(45);
  EXPECT_DOUBLE_EQ(
      gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(window_.widget(layout::Control::ProgressBar))), 0.45);
  window_.disableUpgradeButton();
  EXPECT_FALSE(gtk_widget_get_sensitive(window_.widget(layout::Control::UpgradeButton)));
}

TEST_F(GtkWindowTest, NotesKeepTheirEndInView) {
  showWindow();
  for (int i = 0; i < 60; ++i) {
    window_.appendNotes(gbk(" 正在更新文件[file" + std::to_string(i) + ".bin]..") + "\r\n");
  }
  GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(window_.notesView()));
  const auto atEnd = [v] {
    return gtk_adjustment_get_upper(v) > gtk_adjustment_get_page_size(v) &&
           gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v) >= gtk_adjustment_get_upper(v) - 1.0;
  };
  EXPECT_TRUE(pumpUntil(window_, atEnd))
      << "the log should overflow the box and show its end: value " << gtk_adjustment_get_value(v)
      << ", page " << gtk_adjustment_get_page_size(v) << ", upper " << gtk_adjustment_get_upper(v);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(window_.notesView()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string all(text);
  g_free(text);
  EXPECT_EQ(all.substr(0, all.find('\n') + 1), " 正在更新文件[file0.bin]..\r\n");
}

// Real X input from another client reaches the handlers: each event runs exactly its handler,
// once; a click on the disabled upgrade button runs none.
TEST_F(GtkWindowTest, EventsRunTheirHandlers) {
  constexpr int kButtonY = 296 + 12;
  struct Case {
    const char* name;
    bool upgradeDisabled;
    bool (*act)(const std::string& display, const std::string& id);
    int upgrades;
    int cancels;
    bool windowRemains;
  };
  const Case table[] = {
      {"upgrade click", false, [](auto& d, auto& id) { return clickInWindow(d, id, 328 + 32, kButtonY); }, 1,
       0, true},
      {"cancel click", false, [](auto& d, auto& id) { return clickInWindow(d, id, 400 + 32, kButtonY); }, 0,
       1, true},
      {"close request", false, [](auto& d, auto& id) { return requestClose(d, id); }, 0, 1, true},
      {"destroyed from outside", false, [](auto& d, auto& id) { return destroyWindow(d, id); }, 0, 1, false},
      {"click on the disabled upgrade button", true,
       [](auto& d, auto& id) { return clickInWindow(d, id, 328 + 32, kButtonY); }, 0, 0, true},
  };
  for (const Case& c : table) {
    int upgrades = 0;
    int cancels = 0;
    {
      GtkUpdaterWindow window;
      window.setEvents({.created = {},
                        .controlsCreated = {},
                        .upgradeClicked = [&upgrades] { ++upgrades; },
                        .cancelled = [&cancels] { ++cancels; }});
      ASSERT_TRUE(window.create()) << c.name;
      if (c.upgradeDisabled) window.disableUpgradeButton();
      ASSERT_TRUE(pumpUntil(window, [&window] { return laidOut(window); })) << c.name;
      const std::string id = shownWindowId();
      ASSERT_FALSE(id.empty()) << c.name;
      ASSERT_TRUE(c.act(display().name(), id)) << c.name;
      if (c.windowRemains) {
        // A close request after the act is handled after it: once its cancel arrives, the act's
        // events have all been handled.
        ASSERT_TRUE(requestClose(display().name(), id)) << c.name;
        EXPECT_TRUE(pumpUntil(window, [&] { return cancels == c.cancels + 1; })) << c.name;
        --cancels;
      } else {
        EXPECT_TRUE(pumpUntil(window, [&] { return window.window() == nullptr; })) << c.name;
      }
      EXPECT_EQ(upgrades, c.upgrades) << c.name;
      EXPECT_EQ(cancels, c.cancels) << c.name;
      // A destroyed window is forgotten with its widgets: nothing is destroyed twice later.
      EXPECT_EQ(window.window() != nullptr, c.windowRemains) << c.name;
      EXPECT_EQ(window.widget(layout::Control::UpgradeButton) != nullptr, c.windowRemains) << c.name;
      EXPECT_EQ(window.notesView() != nullptr, c.windowRemains) << c.name;
    }
    // The window's own end, when its object goes, is no cancel.
    EXPECT_EQ(cancels, c.cancels) << c.name << ": the destructor ran the cancel handler";
  }
}

TEST_F(GtkWindowTest, QuitClosesAnOpenBoxAndTheWindow) {
  showWindow();
  // The box is modal to nothing: while it is open, the window's cancel still arrives, and the
  // end of the program closes the box.
  g_idle_add(
      [](gpointer data) -> gboolean {
        static_cast<GtkUpdaterWindow*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      &window_);
  const auto before = std::chrono::steady_clock::now();
  window_.showMessageBox(gbk("软件已经升级到最新版本!"), gbk("升级完毕"));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(gtk_widget_get_visible(window_.window()));
  EXPECT_TRUE(window_.quitRequested());
  // After the end nothing more is shown and the event loop does not start.
  window_.showMessageBox(gbk("服务器连接失败!"), gbk("升级失败"));
  window_.run();
}

// What the program does when memory runs out inside a handler, as on Windows: a line on stderr,
// GTK's box "内存不足" titled "error" (destroyed here as soon as it shows, as from outside), then
// the end with exit code 0. A real allocation that fails runs the new handler; an exception
// thrown in a handler is stopped at GTK's callback instead of unwinding through GTK.
TEST_F(GtkWindowTest, OutOfMemoryInAHandlerShowsItsBoxAndEnds) {
  struct Case {
    const char* what;
    void (*handler)();
  } cases[] = {
      {"an allocation fails", [] { static_cast<void>(::operator new(std::size_t(1) << 62)); }},
      {"an exception leaves the handler", [] { throw std::bad_alloc(); }},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's own operator new ends the program when an allocation fails, before any
    // new handler runs: that case is left to the ordinary build.
    if (std::string_view(c.what) == "an allocation fails") continue;
#endif
    const auto run = [&c] {
      setOutOfMemoryEnd(&endForLackOfMemory);
      GtkUpdaterWindow window;
      window.setEvents({.created = {}, .controlsCreated = {}, .upgradeClicked = c.handler, .cancelled = {}});
      if (!window.create()) std::_Exit(3);
      g_timeout_add(
          10,
          [](gpointer) -> gboolean {
            GList* windows = gtk_window_list_toplevels();
            for (GList* item = windows; item != nullptr; item = item->next) {
              GtkWindow* box = GTK_WINDOW(item->data);
              if (!GTK_IS_MESSAGE_DIALOG(box) || !gtk_widget_get_visible(GTK_WIDGET(box))) continue;
              gchar* text = nullptr;
              g_object_get(box, "text", &text, nullptr);
              std::fprintf(stderr, "box \"%s\": %s\n", gtk_window_get_title(box), text);
              g_free(text);
              gtk_widget_destroy(GTK_WIDGET(box));
            }
            g_list_free(windows);
            return G_SOURCE_CONTINUE;
          },
          nullptr);
      g_signal_emit_by_name(window.widget(layout::Control::UpgradeButton), "clicked");
      std::_Exit(4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "out of memory\n(.|\n)*box \"error\": 内存不足")
        << c.what;
  }
}

}  // namespace
}  // namespace vela::test
