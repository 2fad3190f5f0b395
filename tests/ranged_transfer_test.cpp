// The ranged transfer on a scripted component: the wire form, progress and status reports, every
// ending of the outcome table, and the checks that keep wrong bytes out of the local file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "downloader/content_range.h"
#include "downloader/downloader.h"
#include "system/system.h"
#include "tests/support/fake_http_component.h"
#include "tests/support/gbk.h"
#include "tests/support/pattern_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

using vela::Downloader;
using vela::test::FakeAnswer;
using vela::test::FakeHttp;
using vela::test::FakeRequest;
using vela::test::gbk;
using vela::test::patternBytes;
using vela::test::rangedAnswer;

// One progress report as the first callback receives it: local path, total length, speed and
// percent.
struct Progress {
  std::string path;
  std::int64_t total;
  int speed;
  int percent;
};
// One status report as the second callback receives it: URL, status code, message and the percent
// reached.
struct Status {
  std::string url;
  int code;
  std::string message;
  int percent;
};

// Each test gets a Downloader on the scripted FakeHttp and its clock, writing f.bin in a fresh
// temporary directory, with every report recorded in order.
class RangedTransfer : public ::testing::Test {
 protected:
  // Each callback records its report first and then runs the test's hook, so a test can abort or
  // re-enter the downloader at the very moment of a report and still see that report in the list.
  void SetUp() override {
    ASSERT_TRUE(downloader.initialize(
        [this](const std::string& p, std::int64_t t, int s, int pc) {
          progress.push_back({p, t, s, pc});
          if (onProgress) onProgress();
        },
        [this](const std::string& u, int c, const std::string& m, int pc) {
          statuses.push_back({u, c, m, pc});
          if (onStatus) onStatus();
        }));
    downloader.setSource(kUrl, "");
    // Blocks are counted in units of 1024 bytes: 20 gives the 20480-byte ranges the tests expect,
    // and 1 gives 1024.
    downloader.setBlockSize(20);
    // Setting the file succeeds even for a missing directory; opening happens only when download
    // starts.
    ASSERT_TRUE(downloader.setLocalFile(dir.file("f.bin")));
  }
  // Serves `content` like a correct ranged server, each answer after `latencyMs`.
  void serve(const std::string& content, std::int64_t latencyMs = 0) {
    // rangedAnswer cuts the answer out of content to fit the request's Range header; the latency
    // is the simulated delay before it arrives.
    http.respond = [content, latencyMs](const FakeRequest& r) {
      FakeAnswer a = rangedAnswer(content, r);
      a.latencyMs = latencyMs;
      return a;
    };
  }
  // The Range header of every request sent so far, in sending order.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : http.requests) out.push_back(r.header("Range"));
    return out;
  }
  // The percent of each progress report, in order.
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const auto& p : progress) out.push_back(p.percent);
    return out;
  }
  std::string local() const { return dir.read("f.bin"); }

  // Only the fake component sees this URL; the tests compare it with the request and status URLs.
  static constexpr const char* kUrl = "http://127.0.0.1:8/soft/f.bin";
  vela::test::TempDir dir;
  FakeHttp http;
  // Members are built in declaration order, so http exists before the downloader takes its factory
  // and clock, and is destroyed after it.
  Downloader downloader{http.factory(), http.clock()};
  std::vector<Progress> progress;
  std::vector<Status> statuses;
  // Optional hooks run after each recorded report; null means nothing extra happens.
  std::function<void()> onProgress;
  std::function<void()> onStatus;
};

// 50000 bytes take three blocks, the last asked past the end and answered with what is left.
// Percents are 20480×100/50000 = 40, 40960 gives 81 and 50000 gives 100. After success the status
// comes once with 206, and busy, bytesDone and totalLength are back to their idle values.
TEST_F(RangedTransfer, FiftyThousandBytesInThreeBlocks) {
  const std::string content = patternBytes(50000);
  serve(content, 25);
  EXPECT_TRUE(downloader.download());

  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439"}));
  EXPECT_EQ(percents(), (std::vector<int>{40, 81, 100}));
  for (const auto& p : progress) {
    EXPECT_EQ(p.path, dir.file("f.bin"));
    EXPECT_EQ(p.total, 50000);
    EXPECT_EQ(p.speed, 800);  // 20480 / 1.024 / 25
  }
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].url, kUrl);
  EXPECT_EQ(statuses[0].code, 206);
  EXPECT_EQ(statuses[0].message, gbk("下载完毕"));
  EXPECT_EQ(statuses[0].percent, 100);
  EXPECT_EQ(downloader.message(), gbk("下载完毕"));
  EXPECT_EQ(local(), content);
  EXPECT_FALSE(downloader.busy());
  EXPECT_EQ(downloader.bytesDone(), 0);
  EXPECT_EQ(downloader.totalLength(), 0);
}

// 30000 bytes take exactly two requests; the second shows the whole header list in its fixed
// order.
TEST_F(RangedTransfer, EveryRequestHasTheFixedWireForm) {
  serve(patternBytes(30000), 5);
  ASSERT_TRUE(downloader.download());
  ASSERT_EQ(http.requests.size(), 2u);
  const std::vector<std::pair<std::string, std::string>> second = {
      {"Referer", ""},
      {"Accept", "*/*"},
      {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
      {"Range", "bytes=20480-40959"},
      {"Content-Type", "application/octet-stream"},
      {"Pragma", "no-cache"},
      {"Cache-Control", "no-cache"}};
  for (const auto& r : http.requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.url, kUrl);
    EXPECT_TRUE(r.async);
    EXPECT_TRUE(r.sent);
  }
  EXPECT_EQ(http.requests[1].headers, second);
  // Waiting is done in slices of 1000.
  ASSERT_FALSE(http.waits.empty());
  for (int w : http.waits) EXPECT_EQ(w, 1000);
}

// Speed is the block size in bytes / 1.024 / elapsed ms, not the bytes received: the 100-byte body
// gives 20480 / 1.024 / 1 = 20000 at 1 ms, 6666 at 3 ms (truncated), and with 1024-byte blocks
// 1024 / 1.024 / 7 = 142. Zero elapsed time gives 0.
TEST_F(RangedTransfer, SpeedComesFromTheBlockSizeAndTheElapsedMilliseconds) {
  struct Case {
    std::uint8_t n;
    std::int64_t latency;
    int speed;
  };
  for (Case c : {Case{20, 0, 0}, Case{20, 1, 20000}, Case{20, 3, 6666}, Case{1, 7, 142}}) {
    progress.clear();
    // Removing the file makes every case start at offset 0 with a single block.
    std::filesystem::remove(dir.file("f.bin"));
    downloader.setBlockSize(c.n);
    serve(patternBytes(100), c.latency);
    ASSERT_TRUE(downloader.download());
    ASSERT_EQ(progress.size(), 1u);
    // int(c.n) prints the uint8_t as a number rather than a character.
    EXPECT_EQ(progress[0].speed, c.speed) << int(c.n) << " " << c.latency;
  }
}

// The first Range starts at the local length and still asks a full block: 30000 + 20479 = 50479.
TEST_F(RangedTransfer, ContinuesFromThePartialLocalFile) {
  const std::string content = patternBytes(50000);
  dir.write("f.bin", content.substr(0, 30000));
  serve(content);
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=30000-50479"}));
  EXPECT_EQ(percents(), (std::vector<int>{100}));
  EXPECT_EQ(local(), content);
}

// With 1024-byte blocks the first block ends at 48971 + 1024 = 49995, and 49995×100/50000 = 99.99,
// shown as 99; aborting from that report keeps it the only one.
TEST_F(RangedTransfer, PercentIsTruncated) {
  const std::string content = patternBytes(50000);
  dir.write("f.bin", content.substr(0, 49995 - 1024));
  downloader.setBlockSize(1);
  onProgress = [this] { downloader.abort(); };
  serve(content);
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(percents(), (std::vector<int>{99}));
}

// A file already complete asks for the range just past its end; the 416 answer then counts as
// finished with percent 100 and the same completion message as a 206.
TEST_F(RangedTransfer, CompleteLocalFileAnswered416IsFinished) {
  const std::string content = patternBytes(50000);
  dir.write("f.bin", content);
  serve(content);
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=50000-70479"}));
  EXPECT_EQ(percents(), (std::vector<int>{100}));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].code, 416);
  EXPECT_EQ(statuses[0].message, gbk("下载完毕"));
  EXPECT_EQ(local(), content);
}

// A 416 proves completion only when the local length equals the total it gives, and that total
// is the one this transfer's earlier answers gave.
TEST_F(RangedTransfer, Doubtful416AnswersFail) {
  // The two middle fields of the last two cases trace this: after one good block stating /50000
  // the local length meets the new total of the 416 but not the earlier one.
  const std::string content = patternBytes(50000);
  struct Case {
    std::int64_t localLength;
    int goodBlocksFirst;  // correct 206 answers of the 50000-byte file before the 416
    std::string contentRange;
    const char* message;
  };
  const std::vector<Case> cases = {
      {50001, 0, "bytes */50000", "本地文件比服务器上的文件长"},
      {50000, 0, "", "服务器返回的数据范围错误"},
      {50000, 0, "bytes */*", "服务器返回的数据范围错误"},
      {50000, 0, "bytes */60000", "服务器返回的数据范围错误"},
      // The first block said /50000; the local file's 20480 bytes match only the new total.
      {0, 1, "bytes */20480", "服务器返回的数据范围错误"},
      {20480, 1, "bytes */40960", "服务器返回的数据范围错误"},
  };
  for (const Case& c : cases) {
    progress.clear();
    statuses.clear();
    const std::string before = patternBytes(c.localLength);
    dir.write("f.bin", before);
    FakeAnswer answer;
    answer.status = 416;
    answer.statusText = "Requested Range Not Satisfiable";
    answer.body = "<html>416</html>";
    if (!c.contentRange.empty()) answer.headers = {{"Content-Range", c.contentRange}};
    // good is this case's own copy, counted down once per request, so the first goodBlocksFirst
    // requests get correct blocks and every later one gets the 416.
    http.respond = [answer, &content, good = c.goodBlocksFirst](const FakeRequest& r) mutable {
      if (good-- > 0) return rangedAnswer(content, r);
      return answer;
    };
    EXPECT_FALSE(downloader.download()) << c.contentRange;
    EXPECT_EQ(downloader.message(), gbk(c.message)) << c.contentRange;
    EXPECT_EQ(progress.size(), static_cast<size_t>(c.goodBlocksFirst)) << c.contentRange;
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, 416) << c.contentRange;
    EXPECT_EQ(statuses[0].message, gbk(c.message));
    const size_t written = static_cast<size_t>(c.goodBlocksFirst) * 20480;
    // The ternary keeps substr off a start past the content: for the 50001-byte case before.size()
    // exceeds content.size() and substr would throw.
    EXPECT_EQ(local(), written == 0 ? before : before + content.substr(before.size(), written))
        << c.contentRange;
  }
}

// A 200, 204 or status 0 means ranges are not supported and gives one fixed message; every other
// status puts the server's status text in the message. The 50000-byte body is never written and no
// progress report is made.
TEST_F(RangedTransfer, AnswersOtherThan206And416EndWithNothingWritten) {
  struct Case {
    int status;
    std::string statusText;
    std::string message;
  };
  const std::vector<Case> cases = {
      {200, "OK", gbk("服务器不支持断点续传！")},
      {204, "No Content", gbk("服务器不支持断点续传！")},
      {0, "", gbk("服务器不支持断点续传！")},
      {404, "Not Found", "Not Found"},
      {302, "Found", "Found"},
      {500, "Internal Server Error", "Internal Server Error"},
  };
  for (const Case& c : cases) {
    progress.clear();
    statuses.clear();
    dir.write("f.bin", "");
    FakeAnswer answer;
    answer.status = c.status;
    answer.statusText = c.statusText;
    answer.body = patternBytes(50000);
    http.respond = [answer](const FakeRequest&) { return answer; };
    EXPECT_FALSE(downloader.download()) << c.status;
    EXPECT_EQ(downloader.message(), c.message) << c.status;
    EXPECT_TRUE(progress.empty()) << c.status;
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].code, c.status);
    EXPECT_EQ(statuses[0].message, c.message);
    EXPECT_EQ(local(), "") << c.status;
  }
}

// Without Content-Range the place of the bytes is unknown: nothing is written, also into an
// empty file, where bytesDone and totalLength are both 0.
TEST_F(RangedTransfer, PartialAnswerWithoutContentRangeIsLengthUnknown) {
  const std::string content = patternBytes(50000);
  for (std::int64_t already : {std::int64_t{0}, std::int64_t{20480}}) {
    progress.clear();
    dir.write("f.bin", content.substr(0, static_cast<size_t>(already)));
    http.respond = [content](const FakeRequest& r) {
      FakeAnswer a = rangedAnswer(content, r);
      a.headers.clear();
      return a;
    };
    EXPECT_FALSE(downloader.download()) << already;
    EXPECT_EQ(downloader.message(), gbk("文件长度未知！"));
    EXPECT_EQ(http.requests.back().header("Range"),
              "bytes=" + std::to_string(already) + "-" + std::to_string(already + 20479));
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].percent, 0);
    EXPECT_EQ(local(), content.substr(0, static_cast<size_t>(already)));
  }
}

// Each corrupt answer comes after one good block; only the good block reaches the file. Every
// answer names the file's version as nginx does, unless a case changes it.
TEST_F(RangedTransfer, WrongRangesAreNeverWritten) {
  const std::string content = patternBytes(50000);
  struct Case {
    const char* name;
    std::function<void(FakeAnswer&)> spoil;
  };
  // setHeader replaces the value of an existing header; Content-Encoding is appended instead, as
  // the ranged answer carries none.
  auto setHeader = [](std::string name, std::string value) {
    return [name, value](FakeAnswer& a) {
      for (auto& header : a.headers) {
        if (header.first == name) header.second = value;
      }
      if (name == "Content-Encoding") a.headers.emplace_back(name, value);
    };
  };
  // These cases cover a range that repeats or skips bytes, a last byte before the first, a body
  // whose length differs from the range, a changed, exceeded or missing total, a value without the
  // bytes unit, a changed or missing validator, and an encoded body.
  const std::vector<Case> cases = {
      {"same range again", setHeader("Content-Range", "bytes 0-20479/50000")},
      {"later start", setHeader("Content-Range", "bytes 20481-40960/50000")},
      {"last before first", setHeader("Content-Range", "bytes 20480-20470/50000")},
      {"body longer", [](FakeAnswer& a) { a.body += "xx"; }},
      {"body shorter", [](FakeAnswer& a) { a.body.pop_back(); }},
      {"total changed", setHeader("Content-Range", "bytes 20480-40959/60000")},
      {"last past total", setHeader("Content-Range", "bytes 20480-40959/40000")},
      {"no total", setHeader("Content-Range", "bytes 20480-40959/*")},
      {"not a range", setHeader("Content-Range", "20480-40959/50000")},
      // The file changed on the server between two blocks of the same length.
      {"ETag changed", setHeader("ETag", "\"5f0-2\"")},
      {"Last-Modified changed", setHeader("Last-Modified", "Tue, 01 Dec 2026 10:00:01 GMT")},
      {"ETag gone", [](FakeAnswer& a) { a.headers.erase(a.headers.begin() + 1); }},
      // The bytes of an encoded body are not the file's.
      {"gzip encoded", setHeader("Content-Encoding", "gzip")},
      {"deflate encoded", setHeader("Content-Encoding", "deflate")},
  };
  for (const Case& c : cases) {
    progress.clear();
    dir.write("f.bin", "");
    http.respond = [&content, &c](const FakeRequest& r) {
      FakeAnswer a = rangedAnswer(content, r);
      a.headers.emplace_back("ETag", "\"5f0-1\"");
      a.headers.emplace_back("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
      if (r.header("Range") != "bytes=0-20479") c.spoil(a);
      return a;
    };
    const size_t before = http.requests.size();
    EXPECT_FALSE(downloader.download()) << c.name;
    EXPECT_EQ(downloader.message(), gbk("服务器返回的数据范围错误")) << c.name;
    EXPECT_EQ(http.requests.size() - before, 2u) << c.name;
    EXPECT_EQ(percents(), (std::vector<int>{40})) << c.name;
    EXPECT_EQ(local(), content.substr(0, 20480)) << c.name;
  }
}

// Content-Encoding "identity" is the plain body, in any letter case.
TEST_F(RangedTransfer, IdentityEncodingIsThePlainBody) {
  const std::string content = patternBytes(50000);
  http.respond = [&content](const FakeRequest& r) {
    FakeAnswer a = rangedAnswer(content, r);
    a.headers.emplace_back("Content-Encoding",
                           r.header("Range") == "bytes=0-20479" ? "identity" : "Identity");
    return a;
  };
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(local(), content);
}

// Every write to /dev/full fails, so the first block ends the transfer after its one request, and
// no progress report comes since reports follow a written block.
TEST_F(RangedTransfer, BlockThatCannotBeWrittenEndsTheTransfer) {
  ASSERT_TRUE(downloader.setLocalFile("/dev/full"));
  serve(patternBytes(50000));
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("本地文件写入失败"));
  EXPECT_EQ(http.requests.size(), 1u);
  EXPECT_TRUE(progress.empty());
}

// No other writer gets the file while the transfer runs; every ending lets it go.
TEST_F(RangedTransfer, LocalFileIsExclusiveWhileTransferringAndClosedAtEveryEnding) {
  const std::string content = patternBytes(50000);
  std::vector<bool> openedDuring;
  onProgress = [&] {
    vela::sys::AppendFile other;
    openedDuring.push_back(other.open(dir.file("f.bin")));
  };
  const std::vector<std::function<void()>> endings = {
      [&] { serve(content); },
      [&] { http.respond = [](const FakeRequest&) {
              return FakeAnswer{404, "Not Found", "", {}, 0};
            }; },
      [&] { http.respond = [](const FakeRequest&) {
              // A latency of -1 leaves the request unanswered, so this ending runs into the
              // timeout on the simulated clock.
              return FakeAnswer{206, "", "", {}, -1};
            }; },
      [&] {
        serve(content);
        onProgress = [&] { downloader.abort(); };
      },
  };
  for (size_t i = 0; i < endings.size(); ++i) {
    dir.write("f.bin", "");
    endings[i]();
    downloader.download();
    vela::sys::AppendFile after;
    EXPECT_TRUE(after.open(dir.file("f.bin"))) << i;
  }
  EXPECT_EQ(openedDuring, (std::vector<bool>{false, false, false}));
}

// The failure to open the file comes before any request, with one status report, and the
// downloader is no longer busy.
TEST_F(RangedTransfer, MissingDirectoryFailsBeforeAnyRequest) {
  ASSERT_TRUE(downloader.setLocalFile(dir.file("no/such/dir/f.bin")));
  serve(patternBytes(10));
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("本地文件无法打开"));
  EXPECT_TRUE(http.requests.empty());
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].message, gbk("本地文件无法打开"));
  EXPECT_FALSE(downloader.busy());
}

// The first block is answered at once; the second never is, so it is aborted and the last status
// keeps the percent of 40 already reached.
TEST_F(RangedTransfer, UnansweredRequestTimesOutAfterTimeoutMs) {
  const std::string content = patternBytes(50000);
  http.respond = [&content](const FakeRequest& r) {
    FakeAnswer a = rangedAnswer(content, r);
    if (r.header("Range") != "bytes=0-20479") a.latencyMs = -1;
    return a;
  };
  const std::int64_t startClock = http.now;
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("数据下载超时，建议重试。"));
  // 204800 ms may pass; the test after the 205th wait of 1000 ms finds more than that.
  EXPECT_EQ(http.now - startClock, 205000);
  EXPECT_EQ(http.requests.size(), 2u);
  EXPECT_TRUE(http.requests[1].aborted);
  EXPECT_EQ(percents(), (std::vector<int>{40}));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].percent, 40);
  EXPECT_EQ(local(), content.substr(0, 20480));
}

// The first request is still waiting when the hook aborts it: the component is aborted once, and
// no byte or progress report arrives.
TEST_F(RangedTransfer, AbortWhileWaitingEndsAsUserAborted) {
  serve(patternBytes(50000), 5000);
  http.onWait = [this] { downloader.abort(); };
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("用户中止了下载"));
  EXPECT_EQ(http.abortCalls, 1);
  EXPECT_TRUE(http.requests[0].aborted);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(local(), "");
}

// Aborting from a progress report ends the transfer after that written block with an empty message
// and a false result.
TEST_F(RangedTransfer, AbortFromProgressEndsAfterThatBlockUnlessItWasTheLast) {
  const std::string content = patternBytes(50000);
  serve(content);
  onProgress = [this] { downloader.abort(); };
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), "");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].message, "");
  EXPECT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(local(), content.substr(0, 20480));

  // The last block: the transfer is complete all the same.
  statuses.clear();
  // The second run resumes from the 20480 bytes kept; an abort at the 100 percent report comes too
  // late to undo a completed file.
  onProgress = [this] {
    if (progress.back().percent == 100) downloader.abort();
  };
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(statuses.back().message, gbk("下载完毕"));
  EXPECT_EQ(local(), content);
}

// The nested call is refused and reports its own status, the already-running message, before the
// outer transfer's final one.
TEST_F(RangedTransfer, DownloadFromACallbackIsRefusedAndTheTransferGoesOn) {
  const std::string content = patternBytes(50000);
  serve(content);
  std::vector<bool> nested;
  onProgress = [&] {
    if (progress.size() == 1) nested.push_back(downloader.download());
  };
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(nested, (std::vector<bool>{false}));
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].message, gbk("正在下载中……"));
  EXPECT_EQ(statuses[1].message, gbk("下载完毕"));
  EXPECT_EQ(local(), content);
}

// The refused call replaces the message, but the outer call still returns what its transfer did.
TEST_F(RangedTransfer, DownloadFromTheStatusCallbackLeavesTheOuterResult) {
  const std::string content = patternBytes(50000);
  struct Case {
    const char* name;
    bool serveFile;  // otherwise every answer is 404
    bool result;
    std::string outerMessage;
  };
  const std::vector<Case> cases = {
      {"finished", true, true, gbk("下载完毕")},
      {"not found", false, false, "Not Found"},
  };
  for (const Case& c : cases) {
    statuses.clear();
    dir.write("f.bin", "");
    http.respond = [&content, &c](const FakeRequest& r) {
      if (c.serveFile) return rangedAnswer(content, r);
      FakeAnswer a;
      a.status = 404;
      a.statusText = "Not Found";
      return a;
    };
    std::vector<bool> nested;
    onStatus = [&] {
      if (statuses.size() == 1) nested.push_back(downloader.download());
    };
    EXPECT_EQ(downloader.download(), c.result) << c.name;
    onStatus = nullptr;
    EXPECT_EQ(nested, (std::vector<bool>{false})) << c.name;
    ASSERT_EQ(statuses.size(), 2u) << c.name;
    EXPECT_EQ(statuses[0].message, c.outerMessage) << c.name;
    EXPECT_EQ(statuses[1].message, gbk("正在下载中……")) << c.name;
    EXPECT_FALSE(downloader.busy()) << c.name;
    EXPECT_EQ(local(), c.result ? content : "") << c.name;
  }
}

// A callback or the component's wait may try to uninitialise and initialise again: both are
// refused while the transfer runs, which uses its component to the end.
TEST_F(RangedTransfer, UninitializeAndInitializeAreRefusedDuringATransfer) {
  const std::string content = patternBytes(50000);
  const std::function<void()> reenter = [this] {
    downloader.uninitialize();
    EXPECT_FALSE(downloader.initialize({}, {}));
    downloader.uninitialize();
  };
  for (bool fromWait : {true, false}) {
    dir.write("f.bin", "");
    // A 5 ms latency makes the component wait, so the wait hook gets its chance to re-enter.
    serve(content, 5);
    onProgress = fromWait ? nullptr : reenter;
    http.onWait = fromWait ? reenter : nullptr;
    EXPECT_TRUE(downloader.download()) << fromWait;
    EXPECT_TRUE(downloader.initialized()) << fromWait;
    EXPECT_EQ(http.componentsCreated, 1) << fromWait;
    EXPECT_EQ(local(), content) << fromWait;
  }
  onProgress = nullptr;
  http.onWait = nullptr;
  statuses.clear();
  downloader.uninitialize();
  EXPECT_FALSE(downloader.initialized());
  EXPECT_FALSE(downloader.download());
  EXPECT_TRUE(statuses.empty());
}

// Offsets past 2 GiB and 4 GiB: a sparse local file lacks only the last 30000 bytes of 5 GiB.
TEST_F(RangedTransfer, SizesBeyond32BitsTransfer) {
  // 5 GiB is 5368709120 bytes; a sparse file of that length minus 30000 costs no real disk space.
  const std::int64_t total = 5LL * 1024 * 1024 * 1024;
  const std::int64_t already = total - 30000;
  { std::ofstream create(dir.file("f.bin"), std::ios::binary); }
  std::filesystem::resize_file(dir.file("f.bin"), static_cast<std::uintmax_t>(already));
  const std::string tail = patternBytes(30000);
  http.respond = [&](const FakeRequest& r) {
    // Six characters skip "bytes=", leaving the first offset of the request.
    const std::int64_t first = std::stoll(r.header("Range").substr(6));
    const std::int64_t last = std::min(first + 20479, total - 1);
    FakeAnswer a;
    a.status = 206;
    a.body = tail.substr(static_cast<size_t>(first - already), static_cast<size_t>(last - first + 1));
    a.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                       std::to_string(total)}};
    return a;
  };
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(ranges(),
            (std::vector<std::string>{"bytes=5368679120-5368699599", "bytes=5368699600-5368720079"}));
  // 5368699600×100/5368709120 is just under 100, shown as 99, before the last block gives 100.
  EXPECT_EQ(percents(), (std::vector<int>{99, 100}));
  EXPECT_EQ(progress[0].total, total);
  EXPECT_EQ(std::filesystem::file_size(dir.file("f.bin")), static_cast<std::uintmax_t>(total));
}

// The percent of sizes near 2^63 bytes: a sparse file of 10^17 bytes on a memory file system
// lacks one block of 2 × 10^17 (bytesDone × 100 is past 2^63 there).
TEST_F(RangedTransfer, PercentOfHugeSizesIsExact) {
  const std::string huge = "/dev/shm/" + std::filesystem::path(dir.path()).filename().string();
  const std::int64_t already = 100000000000000000;
  { std::ofstream create(huge, std::ios::binary); }
  std::error_code error;
  std::filesystem::resize_file(huge, static_cast<std::uintmax_t>(already), error);
  // The destructor removes the huge file on every exit from the test, including the skip and
  // failed assertions.
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove(path); }
  } removeHuge{huge};
  if (error) GTEST_SKIP() << "no sparse file of 10^17 bytes here: " << error.message();
  ASSERT_TRUE(downloader.setLocalFile(huge));
  struct Case {
    std::int64_t total;
    int percent;
  };
  // With 10^17 + 20480 done, done × 100 exceeds 2^63, yet the expected percents are exact: half of
  // 2×10^17 gives 50, done equal to total gives 100, and against the largest int64 total the
  // percent is 1.
  for (Case c : {Case{2 * already, 50}, Case{already + 20480, 100}, Case{9223372036854775807, 1}}) {
    progress.clear();
    // Each case trims the file back, undoing the block the previous case appended.
    std::filesystem::resize_file(huge, static_cast<std::uintmax_t>(already));
    http.respond = [&c, already](const FakeRequest&) {
      FakeAnswer a;
      a.status = 206;
      a.body = patternBytes(20480);
      a.headers = {{"Content-Range", "bytes " + std::to_string(already) + "-" +
                                         std::to_string(already + 20479) + "/" + std::to_string(c.total)}};
      return a;
    };
    // Aborting from the first report stops each case after one block.
    onProgress = [this] { downloader.abort(); };
    downloader.download();
    ASSERT_EQ(progress.size(), 1u) << c.total;
    EXPECT_EQ(progress[0].percent, c.percent) << c.total;
  }
}

// Requests in flight: the fixture's transfer with up to four requests at once over a file of ten
// blocks (the last one short).
class BlocksInFlight : public RangedTransfer {
 protected:
  void SetUp() override {
    RangedTransfer::SetUp();
    downloader.setBlocksInFlight(4);
  }
  const std::string content = patternBytes(9 * 20480 + 5000);
};

// The first request is sent alone and the next four only when its answer arrives after 40 ms; each
// request in flight uses its own component, four in all. Percents follow each block's end:
// 20480×100/189320 = 10, 40960 gives 21, up to 184320 giving 97 and then 100.
TEST_F(BlocksInFlight, SameRequestsInOffsetOrderTheFirstAlone) {
  serve(content, 40);
  const std::int64_t begin = http.now;
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(local(), content);
  ASSERT_EQ(http.requests.size(), 10u);
  EXPECT_EQ(http.componentsCreated, 4);
  for (size_t i = 0; i < http.requests.size(); ++i) {
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Referer", ""},
        {"Accept", "*/*"},
        {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
        {"Range", "bytes=" + std::to_string(i * 20480) + "-" + std::to_string(i * 20480 + 20479)},
        {"Content-Type", "application/octet-stream"},
        {"Pragma", "no-cache"},
        {"Cache-Control", "no-cache"}};
    EXPECT_EQ(http.requests[i].headers, expected) << i;
    EXPECT_EQ(http.requests[i].method, "GET");
    EXPECT_EQ(http.requests[i].url, kUrl);
  }
  // The first answer alone, then four at a time: 40 ms, then 9 blocks in about three rounds,
  // where one at a time takes 400 ms.
  EXPECT_EQ(http.requests[1].sentAt, begin + 40);
  EXPECT_EQ(http.requests[4].sentAt, begin + 40);
  EXPECT_LE(http.now - begin, 4 * 40);
  EXPECT_EQ(percents(), (std::vector<int>{10, 21, 32, 43, 54, 64, 75, 86, 97, 100}));
  for (const auto& p : progress) EXPECT_EQ(p.total, static_cast<std::int64_t>(content.size()));
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].code, 206);
  EXPECT_EQ(statuses[0].message, gbk("下载完毕"));
}

// The first failing block ends the transfer as one request at a time would; the answers behind
// it are never written and the requests still open are cancelled.
TEST_F(BlocksInFlight, FirstFailingBlockEndsTheTransferAndLaterAnswersAreDropped) {
  // The offset after "bytes=" divided by 20480 is the block index.
  auto block = [](const FakeRequest& r) { return std::stoll(r.header("Range").substr(6)) / 20480; };
  struct Case {
    const char* name;
    std::function<FakeAnswer(const FakeRequest&)> respond;
    bool abortWhenFourWait;
    std::string message;
    size_t blocksWritten;
  };
  // Block 2's 500 takes 300 ms, so later blocks answer first and still are not written. In the
  // abort case the first block is written before the four later requests start, hence one block
  // and four aborts.
  const std::vector<Case> cases = {
      {"a middle block fails after the later ones answered",
       [&](const FakeRequest& r) {
         FakeAnswer a = rangedAnswer(content, r);
         if (block(r) == 2) a = FakeAnswer{500, "Internal Server Error", "<html>500</html>", {}, 300};
         return a;
       },
       false, "Internal Server Error", 2},
      {"one request times out",
       [&](const FakeRequest& r) {
         FakeAnswer a = rangedAnswer(content, r);
         if (block(r) == 2) a.latencyMs = -1;
         return a;
       },
       false, gbk("数据下载超时，建议重试。"), 2},
      {"abort with four in flight",
       [&](const FakeRequest& r) {
         FakeAnswer a = rangedAnswer(content, r);
         a.latencyMs = 10;
         return a;
       },
       true, gbk("用户中止了下载"), 1},
      {"200 to the second request",
       [&](const FakeRequest& r) {
         FakeAnswer a = rangedAnswer(content, r);
         if (block(r) == 1) a = FakeAnswer{200, "OK", content, {}, 0};
         return a;
       },
       false, gbk("服务器不支持断点续传！"), 1},
  };
  for (const Case& c : cases) {
    dir.write("f.bin", "");
    // The fixture's fake and records outlive each case, so they are reset here.
    http.requests.clear();
    http.abortCalls = 0;
    statuses.clear();
    progress.clear();
    http.respond = c.respond;
    http.onWait = nullptr;
    // Four requests wait behind the first block's answer.
    if (c.abortWhenFourWait) {
      http.onWait = [this] {
        if (http.requests.size() == 5) downloader.abort();
      };
    }
    EXPECT_FALSE(downloader.download()) << c.name;
    EXPECT_EQ(downloader.message(), c.message) << c.name;
    ASSERT_EQ(statuses.size(), 1u) << c.name;
    EXPECT_EQ(statuses[0].message, c.message) << c.name;
    EXPECT_EQ(progress.size(), c.blocksWritten) << c.name;
    EXPECT_EQ(local(), content.substr(0, c.blocksWritten * 20480)) << c.name;
    // No request starts after the failing one's answer; none that is not answered stays open.
    EXPECT_LE(http.requests.size(), c.blocksWritten + 4) << c.name;
    for (const auto& r : http.requests) {
      EXPECT_TRUE(r.aborted || r.answered) << c.name << " " << r.header("Range");
    }
    if (c.abortWhenFourWait) {
      EXPECT_EQ(http.abortCalls, 4);
    }
  }
}

// A server that does not do ranges is asked once, as with one request at a time.
TEST_F(BlocksInFlight, ServerWithoutRangesGetsOneRequest) {
  struct Case {
    FakeAnswer answer;
    std::string message;
  };
  // The first answer alone decides: a 200, a 206 without Content-Range, or a 416 whose total of 7
  // differs from the empty file's length.
  const std::vector<Case> cases = {
      {{200, "OK", content, {}, 0}, gbk("服务器不支持断点续传！")},
      {{206, "Partial Content", content.substr(0, 20480), {}, 0}, gbk("文件长度未知！")},
      {{416, "Requested Range Not Satisfiable", "", {{"Content-Range", "bytes */7"}}, 0},
       gbk("服务器返回的数据范围错误")},
  };
  for (const Case& c : cases) {
    dir.write("f.bin", "");
    http.requests.clear();
    http.respond = [&c](const FakeRequest&) { return c.answer; };
    EXPECT_FALSE(downloader.download()) << c.answer.status;
    EXPECT_EQ(downloader.message(), c.message) << c.answer.status;
    EXPECT_EQ(http.requests.size(), 1u) << c.answer.status;
    EXPECT_EQ(local(), "") << c.answer.status;
  }
}

// An answer that covers more than was asked moves the next block's start: the requests behind
// it ask for the wrong place, so they are cancelled and asked again from there.
TEST_F(BlocksInFlight, AnswerCoveringMoreThanAskedRestartsTheRequestsBehindIt) {
  http.respond = [this](const FakeRequest& r) {
    FakeRequest wide = r;
    if (r.header("Range") == "bytes=20480-40959") wide.headers = {{"Range", "bytes=20480-61439"}};
    return rangedAnswer(content, wide);
  };
  EXPECT_TRUE(downloader.download());
  EXPECT_EQ(local(), content);
  std::vector<std::string> asked = ranges();
  EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 6),
            (std::vector<std::string>{"bytes=0-20479", "bytes=20480-40959", "bytes=40960-61439",
                                      "bytes=61440-81919", "bytes=81920-102399", "bytes=61440-81919"}));
  EXPECT_EQ(percents().size(), 9u);
}

// The append observer is told of each block the file gains, once, in the order of the offsets,
// from the local file's length on, and of nothing else: with one request at a time and with four
// whose answers come back in reverse order, up to a failing block.
TEST_F(RangedTransfer, AppendObserverIsToldOfEachAppendedBlockOnceInOrder) {
  const std::string content = patternBytes(9 * 20480 + 5000);
  struct Case {
    int inFlight;
    std::size_t kept;
    std::int64_t failingBlock;  // answered 500; -1: none
  };
  for (const Case c :
       {Case{1, 0, -1}, Case{1, 30000, -1}, Case{4, 0, -1}, Case{4, 30000, -1}, Case{4, 0, 6}}) {
    SCOPED_TRACE(testing::Message() << c.inFlight << " in flight, " << c.kept << " kept");
    dir.write("f.bin", content.substr(0, c.kept));
    downloader.setBlocksInFlight(c.inFlight);
    http.respond = [&content, c](const FakeRequest& r) {
      const std::int64_t block = std::stoll(r.header("Range").substr(6)) / 20480;
      FakeAnswer a = rangedAnswer(content, r);
      if (block == c.failingBlock) a = FakeAnswer{500, "Internal Server Error", "<html>500</html>", {}, 0};
      // Later blocks are answered sooner.
      a.latencyMs = 100 - 10 * block;
      return a;
    };
    std::vector<std::int64_t> offsets;
    std::string told;
    // The observer is replaced in each case, and its captured vectors are fresh per iteration.
    downloader.setAppendObserver([&](std::int64_t offset, std::string_view bytes) {
      offsets.push_back(offset);
      told.append(bytes);
      // The block is in the file when the observer is told.
      EXPECT_EQ(local().size(), static_cast<std::size_t>(offset) + bytes.size());
    });

    EXPECT_EQ(downloader.download(), c.failingBlock < 0);

    EXPECT_EQ(local().size(), c.failingBlock < 0 ? content.size() : c.failingBlock * 20480);
    EXPECT_EQ(told, local().substr(c.kept));
    std::vector<std::int64_t> expected;
    for (std::size_t offset = c.kept; offset < local().size(); offset += 20480) expected.push_back(offset);
    EXPECT_EQ(offsets, expected);
  }
}

TEST(ContentRange, ReadsTheStandardFormsOnly) {
  struct Case {
    const char* value;
    bool ok;
    // The fields are, in order: hasRange, hasTotal, first, last, total.
    vela::ContentRange expected;
  };
  const std::vector<Case> cases = {
      {"bytes 0-20479/50000", true, {true, true, 0, 20479, 50000}},
      {"bytes  40960-49999/50000 ", true, {true, true, 40960, 49999, 50000}},
      {"bytes */50000", true, {false, true, 0, 0, 50000}},
      {"bytes 0-9/*", true, {true, false, 0, 9, 0}},
      {"bytes 5368679120-5368699599/5368709120", true, {true, true, 5368679120, 5368699599, 5368709120}},
      {"", false, {}},
      {"0-9/10", false, {}},
      {"items 0-9/10", false, {}},
      {"bytes 0-/10", false, {}},
      {"bytes -1-9/10", false, {}},
      {"bytes 0-9/10x", false, {}},
      {"bytes 0-99999999999999999999/10", false, {}},
  };
  for (const Case& c : cases) {
    vela::ContentRange range;
    EXPECT_EQ(vela::parseContentRange(c.value, range), c.ok) << c.value;
    // On refusal the fields are not compared, as no values are expected then.
    if (!c.ok) continue;
    EXPECT_EQ(range.hasRange, c.expected.hasRange) << c.value;
    EXPECT_EQ(range.hasTotal, c.expected.hasTotal) << c.value;
    EXPECT_EQ(range.first, c.expected.first) << c.value;
    EXPECT_EQ(range.last, c.expected.last) << c.value;
    EXPECT_EQ(range.total, c.expected.total) << c.value;
  }
}

}  // namespace
