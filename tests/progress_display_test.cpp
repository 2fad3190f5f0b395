// The progress display: the numbers of each report inside the fixed texts, the 64-bit length
// shown whole, and the reports of a real transfer reaching the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/flow_fixture.h"
#include "tests/support/pattern_bytes.h"

using vela::WindowLabel;
using vela::test::Flow;
using vela::test::gbk;
using Op = vela::test::FakeWindow::Op;

namespace {

TEST(ProgressDisplay, ShowsEachReportInItsTexts) {
  struct Case {
    std::int64_t total;
    int speed;
    int percent;
    std::string size, speedText, percentText;
  } cases[] = {
      {20480, 97, 45, "文件大小:20480Bit", "当前速度:97 KB/S", "45%"},
      {0, 0, 0, "文件大小:0Bit", "当前速度:0 KB/S", "0%"},
      {3000000000, 2147483647, 100, "文件大小:3000000000Bit", "当前速度:2147483647 KB/S", "100%"},
      {9007199254740993, -1, -5, "文件大小:9007199254740993Bit", "当前速度:-1 KB/S", "-5%"},
      {-20480, -2147483647 - 1, 7, "文件大小:-20480Bit", "当前速度:-2147483648 KB/S", "7%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Flow t;
    t.updater.ShowTransferProgress("x", c.total, c.speed, c.percent);
    ASSERT_EQ(t.window.calls.size(), 4u);
    EXPECT_EQ(t.window.calls[0].op, Op::SetProgress);
    EXPECT_EQ(t.window.calls[0].position, c.percent);
    EXPECT_EQ(t.window.calls[1].label, WindowLabel::Percent);
    EXPECT_EQ(t.window.calls[1].text, c.percentText);
    EXPECT_EQ(t.window.calls[2].label, WindowLabel::Speed);
    EXPECT_EQ(t.window.calls[2].text, gbk(c.speedText));
    EXPECT_EQ(t.window.calls[3].label, WindowLabel::Size);
    EXPECT_EQ(t.window.calls[3].text, gbk(c.size));

    // The end-of-transfer report shows nothing.
    t.updater.OnTransferStatus("http://h/x", 404, "Not Found", 45);
    EXPECT_EQ(t.window.calls.size(), 4u);
  }
}

// Reports closer than the pace are held back, the latest one waiting; the end of the transfer
// shows it, and the next transfer's first report is shown at once.
TEST(ProgressDisplay, ReportsArePacedAndEachTransfersLastIsShown) {
  Flow t;
  const auto report = [&t](std::int64_t at, int percent) {
    t.http.now = at;
    t.updater.ShowTransferProgress("x", 100, percent, percent);
  };
  const auto shown = [&t] {
    std::vector<int> positions;
    for (const auto& call : t.window.callsOf(Op::SetProgress)) positions.push_back(call.position);
    return positions;
  };
  report(1000, 1);
  report(1020, 2);
  report(1049, 3);
  EXPECT_EQ(shown(), (std::vector<int>{1}));
  report(1050, 4);
  report(1080, 5);
  report(1099, 6);
  EXPECT_EQ(shown(), (std::vector<int>{1, 4}));
  t.updater.OnTransferStatus("http://h/x", 206, "", 6);
  EXPECT_EQ(shown(), (std::vector<int>{1, 4, 6}));
  EXPECT_EQ(t.window.label(WindowLabel::Speed), gbk("当前速度:6 KB/S"));
  // Nothing is held back any more.
  t.updater.OnTransferStatus("http://h/x", 206, "", 6);
  report(1100, 7);
  EXPECT_EQ(shown(), (std::vector<int>{1, 4, 6, 7}));
}

TEST(ProgressDisplay, FollowsTheTransfersOfAnUpdateRun) {
  Flow t;
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  // The second file is larger than 2 GiB: its first block is answered with its whole length,
  // then the user cancels.
  t.manifest =
      gbk("[vela]\r\nVELA版本=2\r\n更新文件=a.dll|-|http://h/a.dll*+*big.pak|-|http://h/big.pak\r\n");
  t.served = {{"http://h/a.dll", vela::test::patternBytes(50000)}};
  const auto ranged = t.http.respond;
  t.http.respond = [ranged](const vela::test::FakeRequest& request) {
    if (request.url != "http://h/big.pak") {
      // Blocks as far apart as the display's pace: each one is shown.
      vela::test::FakeAnswer answer = ranged(request);
      answer.latencyMs = vela::Updater::kProgressIntervalMs;
      return answer;
    }
    vela::test::FakeAnswer answer;
    answer.status = 206;
    answer.body = std::string(20480, 'b');
    answer.headers = {{"Content-Range", "bytes 0-20479/3000000000"}};
    if (request.header("Range") != "bytes=0-20479") answer.latencyMs = -1;
    return answer;
  };
  t.http.onWait = [&t] {
    if (t.http.requests.back().header("Range") == "bytes=20480-40959" &&
        t.http.requests.back().url == "http://h/big.pak") {
      t.updater.CancelAndExit();
    }
  };
  ASSERT_TRUE(t.updater.CheckForUpdate());

  t.updater.RunUpdate();

  std::vector<int> positions;
  for (const auto& call : t.window.callsOf(Op::SetProgress)) positions.push_back(call.position);
  // 20480, 40960 and 50000 of 50000 bytes; then the first block of the large file.
  EXPECT_EQ(positions, (std::vector<int>{40, 81, 100, 0}));
  EXPECT_EQ(t.window.label(WindowLabel::Size), gbk("文件大小:3000000000Bit"));
  EXPECT_EQ(t.window.label(WindowLabel::Percent), "0%");
  EXPECT_TRUE(t.updater.ended());
  EXPECT_FALSE(t.exists("big.pak"));
}

}  // namespace
