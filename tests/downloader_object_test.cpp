// The Downloader's states and settings: refusals before initialize, the first initialize's
// settings kept, block size and time-out pairs, a fresh component after uninitialize.
#include <gtest/gtest.h>

#include "downloader/downloader.h"
#include "tests/support/fake_http_component.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace {

using vela::Downloader;
using vela::test::FakeHttp;
using vela::test::gbk;

// Before initialize, the setters are ignored, setLocalFile reports false and the size getters read
// zero; download fails with the not-initialised message and no component is ever made.
TEST(DownloaderObject, RefusesEverythingBeforeInitialize) {
  FakeHttp http;
  Downloader downloader(http.factory(), http.clock());
  downloader.setBlockSize(20);
  downloader.setSource("http://127.0.0.1/x", "r");
  EXPECT_FALSE(downloader.setLocalFile("/tmp/x"));
  downloader.abort();
  EXPECT_EQ(downloader.blockSize(), 0);
  EXPECT_EQ(downloader.timeoutMs(), 0);

  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("没有初始化"));
  EXPECT_EQ(http.componentsCreated, 0);
  EXPECT_TRUE(http.requests.empty());
}

TEST(DownloaderObject, FailsToInitializeWithoutAComponent) {
  int statusCalls = 0;
  // A factory that returns an empty pointer makes initialize fail, and that failure is not
  // reported through the status callback.
  Downloader downloader([] { return std::unique_ptr<vela::HttpComponent>(); });
  EXPECT_FALSE(downloader.initialize({}, [&](auto&&...) { ++statusCalls; }));
  EXPECT_FALSE(downloader.initialized());
  EXPECT_FALSE(downloader.download());
  EXPECT_EQ(downloader.message(), gbk("没有初始化"));
  EXPECT_EQ(statusCalls, 0);
}

TEST(DownloaderObject, SecondInitializeKeepsTheFirstCallbacksAndSettings) {
  vela::test::TempDir dir;
  FakeHttp http;
  // The fake answers each ranged request from the three bytes "abc", so one block finishes the
  // file.
  http.respond = [](const vela::test::FakeRequest& r) { return vela::test::rangedAnswer("abc", r); };
  Downloader downloader(http.factory(), http.clock());
  int first = 0;
  int second = 0;
  ASSERT_TRUE(downloader.initialize({}, [&](auto&&...) { ++first; }));
  // The defaults after initialize: 10240-byte blocks and a time-out ten times that.
  EXPECT_EQ(downloader.blockSize(), 10240);
  EXPECT_EQ(downloader.timeoutMs(), 102400);
  downloader.setBlockSize(20);

  // A second initialize returns false and makes no second component, and the block size set in
  // between survives: 20 still gives 20480 bytes and 204800 ms.
  EXPECT_FALSE(downloader.initialize({}, [&](auto&&...) { ++second; }));
  EXPECT_EQ(http.componentsCreated, 1);
  EXPECT_EQ(downloader.blockSize(), 20480);
  EXPECT_EQ(downloader.timeoutMs(), 204800);

  downloader.setSource("http://127.0.0.1/f", "");
  ASSERT_TRUE(downloader.setLocalFile(dir.file("f")));
  EXPECT_TRUE(downloader.download());
  // Only the first initialize's status callback hears the download's single report.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
}

TEST(DownloaderObject, BlockSizeAndTimeoutPairs) {
  struct Case {
    std::uint8_t n;
    int blockSize;
    int timeoutMs;
  };
  // The block size is n KiB and the time-out ten times it, except n = 0, which gives 4096 bytes;
  // 255 gives 261120 bytes and 2611200 ms.
  for (Case c :
       {Case{0, 4096, 40960}, Case{1, 1024, 10240}, Case{20, 20480, 204800}, Case{255, 261120, 2611200}}) {
    FakeHttp http;
    Downloader downloader(http.factory(), http.clock());
    ASSERT_TRUE(downloader.initialize({}, {}));
    downloader.setBlockSize(c.n);
    EXPECT_EQ(downloader.blockSize(), c.blockSize) << int(c.n);
    EXPECT_EQ(downloader.timeoutMs(), c.timeoutMs) << int(c.n);
  }
}

// One request at a time unless set otherwise; set only when initialised, between 1 and the most.
TEST(DownloaderObject, BlocksInFlightSetting) {
  FakeHttp http;
  Downloader downloader(http.factory(), http.clock());
  // Set before initialize, this value is dropped: the count afterwards is still 1.
  downloader.setBlocksInFlight(4);
  ASSERT_TRUE(downloader.initialize({}, {}));
  EXPECT_EQ(downloader.blocksInFlight(), 1);
  // Values below 1 become 1 and values above 16 become 16.
  for (auto [n, taken] : {std::pair{4, 4}, {0, 1}, {-3, 1}, {16, 16}, {17, 16}, {2, 2}}) {
    downloader.setBlocksInFlight(n);
    EXPECT_EQ(downloader.blocksInFlight(), taken) << n;
  }
  // uninitialize drops the setting, so the next initialize starts again at 1.
  downloader.uninitialize();
  ASSERT_TRUE(downloader.initialize({}, {}));
  EXPECT_EQ(downloader.blocksInFlight(), 1);
}

TEST(DownloaderObject, UninitializeThenInitializeGivesAFreshComponentAndDefaults) {
  FakeHttp http;
  Downloader downloader(http.factory(), http.clock());
  ASSERT_TRUE(downloader.initialize({}, {}));
  downloader.setBlockSize(3);
  downloader.setSource("http://127.0.0.1/a", "ref");
  downloader.uninitialize();
  EXPECT_FALSE(downloader.initialized());
  EXPECT_EQ(downloader.blockSize(), 0);
  EXPECT_FALSE(downloader.setLocalFile("/tmp/x"));

  ASSERT_TRUE(downloader.initialize({}, {}));
  // Each initialize after an uninitialize asks the factory for a new component.
  EXPECT_EQ(http.componentsCreated, 2);
  EXPECT_EQ(downloader.blockSize(), 10240);
  EXPECT_EQ(downloader.timeoutMs(), 102400);
}

TEST(DownloaderObject, AbortWhileIdleMakesNoCallOnTheComponent) {
  FakeHttp http;
  Downloader downloader(http.factory(), http.clock());
  ASSERT_TRUE(downloader.initialize({}, {}));
  // With no transfer running, abort leaves the component alone and the Downloader is not busy.
  downloader.abort();
  EXPECT_EQ(http.abortCalls, 0);
  EXPECT_FALSE(downloader.busy());
}

}  // namespace
