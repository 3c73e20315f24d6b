// The default site patterns against board and topic pages written the way
// Discuz! X and phpBB 3 write them: rows, counts, page links, replies,
// authors, dates and pictures come out as a reader expects.
#include <gtest/gtest.h>

#include "forum/BoardPageParser.h"
#include "forum/TopicPageParser.h"
#include "forum/WebPatterns.h"
#include "platform/TextFile.h"

namespace {

// The tests append "Patterns.dat" to this with no separator, so the macro has to end in a slash;
// the test data macro in Page gets its slash added there.
const std::string kRoot = QUELLIN_DEFAULT_DATA_DIR;

// A page file that cannot be read becomes an empty string instead of an error, so a misspelt name
// shows up only in the expectations on the parsed result.
std::string Page(const char* name) {
  return platform::ReadTextFile(std::string(QUELLIN_TEST_DATA_DIR) + "/app/defaults/pages/" + name)
      .value_or("");
}

// Each test builds its own Sites and so loads the patterns afresh. The page's address does double
// duty: it selects the site pattern, and it goes to the parser along with the page's text.
struct Sites {
  forum::TPatterns patterns;
  Sites() { patterns.LoadPatterns(kRoot + "Patterns.dat", kRoot, false); }
  forum::TParsedBoardPage Board(const std::string& url, const char* file) {
    return forum::TBoardPageParser(patterns.FindPattern(url)).Parse(Page(file), url);
  }
  forum::TParsedTopicPage Topic(const std::string& url, const char* file) {
    // The pattern is used twice, for the parser itself and for its ImageStrs, and is dereferenced
    // at once, so the address has to be one that a default pattern matches.
    auto site = patterns.FindPattern(url);
    forum::TTopicParseSettings settings;
    // Time is counted in days with the time of day as the fraction, so .5 is noon. A fixed value
    // keeps the clock of the machine out of the test.
    settings.Now = 45360.5;  // 2024-03-08 12:00
    return forum::TTopicPageParser(site, site->ImageStrs).Parse(Page(file), url, settings);
  }
};

TEST(SamplePages, DiscuzBoard) {
  Sites s;
  const auto board = s.Board("https://bbs.example.com/forum-2-1.html", "discuz-board.html");
  ASSERT_TRUE(board.Success);
  const auto& info = board.PageInfo;
  EXPECT_EQ(info.Title, "灌水乐园");
  EXPECT_EQ(info.CurrentPage, 1);
  EXPECT_EQ(info.NextPage, "https://bbs.example.com/forum-2-2.html");
  EXPECT_EQ(info.LastPage, "https://bbs.example.com/forum-2-12.html");
  // The last page is 12, yet only two links are kept, so this is no full list of pages. Nor is the
  // index a page number: entry 1 is page 3.
  ASSERT_EQ(info.PageLinks.size(), 2u);
  EXPECT_EQ(info.PageLinks[1].PageNo, 3);
  ASSERT_EQ(info.Topics.size(), 2u);
  const auto& t = info.Topics[0];
  EXPECT_EQ(t.Title, "春天的花开了");
  EXPECT_EQ(t.Url, "https://bbs.example.com/thread-1001-1-1.html");
  EXPECT_EQ(t.Author, "小明");
  EXPECT_EQ(t.ViewCount, 1234);
  EXPECT_EQ(t.ReplyCount, 65);
  EXPECT_EQ(t.LastDate, "2024-3-5 21:07");
  EXPECT_EQ(info.Topics[1].Author, "王五");
  // The date stays as the page writes it: the entity is not decoded and the relative age is not
  // turned into a date.
  EXPECT_EQ(info.Topics[1].LastDate, "3&nbsp;天前");
}

TEST(SamplePages, DiscuzTopic) {
  Sites s;
  const std::string url = "https://bbs.example.com/thread-1001-2-1.html";
  const auto topic = s.Topic(url, "discuz-thread.html");
  ASSERT_TRUE(topic.Success);
  const auto& info = topic.PageInfo;
  EXPECT_EQ(info.Title, "春天的花开了");
  EXPECT_EQ(info.CurrentPage, 2);
  EXPECT_EQ(info.PageCount, 9);
  // %NNN% stands where the page number was: the 2 in thread-1001-2-1 is replaced and the final 1
  // stays. Putting 3 there gives the NextPage expected below.
  EXPECT_EQ(info.PageUrlTemplate, "https://bbs.example.com/thread-1001-%NNN%-1.html");
  EXPECT_EQ(info.NextPage, "https://bbs.example.com/thread-1001-3-1.html");
  ASSERT_EQ(info.Replies.size(), 2u);
  const auto& r = info.Replies[0];
  EXPECT_EQ(r.Author, "张三");
  EXPECT_NE(r.Index.find("21"), std::string::npos);
  // Whole days plus seconds of the day: 8:05:07 is 29107 s, or about 0.33689. The tolerance of
  // 1e-6 day is under 0.1 s, so a time one second off fails.
  EXPECT_NEAR(r.PostDate, 45354 + (8 * 3600 + 5 * 60 + 7) / 86400.0, 1e-6);  // 2024-03-03 08:05:07
  EXPECT_TRUE(r.HasPic);
  EXPECT_NE(r.Detail.find("src=\"https://bbs.example.com/data/attachment/forum/202403/03/a.jpg\""),
            std::string::npos);
  EXPECT_EQ(r.Detail.find("pstatus"), std::string::npos);
  EXPECT_EQ(info.Replies[1].Author, "李四");
  EXPECT_NE(info.Replies[1].Detail.find("路过"), std::string::npos);
}

TEST(SamplePages, PhpbbBoard) {
  Sites s;
  const std::string url = "https://forum.example.org/viewforum.php?f=2";
  const auto board = s.Board(url, "phpbb-board.html");
  ASSERT_TRUE(board.Success);
  const auto& info = board.PageInfo;
  EXPECT_EQ(info.Title, "General Discussion");
  EXPECT_EQ(info.CurrentPage, 1);
  // Links written "./x.php" resolve as a browser resolves them, so a topic has one URL however it is linked.
  EXPECT_EQ(info.NextPage, "https://forum.example.org/viewforum.php?f=2&start=25");
  ASSERT_EQ(info.PageLinks.size(), 2u);
  ASSERT_EQ(info.Topics.size(), 2u);
  const auto& t = info.Topics[0];
  EXPECT_EQ(t.Title, "How do I read a board offline?");
  // The whole address is compared, so an extra parameter left in the link would fail.
  EXPECT_EQ(t.Url, "https://forum.example.org/viewtopic.php?t=301");
  EXPECT_EQ(t.Author, "alice");
  EXPECT_EQ(t.ReplyCount, 12);
  EXPECT_EQ(t.ViewCount, 1034);
  EXPECT_NE(t.LastDate.find("Tue Mar 05, 2024 9:07 pm"), std::string::npos);
  EXPECT_EQ(info.Topics[1].Author, "admin");
}

TEST(SamplePages, PhpbbTopic) {
  Sites s;
  const auto topic = s.Topic("https://forum.example.org/viewtopic.php?t=301&start=10", "phpbb-topic.html");
  ASSERT_TRUE(topic.Success);
  const auto& info = topic.PageInfo;
  EXPECT_EQ(info.Title, "How do I read a board offline?");
  EXPECT_EQ(info.CurrentPage, 2);
  // The first page is addressed without a start parameter, which makes it equal to the topic's
  // address in the board test.
  EXPECT_EQ(info.PrePage, "https://forum.example.org/viewtopic.php?t=301");
  ASSERT_EQ(info.Replies.size(), 2u);
  const auto& r = info.Replies[0];
  EXPECT_EQ(r.Author, "bob");
  EXPECT_NEAR(r.PostDate, 45356 + 21 * 3600 / 86400.0 + 7 * 60 / 86400.0, 1e-6);  // 2024-03-05 21:07:00
  EXPECT_NE(r.Detail.find("<blockquote>"), std::string::npos);
  EXPECT_NE(r.Detail.find("Like this."), std::string::npos);
  EXPECT_NE(r.Detail.find("src=\"https://forum.example.org/images/shot.png\""), std::string::npos);
  EXPECT_NE(r.HeadImage.find("src=\"https://forum.example.org/download/file.php?avatar=52_1.png\""),
            std::string::npos);
  EXPECT_EQ(info.Replies[1].Author, "alice");
  // An exact match, so no markup or white space around the post may be left in Detail, while the
  // quote inside the first reply keeps its tags.
  EXPECT_EQ(info.Replies[1].Detail, "Thanks!");
}

}  // namespace
