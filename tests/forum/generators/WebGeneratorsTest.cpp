/*
 * Runs the board and topic page generators on hand-built page data and real template files, then
 * compares the HTML with golden files. Separate searches in the same HTML pin down the rules that
 * matter most, such as escaping, row types and filtering, so a failure points at the rule that
 * broke. The topic tests share one generator setup with a fixed clock and change single switches
 * from there. The last test covers reading the highlight names from a folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "GoldenFile.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "platform/TextFile.h"

namespace {

const std::string kApp = "/opt/quellin-data/";
constexpr double kNow = 45366.75;  // 2024-03-15 18:00

template <typename T>
std::shared_ptr<const T> Load(const std::string& name) {
  // The pattern is loaded while still mutable and handed out as const. A failed load is recorded
  // but does not stop the test, so the checks after it may fail too.
  auto t = std::make_shared<T>();
  EXPECT_TRUE(t->LoadTemplate(GeneratorTemplate(name), kApp)) << name;
  return t;
}

forum::TWebListPageInfo BoardPage() {
  forum::TWebListPageInfo info;
  info.Title = "灌水乐园";
  info.CurrentPage = 3;
  info.FirstPage = "http://bbs.example.com/forum.php?fid=2&page=1";
  info.PrePage = "http://bbs.example.com/forum.php?fid=2&page=2";
  info.NextPage = "http://bbs.example.com/forum.php?fid=2&page=4";
  info.LastPage = "http://bbs.example.com/forum.php?fid=2&page=9";
  // Page 3 is the current page and is left out of the links, which leaves the gap where the bar
  // puts the current item.
  for (int p : {1, 2, 4, 5})
    info.PageLinks.push_back({p, "http://bbs.example.com/forum.php?fid=2&page=" + std::to_string(p)});
  forum::TTopicListStru a;
  // The title carries markup and the URL carries quotes and an ampersand, so the golden file shows
  // how the two are treated.
  a.Title = "第一个话题 <b>置顶</b>";
  a.Url = "http://bbs.example.com/thread.php?tid=11&extra=\"x\"";
  a.Author = "张三";
  a.ViewCount = 1234567;
  a.ReplyCount = 89;
  a.LastDate = "2024-3-15 10:00";
  a.ListExt1 = "<img src=\"http://bbs.example.com/hot.gif\">";
  // The second topic leaves counts, date and extra field at their defaults, so a sparsely filled
  // row is covered as well.
  forum::TTopicListStru b;
  b.Title = "含有 %Url% 的标题";
  b.Url = "http://bbs.example.com/thread.php?tid=12";
  b.Author = "李四";
  info.Topics = {a, b};
  return info;
}

TEST(GenWebList, BoardPageGolden) {
  forum::TGenWebList gen;
  gen.Template = Load<forum::TListPagePattern>("list.html");
  std::string html = gen.Generate(BoardPage());
  ExpectGolden("board_page.html", html);
  // Every occurrence of a token in a board row is filled; links are pseudo-URLs.
  EXPECT_NE(html.find("张三 / 张三"), std::string::npos);
  EXPECT_NE(html.find("href=\"topiclist:http://bbs.example.com/thread.php?tid=11&amp;extra=&quot;x&quot;\""),
            std::string::npos);
  EXPECT_NE(html.find("href=\"weblist:http://bbs.example.com/forum.php?fid=2&amp;page=4\""),
            std::string::npos);
  EXPECT_NE(html.find("含有 %Url% 的标题"), std::string::npos);  // a title holding a token keeps it
  EXPECT_EQ(html.find("末页"), std::string::npos);               // End is always dropped on boards
}

TEST(GenWebList, NothingWithoutALoadedTemplate) {
  forum::TGenWebList gen;
  EXPECT_EQ(gen.Generate(BoardPage()), "");
  // A pattern object that exists but was never loaded must act like no pattern: an empty result,
  // not a page with holes.
  auto unloaded = std::make_shared<forum::TListPagePattern>();
  gen.Template = unloaded;
  EXPECT_EQ(gen.Generate(BoardPage()), "");
}

forum::TReplyStru Reply(std::string author, std::string index, double date, std::string detail) {
  forum::TReplyStru r;
  r.Author = std::move(author);
  r.Index = std::move(index);
  r.PostDate = date;
  r.Detail = std::move(detail);
  return r;
}

forum::TWebPageInfo TopicPage() {
  forum::TWebPageInfo info;
  info.Title = "楼主的话题";
  info.CurrentPage = 2;
  info.FirstPage = "http://bbs.example.com/thread.php?tid=11&page=1";
  info.PrePage = "http://bbs.example.com/thread.php?tid=11&page=1";
  info.NextPage = "http://bbs.example.com/thread.php?tid=11&page=3";
  info.LastPage = "http://bbs.example.com/thread.php?tid=11&page=3";
  info.PageLinks = {{1, info.FirstPage}, {3, info.NextPage}};
  // The dates are offsets from the fixed clock of 18:00. Taking off 0.25 gives today at 12:00,
  // while 1, 2 and 3 give the same hour on earlier days. A date of 0 is the start of the scale and
  // prints as 1899-12-30.
  info.Replies = {
      Reply("楼主", "21", kNow - 0.25, "今天的正文<br>"),
      Reply("路人", "22", kNow - 1, "昨天的回复，引用 %Author% 和 %Detail%"),
      Reply("版主", "23", kNow - 2, "前天"),
      Reply("垃圾", "24", kNow - 3, "广告"),
      Reply("路人", "25", 0, "没有日期"),
  };
  info.Replies[0].HeadImage = "<img src=\"http://bbs.example.com/head/1.jpg\">";
  info.Replies[0].TopicExt1 = "积分 100";
  info.Replies[0].TopicExt2 = "来自 上海";
  return info;
}

forum::TGenWebPage TopicGenerator() {
  // The constructor looks for highlight names in this folder. As it does not exist the list starts
  // empty, and the names set below are the whole list.
  forum::TGenWebPage gen("/nonexistent/");
  gen.Template = Load<forum::TPagePattern>("topic.html");
  // The clock is replaced so that words such as 今天 and 昨天 in the output do not change with the day
  // the test runs.
  gen.Now = [] { return kNow; };
  gen.FirstAuthor = "楼主";
  // 楼主 is both the first author and a highlight, which forces a choice between two row types.
  gen.Highlights = {"版主", "楼主"};
  // The black list takes effect only together with UseViewFilter; a later test turns that switch
  // off and expects this author's reply back.
  gen.Filter.AuthorBlackList = {"垃圾"};
  gen.UseViewFilter = true;
  return gen;
}

TEST(GenWebPage, TopicPageGolden) {
  forum::TGenWebPage gen = TopicGenerator();
  std::string html = gen.Generate(TopicPage());
  ExpectGolden("topic_page.html", html);
  EXPECT_NE(
      html.find(
          "<tr class=\"starter\"><td><img src=\"http://bbs.example.com/head/1.jpg\">楼主</td><td>21</td>"
          "<td>今天 12:00:00</td><td>今天的正文<br></td><td>积分 100|来自 上海</td></tr>"),
      std::string::npos);  // the starter is also highlighted: type 1 wins
  EXPECT_NE(html.find("<tr class=\"other\"><td>路人 (%Author%)</td><td>22</td><td>昨天 18:00:00</td>"
                      "<td>昨天的回复，引用 %Author% 和 %Detail%</td></tr>"),
            std::string::npos);  // plain filling: first occurrence only, values kept as written
  EXPECT_NE(html.find("<tr class=\"highlight\"><td>版主</td><td>23</td><td>前天 18:00:00</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>1899-12-30 00:00:00</td>"), std::string::npos);
  EXPECT_EQ(html.find("广告"), std::string::npos);  // black-listed
  EXPECT_NE(html.find("href=\"topic:http://bbs.example.com/thread.php?tid=11&amp;page=3\""),
            std::string::npos);
}

TEST(GenWebPage, OnlyStarterAndFilterSwitches) {
  forum::TGenWebPage gen = TopicGenerator();
  gen.OnlyStarter = true;
  std::string html = gen.Generate(TopicPage());
  EXPECT_NE(html.find("class=\"starter\""), std::string::npos);
  EXPECT_EQ(html.find("class=\"other\""), std::string::npos);
  EXPECT_EQ(html.find("class=\"highlight\""), std::string::npos);
  // OnlyStarter has to be off as well, since it would hide the black-listed author's reply
  // whatever the filter does.
  gen.OnlyStarter = false;
  gen.UseViewFilter = false;
  EXPECT_NE(gen.Generate(TopicPage()).find("广告"), std::string::npos);
}

TEST(GenWebPage, OnePageTopicHasNoBarAndMissingRowTypesGiveNoRow) {
  forum::TGenWebPage gen = TopicGenerator();
  forum::TWebPageInfo info = TopicPage();
  info.CurrentPage = 1;
  // The bar depends on the links: with none, its place in the page stays empty although the
  // neighbour URLs are still set.
  info.PageLinks.clear();
  std::string html = gen.Generate(info);
  EXPECT_NE(html.find("<div class=\"bar\"></div>"), std::string::npos);
  auto fewRows = std::make_shared<forum::TPagePattern>();
  // This template has two row blocks and no text outside them. Starter replies use type 1; the
  // other and highlighted replies find no block of their type and must vanish without leaving an
  // empty line. The text 0 would show if a reply fell back to the first block.
  fewRows->LoadTemplateText(
      "<!--%%Title Begin%%--><!--%%Title End%%--><!--%%PageNum Begin%%--><!--%%PageNum End%%-->"
      "<!--%%Table Begin%%--><!--B-->0<!--E--><!--B-->1:%Author%<!--E--><!--%%Table End%%-->",
      kApp);
  gen.Template = fewRows;
  EXPECT_EQ(gen.Generate(info), "1:楼主\r\n");
}

TEST(GenWebPage, HighlightsComeFromTheProgramFolder) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("quellin-hl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::WriteFileAtomic((dir / "HighlineList.txt").string(), "版主\r\n\r\n路人\r\n"));
  // The folder is passed with a trailing slash, and the blank line in the file must not become an
  // empty name, so two names are expected.
  forum::TGenWebPage gen(dir.string() + "/");
  EXPECT_EQ(gen.Highlights, (std::vector<std::string>{"版主", "路人"}));
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(forum::TGenWebPage("/nonexistent/").Highlights.empty());
}

}  // namespace
