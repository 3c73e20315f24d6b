/*
 * Runs the topic cache against a fixture forum and checks which pages it requests, holds in its
 * ring and reports. A test opens a topic, lets the dispatcher run until no slot is loading, then
 * compares the reports, the shown page and the forum's request log. Loads finish only while the
 * dispatcher runs, so what is checked before settling is what the cache does at once.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "FixturePatterns.h"
#include "forum/TopicCache.h"

namespace {

using namespace std::chrono_literals;
using fixture::FixtureForum;

// Googletest builds a new fixture for each test, so the ring, the request log and the reports
// start empty every time.
class TopicCacheTest : public ::testing::Test {
 protected:
  FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  // Declared before the cache, which is constructed with it, so it is also destroyed after the
  // cache.
  platform::QueueDispatcher dispatcher;
  forum::TTopicCache cache{dispatcher};
  std::vector<bool> reports;

  TopicCacheTest() {
    // Keeps the tests with failing pages short, as they go through the retries.
    cache.Retry.Pause = 1ms;
    cache.OnPageLoaded = [this](bool success) { reports.push_back(success); };
  }
  // The path without the host, the form in which the request log holds it: Topic(1, 2) is
  // "/gbk/thread.php?tid=1&page=2". forum.Url turns it into the full address.
  static std::string Topic(int tid, int page, const std::string& site = "gbk") {
    return "/" + site + "/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page);
  }
  // The page number is passed apart from the target, so a caller opening a later page has to give
  // it in both.
  void Open(const std::string& target, int page = 1) {
    cache.Pattern = patterns->FindPattern(target);
    cache.OpenTopic(forum.Url(target), page);
  }
  // Looks at every slot, not just the shown one, so settling waits for prefetches too.
  bool Busy() const {
    for (int k = 0; k < forum::TTopicCache::kRingSize; ++k)
      if (cache.Ring(k).PageData->State == forum::kPageLoading) return true;
    return false;
  }
  // Runs the main loop until no slot loads any more.
  void Settle() {
    ASSERT_TRUE(dispatcher.DrainUntil([&] { return !Busy(); }, 30s));
  }
  // The index is the slot number; -1 stands for a slot without a page.
  std::vector<int32_t> RingPages() const {
    std::vector<int32_t> pages;
    for (int k = 0; k < forum::TTopicCache::kRingSize; ++k) pages.push_back(cache.Ring(k).PageNo);
    return pages;
  }
};

TEST_F(TopicCacheTest, FirstPageIsShownAndItsNeighboursPrefetched) {
  Open(Topic(1, 1));
  EXPECT_TRUE(reports.empty());
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_EQ(cache.PageInfo.CurrentPage, 1);
  EXPECT_EQ(cache.PageInfo.Replies.size(), 6u);
  EXPECT_EQ(cache.FirstAuthor, "楼主小明");
  EXPECT_EQ(cache.TopicUrl, forum.Url(Topic(1, 1)));
  EXPECT_EQ(cache.Title, "春天的花");
  EXPECT_EQ(cache.CurrentUrl, forum.Url(Topic(1, 1)));
  // Slot 1 shows page 1, slots 2 to 4 hold pages 2 to 4; nothing before page 1.
  EXPECT_EQ(cache.CurrentSlot(), 1);
  EXPECT_EQ(RingPages(), (std::vector<int32_t>{-1, 1, 2, 3, 4}));
  for (int p = 1; p <= 4; ++p) EXPECT_EQ(forum.CountRequests(Topic(1, p)), 1) << p;
  EXPECT_EQ(forum.CountRequests(Topic(1, 5)), 0);
}

// Around page 2 the ring wants pages 1 to 5. Four are already held, so only page 5 is requested,
// and it takes slot 0, which was empty. Its arrival adds no report.
TEST_F(TopicCacheTest, PageTwoAfterPageOneFetchesOnlyTheOnePageNotInTheRing) {
  Open(Topic(1, 1));
  Settle();
  forum.ClearRequests();
  reports.clear();

  const std::string page2 = cache.PageLinks.front().Url;
  ASSERT_EQ(page2, forum.Url(Topic(1, 2)));
  cache.OpenTopic(page2, 2);
  EXPECT_EQ(reports, std::vector<bool>{true}) << "a cached page is shown at once";
  EXPECT_EQ(cache.PageInfo.CurrentPage, 2);
  Settle();
  const auto log = forum.Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].target, Topic(1, 5));
  EXPECT_EQ(RingPages(), (std::vector<int32_t>{5, 1, 2, 3, 4}));
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(cache.FirstAuthor, "楼主小明");
}

TEST_F(TopicCacheTest, TheShownPageAndCaseVariantsComeFromTheRing) {
  Open(Topic(1, 1));
  Settle();
  forum.ClearRequests();
  cache.OpenTopic(forum.Url(Topic(1, 1)), 1);
  std::string upper = forum.Url(Topic(1, 3));
  // 15 is the length of "/gbk/thread.php", so only the case of the path changes.
  upper.replace(upper.find("/gbk/thread.php"), 15, "/GBK/THREAD.PHP");
  cache.OpenTopic(upper, 3);
  // One report for the first load, one for page 1 again and one for page 3 in upper case.
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(cache.PageInfo.CurrentPage, 3);
  Settle();
  for (const auto& r : forum.Requests()) EXPECT_NE(r.target, Topic(1, 1));
  for (const auto& r : forum.Requests()) EXPECT_NE(r.target, Topic(1, 3));
}

TEST_F(TopicCacheTest, AnotherTopicResetsTheRing) {
  Open(Topic(1, 1));
  Settle();
  Open(Topic(2, 1));
  Settle();
  EXPECT_EQ(cache.Title, "秋天的叶");
  EXPECT_EQ(cache.FirstAuthor, "张三");
  EXPECT_EQ(forum.CountRequests(Topic(2, 2)), 1);
  Open(Topic(1, 1));
  Settle();
  // Two requests, because opening topic 2 dropped the pages held for topic 1.
  EXPECT_EQ(forum.CountRequests(Topic(1, 1)), 2);
  EXPECT_EQ(cache.Title, "春天的花");
}

TEST_F(TopicCacheTest, OpeningALaterPageFirstKeepsTheFirstAuthorOfBefore) {
  Open(Topic(2, 1));
  Settle();
  Open(Topic(1, 5), 5);
  Settle();
  EXPECT_EQ(cache.PageInfo.CurrentPage, 5);
  // Author and topic address still come from topic 2, the last one opened at its first page.
  EXPECT_EQ(cache.FirstAuthor, "张三");
  EXPECT_EQ(cache.TopicUrl, forum.Url(Topic(2, 1)));
  // Pages 6, 4 are prefetched; there is no page 7 or 8.
  EXPECT_EQ(forum.CountRequests(Topic(1, 6)), 1);
  EXPECT_EQ(forum.CountRequests(Topic(1, 4)), 1);
  // Only one page behind the shown one is prefetched.
  EXPECT_EQ(forum.CountRequests(Topic(1, 3)), 0);
}

TEST_F(TopicCacheTest, AFailingPageIsTriedThreeTimesAndReportedWithItsReason) {
  Open(Topic(6, 1));
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{false});
  EXPECT_NE(cache.Failure.find("download failed: HTTP status"), std::string::npos) << cache.Failure;
  EXPECT_EQ(forum.CountRequests(Topic(6, 1)), 3);
  // The total equals the three attempts, so a failed page starts no prefetch.
  EXPECT_EQ(forum.Requests().size(), 3u);
}

TEST_F(TopicCacheTest, AOnePageTopicStartsNoPrefetch) {
  Open(Topic(5, 1));  // fails once, then loads
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{true});
  // The failed attempt and its retry; a third request would be a prefetch.
  EXPECT_EQ(forum.Requests().size(), 2u);
}

TEST_F(TopicCacheTest, AskingForAPageStillLoadingReportsItOnceWhenDone) {
  Open(Topic(1, 1));
  Settle();
  // Page 5 is asked for while its prefetch is still running.
  cache.OpenTopic(forum.Url(Topic(1, 2)), 2);
  cache.OpenTopic(forum.Url(Topic(1, 5)), 5);
  // Drops the report of page 2, which came at once from the ring. The one left to come is for page
  // 5, whose running load is used instead of a second request.
  reports.clear();
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_EQ(cache.PageInfo.CurrentPage, 5);
  EXPECT_EQ(forum.CountRequests(Topic(1, 5)), 1);
  EXPECT_EQ(forum.CountRequests(Topic(1, 6)), 1);
}

// The page numbers a page claims are the site's text: at the end of the range
// there is no next page, and the other end of the range is not one.
TEST_F(TopicCacheTest, APageAtTheEndOfTheNumberRangeHasNoNextPages) {
  const std::string last = "/gbk/thread.php?tid=40&page=2147483647";
  // One past 2147483647 wraps to -2147483648 in 32 bits, the number the page's link claims, so a
  // wrapped next page would request this target.
  const std::string other = "/gbk/thread.php?tid=40&page=0";
  forum.Serve(last,
              "<html><body><div class=\"pages\"><b>2147483647</b><a class=\"pg\" "
              "href=\"thread.php?tid=40&amp;page=0\">-2147483648</a></div>"
              "<table class=\"replies\"></table></body></html>",
              "text/html; charset=utf-8");
  Open(last);
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{true});
  EXPECT_EQ(cache.PageInfo.CurrentPage, INT32_MAX);
  EXPECT_EQ(forum.CountRequests(other), 0);
}

TEST_F(TopicCacheTest, ClearRingForgetsPagesAndDropsRunningLoads) {
  Open(Topic(1, 1));
  cache.ClearRing();
  Settle();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(RingPages(), (std::vector<int32_t>{-1, -1, -1, -1, -1}));
  Open(Topic(1, 1));
  Settle();
  EXPECT_EQ(reports, std::vector<bool>{true});
  // The dropped load had already sent its request, so page 1 is asked for twice.
  EXPECT_EQ(forum.CountRequests(Topic(1, 1)), 2);
}

TEST_F(TopicCacheTest, PreFilterReachesTheSlots) {
  cache.Filter.AuthorBlackList = {"张三"};
  // Filter and switch are set before opening, so they are in place when the page is loaded.
  cache.AssignFilter();
  cache.EnablePreFilter = true;
  Open(Topic(1, 2));
  Settle();
  ASSERT_EQ(cache.PageInfo.Replies.size(), 2u);
  EXPECT_EQ(cache.PageInfo.Replies[0].Author, "李四");
}

}  // namespace
