// The start of the flow: the update-flag gate, the manifest's marker test, vela.dat, the window's
// preparation, and the version line and release notes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/texts.h"
#include "tests/support/flow_fixture.h"

using vela::WindowLabel;
using vela::test::gbk;
using Op = vela::test::FakeWindow::Op;

namespace {

const std::string kGoodManifest =
    gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=修复问题\r\n更新文件=a.dll|-|http://h/a.dll\r\n");

TEST(UpdateCheck, OnlyTheExactFlagOneOffersTheUpdate) {
  struct Case {
    const char* what;
    std::optional<std::string> ini;  // nullopt: no vela.ini at all
    bool offered;
  } cases[] = {
      {"flag 1", gbk("[vela]\r\n更新=1\r\n"), true},
      {"blanks around 1", gbk("[vela]\r\n更新= 1 \r\n"), true},
      {"section in upper case", gbk("[VELA]\r\n更新=1\r\n"), true},
      {"flag 0", gbk("[vela]\r\n更新=0\r\n"), false},
      {"empty flag", gbk("[vela]\r\n更新=\r\n"), false},
      {"01", gbk("[vela]\r\n更新=01\r\n"), false},
      {"yes", gbk("[vela]\r\n更新=yes\r\n"), false},
      {"1.0", gbk("[vela]\r\n更新=1.0\r\n"), false},
      {"key missing", gbk("[vela]\r\nVELA版本=1\r\n"), false},
      {"flag in another section", gbk("[other]\r\n更新=1\r\n"), false},
      {"no vela.ini", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh program directory per case.
    vela::test::Flow t;
    if (c.ini) t.write("vela.ini", *c.ini);
    t.manifest = kGoodManifest;
    const auto before = t.files();

    const bool shown = t.updater.CheckForUpdate();

    EXPECT_EQ(shown, c.offered);
    EXPECT_EQ(t.updater.ended(), !c.offered);
    if (c.offered) {
      EXPECT_EQ(t.fetches, 1);
      EXPECT_EQ(t.fetchedUrl, vela::test::kManifestUrl);
    } else {
      // Silent: no network, no file, no window call but the end.
      EXPECT_EQ(t.fetches, 0);
      EXPECT_EQ(t.files(), before);
      ASSERT_EQ(t.window.calls.size(), 1u);
      EXPECT_EQ(t.window.calls[0].op, Op::Quit);
    }
  }
}

TEST(UpdateCheck, RejectedManifestShowsTheServerFailureAndKeepsVelaDat) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing fetched", ""},
      {"error page", "<html><body>502 Bad Gateway</body></html>"},
      {"zero byte before the marker", std::string("[vela]\r\n\0", 9) + gbk("VELA版本=2.0\r\n")},
      {"key in lower case", gbk("[vela]\r\nvela版本=2.0\r\n")},
      {"blank before the equals sign", gbk("[vela]\r\nVELA版本 =2.0\r\n")},
      {"UTF-8 instead of GBK", "[vela]\r\nVELA\xE7\x89\x88\xE6\x9C\xAC=2.0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vela::test::Flow t;
    t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
    t.write("vela.dat", "previous copy");
    t.manifest = c.bytes;

    EXPECT_FALSE(t.updater.CheckForUpdate());

    EXPECT_TRUE(t.updater.ended());
    vela::test::expectServerFailureBox(t.window);
    EXPECT_EQ(t.read("vela.dat"), "previous copy");
  }
}

// The window and the run read vela.dat: a copy that cannot be replaced must not let them go on
// with the previous one, which may list another release.
TEST(UpdateCheck, VelaDatThatCannotBeWrittenEndsWithTheServerFailure) {
  vela::test::Flow t;
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  t.write("vela.dat", "previous copy");
  std::filesystem::permissions(t.native("vela.dat"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
  t.manifest = kGoodManifest;

  EXPECT_FALSE(t.updater.CheckForUpdate());

  EXPECT_TRUE(t.updater.ended());
  vela::test::expectServerFailureBox(t.window);
  EXPECT_EQ(t.read("vela.dat"), "previous copy");
}

TEST(UpdateCheck, AcceptedManifestIsSavedWholeAndTheWindowPrepared) {
  vela::test::Flow t;
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  t.write("vela.dat", "a longer previous copy that must not leave a tail behind .................");
  // Bytes after a zero byte are kept too: vela.dat is the manifest exactly as it arrived.
  t.manifest = kGoodManifest + std::string("\0tail\xFF", 6);

  EXPECT_TRUE(t.updater.CheckForUpdate());

  EXPECT_FALSE(t.updater.ended());
  EXPECT_EQ(t.read("vela.dat"), t.manifest);
  ASSERT_EQ(t.window.calls.size(), 2u);
  EXPECT_EQ(t.window.calls[0].op, Op::Centre);
  EXPECT_EQ(t.window.calls[1].op, Op::SetIcon);
  // No temporary file of the replacement is left.
  EXPECT_EQ(t.files(), (std::set<std::string>{"vela.dat", "vela.ini"}));
}

TEST(UpdateCheck, AcceptedManifestRemovesWhatEarlierRunsLeft) {
  vela::test::Flow t;
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  t.manifest =
      gbk("[vela]\r\nVELA版本=2.0\r\n更新文件=a.dll|-|http://h/a.dll*+*vela.ini.cfg|-|http://h/c\r\n");
  // Temporary files of atomic writes cut off by a kill, a finished commit's old file, a download
  // of a name no longer listed go; a.dll's download, a listed file whose name looks like a
  // temporary one and the client's own files stay.
  for (const char* left :
       {"vela.ini.Xy12Zq", "vela.dat.Ab34Cd", "vela-update.journal.Ef56Gh", "b.dll.vela-old",
        "gone.dll.vela-new", "a.dll.vela-new", "vela.ini.cfg", "client.txt"})
    t.write(left, "left");

  ASSERT_TRUE(t.updater.CheckForUpdate());

  EXPECT_EQ(t.files(),
            (std::set<std::string>{"a.dll.vela-new", "client.txt", "vela.dat", "vela.ini", "vela.ini.cfg"}));
}

// "a" then double-byte characters: the 4096th byte is the lead byte of a character.
const std::string kLongLine = "a" + [] {
  std::string characters;
  while (characters.size() < 1024 * 1024) characters += gbk("淺说");
  return characters;
}();
const std::string kFullLine(4096, 'x');

TEST(ReleaseInfo, VersionLineAndNotes) {
  struct Case {
    const char* what;
    std::string iniVersionLine;  // the version line of vela.ini, may be absent
    std::string manifest;
    std::string versionLabel;
    std::string notes;
  } cases[] = {
      {"both versions, notes with an empty line and a trailing break", "VELA版本=1.0\r\n",
       gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=第一行\\n\\n第三行\\n\r\n"),
       gbk("当前版本:1.0 发现有新版本:2.0 请立即升级!"), gbk("第一行\r\n\r\n第三行\r\n")},
      {"equal versions are offered all the same", "VELA版本=2.0\r\n",
       gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=一\r\n"), gbk("当前版本:2.0 发现有新版本:2.0 请立即升级!"),
       gbk("一\r\n")},
      {"installed version missing, empty notes", "", gbk("[vela]\r\nVELA版本=2.0\r\n更新内容=\r\n"),
       gbk("当前版本: 发现有新版本:2.0 请立即升级!"), ""},
      {"淺 followed by n is no line break", "VELA版本=1\r\n",
       gbk("[vela]\r\nVELA版本=2\r\n更新内容=淺n说明\\n第二行\r\n"),
       gbk("当前版本:1 发现有新版本:2 请立即升级!"), gbk("淺n说明\r\n第二行\r\n")},
      // A line longer than 4096 bytes is cut before the character that would pass that length
      // and ends in "…"; a line of exactly 4096 bytes is shown whole.
      {"1 MB in one line", "",
       gbk("[vela]\r\nVELA版本=2\r\n更新内容=") + kLongLine + "\\n" + kFullLine + "\r\n",
       gbk("当前版本: 发现有新版本:2 请立即升级!"),
       kLongLine.substr(0, 4095) + gbk("…\r\n") + kFullLine + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vela::test::Flow t;
    t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n") + gbk(c.iniVersionLine));
    t.manifest = c.manifest;
    ASSERT_TRUE(t.updater.CheckForUpdate());
    t.window.calls.clear();

    t.updater.ShowReleaseInfo();

    EXPECT_EQ(t.window.label(WindowLabel::Version), c.versionLabel);
    EXPECT_EQ(t.window.count(Op::SetLabel), 1);
    EXPECT_EQ(t.window.notes(), c.notes);
    EXPECT_FALSE(t.updater.ended());
  }
}

// Driven through the window's events, as a front-end runs them: the Updater has connected each
// to its handler.
TEST(ReleaseInfo, CancelEndsTheProgramOnce) {
  vela::test::Flow t;
  t.write("vela.ini", gbk("[vela]\r\n更新=1\r\n"));
  t.manifest = kGoodManifest;
  const vela::WindowEvents& events = t.window.events();
  ASSERT_TRUE(events.created());
  EXPECT_EQ(t.fetches, 1);
  events.controlsCreated();
  EXPECT_FALSE(t.window.label(WindowLabel::Version).empty());
  t.window.calls.clear();

  // The cancel button, then the destroy event of the closing window.
  events.cancelled();
  events.cancelled();
  events.upgradeClicked();

  EXPECT_TRUE(t.updater.ended());
  ASSERT_EQ(t.window.calls.size(), 1u);
  EXPECT_EQ(t.window.calls[0].op, Op::Quit);
  EXPECT_TRUE(t.http.requests.empty());
  EXPECT_EQ(t.read("vela.ini"), gbk("[vela]\r\n更新=1\r\n"));
}

}  // namespace
