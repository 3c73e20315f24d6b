// The fixture forum's GBK and UTF-8 sites, parsed and drawn with their own
// templates, compared byte for byte with golden pages. The pages are parsed
// from text (no server): the URLs only name the site and resolve links.
// With QUELLIN_UPDATE_GOLDEN=1 the golden files are rewritten.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FixtureForum.h"
#include "FixturePatterns.h"
#include "forum/BoardPageParser.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "forum/TopicPageParser.h"
#include "platform/TextFile.h"

namespace {

constexpr double kNow = 45366.75;  // 2024-03-15 18:00
const std::string kGolden = std::string(QUELLIN_TEST_DATA_DIR) + "/forum/render/golden/";

// The fixture's templates name their own folder ("%ProgramPatternPath%"):
// that path depends on the checkout and is written as "<data>/" here.
void ExpectGolden(const std::string& name, std::string html) {
  const std::string dataDir = fixture::FixtureForum::DataDir();
  for (size_t p = html.find(dataDir); p != std::string::npos; p = html.find(dataDir, p))
    html.replace(p, dataDir.size(), "<data>/");
  const char* update = std::getenv("QUELLIN_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(platform::WriteFileAtomic(kGolden + name, html));
    return;
  }
  auto golden = platform::ReadFileBytes(kGolden + name);
  ASSERT_TRUE(golden) << "missing golden file " << name;
  EXPECT_EQ(html, *golden) << "differs from " << name;
}

class FixtureGolden : public ::testing::TestWithParam<const char*> {
 protected:
  std::string Url(const std::string& pathAndQuery) {
    return "http://127.0.0.1:8080/" + std::string(GetParam()) + pathAndQuery;
  }
  std::shared_ptr<forum::TPatterns> patterns_ = fixture::LoadFixturePatterns();
};

TEST_P(FixtureGolden, TopicPages) {
  for (int page : {1, 2}) {
    const std::string url = Url("/thread.php?tid=1&page=" + std::to_string(page));
    auto site = patterns_->FindPattern(url);
    ASSERT_TRUE(site);
    forum::TTopicPageParser parser(site, site->ImageStrs);
    forum::TTopicParseSettings settings;
    settings.Now = kNow;
    forum::TParsedTopicPage parsed =
        parser.Parse(fixture::FixtureForum::TopicPageHtml(GetParam(), 1, page), url, settings);
    ASSERT_TRUE(parsed.Success) << url;
    forum::TGenWebPage gen("/nonexistent/");
    gen.Template = patterns_->FindPagePattern(url);
    gen.Now = [] { return kNow; };
    gen.FirstAuthor = "楼主小明";  // the starter, as the topic cache reports it
    std::string html = gen.Generate(parsed.PageInfo);
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.find("href=\"http"), std::string::npos);  // links are pseudo-URLs
    ExpectGolden(std::string(GetParam()) + "_topic_page" + std::to_string(page) + ".html", html);
  }
}

TEST_P(FixtureGolden, BoardPage) {
  const std::string url = Url("/board.php?page=2");
  auto site = patterns_->FindPattern(url);
  ASSERT_TRUE(site);
  forum::TBoardPageParser parser(site);
  forum::TParsedBoardPage parsed = parser.Parse(fixture::FixtureForum::BoardPageHtml(GetParam(), 2), url);
  ASSERT_TRUE(parsed.Success);
  forum::TGenWebList gen;
  gen.Template = patterns_->FindListPattern(url);
  std::string html = gen.Generate(parsed.PageInfo);
  ASSERT_FALSE(html.empty());
  EXPECT_NE(html.find("topiclist:"), std::string::npos);
  ExpectGolden(std::string(GetParam()) + "_board_page2.html", html);
}

INSTANTIATE_TEST_SUITE_P(Sites, FixtureGolden, ::testing::Values("gbk", "utf8"));

}  // namespace
