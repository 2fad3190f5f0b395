// The update run on the real Downloader with a scripted HTTP component: files replaced only
// after a finished download, failure lines and the failure box, unusable entries, vela.ini
// written only when every file was updated, and a cancel during a download stopping the run.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "downloader/outcome_messages.h"
#include "system/sha256.h"
#include "system/system.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/pattern_bytes.h"

using vela::test::Flow;
using vela::test::gbk;
using vela::test::patternBytes;
using Op = vela::test::FakeWindow::Op;

namespace {

const std::string kIni =
    gbk("; 客户端配置\r\n"
        "[其他]\r\n"
        "更新=1\r\n"
        "[vela]\r\n"
        "名字=张三\r\n"
        "更新=1\r\n"
        "VELA版本=1.0\r\n"
        "皮肤=蓝色\r\n");

// `files`: the value of 更新文件, in UTF-8.
std::string manifestWith(const std::string& files, const std::string& version = "VELA版本=2.0\r\n") {
  return gbk("[vela]\r\n" + version + "更新内容=新功能\r\n更新文件=" + files + "\r\n");
}

// Runs the check (which must offer the update) and forgets its window calls.
void offer(Flow& t, const std::string& manifest) {
  t.write("vela.ini", kIni);
  t.manifest = manifest;
  ASSERT_TRUE(t.updater.CheckForUpdate());
  t.window.calls.clear();
}

// Every answer comes after 50 ms, so the Downloader waits for it (and a cancel can come then).
void answerAfterAWait(Flow& t) {
  const auto ranged = t.http.respond;
  t.http.respond = [ranged](const vela::test::FakeRequest& request) {
    vela::test::FakeAnswer answer = ranged(request);
    answer.latencyMs = 50;
    return answer;
  };
}

std::string startLine(const std::string& name) {
  return gbk(" 正在更新文件[" + name + "]..\r\n");
}
std::string doneLine(const std::string& name) {
  return gbk(" 文件[" + name + "]更新完毕..\r\n\r\n");
}
std::string failedLine(const std::string& name, std::string_view reason) {
  return gbk(" 文件[" + name + "]更新失败: ") + std::string(reason) + "\r\n\r\n";
}

TEST(UpdateRun, ReplacesEveryFileAndRecordsTheVersion) {
  Flow t;
  std::filesystem::create_directory(t.native("数据"));
  const std::string a = patternBytes(50000);  // three blocks, the last one short
  const std::string b = gbk("新的数据文件");
  const std::string c = patternBytes(20480);  // exactly one block
  t.served = {{"http://h/a.dll", a}, {"http://h/b.dat", b}, {"http://h/c.bin", c}};
  offer(t, manifestWith("a.dll|-|http://h/a.dll*+*数据\\b.dat|-|http://h/b.dat|-|" + vela::sys::sha256Hex(b) +
                        "|-|第四个字段*+*c.bin|-|http://h/c.bin"));
  // An old a.dll longer than its first block, and a leftover of an interrupted earlier run: the
  // download must start at byte 0 all the same.
  t.write("a.dll", std::string(30000, 'o'));
  t.write("a.dll.vela-new", std::string(25000, 'x'));
  t.write("数据/b.dat", "old");

  t.updater.RunUpdate();

  EXPECT_EQ(t.read("a.dll"), a);
  EXPECT_EQ(t.read("数据/b.dat"), b);
  EXPECT_EQ(t.read("c.bin"), c);
  EXPECT_EQ(t.files(), (std::set<std::string>{"a.dll", "c.bin", "vela.dat", "vela.ini", "数据/b.dat"}));
  EXPECT_EQ(t.http.requests.front().header("Range"), "bytes=0-20479");

  // Only the two values change; every other byte of vela.ini stays.
  EXPECT_EQ(t.read("vela.ini"), gbk("; 客户端配置\r\n"
                                    "[其他]\r\n"
                                    "更新=1\r\n"
                                    "[vela]\r\n"
                                    "名字=张三\r\n"
                                    "更新=0\r\n"
                                    "VELA版本=2.0\r\n"
                                    "皮肤=蓝色\r\n"));

  EXPECT_EQ(t.window.notes(), startLine("a.dll") + doneLine("a.dll") + startLine("数据\\b.dat") +
                                  doneLine("数据\\b.dat") + startLine("c.bin") + doneLine("c.bin"));
  EXPECT_EQ(t.window.calls.front().op, Op::DisableUpgrade);
  const auto boxes = t.window.callsOf(Op::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, gbk("软件已经升级到最新版本!"));
  EXPECT_EQ(boxes[0].title, gbk("升级完毕"));
  EXPECT_EQ(t.window.calls.back().op, Op::Quit);
  EXPECT_TRUE(t.updater.ended());

  // The run happens once: a second click changes nothing.
  const std::size_t calls = t.window.calls.size();
  const std::size_t requests = t.http.requests.size();
  t.updater.RunUpdate();
  EXPECT_EQ(t.window.calls.size(), calls);
  EXPECT_EQ(t.http.requests.size(), requests);
}

TEST(UpdateRun, FailedDownloadsChangeNoListedFileAndNotTheFlag) {
  Flow t;
  const std::string c = patternBytes(100);
  t.served = {{"http://h/a.dll", patternBytes(30000)}, {"http://h/c.dll", c}};
  offer(t, manifestWith("a.dll|-|http://h/a.dll*+*b.dll|-|http://h/missing.dll*+*c.dll|-|http://h/c.dll|-|" +
                        vela::sys::sha256Hex(c) + "*+*d.dll|-|http://h/silent.dll"));
  // d.dll: the first block is answered, the second never comes, so the request times out
  // with part of the file already written.
  const auto ranged = t.http.respond;
  t.http.respond = [ranged, d = patternBytes(50000)](const vela::test::FakeRequest& request) {
    if (request.url != "http://h/silent.dll") return ranged(request);
    vela::test::FakeAnswer answer = vela::test::rangedAnswer(d, request);
    if (request.header("Range") != "bytes=0-20479") answer.latencyMs = -1;
    return answer;
  };
  t.write("a.dll", "old a");
  t.write("b.dll", "old b");
  t.write("d.dll", "old d");

  t.updater.RunUpdate();

  // The old release stays whole; only the verified download of c.dll is kept for the next run.
  EXPECT_EQ(t.read("a.dll"), "old a");
  EXPECT_EQ(t.read("b.dll"), "old b");
  EXPECT_EQ(t.read("d.dll"), "old d");
  EXPECT_EQ(t.read("c.dll.vela-new"), c);
  EXPECT_EQ(t.files(),
            (std::set<std::string>{"a.dll", "b.dll", "c.dll.vela-new", "d.dll", "vela.dat", "vela.ini"}));
  // The flag stays "1", so the next start offers the update again.
  EXPECT_EQ(t.read("vela.ini"), kIni);

  EXPECT_EQ(t.window.notes(), startLine("a.dll") + doneLine("a.dll") + startLine("b.dll") +
                                  failedLine("b.dll", "Not Found") + startLine("c.dll") + doneLine("c.dll") +
                                  startLine("d.dll") + failedLine("d.dll", vela::messages::kTimedOut));
  const auto boxes = t.window.callsOf(Op::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, gbk("有2个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。"));
  EXPECT_EQ(boxes[0].title, gbk("升级失败"));
  EXPECT_EQ(t.window.calls.back().op, Op::Quit);
}

TEST(UpdateRun, UnusableEntriesAreReportedAndNothingIsWrittenForThem) {
  Flow t;
  t.served = {{"http://h/ok.dll", "fine"}, {"http://h/evil", "evil"}};
  offer(t, manifestWith("*+*ok.dll|-|http://h/ok.dll*+*no-separator*+*..\\evil.dll|-|http://h/evil*+*"
                        "C:\\evil.dll|-|http://h/evil*+*empty-url.dll|-|"));

  t.updater.RunUpdate();

  namespace texts = vela::texts;
  EXPECT_EQ(t.window.notes(),
            startLine("") + failedLine("", texts::kEntryEmpty) + startLine("ok.dll") + doneLine("ok.dll") +
                startLine("no-separator") + failedLine("no-separator", texts::kEntryNoSeparator) +
                startLine("..\\evil.dll") + failedLine("..\\evil.dll", texts::kEntryOutsideDirectory) +
                startLine("C:\\evil.dll") + failedLine("C:\\evil.dll", texts::kEntryOutsideDirectory) +
                startLine("empty-url.dll") + failedLine("empty-url.dll", texts::kEntryNoUrl));
  // Nothing was fetched for an unusable entry, and nothing written outside the directory.
  EXPECT_EQ(t.requestsTo("http://h/evil"), 0);
  EXPECT_FALSE(std::filesystem::exists(t.temp.path() + "/evil.dll"));
  // ok.dll was fetched but is not installed alone; without a checksum its download goes.
  EXPECT_EQ(t.files(), (std::set<std::string>{"vela.dat", "vela.ini"}));
  EXPECT_EQ(t.read("vela.ini"), kIni);
  ASSERT_EQ(t.window.count(Op::MessageBox), 1);
  EXPECT_EQ(t.window.callsOf(Op::MessageBox)[0].text,
            gbk("有5个文件更新失败，软件没有升级完成。下次启动时将再次提示升级。"));
}

TEST(UpdateRun, CancelDuringADownloadStopsTheRunAtOnce) {
  Flow t;
  t.served = {{"http://h/a.dll", patternBytes(100)},
              {"http://h/b.dll", patternBytes(60000)},
              {"http://h/c.dll", patternBytes(100)}};
  offer(t, manifestWith("a.dll|-|http://h/a.dll*+*b.dll|-|http://h/b.dll*+*c.dll|-|http://h/c.dll"));
  t.write("b.dll", "old b");
  t.write("c.dll", "old c");
  // The user presses the cancel button while the second block of b.dll is awaited: the front-end
  // handles the click inside the Downloader's wait.
  answerAfterAWait(t);
  t.http.onWait = [&t] {
    for (const vela::test::FakeRequest& request : t.http.requests) {
      if (!t.updater.ended() && request.url == "http://h/b.dll" &&
          request.header("Range") == "bytes=20480-40959")
        t.updater.CancelAndExit();
    }
  };

  t.updater.RunUpdate();

  EXPECT_TRUE(t.updater.ended());
  EXPECT_FALSE(t.exists("a.dll"));
  EXPECT_EQ(t.read("b.dll"), "old b");
  EXPECT_EQ(t.read("c.dll"), "old c");
  EXPECT_EQ(t.requestsTo("http://h/c.dll"), 0);
  EXPECT_EQ(t.files(), (std::set<std::string>{"b.dll", "c.dll", "vela.dat", "vela.ini"}));
  EXPECT_EQ(t.read("vela.ini"), kIni);
  EXPECT_TRUE(t.http.requests.back().aborted);
  // The log stops with the start line of the cancelled file; no box follows.
  EXPECT_EQ(t.window.notes(), startLine("a.dll") + doneLine("a.dll") + startLine("b.dll"));
  EXPECT_EQ(t.window.count(Op::MessageBox), 0);
  EXPECT_EQ(t.window.count(Op::Quit), 1);
  EXPECT_EQ(t.window.calls.back().op, Op::Quit);
}

TEST(UpdateRun, ClosingTheWindowDuringTheClosingBoxEndsOnce) {
  Flow t;
  t.served = {{"http://h/a.dll", "a"}};
  offer(t, manifestWith("a.dll|-|http://h/a.dll"));
  t.window.onMessageBox = [&t] { t.updater.CancelAndExit(); };

  t.updater.RunUpdate();

  EXPECT_EQ(t.window.count(Op::Quit), 1);
  EXPECT_EQ(t.window.calls.back().op, Op::Quit);
  EXPECT_EQ(t.read("a.dll"), "a");
}

TEST(UpdateRun, WithoutFilesRecordsTheVersionAsIs) {
  struct Case {
    const char* what;
    std::string manifest;
    std::string version;  // what VELA版本 in vela.ini becomes
  } cases[] = {
      {"empty list", manifestWith(""), "2.0"},
      {"list missing", gbk("[vela]\r\nVELA版本=3.1\r\n"), "3.1"},
      {"version empty", manifestWith("", "VELA版本=\r\n"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flow t;
    offer(t, c.manifest);

    t.updater.RunUpdate();

    EXPECT_EQ(t.window.notes(), "");
    EXPECT_EQ(t.read("vela.ini"),
              gbk("; 客户端配置\r\n[其他]\r\n更新=1\r\n[vela]\r\n名字=张三\r\n更新=0\r\nVELA版本=" +
                  c.version + "\r\n皮肤=蓝色\r\n"));
    ASSERT_EQ(t.window.count(Op::MessageBox), 1);
    EXPECT_EQ(t.window.callsOf(Op::MessageBox)[0].title, gbk("升级完毕"));
  }
}

TEST(UpdateRun, TheUpdatersOwnFilesAreNeverEntries) {
  Flow t;
  t.served = {{"http://h/x", "served"}};
  offer(t, manifestWith("VELA.INI|-|http://h/x*+*vela.dat|-|http://h/x*+*a.dll.vela-new|-|http://h/x*+*"
                        "vela-update.journal|-|http://h/x"));
  t.write("a.dll.vela-new", "left by an earlier run");
  const std::string dat = t.read("vela.dat");

  t.updater.RunUpdate();

  EXPECT_EQ(t.read("vela.ini"), kIni);
  EXPECT_EQ(t.read("vela.dat"), dat);
  EXPECT_FALSE(t.exists("vela-update.journal"));
  EXPECT_EQ(t.requestsTo("http://h/x"), 0);
  EXPECT_EQ(t.window.notes(),
            startLine("VELA.INI") + failedLine("VELA.INI", vela::texts::kEntryUpdaterFile) +
                startLine("vela.dat") + failedLine("vela.dat", vela::texts::kEntryUpdaterFile) +
                startLine("a.dll.vela-new") + failedLine("a.dll.vela-new", vela::texts::kEntryUpdaterFile) +
                startLine("vela-update.journal") +
                failedLine("vela-update.journal", vela::texts::kEntryUpdaterFile));
}

std::string currentLine(const std::string& name) {
  return gbk(" 文件[" + name + "]已是最新\r\n\r\n");
}

// The first Range asked for `url` in requests from `from` on.
std::vector<std::string> rangesOf(const Flow& t, const std::string& url, std::size_t from = 0) {
  std::vector<std::string> ranges;
  for (std::size_t i = from; i < t.http.requests.size(); ++i) {
    if (t.http.requests[i].url == url) ranges.push_back(t.http.requests[i].header("Range"));
  }
  return ranges;
}

// One more start of the updater in the same program directory, up to the offered window.
void startAgain(Flow& t, vela::Updater& again) {
  t.window.calls.clear();
  ASSERT_TRUE(again.CheckForUpdate());
  t.window.calls.clear();
}

TEST(UpdateRun, ChecksumsSkipCurrentFilesContinueDownloadsAndRefuseWrongBytes) {
  Flow t;
  const std::string current = patternBytes(30000);
  const std::string partial = patternBytes(50000);
  const std::string complete = patternBytes(25000);
  const std::string stale = patternBytes(70000);
  const std::string wanted = gbk("清单所列的内容");
  t.served = {{"http://h/current", current},
              {"http://h/partial", partial},
              {"http://h/complete", complete},
              {"http://h/stale", stale},
              {"http://h/wrong", "served bytes that do not match"}};
  offer(t, manifestWith("current.dll|-|http://h/current|-|" + vela::sys::sha256Hex(current) +
                        "*+*partial.dll|-|http://h/partial|-|" + vela::sys::sha256Hex(partial) +
                        "*+*complete.dll|-|http://h/complete|-|" + vela::sys::sha256Hex(complete) +
                        "*+*stale.dll|-|http://h/stale|-|" + vela::sys::sha256Hex(stale) +
                        "*+*wrong.dll|-|http://h/wrong|-|" + vela::sys::sha256Hex(wanted)));
  t.write("current.dll", current);
  t.write("partial.dll.vela-new", partial.substr(0, 30000));
  t.write("complete.dll.vela-new", complete);
  // A leftover of another version, longer than this one's first block: continuing it gives
  // the wrong bytes, so the file is fetched again from byte 0.
  t.write("stale.dll.vela-new", std::string(40000, 's'));
  t.write("wrong.dll", "old wrong");

  t.updater.RunUpdate();

  EXPECT_EQ(t.requestsTo("http://h/current"), 0);
  EXPECT_EQ(rangesOf(t, "http://h/partial"), (std::vector<std::string>{"bytes=30000-50479"}));
  EXPECT_EQ(t.requestsTo("http://h/complete"), 0);
  EXPECT_EQ(rangesOf(t, "http://h/stale").front(), "bytes=40000-60479");
  EXPECT_EQ(rangesOf(t, "http://h/stale")[2], "bytes=0-20479");
  EXPECT_EQ(rangesOf(t, "http://h/wrong"), (std::vector<std::string>{"bytes=0-20479", "bytes=0-20479"}));
  EXPECT_EQ(t.window.notes(), startLine("current.dll") + currentLine("current.dll") +
                                  startLine("partial.dll") + doneLine("partial.dll") +
                                  startLine("complete.dll") + doneLine("complete.dll") +
                                  startLine("stale.dll") + doneLine("stale.dll") + startLine("wrong.dll") +
                                  failedLine("wrong.dll", gbk("文件校验失败")));
  // Wrong bytes are never installed nor kept; the verified downloads wait for the next run.
  EXPECT_EQ(t.read("wrong.dll"), "old wrong");
  EXPECT_EQ(t.files(), (std::set<std::string>{"complete.dll.vela-new", "current.dll", "partial.dll.vela-new",
                                              "stale.dll.vela-new", "vela.dat", "vela.ini", "wrong.dll"}));
  EXPECT_EQ(t.read("partial.dll.vela-new"), partial);
  EXPECT_EQ(t.read("stale.dll.vela-new"), stale);
  EXPECT_EQ(t.read("vela.ini"), kIni);
}

TEST(UpdateRun, ARetriedRunFetchesOnlyWhatIsMissing) {
  Flow t;
  const std::string a = patternBytes(30000);
  const std::string b = patternBytes(70000);
  t.served = {{"http://h/a", a}, {"http://h/b", b}};
  offer(t, manifestWith("a.dll|-|http://h/a|-|" + vela::sys::sha256Hex(a) + "*+*b.dll|-|http://h/b|-|" +
                        vela::sys::sha256Hex(b)));
  // The first run is cancelled once b.dll's third block has been asked for.
  answerAfterAWait(t);
  t.http.onWait = [&t] {
    for (const vela::test::FakeRequest& request : t.http.requests) {
      if (request.url == "http://h/b" && request.header("Range") == "bytes=40960-61439")
        t.updater.CancelAndExit();
    }
  };
  t.updater.RunUpdate();
  const std::size_t kept = t.read("b.dll.vela-new").size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, b.size());
  EXPECT_EQ(t.read("b.dll.vela-new"), b.substr(0, kept));
  t.http.onWait = nullptr;

  Flow::Fetch fetch = [&t](const std::string&) { return t.manifest; };
  vela::Updater again{t.window, t.downloader, fetch, vela::test::kManifestUrl, t.programDir};
  startAgain(t, again);
  const std::size_t before = t.http.requests.size();
  again.RunUpdate();

  EXPECT_EQ(rangesOf(t, "http://h/a", before), std::vector<std::string>{});
  // The first request continues the partial download.
  EXPECT_EQ(rangesOf(t, "http://h/b", before).front(),
            "bytes=" + std::to_string(kept) + "-" + std::to_string(kept + 20479));
  EXPECT_EQ(t.read("a.dll"), a);
  EXPECT_EQ(t.read("b.dll"), b);
  EXPECT_EQ(t.files(), (std::set<std::string>{"a.dll", "b.dll", "vela.dat", "vela.ini"}));
  EXPECT_EQ(t.window.callsOf(Op::MessageBox)[0].title, gbk("升级完毕"));

  // A third start with every file current asks for nothing.
  t.write("vela.ini", kIni);
  vela::Updater third{t.window, t.downloader, fetch, vela::test::kManifestUrl, t.programDir};
  startAgain(t, third);
  const std::size_t beforeThird = t.http.requests.size();
  third.RunUpdate();
  EXPECT_EQ(t.http.requests.size(), beforeThird);
  EXPECT_EQ(t.window.notes(),
            startLine("a.dll") + currentLine("a.dll") + startLine("b.dll") + currentLine("b.dll"));
  EXPECT_EQ(t.window.callsOf(Op::MessageBox)[0].title, gbk("升级完毕"));
}

TEST(UpdateRun, AFileThatCannotBeMovedInPutsEverythingBack) {
  Flow t;
  const std::string a = patternBytes(300);
  t.served = {{"http://h/a", a}, {"http://h/p", "plug-in"}};
  offer(t, manifestWith("a.dll|-|http://h/a|-|" + vela::sys::sha256Hex(a) + "*+*插件|-|http://h/p"));
  t.write("a.dll", "old a");
  // 插件 downloads fine but cannot take the place of the directory of that name.
  std::filesystem::create_directory(t.native("插件"));
  t.write("插件/keep.txt", "kept");

  t.updater.RunUpdate();

  EXPECT_EQ(t.read("a.dll"), "old a");
  EXPECT_EQ(t.read("插件/keep.txt"), "kept");
  EXPECT_EQ(t.read("vela.ini"), kIni);
  // The verified download of a.dll is kept for the next run; the unverified one goes.
  EXPECT_EQ(t.files(),
            (std::set<std::string>{"a.dll", "a.dll.vela-new", "vela.dat", "vela.ini", "插件/keep.txt"}));
  EXPECT_EQ(t.window.notes(), startLine("a.dll") + doneLine("a.dll") + startLine("插件") + doneLine("插件"));
  const auto boxes = t.window.callsOf(Op::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, gbk("无法替换旧文件，软件没有升级完成。下次启动时将再次提示升级。"));
  EXPECT_EQ(boxes[0].title, gbk("升级失败"));
}

TEST(UpdateRun, AFailedFinalWriteIsAFailureAndTheNextStartFinishes) {
  Flow t;
  t.served = {{"http://h/a", "new a"}};
  offer(t, manifestWith("a.dll|-|http://h/a"));
  t.write("a.dll", "old a");
  // vela.ini cannot be written, as on a full disk.
  vela::sys::setFileChangeHook([](const std::string& path) { return !path.ends_with("vela.ini"); });
  t.updater.RunUpdate();
  vela::sys::setFileChangeHook(nullptr);

  const auto boxes = t.window.callsOf(Op::MessageBox);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, gbk("新版本的文件已就位，但无法写入vela.ini。下次启动时将完成升级。"));
  EXPECT_EQ(boxes[0].title, gbk("升级失败"));
  EXPECT_EQ(t.read("a.dll"), "new a");
  EXPECT_EQ(t.read("vela.ini"), kIni);
  EXPECT_TRUE(t.exists("vela-update.journal"));

  // The next start finishes the commit before its gate, which is then closed.
  Flow::Fetch fetch = [&t](const std::string&) { return t.manifest; };
  vela::Updater again{t.window, t.downloader, fetch, vela::test::kManifestUrl, t.programDir};
  EXPECT_FALSE(again.CheckForUpdate());
  EXPECT_EQ(t.read("vela.ini"), gbk("; 客户端配置\r\n[其他]\r\n更新=1\r\n[vela]\r\n名字=张三\r\n更新=0\r\n"
                                    "VELA版本=2.0\r\n皮肤=蓝色\r\n"));
  EXPECT_EQ(t.files(), (std::set<std::string>{"a.dll", "vela.dat", "vela.ini"}));
}

}  // namespace
