/*
 * Loads topic pages from a local fixture forum through a page slot and checks what the slot holds
 * and reports afterwards. A worker fetches and parses, but its result reaches the slot only when
 * the test drains the dispatcher queue, so tests can look at the state before and after that
 * point. The cases cover decoding, cookies, retries, refused starts and clean state between loads.
 * The later ones cover chaining, where the worker fetches a following page early and the slot
 * holds it back until the shown page is released.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "FakeCookies.h"
#include "FixturePatterns.h"
#include "forum/PageData.h"

namespace {

using namespace std::chrono_literals;
using fixture::FixtureForum;

// Hands out the URLs it holds, in order, and counts what the workers ask.
struct ListChain : forum::TPageChain {
  // Called from a worker while the test reads the counters, hence the lock around the queue and
  // the atomic counts. A call is counted even when no URL is left; an empty string then means
  // there is no next page.
  std::string Next() override {
    ++nexts;
    std::lock_guard lock(mutex);
    if (urls.empty()) return {};
    std::string url = urls.front();
    urls.pop_front();
    return url;
  }
  void Failed() override { ++failures; }

  std::mutex mutex;
  std::deque<std::string> urls;
  std::atomic<int> nexts{0}, failures{0};
};

class PageDataTest : public ::testing::Test {
 protected:
  // Order matters here: members are destroyed in reverse, so the slot goes before the cookies,
  // dispatcher and forum it works with.
  FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  platform::QueueDispatcher dispatcher;
  // The cookie applies to URLs containing /gbk/, so requests to the utf8 site must go out without
  // one.
  fixture::FakeCookies cookies{"/gbk/", "sid=abc; user=1"};
  forum::TPageData slot{dispatcher, &cookies};
  int finished = 0;
  bool lastSuccess = false;

  PageDataTest() {
    // A short pause keeps the retry tests quick; they count attempts, not waiting time.
    slot.Retry.Pause = 1ms;
    slot.OnFinish = [this](const forum::TWebPageInfo&, bool success) {
      ++finished;
      lastSuccess = success;
    };
  }
  std::string Topic(const std::string& site, int tid, int page = 1) {
    return "/" + site + "/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page);
  }
  // Returns whether the load finished within the time limit, not whether the page was good. A
  // failed page also gives true, so callers check lastSuccess separately.
  bool Load(const std::string& target) {
    slot.Pattern = patterns->FindPattern(target);
    slot.ImageStrs = slot.Pattern->ImageStrs;
    // The count is taken before the start, so that a finish left from an earlier load cannot be
    // mistaken for this one.
    const int before = finished;
    EXPECT_TRUE(slot.StartLoad(forum.Url(target)));
    // Holds however fast the worker is, because the result waits in the queue until it is drained
    // below.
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
  // The URL selects the UTF-8 site's pattern while the body is GBK and the header says so.
  // Decoding by the site setting would garble the title.
  forum.Serve(target, FixtureForum::ToGbk(FixtureForum::TopicPageHtml("utf8", 1, 1)), "text/html; charset=GBK");
  ASSERT_TRUE(Load(target));
  EXPECT_TRUE(lastSuccess);
  EXPECT_EQ(slot.Title, "春天的花");
  ASSERT_FALSE(slot.Replies().empty());
  EXPECT_EQ(slot.Replies()[0].Author, "楼主小明");
}

TEST_F(PageDataTest, CookieHeaderIsSetOrClearedOnEveryLoad) {
  ASSERT_TRUE(Load(Topic("gbk", 1, 1)));
  // The order of the two loads is the point: the gbk load sets a cookie on the slot, and the utf8
  // load after it must clear it.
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
  // Two requests and one success show that the first failure was retried inside the load and not
  // reported.
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 5)), 2);
  EXPECT_EQ(slot.Replies().size(), 2u);
}

TEST_F(PageDataTest, APageThatAlwaysFailsIsTriedThreeTimes) {
  ASSERT_TRUE(Load(Topic("gbk", 6)));
  EXPECT_FALSE(lastSuccess);
  // The three attempts together give a single report.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(slot.State, forum::kPageFailed);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 6)), 3);
}

TEST_F(PageDataTest, APageWithoutReplyTableFails) {
  ASSERT_TRUE(Load(Topic("gbk", 7)));
  EXPECT_FALSE(lastSuccess);
  EXPECT_EQ(slot.State, forum::kPageFailed);
  // The title is kept even though the load fails, so a failed page can still hold parsed fields.
  EXPECT_EQ(slot.Title, "没有回复表");
}

TEST_F(PageDataTest, ASecondStartWhileLoadingIsRefusedAndReportsNothing) {
  slot.Pattern = patterns->FindPattern("/gbk/");
  ASSERT_TRUE(slot.StartLoad(forum.Url(Topic("gbk", 1, 1))));
  EXPECT_FALSE(slot.StartLoad(forum.Url(Topic("gbk", 1, 2))));
  EXPECT_EQ(slot.State, forum::kPageLoading);
  EXPECT_EQ(slot.Url, forum.Url(Topic("gbk", 1, 1)));
  ASSERT_TRUE(dispatcher.DrainUntil([&] { return finished == 1; }, 30s));
  // Runs whatever is still queued, so a late report from the refused start would raise the count
  // checked next.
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
  // The second page fails without a reply table, so nothing new covers up old values: the page
  // count must fall back from 6 to -1 and the images must be gone.
  ASSERT_TRUE(Load(Topic("gbk", 7)));
  EXPECT_EQ(slot.PageInfo.PageCount, -1);
  EXPECT_EQ(slot.PageInfo.PageUrlTemplate, "");
  EXPECT_TRUE(slot.Images.empty());
  EXPECT_TRUE(slot.Replies().empty());
}

// With a chain the worker takes the next page itself and loads it with no
// help from the main thread, but only while every page it handed over before
// was released: page 3 is never asked for while page 1 is held. Page 2 shows
// once page 1 is released; each page is sent its own cookies.
TEST_F(PageDataTest, AChainedPageLoadsBehindTheHeldPageAndShowsOnceItIsReleased) {
  // These cookies match page=2 alone. Page 1 must then be sent without a cookie and page 2 with
  // one, although one worker loads both.
  fixture::FakeCookies pageTwo{"page=2", "p=2"};
  forum::TPageData s{dispatcher, &pageTwo};
  s.OnFinish = [this](const forum::TWebPageInfo&, bool) { ++finished; };
  ListChain chain;
  chain.urls = {forum.Url(Topic("gbk", 1, 2)), forum.Url(Topic("gbk", 1, 3))};
  s.Chain = &chain;
  s.Pattern = patterns->FindPattern("/gbk/");
  ASSERT_TRUE(s.StartLoad(forum.Url(Topic("gbk", 1, 1))));
  // Both pages come without the queue being drained; the worker then stops.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Waits on the queue length without draining, which proves that page 2 was fetched with no help
  // from this thread.
  while (dispatcher.Pending() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(dispatcher.Pending(), 2u);
  // One request to the chain for two loaded pages: the worker does not ask for page 3 while page 1
  // has not been released.
  EXPECT_EQ(chain.nexts, 1);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 1, 2)), 1);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 1, 3)), 0);

  // Both results are taken from the queue, but only page 1 is shown; page 2 is kept behind it,
  // which is why a new start is refused below.
  dispatcher.Drain();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(s.State, forum::kPageDone);
  EXPECT_EQ(s.PageNo, 1);
  EXPECT_TRUE(s.Chained());
  EXPECT_FALSE(s.StartLoad(forum.Url(Topic("gbk", 1, 4))));
  // Shows page 2 within the call itself: the finish count rises to 2 without another drain.
  s.Release();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(s.State, forum::kPageDone);
  EXPECT_EQ(s.PageNo, 2);
  EXPECT_EQ(s.Url, forum.Url(Topic("gbk", 1, 2)));
  ASSERT_EQ(s.Replies().size(), 3u);
  EXPECT_EQ(s.Replies()[0].Detail, "第2页第1条");
  EXPECT_FALSE(s.Chained());
  const auto log = forum.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].headers.count("Cookie"), 0u);
  ASSERT_EQ(log[1].headers.count("Cookie"), 1u);
  EXPECT_EQ(log[1].headers.at("Cookie"), "p=2");

  // A new load replaces the page held, and chains again when released in time.
  ASSERT_TRUE(s.StartLoad(forum.Url(Topic("gbk", 1, 4))));
  ASSERT_TRUE(dispatcher.DrainUntil([&] { return finished == 3; }, 30s));
  EXPECT_EQ(s.PageNo, 4);
  // Page 4 is released after it has shown, so the worker goes on and takes page 3, still waiting
  // in the chain from the start of the test.
  s.Release();
  ASSERT_TRUE(dispatcher.DrainUntil([&] { return finished == 4; }, 30s));
  EXPECT_EQ(s.PageNo, 3);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 1, 3)), 1);
  // The chain is empty now, so this release leaves the slot idle instead of bringing up another
  // page.
  s.Release();
  EXPECT_EQ(s.State, forum::kPageIdle);
}

// A page that fails tells the chain and takes no next page.
TEST_F(PageDataTest, AFailedPageTellsTheChainAndTakesNoNextPage) {
  ListChain chain;
  chain.urls = {forum.Url(Topic("gbk", 1, 2))};
  slot.Chain = &chain;
  ASSERT_TRUE(Load(Topic("gbk", 6)));
  EXPECT_EQ(slot.State, forum::kPageFailed);
  EXPECT_FALSE(slot.Chained());
  EXPECT_EQ(chain.failures, 1);
  // Next is not called at all, so the page waiting in the chain stays there and is never
  // requested.
  EXPECT_EQ(chain.nexts, 0);
  EXPECT_EQ(forum.CountRequests(Topic("gbk", 1, 2)), 0);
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
    // The URL contains /gbk/ to fit the pattern. The loop below waits until the server has seen
    // the request, so that the slot is destroyed in the middle of a load and not before it began.
    ASSERT_TRUE(slot.StartLoad(forum.Url("/slow?ms=30000&x=/gbk/")));
    while (forum.CountRequests("/slow?ms=30000&x=/gbk/") == 0) std::this_thread::sleep_for(5ms);
  }
  // The slot no longer exists here. Draining shows that nothing left in the queue calls its finish
  // handler.
  dispatcher.Drain();
  EXPECT_FALSE(reported);
}

}  // namespace
