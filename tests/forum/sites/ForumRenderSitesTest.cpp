// tools/forum-render with the shipped patterns against every fixture page,
// served over HTTP as its engine would send it (GBK pages as GBK, naming
// their charset only in their head): --json gives the title, pages, authors
// and dates the reader must get; --explain names the expression that fails.
#include <gtest/gtest.h>

#include <string>

#include "FixtureForum.h"
#include "RunTool.h"
#include "SiteCases.h"
#include "platform/TextFile.h"

namespace {

using namespace sites;

const std::string kRoot = std::string(QUELLIN_SOURCE_DIR) + "/data/";

using fixture::ToolRun;

ToolRun Render(const std::string& args) {
  return fixture::RunTool(std::string(FORUM_RENDER) + " " + args + " 2>&1");
}

// The case URL's path and query, served by the fixture forum with the page's bytes.
std::string Serve(fixture::FixtureForum& forum, const std::string& file, const std::string& caseUrl) {
  const std::string target = caseUrl.substr(caseUrl.find('/', caseUrl.find("//") + 2));
  forum.Serve(target, ServedPage(file), "text/html");
  return forum.Url(target);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// forum-render --json of one fixture page served at its case URL.
ToolRun RenderJson(fixture::FixtureForum& forum, const char* kind, const std::string& file,
                   const std::string& url) {
  return Render(std::string("--debug ") + kind + " --json '" + kRoot + "' '" + Serve(forum, file, url) + "'");
}

TEST(ForumRenderSites, JsonOfEveryTopicFixtureHasItsRepliesAuthorsAndDates) {
  fixture::FixtureForum forum;
  for (const TopicCase& c : kTopics) {
    SCOPED_TRACE(c.file + " at " + c.url);
    const ToolRun r = RenderJson(forum, "--topic", c.file, c.url);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"title\": " + Quoted(c.title)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"currentPage\": " + std::to_string(c.currentPage)), std::string::npos);
    EXPECT_NE(r.out.find("\"pageCount\": " + std::to_string(c.pageCount)), std::string::npos);
    size_t at = 0, replies = 0;
    for (const Reply& reply : c.replies) {
      // forum-render reads "Today" against the real clock.
      const std::string pair = "\"author\": " + Quoted(reply.author) +
                               ", \"date\": " + (reply.relative ? "\"" : Quoted(reply.date));
      at = r.out.find(pair, at);
      ASSERT_NE(at, std::string::npos) << pair << "\n" << r.out;
    }
    for (size_t p = r.out.find("{\"floor\": "); p != std::string::npos; p = r.out.find("{\"floor\": ", p + 1))
      ++replies;
    EXPECT_EQ(replies, c.replies.size());
  }
}

TEST(ForumRenderSites, JsonOfEveryBoardFixtureHasItsRows) {
  fixture::FixtureForum forum;
  for (const BoardCase& c : kBoards) {
    SCOPED_TRACE(c.file + " at " + c.url);
    const ToolRun r = RenderJson(forum, "--board", c.file, c.url);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"title\": " + Quoted(c.title)), std::string::npos) << r.out;
    size_t at = 0;
    for (const Row& row : c.rows) {
      at = r.out.find("{\"title\": " + Quoted(row.title), at);
      ASSERT_NE(at, std::string::npos) << row.title << "\n" << r.out;
      const std::string counts = "\"author\": " + Quoted(row.author) +
                                 ", \"replies\": " + std::to_string(row.replies) +
                                 ", \"views\": " + std::to_string(row.views);
      EXPECT_NE(r.out.find(counts, at), std::string::npos) << counts;
    }
  }
}

// The charset the server names in its header wins over the page's own meta:
// a GBK page whose template claims UTF-8 reads right when the header says
// GBK, and a UTF-8 page whose head claims GBK reads right when the header
// says UTF-8. Without a charset in the header the meta rules, so the first
// page then loses its Chinese text: the header is what made it right.
TEST(ForumRenderSites, HeaderCharsetWinsOverTheCharsetInThePage) {
  struct Case {
    const char* file;
    const char* url;
    const char* meta;
    const char* claimed;
    const char* contentType;
    const char* title;
    bool readsRight;
  } cases[] = {
      {"pages2/discuz7-viewthread.html", "http://x/viewthread.php?tid=601", "charset=gbk", "charset=utf-8",
       "text/html; charset=GBK", "老胶片扫描用什么设置", true},
      {"pages2/discuzx35-thread.html", "http://x/thread-801-1-1.html", "<meta charset=\"utf-8\" />",
       "<meta charset=\"gbk\" />", "text/html;charset=UTF-8", "跑步后膝盖外侧疼", true},
      {"pages2/discuz7-viewthread.html", "http://x/viewthread.php?tid=601", "charset=gbk", "charset=utf-8",
       "text/html", "老胶片扫描用什么设置", false},
  };
  fixture::FixtureForum forum;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.contentType);
    std::string page = ServedPage(c.file);
    const size_t meta = page.find(c.meta);
    ASSERT_NE(meta, std::string::npos);
    page.replace(meta, std::string(c.meta).size(), c.claimed);
    const std::string target = std::string(c.url).substr(std::string(c.url).find('/', 7));
    forum.Serve(target, page, c.contentType);
    const ToolRun r = Render("--debug --topic --json '" + kRoot + "' '" + forum.Url(target) + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("\"title\": " + Quoted(c.title)) != std::string::npos, c.readsRight) << r.out;
  }
}

// A page of one engine at a URL form of another: the expression that fails
// is named, and the ones after it were never tried.
TEST(ForumRenderSites, ExplainNamesTheExpressionThatFails) {
  fixture::FixtureForum forum;
  const std::string url = Serve(forum, "phpbb33-viewtopic.html", "http://x/bbs/viewthread.php?tid=88&page=3");
  const ToolRun bad = Render("--debug --topic --explain '" + kRoot + "' '" + url + "'");
  EXPECT_EQ(bad.status, 1);
  // Its section and the last one (whose key is every URL's) are tried; the first is the page's.
  EXPECT_NE(bad.out.find(" Url=viewthread.php (topic page, 1 of 2 sites for the URL, taken): no reply table"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find(" Url=/ (topic page, 2 of 2 sites for the URL): no reply table"), std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("topic page: failed: no reply table: \"Table\" does not match"), std::string::npos)
      << bad.out;
  EXPECT_NE(bad.out.find("  Table: NO MATCH in 1 search(es)"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("  TopicAuthor: not tried"), std::string::npos) << bad.out;

  // Under "/forum/" the URL also holds the keys of two engines whose pages live there.
  const std::string good =
      Serve(forum, "phpbb33-viewtopic.html", "http://x/forum/viewtopic.php?t=88&start=20");
  const ToolRun ok = Render("--debug --topic --explain '" + kRoot + "' '" + good + "'");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(
      ok.out.find(
          " Url=viewtopic.php (topic page, 1 of 4 sites for the URL, taken): 3 replies\ntopic page: parsed"),
      std::string::npos)
      << ok.out;
  EXPECT_NE(ok.out.find("  Topic: matched 4 time(s) in 1 search(es)"), std::string::npos) << ok.out;
  // The ignored post has a block but no information block before its text.
  EXPECT_NE(ok.out.find("  TopicInfo: matched 3 time(s) in 4 search(es)"), std::string::npos) << ok.out;
}

// A URL form two engines write ("/thread-" is Discuz!'s and MyBB's): the
// sections are tried in order, the one that finds replies is taken, and
// --explain names both.
TEST(ForumRenderSites, ExplainNamesEverySectionTriedAndTheOneTaken) {
  fixture::FixtureForum forum;
  const std::string url =
      Serve(forum, "mybb18-showthread.html", "https://trail.example.net/thread-77-page-2.html");
  const ToolRun r = Render("--debug --topic --explain '" + kRoot + "' '" + url + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  const size_t first = r.out.find(" Url=/thread- (topic page, 1 of 3 sites for the URL): no reply table");
  const size_t second = r.out.find(" Url=/thread- (topic page, 2 of 3 sites for the URL, taken): 2 replies");
  ASSERT_NE(first, std::string::npos) << r.out;
  ASSERT_NE(second, std::string::npos) << r.out;
  EXPECT_LT(first, second);
  const ToolRun json = RenderJson(forum, "--topic", "mybb18-showthread.html",
                                  "https://trail.example.net/thread-77-page-2.html");
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_NE(json.out.find("\"author\": \"trailmix\""), std::string::npos) << json.out;
}

// A page that parses but yields nothing is printed with a warning and the
// exit status 3; the parse itself is not a failure.
TEST(ForumRenderSites, APageWhereThePatternsFindNothingExitsWithThree) {
  fixture::FixtureForum forum;
  const std::string empty =
      "<html><body><h2 class=\"topic-title\"><a href=\"t\">Empty</a></h2>"
      "<div id=\"p1\" class=\"post\">moved away</div></body></html>";
  forum.Serve("/viewtopic.php?t=5", empty, "text/html; charset=utf-8");
  const ToolRun r =
      Render("--debug --topic --json '" + kRoot + "' '" + forum.Url("/viewtopic.php?t=5") + "'");
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("warning: the site's patterns found nothing on the page (no reply)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"title\": \"Empty\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"replies\": []"), std::string::npos) << r.out;
  // Without a kind the page is tried as a board page too; still nothing.
  const ToolRun any = Render("--debug '" + kRoot + "' '" + forum.Url("/viewtopic.php?t=5") + "'");
  EXPECT_EQ(any.status, 3) << any.out;
  EXPECT_NE(any.out.find("(no reply or topic row)"), std::string::npos) << any.out;
  // A page with no reply table at all still fails as before.
  forum.Serve("/viewtopic.php?t=6", "<html><body>gone</body></html>", "text/html");
  EXPECT_EQ(Render("--debug --topic --json '" + kRoot + "' '" + forum.Url("/viewtopic.php?t=6") + "'").status,
            1);
}

}  // namespace
