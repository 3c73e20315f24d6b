#include <gtest/gtest.h>

#include "FakeCookies.h"
#include "FixturePatterns.h"
#include "forum/PageData.h"

namespace {

using namespace std::chrono_literals;
using fixture::FixtureForum;

class PageDataTest : public ::testing::Test {
 protected:
  FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  platform::QueueDispatcher dispatcher;
  fixture::FakeCookies cookies{"/gbk/", "sid=abc; user=1"};
  forum::TPageData slot{dispatcher, &cookies};
  int finished = 0;
  bool lastSuccess = false;

  PageDataTest() {
    slot.Retry.Pause = 1ms;
    slot.OnFinish = [this](const forum::TWebPageInfo&, bool success) {
      ++finished;
      lastSuccess = success;
    };
  }
  std::string Topic(const std::string& site, int tid, int page = 1) {
    return "/" + site + "/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page);
  }
  bool Load(const std::string& target) {
    slot.Pattern = patterns->FindPattern(target);
    slot.ImageStrs = slot.Pattern->ImageStrs;
    const int before = finished;
    EXPECT_TRUE(slot.StartLoad(forum.Url(target)));
    EXPECT_EQ(slot.State, forum::kPageLoading);
    return dispatcher.DrainUntil([&] { return finished > before; }, 30s);
  }
};

TEST_F(PageDataTest, BothSitesArriveAsUtf8) {
  for (const char* site : {"gbk", "utf8"}) {
    ASSERT_TRUE(Load(Topic(site, 1, 2))) << site;
    EXPECT_TRUE(lastSuccess);
    EXPECT_EQ(slot.State, forum::kPageDone);
    EXPECT_EQ(slot.Title, "春天的花");
    EXPECT_EQ(slot.PageNo, 2);
    ASSERT_EQ(slot.Replies().size(), 3u) << site;
    EXPECT_EQ(slot.Replies()[0].Author, "张三");
    EXPECT_EQ(slot.Replies()[0].Detail, "第2页第1条");
    EXPECT_EQ(slot.PageInfo.Url, forum.Url(Topic(site, 1, 2)));
  }
}

// A GBK page on a site set to UTF-8 reads right: its header names its charset.
TEST_F(PageDataTest, PageDecodesByItsHeaderNotTheSiteEncoding) {
  const std::string target = "/utf8/thread.php?tid=90&page=1";
  forum.Serve(target, FixtureForum::ToGbk(FixtureForum::TopicPageHtml("utf8", 1, 1)), "text/html; charset=GBK");
  ASSERT_TRUE(Load(target));
  EXPECT_TRUE(lastSuccess);
  EXPECT_EQ(slot.Title, "春天的花");
  ASSERT_FALSE(slot.Replies().empty());
  EXPECT_EQ(slot.Replies()[0].Author, "楼主小明");
}

TEST_F(PageDataTest, CookieHeaderIsSetOrClearedOnEveryLoad) {
  ASSERT_TRUE(Load(Topic("gbk", 1, 1)));
  ASSERT_TRUE(Load(Topic("utf8", 1, 1)));
  const auto log = forum.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].headers.count("Cookie"), 1u);
  EXPECT_EQ(log[0].headers.at("Cookie"), "sid=abc; user=1");
  EXPECT_EQ(log[1].headers.count("Cookie"), 0u) << "the other site's cookie was sent again";
  EXPECT_NE(log[0].headers.at("User-Agent"), "");
}

TEST_F(PageDataTest, APageThatFailsOnceIsTriedAgain) {
  ASSERT_TRUE(Load(Topic("gbk", 5)));
  EXPECT_TRUE(lastSuccess);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 5)), 2);
  EXPECT_EQ(slot.Replies().size(), 2u);
}

TEST_F(PageDataTest, APageThatAlwaysFailsIsTriedThreeTimes) {
  ASSERT_TRUE(Load(Topic("gbk", 6)));
  EXPECT_FALSE(lastSuccess);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(slot.State, forum::kPageFailed);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 6)), 3);
}

TEST_F(PageDataTest, APageWithoutReplyTableFails) {
  ASSERT_TRUE(Load(Topic("gbk", 7)));
  EXPECT_FALSE(lastSuccess);
  EXPECT_EQ(slot.State, forum::kPageFailed);
  EXPECT_EQ(slot.Title, "没有回复表");
}

TEST_F(PageDataTest, ASecondStartWhileLoadingIsRefusedAndReportsNothing) {
  slot.Pattern = patterns->FindPattern("/gbk/");
  ASSERT_TRUE(slot.StartLoad(forum.Url(Topic("gbk", 1, 1))));
  EXPECT_FALSE(slot.StartLoad(forum.Url(Topic("gbk", 1, 2))));
  EXPECT_EQ(slot.State, forum::kPageLoading);
  EXPECT_EQ(slot.Url, forum.Url(Topic("gbk", 1, 1)));
  ASSERT_TRUE(dispatcher.DrainUntil([&] { return finished == 1; }, 30s));
  dispatcher.Drain();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(slot.PageNo, 1);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 1, 2)), 0);
}

TEST_F(PageDataTest, ListsAndPageInformationStartAfreshOnEachLoad) {
  slot.LocalPictures = true;
  slot.PicFolder = "/p/";
  ASSERT_TRUE(Load(Topic("gbk", 1, 1)));
  EXPECT_EQ(slot.PageInfo.PageCount, 6);
  EXPECT_EQ(slot.Images.size(), 4u);
  ASSERT_TRUE(Load(Topic("gbk", 7)));
  EXPECT_EQ(slot.PageInfo.PageCount, -1);
  EXPECT_EQ(slot.PageInfo.PageUrlTemplate, "");
  EXPECT_TRUE(slot.Images.empty());
  EXPECT_TRUE(slot.Replies().empty());
}

TEST(PageDataLifetimeTest, DestroyingASlotWhileItLoadsCancelsAndJoins) {
  FixtureForum forum;
  auto patterns = fixture::LoadFixturePatterns();
  platform::QueueDispatcher dispatcher;
  bool reported = false;
  {
    forum::TPageData slot(dispatcher);
    slot.Pattern = patterns->FindPattern("/gbk/");
    slot.OnFinish = [&](const forum::TWebPageInfo&, bool) { reported = true; };
    ASSERT_TRUE(slot.StartLoad(forum.Url("/slow?ms=30000&x=/gbk/")));
    while (forum.CountRequests("/slow?ms=30000&x=/gbk/") == 0) std::this_thread::sleep_for(5ms);
  }
  dispatcher.Drain();
  EXPECT_FALSE(reported);
}

}  // namespace
