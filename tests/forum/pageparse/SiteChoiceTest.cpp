// Several sections claim one URL: the page decides which cuts it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "forum/SiteChoice.h"

namespace {

using forum::TPatternStru;
using forum::TSiteAttempt;
using forum::TSiteList;

const std::string kUrl = "http://bbs.example.org/showthread.php?x=1";

// A site whose replies are <li class="<name>"> blocks inside <ol class="<name>-posts">,
// and whose topic rows are <tr class="<name>-row"> inside <table class="<name>-list">.
std::shared_ptr<const TPatternStru> Site(const std::string& section, const std::string& name) {
  auto p = std::make_shared<TPatternStru>();
  p->Section = section;
  p->Url = "showthread.php";
  p->Table = "<ol class=\"" + name + "-posts\">.*</ol>";
  p->TopicStrs.Topic = "<li class=\"" + name + "\">.*</li>";
  p->TopicStrs.Info = "\\A.*\\z";
  p->TopicStrs.Author = "<b>(.*)</b>";
  p->TopicStrs.Date = "<i>.*</i>";
  p->TopicStrs.Detail = "<p>(.*)</p>";
  p->ListStrs.ListTable = "<table class=\"" + name + "-list\">.*</table>";
  p->ListStrs.ListTopic = "<tr class=\"" + name + "-row\">.*</tr>";
  p->ListStrs.ListTitle = "<a href=\"([^\"]*)\">(.*)</a>";
  p->ListStrs.ListAuthor = "<b>(.*)</b>";
  p->ListStrs.ListDate = "<i>(.*)</i>";
  p->ListStrs.ListCount = "(\\d+)/(\\d+)</tr>";
  p->ListStrs.ListCountOrder = 1;
  return p;
}

std::string Reply(const std::string& name, const std::string& author) {
  return "<li class=\"" + name + "\"><b>" + author + "</b><i>2024-03-05 21:07</i><p>text of " + author +
         "</p></li>";
}

std::string Row(const std::string& name, const std::string& title) {
  return "<tr class=\"" + name + "-row\"><a href=\"t.php\">" + title + "</a><b>ann</b><i>today</i>3/40</tr>";
}

struct Outcome {
  std::string section;
  bool success;
  size_t found;
};

Outcome Topic(const TSiteList& sites, const std::string& html,
              std::vector<TSiteAttempt>* attempts = nullptr) {
  forum::TTopicSites parser(sites, sites.front()->ImageStrs);
  forum::TTopicParseSettings settings;
  const auto page = parser.Parse(html, kUrl, settings, attempts);
  std::string taken;
  if (attempts)
    for (const auto& a : *attempts)
      if (a.Taken) taken = a.Section;
  return {taken, page.Success, page.Found()};
}

TEST(SiteChoice, TheFirstSectionThatFindsRepliesCutsTheTopicPage) {
  const TSiteList sites = {Site("Web1", "alpha"), Site("Web2", "beta"), Site("Web3", "gamma")};
  // Beta's table with replies: alpha is tried and passed over, gamma never tried.
  std::vector<TSiteAttempt> attempts;
  const Outcome o = Topic(
      sites, "<ol class=\"beta-posts\">" + Reply("beta", "ann") + Reply("beta", "bob") + "</ol>", &attempts);
  EXPECT_EQ(o.section, "Web2");
  EXPECT_TRUE(o.success);
  EXPECT_EQ(o.found, 2u);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_FALSE(attempts[0].TableFound);
  EXPECT_EQ(attempts[0].Url, "showthread.php");
  EXPECT_TRUE(attempts[1].TableFound);
  EXPECT_EQ(attempts[1].Found, 2u);
  // The trace of each section is its own.
  ASSERT_FALSE(attempts[0].Trace.Counts().empty());
  for (const auto& c : attempts[0].Trace.Counts()) EXPECT_EQ(c.Matches, 0) << c.Key;

  // A table of alpha's without replies, and gamma's with: gamma cuts it.
  EXPECT_EQ(
      Topic(sites,
            "<ol class=\"alpha-posts\"></ol><ol class=\"gamma-posts\">" + Reply("gamma", "cy") + "</ol>",
            &(attempts = {}))
          .section,
      "Web3");
}

TEST(SiteChoice, WithoutRepliesTheFirstTableWinsElseTheFirstSection) {
  const TSiteList sites = {Site("Web1", "alpha"), Site("Web2", "beta")};
  std::vector<TSiteAttempt> attempts;
  // Beta's table holds nothing: the page parses with beta, empty.
  Outcome o = Topic(sites, "<ol class=\"beta-posts\"><li>ad</li></ol>", &attempts);
  EXPECT_EQ(o.section, "Web2");
  EXPECT_TRUE(o.success);
  EXPECT_EQ(o.found, 0u);
  // No table of either: the first section's failure is the page's.
  attempts.clear();
  o = Topic(sites, "<p>nothing here</p>", &attempts);
  EXPECT_EQ(o.section, "Web1");
  EXPECT_FALSE(o.success);
  EXPECT_EQ(attempts.size(), 2u);
}

TEST(SiteChoice, BoardPagesAreChosenByTheirTopicRows) {
  const TSiteList sites = {Site("Web1", "alpha"), Site("Web2", "beta")};
  forum::TBoardSites parser(sites);
  std::vector<TSiteAttempt> attempts;
  // A row whose author is still markup after its cleanup is no row.
  const std::string noName =
      "<tr class=\"beta-row\"><a href=\"t.php\">Third</a><b><!-- --></b><i>today</i>1/2</tr>";
  const auto page = parser.Parse(
      "<table class=\"beta-list\">" + Row("beta", "First") + noName + Row("beta", "Second") + "</table>",
      kUrl, &attempts);
  ASSERT_TRUE(page.Success);
  ASSERT_EQ(page.Found(), 2u);
  EXPECT_EQ(page.PageInfo.Topics[1].Title, "Second");
  EXPECT_EQ(page.PageInfo.Topics[1].ReplyCount, 3);
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_TRUE(attempts[1].Taken);
  EXPECT_FALSE(attempts[0].Taken);
  EXPECT_TRUE(parser.MadeFor(sites));
  EXPECT_FALSE(parser.MadeFor({sites[1], sites[0]}));
}

// A reply whose date cannot be read keeps its place, without a date; a name
// that is still markup after its cleanup is no name, and that reply goes.
TEST(SiteChoice, UnreadableDatesKeepTheReplyAndMarkupIsNoName) {
  const TSiteList sites = {Site("Web1", "alpha")};
  const std::string html = "<ol class=\"alpha-posts\">" + Reply("alpha", "ann") +
                           "<li class=\"alpha\"><b>bob</b><i>2024-02-30 21:07</i><p>bad date</p></li>" +
                           "<li class=\"alpha\"><b><!-- --></b><i>2024-03-05 21:07</i><p>no name</p></li>" +
                           Reply("alpha", "cy") + "</ol>";
  forum::TTopicSites parser(sites, sites.front()->ImageStrs);
  const auto page = parser.Parse(html, kUrl, forum::TTopicParseSettings{});
  ASSERT_TRUE(page.Success);
  const auto& r = page.PageInfo.Replies;
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Author, "ann");
  EXPECT_GT(r[0].PostDate, 0);
  EXPECT_EQ(r[1].Author, "bob");
  EXPECT_EQ(r[1].PostDate, 0);
  EXPECT_EQ(r[1].Detail, "bad date");
  EXPECT_EQ(r[2].Author, "cy");
}

}  // namespace
