/*
 * Checks how site patterns and page templates are loaded from a data folder and looked up by URL,
 * and that pattern files survive a round trip through the command-line tool. Each test works on a
 * fresh copy of the fixture folder. LoadedThroughDat encodes the copied text file with the tool
 * and loads the result, so the lookup tests cover the encoded form as well. The debug mode test
 * reads the plain file instead, and the last test passes its pattern text straight from memory.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "forum/EngineSettings.h"
#include "forum/PatternScramble.h"
#include "forum/WebPatterns.h"
#include "platform/Encoding.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;

const std::string kData = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/patterns/data/";

// A data root in a temporary folder: the fixture templates, and a
// "Patterns.dat" made from the fixture "Patterns.txt" by the tool.
class PatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's folder.
    root_ = fs::temp_directory_path() / ("quellin-patterns-" + std::to_string(::getpid()));
    // A killed run leaves its folder behind and process ids come round again. Old files have to go
    // first, because the copy below does not overwrite and would fail on them.
    fs::remove_all(root_);
    fs::create_directories(root_);
    fs::copy(kData, root_, fs::copy_options::recursive);
    app_ = root_.string() + "/";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Returns the tool's exit code, or -1 when it did not exit normally. Its error output is
  // dropped, since some tests make it fail on purpose.
  int Tool(const std::string& mode, const std::string& in, const std::string& out) {
    std::string cmd = std::string(PATTERNS_TOOL) + " " + mode + " '" + in + "' '" + out + "' 2>/dev/null";
    int status = std::system(cmd.c_str());
    // std::system gives a wait status and not the exit code itself: on Linux, exit code 1 arrives
    // as 256.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  forum::TPatterns LoadedThroughDat() {
    // Encoded anew on each call, so a test can rewrite Patterns.txt first, as the GBK test does.
    // The checks are EXPECT because ASSERT needs a function that returns nothing.
    EXPECT_EQ(Tool("encode", app_ + "Patterns.txt", app_ + "Patterns.dat"), 0);
    forum::TPatterns p;
    EXPECT_TRUE(p.LoadPatterns(app_ + "Patterns.dat", app_, false));
    return p;
  }

  fs::path root_;
  std::string app_;
};

TEST_F(PatternsTest, ToolRoundTripsUtf8AndGbkByteForByte) {
  auto utf8 = platform::ReadFileBytes(app_ + "Patterns.txt");
  ASSERT_TRUE(utf8);
  std::string gbk = platform::Utf8ToGbk(*utf8);
  ASSERT_TRUE(platform::WriteFileAtomic(app_ + "gbk.txt", gbk));
  // The same text in two encodings: the tool has to pass the bytes through without converting them
  // or changing line ends.
  for (const std::string& name : {std::string("Patterns.txt"), std::string("gbk.txt")}) {
    ASSERT_EQ(Tool("encode", app_ + name, app_ + "x.dat"), 0);
    ASSERT_EQ(Tool("decode", app_ + "x.dat", app_ + "x.txt"), 0);
    EXPECT_EQ(*platform::ReadFileBytes(app_ + "x.txt"), *platform::ReadFileBytes(app_ + name)) << name;
    EXPECT_EQ(platform::ReadFileBytes(app_ + "x.dat")->find_first_not_of("0123456789ABCDEF\r\n"),
              std::string::npos);
  }
  EXPECT_NE(Tool("decode", app_ + "Patterns.txt", app_ + "y.txt"), 0);  // not hexadecimal
  EXPECT_FALSE(fs::exists(app_ + "y.txt"));
  EXPECT_NE(Tool("encode", app_ + "missing.txt", app_ + "y.dat"), 0);
}

TEST_F(PatternsTest, GbkPatternFileLoadsAsUtf8) {
  ASSERT_TRUE(platform::WriteFileAtomic(
      app_ + "Patterns.txt", platform::Utf8ToGbk(*platform::ReadFileBytes(app_ + "Patterns.txt"))));
  forum::TPatterns p = LoadedThroughDat();
  ASSERT_EQ(p.Count(), 3u);
  // Only values outside ASCII can show the conversion, since ASCII text has the same bytes in GBK
  // and UTF-8.
  EXPECT_EQ(p.Site(0)->ListStrs.ListExt4, "第四");
  EXPECT_EQ(p.Site(1)->FirstStrs.Author, "作者：(.*)<");
}

TEST_F(PatternsTest, ReadsSectionsUpToTheFirstGap) {
  forum::TPatterns p = LoadedThroughDat();
  ASSERT_EQ(p.Count(), 3u);  // Web5 follows a gap and is never read
  EXPECT_FALSE(p.FindPattern("http://never.example.org/x"));
}

TEST_F(PatternsTest, ReadsEveryKeyGroup) {
  forum::TPatterns p = LoadedThroughDat();
  const forum::TPatternStru& web1 = *p.Site(0);
  EXPECT_EQ(web1.Url, "BBS.Example.COM/forum");
  EXPECT_EQ(web1.Title, "<title>(.*)</title>");
  EXPECT_EQ(web1.TopicStrs.Topic, "<div class=\"reply\">.*</div>");
  EXPECT_EQ(web1.TopicStrs.Author, "<span class=\"author\">(.*)</span>");
  EXPECT_EQ(web1.TopicStrs.DetailDel, "<script.*</script>");
  EXPECT_EQ(web1.TopicExt.HeadImage, "<img class=\"head\" src=\"(.*)\">");
  EXPECT_EQ(web1.ImageStrs.ImageNewHtml, "<img src=\"@#$%\" alt=\"%url%\">");
  EXPECT_EQ(web1.ListStrs.ListTitle, "<a href=\"(.*)\">(.*)</a>");
  EXPECT_EQ(web1.ListStrs.ListCountOrder, 1);
  EXPECT_EQ(web1.ListStrs.ListExt4, "第四");
  // "FirstTopic" is empty: the first-post keys are not read at all.
  EXPECT_FALSE(web1.HasFirst);
  EXPECT_TRUE(web1.FirstStrs.Author.empty());
  EXPECT_TRUE(web1.FirstStrs.Detail.empty());

  const forum::TPatternStru& web2 = *p.Site(1);
  EXPECT_EQ(web2.Encoding, 1);
  EXPECT_TRUE(web2.HasFirst);
  EXPECT_EQ(web2.FirstStrs.Topic, "<div class=\"first\">.*</div>");
  EXPECT_EQ(web2.FirstStrs.Info, "<p class=\"info\">.*</p>");
  EXPECT_EQ(web2.FirstStrs.Index, "(\\d+)楼");
  EXPECT_EQ(web2.FirstStrs.Author, "作者：(.*)<");
  EXPECT_EQ(web2.FirstStrs.DetailDel, "广告");
  EXPECT_EQ(web2.TopicStrs.Index, "#(\\d+)");
}

TEST_F(PatternsTest, FindsTheFirstSiteWhoseKeyOccursIgnoringCase) {
  forum::TPatterns p = LoadedThroughDat();
  struct Case {
    const char* url;
    int site;                // -1: none
    std::vector<int> every;  // every site whose key occurs, in file order
  } cases[] = {
      {"http://bbs.example.com/forum/list.php?fid=2", 0, {0, 1}},  // both keys occur: the lower section wins
      {"HTTP://BBS.EXAMPLE.COM/FORUM/x", 0, {0, 1}},
      {"http://bbs.example.com/other/x", 1, {1}},
      {"http://elsewhere.org/", -1, {}},  // the empty key of Web3 matches nothing
      {"", -1, {}},
  };
  for (const auto& c : cases) {
    auto found = p.FindPattern(c.url);
    if (c.site < 0) {
      EXPECT_FALSE(found) << c.url;
    } else {
      // Compares pointers and not contents: the lookup must hand out the stored site itself.
      EXPECT_EQ(found, p.Site(c.site)) << c.url;
    }
    std::vector<std::shared_ptr<const forum::TPatternStru>> every;
    for (int i : c.every) every.push_back(p.Site(i));
    EXPECT_EQ(p.FindPatterns(c.url), every) << c.url;
  }
  // Sites count from 0 and sections from 1, so site 1 is Web2.
  EXPECT_EQ(p.Site(1)->Section, "Web2");
}

TEST_F(PatternsTest, TemplatesLoadAndSplit) {
  forum::TPatterns p = LoadedThroughDat();
  auto page = p.PageTemplate(0);
  ASSERT_TRUE(page && page->Loaded);
  EXPECT_EQ(page->TitlePart, "<h1>%Title%</h1>");
  ASSERT_EQ(page->Rows.size(), 6u);
  // The row kind is used directly as the index into Rows, so the order of the split rows matters.
  EXPECT_EQ(page->Rows[forum::rtHighlighted],
            "<tr class=\"highlight\"><td>%Author%</td><td>%Detail%</td></tr>");
  // The folder is named after this process, so its path cannot come from the template file;
  // loading put it into the link.
  EXPECT_NE(page->Html.find("href=\"" + app_ + "PagePatterns/style.css\""), std::string::npos);
  EXPECT_EQ(page->TablePart.find("Table End"), std::string::npos);  // ends at the first end marker
  EXPECT_NE(page->PageNumPart.find("<!--NormalS-->"), std::string::npos);

  auto list = p.ListTemplate(0);
  ASSERT_TRUE(list && list->Loaded);
  EXPECT_EQ(list->Rows.size(), 3u);
  EXPECT_EQ(list->Rows[2], "<tr class=\"third\"></tr>");

  auto lower = p.PageTemplate(1);  // title markers in small letters
  ASSERT_TRUE(lower);
  // A file whose markers are not recognised still gives a template, with Loaded false, while a
  // missing file gives null. Code that uses a template has to check for both.
  EXPECT_FALSE(lower->Loaded);
  EXPECT_FALSE(p.ListTemplate(1));  // its file does not exist
}

TEST_F(PatternsTest, TemplateFindersPassOverUnloadedTemplates) {
  forum::TPatterns p = LoadedThroughDat();
  EXPECT_EQ(p.FindPagePattern("http://bbs.example.com/forum/t.php"), p.PageTemplate(0));
  // Web2's template is not loaded; no other site qualifies: the first site's.
  EXPECT_EQ(p.FindPagePattern("http://bbs.example.com/other/t.php"), p.PageTemplate(0));
  EXPECT_EQ(p.FindPagePattern("http://elsewhere.org/"), p.PageTemplate(0));
  EXPECT_EQ(p.FindListPattern("http://bbs.example.com/forum/l.php"), p.ListTemplate(0));
  // Here the list lookup gives null where the page lookup falls back to the first site's template.
  EXPECT_FALSE(p.FindListPattern("http://bbs.example.com/other/l.php"));
  forum::TPatterns empty;
  EXPECT_FALSE(empty.FindPagePattern("http://bbs.example.com/forum/"));
}

TEST_F(PatternsTest, DebugModeReadsThePlainFile) {
  forum::TPatterns p;
  // With the last argument true the named file is not used; Patterns.txt in the given folder is
  // read in its place.
  ASSERT_TRUE(p.LoadPatterns(app_ + "Patterns.dat", app_, true));  // no .dat exists at all
  EXPECT_EQ(p.Count(), 3u);
  forum::TForumEngineSettings settings;
  settings.AppPath = root_.string();  // the slash is added
  settings.DebugMode = true;
  forum::SetEngineSettings(settings);
  forum::TPatterns viaSettings;
  // This form takes the folder and the debug mode from the engine settings, so the name given here
  // has no effect.
  EXPECT_TRUE(viaSettings.LoadPatterns("ignored"));
  EXPECT_EQ(viaSettings.Count(), 3u);
  // The settings outlive this test, so defaults are put back for those that follow in the same
  // process.
  forum::SetEngineSettings({});
}

TEST_F(PatternsTest, UnreadableOrCorruptFileGivesAnEmptyStore) {
  // The store starts with three sites, so the count of 0 below shows that a failed load also
  // empties what was there.
  forum::TPatterns p = LoadedThroughDat();
  // This would do as plain pattern text, but with debug mode off the file must be in encoded form.
  ASSERT_TRUE(platform::WriteFileAtomic(app_ + "Patterns.dat", "[Web1]\r\nUrl=x\r\n"));
  EXPECT_FALSE(p.LoadPatterns(app_ + "Patterns.dat", app_, false));
  EXPECT_EQ(p.Count(), 0u);
  EXPECT_FALSE(p.LoadPatterns(app_ + "none.dat", app_, false));
}

TEST_F(PatternsTest, TemplateNamesCannotLeaveTheTemplateFolder) {
  // A copy of a template that loads from its proper place, so the null results below come from its
  // location and not from its contents.
  ASSERT_TRUE(platform::WriteFileAtomic(app_ + "secret.html",
                                        *platform::ReadFileBytes(app_ + "PagePatterns/topic.html")));
  forum::TPatterns p;
  // Tries both ways out of the folder: a relative step up and an absolute path. The site itself
  // must still load, only without templates.
  p.LoadPatternsText("[Web1]\nUrl=a\nPagePattern=../secret.html\nListPattern=" + app_ + "secret.html\n",
                     app_);
  ASSERT_EQ(p.Count(), 1u);
  EXPECT_FALSE(p.PageTemplate(0));
  EXPECT_FALSE(p.ListTemplate(0));
}

}  // namespace
