/*
 * Parses generated board pages without any network and checks the rows, links and page numbers
 * read from them. ParseBoard builds a URL, finds the site's pattern by it and gives the parser the
 * HTML together with that URL, against which relative links are made absolute. The parameterised
 * tests run for both fixture sites and expect the same results from each, apart from the site's
 * folder in the links. The last test builds a small pattern of its own to look at link forms
 * alone.
 */
#include <gtest/gtest.h>

#include "FixturePatterns.h"
#include "forum/BoardPageParser.h"

namespace {

using fixture::FixtureForum;

const std::string kHost = "http://127.0.0.1:8011";

forum::TParsedBoardPage ParseBoard(const std::string& site, int page) {
  // Static, so the pattern files are loaded once and shared by all calls.
  static auto patterns = fixture::LoadFixturePatterns();
  const std::string url = kHost + "/" + site + "/board.php?fid=3&page=" + std::to_string(page);
  forum::TBoardPageParser parser(patterns->FindPattern(url));
  return parser.Parse(FixtureForum::BoardPageHtml(site, page), url);
}

class BoardPageParserTest : public ::testing::TestWithParam<const char*> {};

TEST_P(BoardPageParserTest, RowsOfTheFirstPage) {
  const std::string site = GetParam();
  const auto p = ParseBoard(site, 1);
  ASSERT_TRUE(p.Success);
  const auto& t = p.PageInfo.Topics;
  // Rows without an author or with a count that is not a number are dropped.
  ASSERT_EQ(t.size(), 3u);
  const std::string base = kHost + "/" + site + "/";
  EXPECT_EQ(t[0].Title, "春天的花");
  EXPECT_EQ(t[0].Url, base + "thread.php?tid=1&page=1");
  EXPECT_EQ(t[0].Author, "楼主小明");
  EXPECT_EQ(t[0].ViewCount, 1234);  // views first whatever order the site writes them in
  EXPECT_EQ(t[0].ReplyCount, 56);
  EXPECT_EQ(t[0].LastDate, "2006-05-03 08:05");
  EXPECT_EQ(t[0].ListExt1, "<img src=\"" + base + "img/hot.gif\">");
  EXPECT_EQ(t[1].Url, "http://other.example/t.php?id=9");  // kept as written
  EXPECT_EQ(t[1].ViewCount, 12);
  EXPECT_EQ(t[1].ReplyCount, 3);
  EXPECT_EQ(t[2].Url, base + "thread.php?tid=2&page=1");
  EXPECT_EQ(t[2].Title, "秋天的叶");

  const auto& i = p.PageInfo;
  EXPECT_EQ(i.Title, "灌水乐园");
  EXPECT_EQ(i.CurrentPage, 1);
  EXPECT_EQ(i.NextPage, base + "board.php?fid=3&page=2");
  EXPECT_EQ(i.LastPage, base + "board.php?fid=3&page=3");
  EXPECT_EQ(i.PrePage, "");
  EXPECT_EQ(i.FirstPage, "");
  ASSERT_EQ(i.PageLinks.size(), 2u);
  EXPECT_EQ(i.PageLinks[0].PageNo, 2);
  EXPECT_EQ(i.PageLinks[0].Url, base + "board.php?fid=3&page=2");
  EXPECT_EQ(i.PageLinks[1].PageNo, 2);  // "下页" is no number: the number before it
  EXPECT_EQ(i.PageLinks[1].Url, base + "board.php?fid=3&page=3");
}

TEST_P(BoardPageParserTest, PageWithoutNumberOrNextLink) {
  const auto p = ParseBoard(GetParam(), 2);
  ASSERT_TRUE(p.Success);
  // -1 stands for a page number that could not be read; the one row found still makes the page a
  // success.
  EXPECT_EQ(p.PageInfo.CurrentPage, -1);
  EXPECT_EQ(p.PageInfo.NextPage, "");
  EXPECT_NE(p.PageInfo.PrePage, "");
  ASSERT_EQ(p.PageInfo.Topics.size(), 1u);
  EXPECT_EQ(p.PageInfo.Topics[0].ViewCount, 2);
  EXPECT_EQ(p.PageInfo.Topics[0].ReplyCount, 1);
}

TEST_P(BoardPageParserTest, PageWithoutRowsFailsButKeepsTitle) {
  const auto p = ParseBoard(GetParam(), 3);
  EXPECT_FALSE(p.Success);
  EXPECT_EQ(p.PageInfo.Title, "灌水乐园");
  EXPECT_EQ(p.PageInfo.CurrentPage, 3);
  EXPECT_TRUE(p.PageInfo.Topics.empty());
}

// The name serves twice: as the folder in the URL, which selects the pattern, and as the site
// whose HTML is generated.
INSTANTIATE_TEST_SUITE_P(Sites, BoardPageParserTest, ::testing::Values("gbk", "utf8"));

// A topic link is read as the browser reads the attribute ("&amp;" is "&"),
// also when it is written whole with its scheme.
TEST(BoardPageRows, TopicLinksReadTheirAmpersandsWhateverTheirForm) {
  auto site = std::make_shared<forum::TPatternStru>();
  site->Url = "forumdisplay.php";
  site->ListStrs.ListTable = "<table>.*</table>";
  // Three rows in one table must give three topics, so this has to match row by row and not from
  // the start of the first to the end of the last.
  site->ListStrs.ListTopic = "<tr>.*</tr>";
  site->ListStrs.ListTitle = "<a href=\"([^\"]*)\">(.*)</a>";
  site->ListStrs.ListAuthor = "<b>(.*)</b>";
  site->ListStrs.ListDate = "<i>(.*)</i>";
  // The closing row tag ties the match to the counts that end the row, here 1 and 2.
  site->ListStrs.ListCount = "(\\d+)/(\\d+)</tr>";
  struct Case {
    const char* href;
    const char* url;
  } cases[] = {
      {"http://other.example/index.php?s=1&amp;topic=5.0", "http://other.example/index.php?s=1&topic=5.0"},
      {"https://other.example/t.php?a=1&amp;b=2", "https://other.example/t.php?a=1&b=2"},
      {"showthread.php?s=1&amp;t=7", "http://bbs.example.org/forum/showthread.php?s=1&t=7"},
  };
  std::string html = "<table>";
  for (const Case& c : cases)
    html += std::string("<tr><a href=\"") + c.href + "\">t</a><b>a</b><i>d</i>1/2</tr>";
  html += "</table>";
  // The page's own address is the base: its file name and query are dropped, so the relative third
  // link lands beside it in the forum folder.
  const auto page =
      forum::TBoardPageParser(site).Parse(html, "http://bbs.example.org/forum/forumdisplay.php?f=2");
  ASSERT_EQ(page.PageInfo.Topics.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(page.PageInfo.Topics[i].Url, cases[i].url) << i;
}

}  // namespace
