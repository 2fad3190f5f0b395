// The program directory's files as the flow leaves them: one updater at a time per directory,
// replaced files keep their mode, and a local name that reaches through a link is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/texts.h"
#include "tests/support/flow_fixture.h"

using vela::test::Flow;
using vela::test::gbk;
using Op = vela::test::FakeWindow::Op;

namespace {

const std::string kIni = gbk("[vela]\r\n更新=1\r\nVELA版本=1.0\r\n");

std::string manifestWith(const std::string& files) {
  return gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=新功能\r\n更新文件=" + files + "\r\n");
}

TEST(SingleInstance, ASecondUpdaterInTheDirectoryEndsSilently) {
  Flow t;
  t.write("vela.ini", kIni);
  t.manifest = manifestWith("a.dll|-|http://h/a.dll");
  ASSERT_TRUE(t.updater.CheckForUpdate());

  {
    vela::test::FakeWindow window;
    vela::Downloader downloader{t.http.factory(), t.http.clock()};
    int fetches = 0;
    vela::Updater second(
        window, downloader,
        [&fetches](const std::string&) {
          ++fetches;
          return std::string();
        },
        vela::test::kManifestUrl, t.programDir);
    EXPECT_FALSE(second.CheckForUpdate());
    EXPECT_TRUE(second.ended());
    // Nothing fetched, no box, no window: only the end.
    EXPECT_EQ(fetches, 0);
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].op, Op::Quit);
  }

  // The first one goes on undisturbed.
  t.served = {{"http://h/a.dll", "new"}};
  t.updater.RunUpdate();
  EXPECT_EQ(t.read("a.dll"), "new");
  EXPECT_EQ(t.read("vela.ini"), gbk("[vela]\r\n更新=0\r\nVELA版本=2.0\r\n"));
}

TEST(SingleInstance, TheLockIsLeftForTheNextUpdaterAndAClosedGateTakesNone) {
  Flow closed;
  closed.write("vela.ini", gbk("[vela]\r\n更新=0\r\n"));
  EXPECT_FALSE(closed.updater.CheckForUpdate());
  EXPECT_FALSE(closed.exists("vela-update.lock"));

  Flow t;
  t.write("vela.ini", kIni);
  t.manifest = manifestWith("a.dll|-|http://h/a.dll");
  {
    vela::test::FakeWindow window;
    vela::Downloader downloader{t.http.factory(), t.http.clock()};
    vela::Updater earlier(
        window, downloader, [&t](const std::string&) { return t.manifest; }, vela::test::kManifestUrl,
        t.programDir);
    ASSERT_TRUE(earlier.CheckForUpdate());
  }
  EXPECT_TRUE(t.updater.CheckForUpdate());
}

TEST(UpdateRunFiles, ReplacedFilesKeepTheirMode) {
  Flow t;
  t.served = {{"http://h/run.sh", "#!/bin/sh\n"}, {"http://h/secret", "s"}, {"http://h/new.txt", "n"}};
  t.write("vela.ini", kIni);
  t.manifest =
      manifestWith("run.sh|-|http://h/run.sh*+*secret|-|http://h/secret*+*new.txt|-|http://h/new.txt");
  ASSERT_TRUE(t.updater.CheckForUpdate());
  t.write("run.sh", "old");
  t.write("secret", "old");
  std::filesystem::permissions(t.native("run.sh"), std::filesystem::perms(0755));
  std::filesystem::permissions(t.native("secret"), std::filesystem::perms(0600));

  const mode_t umask = ::umask(022);
  t.updater.RunUpdate();
  ::umask(umask);

  EXPECT_EQ(t.read("run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(std::filesystem::status(t.native("run.sh")).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(t.native("secret")).permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(t.native("new.txt")).permissions(), std::filesystem::perms(0644));
}

TEST(UpdateRunFiles, NamesThroughALinkAreRefused) {
  Flow t;
  vela::test::TempDir elsewhere;
  std::filesystem::create_directory(t.native("插件"));
  std::filesystem::create_directory_symlink(elsewhere.path(), t.native("sdir"));
  std::filesystem::create_directory_symlink(elsewhere.path(), t.native("插件/淺"));
  t.served = {{"http://h/x", "evil"}, {"http://h/ok", "fine"}};
  t.write("vela.ini", kIni);
  t.manifest =
      manifestWith("sdir\\x.txt|-|http://h/x*+*插件\\淺\\y.txt|-|http://h/x*+*插件\\ok.txt|-|http://h/ok");
  ASSERT_TRUE(t.updater.CheckForUpdate());
  t.window.calls.clear();

  t.updater.RunUpdate();

  // Nothing fetched for them, nothing written outside the directory.
  EXPECT_EQ(t.requestsTo("http://h/x"), 0);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // The release is not installed in part: 插件\ok.txt waits for a run in which every file comes.
  EXPECT_FALSE(t.exists("插件/ok.txt"));
  const std::string failed = gbk("]更新失败: ") + std::string(vela::texts::kThroughLink);
  EXPECT_NE(t.window.notes().find(gbk(" 文件[sdir\\x.txt") + failed), std::string::npos) << t.window.notes();
  EXPECT_NE(t.window.notes().find(gbk(" 文件[插件\\淺\\y.txt") + failed), std::string::npos);
  EXPECT_EQ(t.read("vela.ini"), kIni);
}

}  // namespace
