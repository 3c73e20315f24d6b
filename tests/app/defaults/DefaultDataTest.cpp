// The default data files a new user starts with: the site patterns recognise
// the usual URL forms of Discuz! and phpBB boards and topics, their templates
// load with every section and row, and the forum list loads.
#include <gtest/gtest.h>

#include <functional>

#include "app/ForumTree.h"
#include "forum/WebPatterns.h"
#include "platform/RegExpr.h"

namespace {

// File names are appended without a separator, so the directory given by the build has to end with
// one.
const std::string kRoot = QUELLIN_DEFAULT_DATA_DIR;

TEST(DefaultData, PatternsFindTheSiteForCommonForumUrls) {
  forum::TPatterns patterns;
  ASSERT_TRUE(patterns.LoadPatterns(kRoot + "Patterns.dat", kRoot, false));
  // The board flag picks the checks: a board URL needs list expressions and a loaded list
  // template, a topic URL needs topic expressions and a loaded page template.
  struct Case {
    const char* url;
    bool board;
  } cases[] = {
      {"https://bbs.example.com/forum-2-1.html", true},
      {"https://bbs.example.com/forum.php?mod=forumdisplay&fid=2&page=3", true},
      {"https://bbs.example.com/thread-12345-1-1.html", false},
      {"https://bbs.example.com/forum.php?mod=viewthread&tid=12345&extra=page%3D1", false},
      {"https://www.example.org/community/viewforum.php?f=46", true},
      {"https://www.example.org/community/viewtopic.php?t=2630000", false},
  };
  for (const Case& c : cases) {
    auto site = patterns.FindPattern(c.url);
    // Stops the test here on a miss, as the lines below dereference the result.
    ASSERT_TRUE(site) << c.url;
    if (c.board) {
      EXPECT_FALSE(site->ListStrs.ListTable.empty()) << c.url;
      auto list = patterns.FindListPattern(c.url);
      ASSERT_TRUE(list && list->Loaded) << c.url;
    } else {
      EXPECT_FALSE(site->TopicStrs.Topic.empty()) << c.url;
      auto page = patterns.FindPagePattern(c.url);
      ASSERT_TRUE(page && page->Loaded) << c.url;
      EXPECT_EQ(page->Rows.size(), 6u) << "one row block per row type";
    }
  }
  // A page of no forum reaches only the last section, whose key is every URL's
  // (forums with rewritten URLs hold no other key); its page has no reply table.
  const auto any = patterns.FindPatterns("https://www.example.org/index.html");
  // Exactly one hit means that no other section's key matches an ordinary page. A key made too
  // broad would show up here as a second entry.
  ASSERT_EQ(any.size(), 1u);
  EXPECT_EQ(any.front(), patterns.Site(patterns.Count() - 1));
  // The last section accepts nearly any address, so its table expression is what tells a forum
  // page from others: it must not match a plain page.
  EXPECT_FALSE(platform::RegExpr(any.front()->Table).Matches("<html><body><p>Welcome</p></body></html>"));
  // Even the broad last key needs more than this, so an address that is no web page finds no site
  // at all.
  EXPECT_FALSE(patterns.FindPattern("about:blank"));
}

TEST(DefaultData, DiscuzPagingPatternsGiveThePageCountAndTemplate) {
  forum::TPatterns patterns;
  ASSERT_TRUE(patterns.LoadPatterns(kRoot + "Patterns.dat", kRoot, false));
  auto site = patterns.FindPattern("https://bbs.example.com/thread-77-2-1.html");
  ASSERT_TRUE(site);
  // The page bar of topic 77 on page 2 of 9; the adjacent literals join into one string.
  const std::string block =
      R"(<div class="pg"><a href="thread-77-1-1.html" class="prev">上一页</a><a href="thread-77-1-1.html">1</a>)"
      R"(<strong>2</strong><a href="thread-77-3-1.html">3</a><a href="thread-77-9-1.html" class="last">... 9</a>)"
      R"(<a href="thread-77-3-1.html" class="nxt">下一页</a></div>)";
  const platform::RegExpr direct(site->DirectPageStr);
  ASSERT_TRUE(direct.Valid()) << direct.Error();
  // In the page bar it finds a page URL; in the last page's URL, the page count.
  const std::string url = direct.Capture(block);
  EXPECT_EQ(url, "thread-77-1-1.html");
  // The same expression is used on two kinds of text: given a full address it captures the page
  // number instead, here 9 out of thread-77-9-1.html.
  EXPECT_EQ(direct.Capture("https://bbs.example.com/thread-77-9-1.html"), "9");
  const platform::RegExpr number(site->DirectPageStr2);
  // The second expression works on the address just captured and finds the page number in it, 1 in
  // thread-77-1-1.html, which is the part that varies from page to page.
  EXPECT_EQ(number.Capture(url), "1");
  // Every expression of every site compiles.
  for (size_t i = 0; i < patterns.Count(); ++i) {
    const auto& s = *patterns.Site(i);
    const forum::TTopicStrs& t = s.TopicStrs;
    const forum::TThreadListStrs& l = s.ListStrs;
    // Pointers into the site's own strings, valid while patterns lives. An expression added to the
    // site types has to be added here as well, or it goes unchecked.
    const std::string* expressions[] = {&s.Title,
                                        &s.Title2,
                                        &s.TitleDel,
                                        &s.PageInfo,
                                        &s.CurrentPage,
                                        &s.PageItems,
                                        &s.FirstPage,
                                        &s.PrePage,
                                        &s.NextPage,
                                        &s.LastPage,
                                        &s.DirectPageStr,
                                        &s.DirectPageStr2,
                                        &s.Table,
                                        &t.Topic,
                                        &t.Index,
                                        &t.Info,
                                        &t.Author,
                                        &t.Author2,
                                        &t.Date,
                                        &t.Date2,
                                        &t.Detail,
                                        &t.Detail2,
                                        &t.DetailDel,
                                        &s.TopicExt.HeadImage,
                                        &s.ImageStrs.Image,
                                        &s.ImageStrs.ImagePath,
                                        &l.ListWebTitle,
                                        &l.ListWebTitle2,
                                        &l.ListPageInfo,
                                        &l.ListPageItem,
                                        &l.ListFirstPage,
                                        &l.ListPrePage,
                                        &l.ListNextPage,
                                        &l.ListCurrentPage,
                                        &l.ListLastPage,
                                        &l.ListTable,
                                        &l.ListTopic,
                                        &l.ListTitle,
                                        &l.ListAuthor,
                                        &l.ListCount,
                                        &l.ListDate};
    for (const std::string* e : expressions) {
      // An empty expression means the site does not use that field, so there is nothing to
      // compile.
      if (!e->empty()) {
        // The index is raised by one so the message counts sections from Web1.
        EXPECT_TRUE(platform::RegExpr(*e).Valid()) << "Web" << i + 1 << ": " << *e;
      }
    }
  }
}

TEST(DefaultData, ForumListLoads) {
  const auto top = app::LoadWebList(kRoot + "WebList.xml");
  ASSERT_FALSE(top.empty());
  int boards = 0;
  // A std::function rather than auto, because the lambda calls itself by name to walk down the
  // tree.
  std::function<void(const app::WebListNode&)> count = [&](const app::WebListNode& n) {
    // The condition adds 1 or 0. Boards without a URL are left out, since they could not be
    // opened.
    boards += n.item.IsBoard() && !n.item.Url.empty();
    for (const auto& c : n.children) count(c);
  };
  for (const auto& n : top) count(n);
  // A lower bound, so boards can be added to the default list without changing the test.
  EXPECT_GE(boards, 2);
}

}  // namespace
