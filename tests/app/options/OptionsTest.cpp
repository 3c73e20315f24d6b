// The settings dialog's logic: what it shows on opening and what "确定"
// changes and writes, in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/Options.h"
#include "app/Tray.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

// Plays the running program for the dialog's logic. Every setter adds a line to log, so comparing
// that one vector checks which setters ran, in what order, and for the numeric ones with which
// values. The filter, highlight, proxy and slot setters also keep what they were given, so a test
// can look at the resulting state too.
struct RecordingTarget : app::OptionsTarget {
  forum::TFilter view, pre;
  std::vector<std::string> highlights{"高亮甲", "B"};
  // One more than the 10 that applying lets through, so a test can tell this count from the
  // setting and can see it clamped.
  int slots = 11;
  std::vector<std::string> log;
  app::ProxySettings proxy;

  forum::TFilter ViewFilter() const override { return view; }
  forum::TFilter PreFilter() const override { return pre; }
  std::vector<std::string> Highlights() const override { return highlights; }
  int PictureSlots() const override { return slots; }
  void SetPageSizes(int t, int l) override { log.push_back("pages " + std::to_string(t) + " " + std::to_string(l)); }
  void SetHistoryDays(int d) override { log.push_back("history " + std::to_string(d)); }
  void SetViewFilter(const forum::TFilter& f) override {
    view = f;
    log.push_back("view filter");
  }
  void SetPreFilter(const forum::TFilter& f) override {
    pre = f;
    log.push_back("pre filter");
  }
  void SetHighlights(const std::vector<std::string>& n) override {
    highlights = n;
    log.push_back("highlights");
  }
  void SetProxy(const app::ProxySettings& p) override {
    proxy = p;
    log.push_back("proxy");
  }
  void SetPictureSlots(int c) override {
    slots = c;
    log.push_back("slots " + std::to_string(c));
  }
  void SetTrayEnabled(bool on) override { log.push_back(on ? "tray on" : "tray off"); }
};

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folder. The removal below clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("quellin-options-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The filters are seeded in the target and not as files: what the dialog shows must come from
    // the running program, and a filter file found later can only have been written by
    // ApplyOptions.
    target_.view.AuthorBlackList = {"坏人", "spam"};
    target_.view.WordCount = 5;
    target_.pre.DeleteString = {"广告.*?结束"};
    settings_.ViewFilterFile = "View.txt";
    settings_.PreFilterFile = "Pre.txt";
  }
  void TearDown() override { fs::remove_all(root_); }
  // The slash at the end matters, because names are appended to this string directly, as with
  // "no-such-folder/" below.
  std::string Root() const { return root_.string() + "/"; }

  fs::path root_;
  app::Settings settings_;
  RecordingTarget target_;
};

TEST_F(OptionsTest, OpeningShowsTheSettingsTheFiltersAndTheCurrentSlotCount) {
  settings_.TopicPerPage = 120;
  settings_.Proxy.ProxyServer = "proxy.test";
  // Each list becomes one text with a line feed between entries and none after the last.
  const app::OptionsValues v = app::OpenOptions(settings_, target_);
  EXPECT_EQ(v.TopicPerPage, 120);
  EXPECT_EQ(v.PicThreadCount, 11);  // the downloader's slots, not the setting
  EXPECT_EQ(v.Proxy.ProxyServer, "proxy.test");
  EXPECT_EQ(v.ViewFilter.AuthorBlackList, "坏人\nspam");
  EXPECT_EQ(v.ViewFilter.WordCount, 5);
  EXPECT_EQ(v.PreFilter.DeleteString, "广告.*?结束");
  EXPECT_EQ(v.Highlights, "高亮甲\nB");
  EXPECT_FALSE(v.ViewFilterEdited);
  EXPECT_FALSE(v.PreFilterEdited);
}

// Untouched filter pages write no filter file; the highlight list is written
// every time; the running program is told in the dialog's order.
TEST_F(OptionsTest, ApplyingUntouchedFiltersWritesOnlyTheHighlightList) {
  app::OptionsValues v = app::OpenOptions(settings_, target_);
  v.TopicPerPage = 80;
  v.ListPerPage = 40;
  v.HistoryDays = 0;
  v.PicThreadCount = 3;
  v.EnablePreFilter = false;
  v.MinimizeToTray = true;
  // Split at line feeds this gives "  甲  ", an empty line and "乙" with a carriage return. Trimming
  // and dropping the empty one leaves two entries, which are written with CRLF after each.
  v.Highlights = "  甲  \n\n乙\r\n";
  v.Proxy.ProxyType = 1;
  v.Proxy.ProxyPort = 3128;
  EXPECT_EQ(app::ApplyOptions(v, Root(), settings_, target_), "");
  EXPECT_FALSE(fs::exists(root_ / "View.txt"));
  EXPECT_FALSE(fs::exists(root_ / "Pre.txt"));
  EXPECT_EQ(platform::ReadFileBytes((root_ / "HighlineList.txt").string()), "甲\r\n乙\r\n");
  // No "view filter" or "pre filter" here: with both edited flags clear, the running program is
  // not handed its filters again either.
  EXPECT_EQ(target_.log, (std::vector<std::string>{"history 0", "pages 80 40", "highlights", "proxy", "slots 3",
                                                   "tray on"}));
  EXPECT_EQ(target_.highlights, (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(settings_.TopicPerPage, 80);
  EXPECT_EQ(settings_.ListPerPage, 40);
  EXPECT_EQ(settings_.HistoryDays, 0);
  EXPECT_EQ(settings_.PicThreadCount, 3);
  EXPECT_FALSE(settings_.EnablePreFilter);
  EXPECT_TRUE(settings_.MinimizeToTray);
  EXPECT_EQ(settings_.Proxy.ProxyType, 1);
  EXPECT_EQ(settings_.Proxy.ProxyPort, 3128);
  EXPECT_EQ(target_.proxy.ProxyPort, 3128);

  // An empty list still rewrites the file, now empty.
  v.Highlights = " \n ";
  // Both lines are blank after trimming, so no entry is left. The comparison below also proves
  // that the file was read, since an optional without a value does not equal "".
  EXPECT_EQ(app::ApplyOptions(v, Root(), settings_, target_), "");
  EXPECT_EQ(platform::ReadFileBytes((root_ / "HighlineList.txt").string()), "");
}

// An edited filter page is written to its own file without blank lines or
// blanks around entries, and the running program takes it.
TEST_F(OptionsTest, EditedFiltersAreWrittenTrimmedToTheirFiles) {
  app::OptionsValues v = app::OpenOptions(settings_, target_);
  v.ViewFilter.AuthorBlackList = "  坏人 \n\n\n spam\r\n";
  v.ViewFilter.TopicEqual = "\n顶\n";
  v.ViewFilter.WordCount = 200000;
  // The flag has to be set along with the text: it is what tells ApplyOptions to write this page's
  // file and pass the filter on.
  v.ViewFilterEdited = true;
  v.PreFilter.TopicInclude = " 出售.*  \n";
  v.PreFilterEdited = true;
  EXPECT_EQ(app::ApplyOptions(v, Root(), settings_, target_), "");
  forum::TFilter view, pre;
  // Reading back through LoadFilter checks that the file is in the form the filter itself
  // understands, not just that some text was written.
  ASSERT_TRUE(view.LoadFilter((root_ / "View.txt").string()));
  ASSERT_TRUE(pre.LoadFilter((root_ / "Pre.txt").string()));
  EXPECT_EQ(view.AuthorBlackList, (std::vector<std::string>{"坏人", "spam"}));
  EXPECT_EQ(view.TopicEqual, std::vector<std::string>{"顶"});
  // 200000 was entered; the limit of 100000 is what comes back from the file.
  EXPECT_EQ(view.WordCount, 100000);
  EXPECT_EQ(pre.TopicInclude, std::vector<std::string>{"出售.*"});
  // This list was not touched, yet it must be in the file: the file holds the whole filter, so the
  // entries OpenOptions filled in have to survive an edit of another list.
  EXPECT_EQ(pre.DeleteString, std::vector<std::string>{"广告.*?结束"});
  EXPECT_EQ(target_.view.AuthorBlackList, view.AuthorBlackList);
  EXPECT_EQ(target_.pre.TopicInclude, pre.TopicInclude);
  EXPECT_EQ(target_.log, (std::vector<std::string>{"history 15", "pages 50 20", "view filter", "pre filter",
                                                   "highlights", "proxy", "slots 10",  // 11 was beyond the box
                                                   "tray off"}));
}

TEST_F(OptionsTest, ValuesBeyondTheBoxesAreClampedAndUnwritableFilesNamed) {
  app::OptionsValues v = app::OpenOptions(settings_, target_);
  v.TopicPerPage = 5;
  v.ListPerPage = 999;
  v.FloatWndAlpha = 0;
  v.PicThreadCount = 11;  // what the downloader had: shown, but not kept
  v.HistoryDays = 300;
  v.Proxy.ProxyPort = 0;
  v.ViewFilterEdited = true;
  const std::string missing = Root() + "no-such-folder/";
  // Each file that could not be written gets its own line, with no line feed after the last.
  // "Pre.txt" is not named because its page was not edited and so no write was tried. The checks
  // below show that a failed write does not hold back the settings: they are still taken over,
  // clamped.
  EXPECT_EQ(app::ApplyOptions(v, missing, settings_, target_),
            "保存文件错误 -- View.txt\n保存文件错误 -- HighlineList.txt");
  EXPECT_EQ(settings_.TopicPerPage, 10);
  EXPECT_EQ(settings_.ListPerPage, 500);
  EXPECT_EQ(settings_.FloatWndAlpha, 1);
  EXPECT_EQ(settings_.PicThreadCount, 10);
  EXPECT_EQ(settings_.HistoryDays, 255);
  EXPECT_EQ(settings_.Proxy.ProxyPort, 1);
}

// A minimised window goes into the tray only with the switch on and a tray
// on the desktop; otherwise it minimises as usual.
TEST(Tray, MinimisingGoesToTheTrayOnlyWithTheSwitchOnAndATrayPresent) {
  struct Case {
    bool enabled, available, toTray;
  };
  // All four combinations of the two conditions, so neither can be ignored without a case failing.
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false},
                        Case{false, false, false}})
    EXPECT_EQ(app::MinimizesToTray(c.enabled, c.available), c.toTray) << c.enabled << c.available;
}

}  // namespace
