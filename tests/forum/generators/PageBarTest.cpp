/*
 * Checks the page bars built from template text: board and topic bars made from a list of numbered
 * links, window bars worked out from a record count, and the page count itself. The bar tests fill
 * one shared template, and most strip the block markers from the result so that the expected
 * strings read as a line of short words. A token still standing in an expected string, such as
 * %NextStep%, means that the block is kept while its token stays unfilled.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>

#include "forum/PageBar.h"

namespace {

// A bar template whose items show as short words, so a bar reads as a line.
const std::string kBar =
    "<!--FirstS-->F(%FirstUrl%)<!--FirstE-->"
    "<!--PSS-->PS(%PreviousStep%)<!--PSE-->"
    "<!--PreS-->P(%PreviousUrl%)<!--PreE-->"
    "<!--NormalS-->[%PageNumber%=%NormalUrl%]<!--NormalE-->"
    "<!--CurS-->*%CurrentPage%<!--CurE-->"
    "<!--NextS-->N(%NextUrl%)<!--NextE-->"
    "<!--NSS-->NS(%NextStep%)<!--NSE-->"
    "<!--EndS-->E(%LastUrl%)<!--EndE-->"
    "<!--TotalS-->T%TotalPage%<!--TotalE-->";

// The bar without block markers and line breaks.
std::string Plain(const std::string& bar) {
  // Markers are matched by shape, letters ending in S or E, so PSS and CurE both go. Tokens are
  // left in place, which lets a test see one that was not filled.
  static const std::regex kMarker("<!--[A-Za-z]+[SE]-->|\r\n");
  return std::regex_replace(bar, kMarker, "");
}

std::vector<forum::TUrlStru> Links(std::initializer_list<int> pages) {
  std::vector<forum::TUrlStru> links;
  // Page 4 gets the URL u4, so an item shows both that the number is right and that it is paired
  // with its own link.
  for (int p : pages) links.push_back({p, "u" + std::to_string(p)});
  return links;
}

forum::TWebBarInput WebInput(int current, const std::vector<forum::TUrlStru>& links, bool neighbours = true) {
  forum::TWebBarInput in;
  in.scheme = "weblist:";
  in.currentPage = current;
  // Only the address is stored, so the vector must outlive the returned input. Callers pass a
  // named vector or a field of a case, not a temporary they go on using.
  in.pageLinks = &links;
  if (neighbours) {
    in.firstPage = "uF";
    in.prePage = "uP";
    in.nextPage = "uN";
    in.lastPage = "uL";
  }
  return in;
}

TEST(PageBar, BoardNumberLists) {
  struct Case {
    int current;
    std::vector<forum::TUrlStru> links;
    const char* bar;
  } cases[] = {
      {3, Links({1, 2, 4, 5}),
       "F(weblist:uF)PS(%PreviousStep%)P(weblist:uP)[1=weblist:u1][2=weblist:u2]*3[4=weblist:u4]"
       "[5=weblist:u5]N(weblist:uN)NS(%NextStep%)T%TotalPage%"},
      {1, Links({2, 3}),
       "F(weblist:uF)PS(%PreviousStep%)P(weblist:uP)*1[2=weblist:u2][3=weblist:u3]N(weblist:uN)"
       "NS(%NextStep%)T%TotalPage%"},
      // The page before the current one is not among the links: no current item.
      {4, Links({1, 2, 5}),
       "F(weblist:uF)PS(%PreviousStep%)P(weblist:uP)[1=weblist:u1][2=weblist:u2][5=weblist:u5]"
       "N(weblist:uN)NS(%NextStep%)T%TotalPage%"},
      // The ends of the number range are no neighbours.
      {INT32_MIN, Links({INT32_MAX}),
       "F(weblist:uF)PS(%PreviousStep%)P(weblist:uP)[2147483647=weblist:u2147483647]N(weblist:uN)"
       "NS(%NextStep%)T%TotalPage%"},
      // No page number: only First and Next.
      {-1, Links({1, 2}), "F(weblist:uF)PS(%PreviousStep%)N(weblist:uN)NS(%NextStep%)T%TotalPage%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Plain(forum::BoardPageBar(kBar, WebInput(c.current, c.links))), c.bar) << c.current;
  // With no neighbour URLs the First, Previous and Next blocks disappear, yet page 1 still shows
  // as current, in front of link 2.
  auto links = Links({2});
  EXPECT_EQ(Plain(forum::BoardPageBar(kBar, WebInput(1, links, false))),
            "PS(%PreviousStep%)*1[2=weblist:u2]NS(%NextStep%)T%TotalPage%");
  EXPECT_EQ(forum::BoardPageBar("<!--CurS-->x<!--CurE-->", WebInput(1, links)), "");  // no Normal block
}

TEST(PageBar, TopicBar) {
  auto links = Links({1, 3});
  auto in = WebInput(2, links);
  in.scheme = "topic:";
  // From the same template a topic bar keeps the End block and drops Total, the reverse of the
  // board bar.
  EXPECT_EQ(Plain(forum::TopicPageBar(kBar, in)),
            "F(topic:uF)PS(%PreviousStep%)P(topic:uP)[1=topic:u1]*2[3=topic:u3]N(topic:uN)NS(%NextStep%)E("
            "topic:uL)");
  std::vector<forum::TUrlStru> none;
  EXPECT_EQ(forum::TopicPageBar(kBar, WebInput(1, none)), "");  // a one-page topic
  EXPECT_EQ(forum::TopicPageBar(kBar, WebInput(-1, links)), "");
  EXPECT_EQ(forum::TopicPageBar("<!--NormalS-->x<!--NormalE-->", in), "");
  // Link URLs go into attributes escaped.
  std::vector<forum::TUrlStru> amp{{1, "t.php?a=1&b=\"2\""}};
  // The input still points at the earlier links, so it is pointed at the new vector; scheme and
  // current page carry over.
  in.pageLinks = &amp;
  EXPECT_NE(forum::TopicPageBar(kBar, in).find("[1=topic:t.php?a=1&amp;b=&quot;2&quot;]"), std::string::npos);
}

TEST(PageBar, WindowBars) {
  struct Case {
    int page, count, perPage;
    bool steps;
    const char* bar;
  } cases[] = {
      {3, 1000, 50, false,
       "PS(%PreviousStep%)P(p:2)[1=p:1][2=p:2]*3[4=p:4][5=p:5][6=p:6][7=p:7][8=p:8][9=p:9][10=p:10][11=p:11]"
       "N(p:4)NS(%NextStep%)E(p:20)T20"},
      {18, 1000, 50, false,
       "F(p:1)PS(%PreviousStep%)P(p:17)[10=p:10][11=p:11][12=p:12][13=p:13][14=p:14][15=p:15][16=p:16][17=p:"
       "17]"
       "*18[19=p:19][20=p:20]N(p:19)NS(%NextStep%)T20"},
      {1, 35, 10, true, "*1[2=p:2][3=p:3][4=p:4]N(p:2)T4"},  // page 1 of 4: no step either way
      {2, 51, 50, false, "PS(%PreviousStep%)P(p:1)[1=p:1]*2NS(%NextStep%)T2"},
      {1, 50, 50, false, ""},  // one page: no bar
      {0, 120, 50, false, ""},
      {4, 120, 50, false, ""},
      {20, 5000, 10, true,
       "F(p:1)PS(p:10)P(p:19)[15=p:15][16=p:16][17=p:17][18=p:18][19=p:19]*20[21=p:21][22=p:22][23=p:23]"
       "[24=p:24][25=p:25]N(p:21)NS(p:30)E(p:500)T500"},
  };
  // The rows with many pages show a window of 11 numbers: page 20 of 500 gives 15 to 25, page 3 of
  // 20 gives 1 to 11, and page 18 of 20 gives 10 to 20. First appears when the window starts after
  // 1, End when it stops before the last page. With steps on, page 20 steps to 10 and 30; with
  // steps off, the step tokens stay unfilled.
  for (const auto& c : cases) {
    forum::TWindowBarInput in;
    in.scheme = "p:";
    in.page = c.page;
    in.recordCount = c.count;
    in.perPage = c.perPage;
    in.withSteps = c.steps;
    EXPECT_EQ(Plain(forum::WindowPageBar(kBar, in)), c.bar) << c.page << " of " << c.count;
  }
}

TEST(PageBar, PageCount) {
  // A part page counts as a whole one: 120 records at 50 a page fill two pages and leave 20 for a
  // third.
  EXPECT_EQ(forum::PageCount(120, 50), 3);
  EXPECT_EQ(forum::PageCount(50, 50), 1);
  EXPECT_EQ(forum::PageCount(0, 50), 0);
  EXPECT_EQ(forum::PageCount(7, 0), 7);  // below 1 counts as 1
  EXPECT_EQ(forum::PageCount(7, -3), 7);
}

}  // namespace
