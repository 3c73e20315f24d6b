// tools/forum-render against the fixture forum: a board page and a topic page
// come out as complete HTML pages whose links are pseudo-URLs and whose
// pictures are absolute URLs.
#include <gtest/gtest.h>
#include <memory>

#include "FixtureForum.h"
#include "RunTool.h"

namespace {

using fixture::ToolRun;

// The command goes through a shell, so callers put URLs in single quotes: an unquoted "&" would
// end the command there. Error output is dropped, leaving only the page in `out`.
ToolRun Render(const std::string& args) {
  return fixture::RunTool(std::string(FORUM_RENDER) + " " + args + " 2>/dev/null");
}

// The parameter is the site's folder in the URL, so each test runs for the GBK and the UTF-8 site.
class ForumRenderTool : public ::testing::TestWithParam<const char*> {
 protected:
  // Must stay alive while the tool runs, since the tool fetches its pages from here.
  fixture::FixtureForum forum_;
  std::string root_ = "'" + fixture::FixtureForum::DataDir() + "'";
};

TEST_P(ForumRenderTool, TopicPage) {
  std::string url = forum_.Url("/" + std::string(GetParam()) + "/thread.php?tid=1&page=1");
  ToolRun r = Render("--debug " + root_ + " '" + url + "'");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("<html"), std::string::npos);
  EXPECT_NE(r.out.find("</html>"), std::string::npos);
  EXPECT_NE(r.out.find("href=\"topic:" + forum_.Url("/")), std::string::npos);
  EXPECT_EQ(r.out.find("href=\"http"), std::string::npos);
  EXPECT_NE(r.out.find("src=\"" + forum_.Url("/")), std::string::npos);  // pictures are absolute
  // A placeholder left in the output would mean the template was not filled in.
  EXPECT_EQ(r.out.find("%Detail%"), std::string::npos);
}

TEST_P(ForumRenderTool, BoardPage) {
  std::string url = forum_.Url("/" + std::string(GetParam()) + "/board.php?page=2");
  ToolRun r = Render("--debug --board " + root_ + " '" + url + "'");
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("href=\"topiclist:" + forum_.Url("/")), std::string::npos);
  EXPECT_NE(r.out.find("href=\"weblist:" + forum_.Url("/")), std::string::npos);
  EXPECT_EQ(r.out.find("href=\"http"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sites, ForumRenderTool, ::testing::Values("gbk", "utf8"));

// Status 2 stands for a call without arguments, 1 for a call that names a page but can't render
// it.
TEST(ForumRenderToolErrors, ReportsWhatWentWrong) {
  fixture::FixtureForum forum;
  const std::string root = "'" + fixture::FixtureForum::DataDir() + "'";
  EXPECT_EQ(Render("").status, 2);
  EXPECT_EQ(Render("--debug " + root + " 'http://127.0.0.1:1/none/x'").status, 1);      // no site matches
  EXPECT_EQ(Render(root + " '" + forum.Url("/gbk/thread.php?tid=1") + "'").status, 1);  // no Patterns.dat
}

}  // namespace
