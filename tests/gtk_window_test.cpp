// The GTK window in-process on a private Xvfb: the layout of the eight controls, the window's
// fixed frame, the texts in Chinese, the notes box keeping its end in view, the events reaching
// their handlers, and quit() ending an open message box.
#include "platform/gtk/gtk_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/texts.h"
#include "tests/support/gbk.h"
#include "tests/support/xvfb_display.h"

namespace vela::test {
namespace {

// Runs the window's events for about `ms` milliseconds.
void pump(GtkUpdaterWindow& window, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    window.runPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
  return findVisibleWindow(display().name(), getpid(), "^软件升级$", 2000);
}

class GtkWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(display().name().empty()) << "Xvfb did not start"; }
  // The window as the program makes it: centred, with its icon, shown and filled.
  void showWindow(std::function<void()> onFirstShow = {}) {
    window_.setHandlers({.onFirstShow = std::move(onFirstShow),
                         .onUpgrade = [this] { ++upgradeClicks_; },
                         .onCancel = [this] { ++cancels_; }});
    window_.centreOnScreen();
    window_.setIcon();
    ASSERT_TRUE(window_.show());
    pump(window_, 400);
  }

  GtkUpdaterWindow window_;
  int upgradeClicks_ = 0;
  int cancels_ = 0;
};

TEST_F(GtkWindowTest, ControlsSitAtTheirRectangles) {
  showWindow();
  struct Expected {
    const char* name;
    GtkWidget* widget;
    int x, y, width, height;
  };
  const Expected table[] = {
      {"versionLabel", window_.widget(WindowLabel::Version), 8, 8, 456, 16},
      {"notesBox", window_.notesFrame(), 8, 32, 456, 232},
      {"progressBar", window_.progressBar(), 8, 272, 408, 16},
      {"percentLabel", window_.widget(WindowLabel::Percent), 424, 272, 40, 16},
      {"upgradeButton", window_.upgradeButton(), 328, 296, 64, 24},
      {"cancelButton", window_.cancelButton(), 400, 296, 64, 24},
      {"sizeLabel", window_.widget(WindowLabel::Size), 8, 304, 152, 16},
      {"speedLabel", window_.widget(WindowLabel::Speed), 160, 304, 120, 16},
  };
  for (const Expected& e : table) {
    ASSERT_NE(e.widget, nullptr) << e.name;
    GtkAllocation a;
    gtk_widget_get_allocation(e.widget, &a);
    EXPECT_EQ(a.x, e.x) << e.name;
    EXPECT_EQ(a.y, e.y) << e.name;
    EXPECT_EQ(a.width, e.width) << e.name;
    EXPECT_EQ(a.height, e.height) << e.name;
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
  EXPECT_EQ(labelText(window_.widget(WindowLabel::Version)), "当前版本:1.0 发现有新版本:2.0 请立即升级!");
  EXPECT_EQ(labelText(window_.widget(WindowLabel::Percent)), "0%");
  EXPECT_EQ(labelText(window_.widget(WindowLabel::Size)), "文件大小:0B");
  EXPECT_EQ(labelText(window_.widget(WindowLabel::Speed)), "当前速度:0kb/s");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window_.upgradeButton())), "升级");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(window_.cancelButton())), "取消");

  // 淺 (0x9C 0x5C) has a backslash as its second byte; a byte that is not GBK shows as U+FFFD.
  window_.setLabelText(WindowLabel::Speed, gbk("当前速度:淺") + "\xFF");
  EXPECT_EQ(labelText(window_.widget(WindowLabel::Speed)), "当前速度:淺\xEF\xBF\xBD");

  window_.setProgressPosition(45);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(window_.progressBar())), 0.45);
  window_.disableUpgradeButton();
  EXPECT_FALSE(gtk_widget_get_sensitive(window_.upgradeButton()));
}

TEST_F(GtkWindowTest, NotesKeepTheirEndInView) {
  showWindow();
  for (int i = 0; i < 60; ++i) {
    window_.appendNotes(gbk(" 正在更新文件[file" + std::to_string(i) + ".bin]..") + "\r\n");
    pump(window_, 5);
  }
  pump(window_, 300);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(window_.notesBox()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  const std::string all(text);
  g_free(text);
  EXPECT_EQ(all.substr(0, all.find('\n') + 1), " 正在更新文件[file0.bin]..\r\n");

  GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(window_.notesBox()));
  EXPECT_GT(gtk_adjustment_get_upper(v), gtk_adjustment_get_page_size(v))
      << "the log should overflow the box";
  EXPECT_NEAR(gtk_adjustment_get_value(v), gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v),
              1.0);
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
      window.setHandlers({.onFirstShow = {},
                          .onUpgrade = [&upgrades] { ++upgrades; },
                          .onCancel = [&cancels] { ++cancels; }});
      window.centreOnScreen();
      ASSERT_TRUE(window.show()) << c.name;
      if (c.upgradeDisabled) window.disableUpgradeButton();
      pump(window, 400);
      const std::string id = shownWindowId();
      ASSERT_FALSE(id.empty()) << c.name;
      ASSERT_TRUE(c.act(display().name(), id)) << c.name;
      pump(window, 400);
      EXPECT_EQ(upgrades, c.upgrades) << c.name;
      EXPECT_EQ(cancels, c.cancels) << c.name;
      // A destroyed window is forgotten with its widgets: nothing is destroyed twice later.
      EXPECT_EQ(window.window() != nullptr, c.windowRemains) << c.name;
      EXPECT_EQ(window.upgradeButton() != nullptr, c.windowRemains) << c.name;
      EXPECT_EQ(window.notesBox() != nullptr, c.windowRemains) << c.name;
    }
    // The window's own end, when its object goes, is no cancel.
    EXPECT_EQ(cancels, c.cancels) << c.name << ": the destructor ran the cancel handler";
  }
}

TEST_F(GtkWindowTest, QuitClosesAnOpenBoxAndTheWindow) {
  showWindow();
  // The box is modal to nothing: while it is open, the window's cancel still arrives, and the
  // end of the program closes the box.
  g_timeout_add(
      300,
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

}  // namespace
}  // namespace vela::test
