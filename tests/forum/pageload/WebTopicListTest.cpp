/*
 * Loads board pages from a fixture forum through the topic list and checks what the list holds and
 * reports after each load. Load picks the site pattern for a path and starts the request; Wait
 * then drains the dispatcher until the list is no longer loading. The callback appends each
 * reported result to one vector, so the tests can check both how many reports came and in which
 * order.
 */
#include <gtest/gtest.h>

#include "FixturePatterns.h"
#include "forum/WebTopicList.h"

namespace {

using namespace std::chrono_literals;
using fixture::FixtureForum;

class WebTopicListTest : public ::testing::Test {
 protected:
  FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  platform::QueueDispatcher dispatcher;
  // Declared after the dispatcher it is built on, so it is also destroyed before it.
  forum::TWebTopicList list{dispatcher};
  std::vector<bool> reports;

  WebTopicListTest() {
    list.Retry.Pause = 1ms;
    list.OnListLoaded = [this](bool success) { reports.push_back(success); };
  }
  void Load(const std::string& target) {
    list.Pattern = patterns->FindPattern(target);
    list.Load(forum.Url(target));
  }
  bool Wait() {
    return dispatcher.DrainUntil([&] { return !list.Loading(); }, 30s);
  }
};

TEST_F(WebTopicListTest, BoardPageOfEachSite) {
  for (const std::string site : {"gbk", "utf8"}) {
    Load("/" + site + "/board.php?fid=3&page=1");
    EXPECT_TRUE(list.Loading());
    ASSERT_TRUE(Wait());
    ASSERT_EQ(reports.back(), true);
    EXPECT_EQ(list.Url, forum.Url("/" + site + "/board.php?fid=3&page=1"));
    EXPECT_EQ(list.PageInfo.Title, "灌水乐园");
    ASSERT_EQ(list.Topics().size(), 3u) << site;
    EXPECT_EQ(list.Topics()[0].Title, "春天的花");
    EXPECT_EQ(list.Topics()[0].Author, "楼主小明");
    EXPECT_EQ(list.Topics()[0].ViewCount, 1234);
    EXPECT_EQ(list.Topics()[0].ReplyCount, 56);
    EXPECT_EQ(list.Topics()[0].Url, forum.Url("/" + site + "/thread.php?tid=1&page=1"));
    EXPECT_EQ(list.PageLinks().size(), 2u);
  }
  EXPECT_EQ(reports.size(), 2u);
  const auto log = forum.Requests();
  for (const auto& r : log) EXPECT_EQ(r.headers.count("Cookie"), 0u);
}

TEST_F(WebTopicListTest, FailuresReportFalse) {
  Load("/gbk/board.php?fid=3&page=3");  // no rows
  ASSERT_TRUE(Wait());
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_EQ(list.PageInfo.Title, "灌水乐园");
  EXPECT_TRUE(list.Topics().empty());

  // A good page goes in between, so that the empty topic list after the 404 shows the old rows
  // were cleared and not just never there.
  Load("/gbk/board.php?fid=3&page=1");
  ASSERT_TRUE(Wait());
  Load("/gbk/board.php?fid=3&page=9");  // 404 three times
  ASSERT_TRUE(Wait());
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(forum.CountRequests("/gbk/board.php?fid=3&page=9"), 3);
  EXPECT_TRUE(list.Topics().empty()) << "rows of the previous page stayed";
  EXPECT_EQ(list.PageInfo.CurrentPage, -1);
}

TEST_F(WebTopicListTest, ANewerLoadReplacesARunningOne) {
  Load("/slow?ms=30000&x=/gbk/");
  while (forum.CountRequests("/slow?ms=30000&x=/gbk/") == 0) std::this_thread::sleep_for(5ms);
  Load("/gbk/board.php?fid=3&page=2");
  ASSERT_TRUE(Wait());
  // The condition never holds, so this drains for the full 50 ms and gives a late report of the
  // replaced load time to arrive.
  dispatcher.DrainUntil([] { return false; }, 50ms);
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_EQ(list.Url, forum.Url("/gbk/board.php?fid=3&page=2"));
  ASSERT_EQ(list.Topics().size(), 1u);
  EXPECT_EQ(list.Topics()[0].Title, "重试的帖子");
}

}  // namespace
