// The topic downloader over fake page fakes whose pages finish when and in
// the order a test says: page order of the writes, the page queue, first
// downloads and updates (by the last stored reply's author and date, and by a
// later date), the end of a task, failures and a stop followed by a new task.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "EventLoop.h"
#include "MemoryTopicFiles.h"
#include "app/TopicDownloader.h"

namespace {

using test_support::EnsureCoreApp;
using test_support::WaitFor;
using app::PageSlot;
using app::TopicRecord;
using forum::TImgItem;
using forum::TReplyStru;
using forum::TUrlStru;

double At(int y, int m, int d, int h = 0, int mi = 0) { return *forum::EncodeDateTime(y, m, d, h, mi, 0); }

std::string PageUrl(int n) { return "http://bbs.test/thread.php?tid=1&page=" + std::to_string(n); }

struct FakePage {
  int pageNo = 1;
  std::string title;
  std::vector<TReplyStru> replies;
  std::vector<int> links;
  std::vector<TImgItem> images;
};

// A slot destroyed while loading had its load cancelled: its URL goes to
// `cancelled`, as does a load chained behind its page. Every URL it was asked
// to load, or took from the chain, goes to `asked`.
struct FakeSlot : PageSlot {
  FakeSlot(std::vector<FakeSlot*>& all, std::vector<std::string>& cancelled, std::vector<std::string>& asked)
      : all_(all), cancelled_(cancelled), asked_(asked) {
    all_.push_back(this);
  }
  ~FakeSlot() override {
    std::erase(all_, this);
    if (state == kLoading) cancelled_.push_back(url);
    if (!chained.empty()) cancelled_.push_back(chained);
  }

  void Prepare(const app::SlotSetup& s) override { setup = s; }
  bool StartLoad(const std::string& u) override {
    if (state == kLoading) return false;
    state = kLoading;
    url = u;
    asked_.push_back(u);
    return true;
  }
  State Current() const override { return state; }
  void MakeIdle() override {
    if (state == kLoading) return;
    state = chained.empty() ? kIdle : kLoading;
    if (!chained.empty()) url = std::exchange(chained, {});
  }
  void SetChain(forum::TPageChain* c) override { chain = c; }
  bool Chained() const override { return !chained.empty(); }
  const std::string& PageUrl() const override { return url; }
  int32_t PageNo() const override { return page.pageNo; }
  const std::string& Title() const override { return page.title; }
  const std::vector<TReplyStru>& Replies() const override { return page.replies; }
  std::vector<TReplyStru> TakeReplies() override { return std::exchange(page.replies, {}); }
  const std::vector<TImgItem>& Images() const override { return page.images; }
  const std::vector<TUrlStru>& PageLinks() const override { return links; }
  const std::string& Failure() const override { return failure; }

  void Finish(const FakePage& p) {
    page = p;
    links.clear();
    for (int n : p.links) links.push_back({n, ::PageUrl(n)});
    state = kDone;
    if (OnLoadEnded) OnLoadEnded();
  }
  void Fail(std::string why) {
    failure = std::move(why);
    state = kFailed;
    if (OnLoadEnded) OnLoadEnded();
  }
  // As a worker with a chain ends a load: it takes the next page itself
  // first (which loads behind this one), or says its page failed.
  void FinishChaining(const FakePage& p) {
    chained = chain ? chain->Next() : std::string();
    if (!chained.empty()) asked_.push_back(chained);
    Finish(p);
  }
  void FailChaining(std::string why) {
    if (chain) chain->Failed();
    Fail(std::move(why));
  }

  State state = kIdle;
  std::string url, failure;
  FakePage page;
  std::vector<TUrlStru> links;
  app::SlotSetup setup;
  forum::TPageChain* chain = nullptr;
  std::string chained;  // the load behind the page, shown by MakeIdle

 private:
  std::vector<FakeSlot*>& all_;
  std::vector<std::string>& cancelled_;
  std::vector<std::string>& asked_;
};

TReplyStru Reply(std::string author, double date, bool pic = false) {
  TReplyStru r;
  r.Author = std::move(author);
  r.PostDate = date;
  r.HasPic = pic;
  r.Detail = "<p>" + r.Author + "</p>";
  return r;
}

TImgItem Picture(int replyIndex, const std::string& name) {
  return {replyIndex, "http://bbs.test/pic/" + name, "/data/Data/t/" + name, "http://bbs.test/"};
}

// Page n of a topic of `last` pages: one reply by "n" dated on day n, one
// picture, and a pager's links: the page before it and up to eight after.
FakePage Paged(int n, int last) {
  FakePage p{n, n == 1 ? "题" : "", {Reply(std::to_string(n), At(2008, 1, 1) + n)}, {},
             {Picture(0, std::to_string(n) + ".jpg")}};
  if (n > 1) p.links.push_back(n - 1);
  for (int k = n + 1; k <= std::min(n + 8, last); ++k) p.links.push_back(k);
  return p;
}

// The same page with a pager that links every page of the topic.
FakePage Linked(int n, int last) {
  FakePage p = Paged(n, last);
  p.links.clear();
  for (int k = 1; k <= last; ++k)
    if (k != n) p.links.push_back(k);
  return p;
}

int PageOf(const std::string& url) { return std::stoi(url.substr(url.rfind('=') + 1)); }

std::vector<std::string> Urls(std::vector<int> pages) {
  std::vector<std::string> urls;
  for (int n : pages) urls.push_back(PageUrl(n));
  std::sort(urls.begin(), urls.end());
  return urls;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> pages;
  for (int n = from; n <= to; ++n) pages.push_back(n);
  return pages;
}

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) names.push_back(std::to_string(n));
  return names;
}

struct Finished {
  bool success;
  app::TTopicStru result;
};

// A finish in a line: how it ended, new replies / replies in all, the last URL stored.
std::string Told(const Finished& f) {
  return std::string(f.success ? "done " : "failed ") + std::to_string(f.result.NewCount) + "/" +
         std::to_string(f.result.ReplyCount) + " " + f.result.LastUrl;
}

class TopicDownloaderTest : public ::testing::Test {
 protected:
  TopicDownloaderTest() {
    EnsureCoreApp();
    dir_ = std::filesystem::temp_directory_path() / ("quellin-td-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "1.dat").string();
    d.OnFinish = [this](bool ok, const app::TTopicStru& r, const app::TTopicTask&) { finished.push_back({ok, r}); };
    d.OnPictures = [this](std::vector<TImgItem>&& handed) {
      for (const TImgItem& p : handed) pictures.push_back(p.Url);
    };
    d.DownPic = true;
  }
  ~TopicDownloaderTest() override { std::filesystem::remove_all(dir_); }

  // Starts a task on a table holding `stored`: a new download when it holds
  // nothing, else an update.
  void StartOn(std::vector<TopicRecord> stored, const std::string& url) {
    const uint8_t kind = stored.empty() ? app::TTopicTask::kNewTopic : app::TTopicTask::kUpdate;
    files.Put(path_, std::move(stored));
    table = files.Open(path_);
    d.Table = table.get();
    d.Start({url, path_, 0, 0, kind, true});
  }

  // Starts a new download written aside: its table is made by the writer at
  // the first write.
  void StartAside(const std::string& url) {
    table.reset();
    d.Table = nullptr;
    d.WriteAside = true;
    d.MakeTable = [this] {
      makerThread = std::this_thread::get_id();
      table = files.Create(path_);
      return table.get();
    };
    std::filesystem::remove(path_);
    d.Start({url, path_, 0, 0, app::TTopicTask::kNewTopic, true});
  }
  // A task written aside whose first page (one reply, links to `pages`) is stored.
  void StoreFirstPageAside(const std::vector<int>& pages) {
    StartAside(PageUrl(1));
    d.Tick();
    Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1))}, pages, {}});
    d.Tick();
    ASSERT_TRUE(WaitFor([&] { return d.NewCount() == 1; }));
  }

  // The slot loading `url`; fails the test when there is none.
  FakeSlot* Loading(const std::string& url) {
    for (FakeSlot* s : fakes)
      if (s->state == PageSlot::kLoading && s->url == url) return s;
    ADD_FAILURE() << "no slot loads " << url;
    static std::vector<FakeSlot*> none;
    static std::vector<std::string> noUrls, noAsked;
    static FakeSlot dummy(none, noUrls, noAsked);
    return &dummy;
  }
  std::vector<std::string> LoadingUrls() const {
    std::vector<std::string> urls;
    for (FakeSlot* s : fakes)
      if (s->state == PageSlot::kLoading) urls.push_back(s->url);
    std::sort(urls.begin(), urls.end());
    return urls;
  }
  std::vector<std::string> Authors() {
    std::vector<std::string> a;
    for (const TopicRecord& r : files.RowsOf(path_)) a.push_back(r.Author);
    return a;
  }
  std::vector<int> Types() {
    std::vector<int> t;
    for (const TopicRecord& r : files.RowsOf(path_)) t.push_back(r.Type);
    return t;
  }
  // Page 1 written; pages 3 to 9 done and held behind page 2, which still
  // loads with pages 10 to 16.
  void HoldPagesBehindPage2() {
    StartOn({}, PageUrl(1));
    d.Tick();
    Loading(PageUrl(1))->Finish(Paged(1, 30));
    d.Tick();
    for (int n = 3; n <= 9; ++n) Loading(PageUrl(n))->Finish(Paged(n, 30));
    d.Tick();
    ASSERT_EQ(LoadingUrls(), Urls({2, 10, 11, 12, 13, 14, 15, 16}));
  }

  std::filesystem::path dir_;
  std::string path_;
  std::vector<FakeSlot*> fakes;
  std::vector<std::string> cancelled, asked;
  test_support::MemoryTopicFiles files;
  std::unique_ptr<app::TopicStore> table;
  app::TTopicData d{[this] { return std::make_unique<FakeSlot>(fakes, cancelled, asked); }};
  std::vector<Finished> finished;
  std::vector<std::string> pictures;
  std::thread::id makerThread;
};

// Holds a write of the writer thread until the test lets it go (or a bound
// for a slow machine passes: then the test fails on what it saw meanwhile).
struct HeldWrite {
  std::atomic<int> appends{0};
  std::atomic<bool> holding{false}, release{false};
  std::atomic<std::thread::id> writer{};
  std::mutex mutex;
  std::vector<std::size_t> sizes;  // records of each write
  void OnAppend(int which, std::size_t records) {
    writer = std::this_thread::get_id();
    {
      std::lock_guard lock(mutex);
      sizes.push_back(records);
    }
    if (++appends != which) return;
    holding = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    holding = false;
  }
  // Stops the task while its write is held, letting the write go from another
  // thread as the stop begins; `atStop` looks right after the stop returns.
  // True when the write was still held then (the stop did not wait for it).
  bool StopWhileHeld(app::TTopicData& d, const std::function<void()>& atStop = {}) {
    std::atomic<bool> stopping{false};
    std::thread releaser([&] {
      while (!stopping) std::this_thread::yield();
      release = true;
    });
    stopping = true;
    d.Stop();
    const bool heldWhenStopped = holding;
    if (atStop) atStop();
    releaser.join();
    return heldWhenStopped;
  }
};

TEST(UrlList, TakesOnlyAnUnbrokenRunOfPages) {
  app::TUrlList list;
  list.Merge({{2, "p2"}, {3, "p3"}, {4, "p4"}, {7, "p7"}});
  EXPECT_EQ(list.LastPageNo, 4);
  list.Merge({{3, "p3"}, {5, "p5"}, {6, "p6"}, {7, "p7"}, {9, "p9"}});
  std::vector<int> pages;
  for (auto item = list.Pop(); item.PageNo > 0; item = list.Pop()) pages.push_back(item.PageNo);
  EXPECT_EQ(pages, (std::vector<int>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(list.Pop().PageNo, -1);
  // With no page known yet, the first link above 0 starts the run.
  app::TUrlList fresh;
  fresh.Merge({{0, "p0"}, {5, "p5"}, {6, "p6"}});
  EXPECT_EQ(fresh.Pop().PageNo, 5);
}

TEST_F(TopicDownloaderTest, FirstDownloadWritesPagesInPageOrderWhateverOrderTheyFinish) {
  StartOn({}, PageUrl(1));
  d.Tick();
  EXPECT_EQ(LoadingUrls(), std::vector<std::string>{PageUrl(1)});
  Loading(PageUrl(1))->Finish({1,
                               "春天的花",
                               {Reply("甲", At(2008, 1, 1, 8)), Reply("乙", At(2008, 1, 1, 9)),
                                Reply("甲", At(2008, 1, 1, 10), true)},
                               {2, 3, 4},
                               {Picture(0, "a.jpg"), Picture(2, "b.jpg")}});
  d.Tick();
  EXPECT_EQ(LoadingUrls(), (std::vector<std::string>{PageUrl(2), PageUrl(3), PageUrl(4)}));
  // Pages 4 and 3 wait until page 2 is there.
  Loading(PageUrl(4))->Finish({4, "", {Reply("丙", At(2008, 1, 4))}, {}, {}});
  d.Tick();
  Loading(PageUrl(3))->Finish({3, "", {Reply("乙", At(2008, 1, 3))}, {}, {Picture(0, "c.jpg")}});
  d.Tick();
  EXPECT_EQ(files.RowsOf(path_).size(), 3u);
  EXPECT_EQ(d.NextPage(), 2);
  Loading(PageUrl(2))->Finish({2, "", {Reply("甲", At(2008, 1, 2)), Reply("丁", At(2008, 1, 2, 1))}, {}, {}});
  d.Tick();

  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "乙", "甲", "甲", "丁", "乙", "丙"}));
  EXPECT_EQ(Types(), (std::vector<int>{0, 3, 1, 1, 3, 3, 3}));
  EXPECT_TRUE(files.RowsOf(path_)[2].HasPic);
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/a.jpg", "http://bbs.test/pic/b.jpg",
                                                "http://bbs.test/pic/c.jpg"}));
  // Nothing loads any more: the task has ended, at once.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "done 7/7 " + PageUrl(4)) << finished[0].result.Failure;
  EXPECT_EQ(finished[0].result.Title, "春天的花");
  EXPECT_EQ(finished[0].result.Author, "甲");
  EXPECT_FALSE(d.Running());
}

// The pages a tick finds ready in page order are written as one unit of
// work, and the slots they held are loading the next pages while it is
// written; a page after a gap waits. A failed page ends the task once the
// ready pages before it are written; their pictures come after each write.
TEST_F(TopicDownloaderTest, PagesReadyTogetherAreWrittenAsOneWhileTheFreedSlotsLoadOn) {
  struct Write {
    std::size_t records;
    std::vector<std::string> loading;
    std::size_t picturesBefore;
  };
  std::vector<Write> writes;
  files.onAppend = [&](std::size_t n) { writes.push_back({n, LoadingUrls(), pictures.size()}); };
  auto page = [](int n, int replies) {
    FakePage p{n, "", {}, {}, {Picture(0, std::to_string(n) + ".jpg")}};
    for (int k = 0; k < replies; ++k) p.replies.push_back(Reply("乙", At(2008, 1, n, k)));
    return p;
  };
  auto urls = [](std::vector<int> pages) {
    std::vector<std::string> u;
    for (int n : pages) u.push_back(PageUrl(n));
    std::sort(u.begin(), u.end());
    return u;
  };
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1))}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}});
  d.Tick();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(LoadingUrls(), urls({2, 3, 4, 5, 6, 7, 8, 9}));

  Loading(PageUrl(3))->Finish(page(3, 2));
  Loading(PageUrl(6))->Finish(page(6, 1));
  Loading(PageUrl(2))->Finish(page(2, 1));
  Loading(PageUrl(4))->Finish(page(4, 3));
  d.Tick();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].records, 6u);  // pages 2, 3 and 4; page 6 waits for page 5
  EXPECT_EQ(writes[1].loading, urls({5, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(writes[1].picturesBefore, 0u);
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/2.jpg", "http://bbs.test/pic/3.jpg",
                                                "http://bbs.test/pic/4.jpg"}));

  Loading(PageUrl(5))->Finish(page(5, 1));
  Loading(PageUrl(7))->Fail("download failed: HTTP status 503");
  d.Tick();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[2].records, 2u);  // pages 5 and 6
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "failed 9/9 " + PageUrl(6));
  EXPECT_EQ(finished[0].result.Failure, PageUrl(7) + ": download failed: HTTP status 503");
  EXPECT_EQ(pictures.size(), 5u);
  EXPECT_TRUE(LoadingUrls().empty());
}

// A new download's writes are not synced one by one: what it wrote is made
// durable once, before its end is reported (only then does a row of the
// library name its file; a failed one's file is deleted). An update's writes
// are durable each, also when it fails: its row keeps what it wrote.
TEST_F(TopicDownloaderTest, ANewTopicIsMadeDurableOnceBeforeItsEndAndAnUpdateAtEachWrite) {
  struct Case {
    bool update, pageFails, syncFails;
    std::vector<bool> appendsDurable;
    bool success;
    std::size_t durableAtEnd;
  };
  const Case cases[] = {
      {false, false, false, {false, false, false}, true, 3},
      {false, true, false, {false, false}, false, 0},
      {false, false, true, {false, false, false}, false, 0},
      {true, false, false, {true, true, true}, true, 4},
      {true, true, false, {true, true}, false, 3},
  };
  std::size_t durableAtEnd = 0;
  d.OnFinish = [&](bool ok, const app::TTopicStru& r, const app::TTopicTask&) {
    finished.push_back({ok, r});
    durableAtEnd = files.durableRows[path_];
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.update) + std::to_string(c.pageFails) + std::to_string(c.syncFails));
    finished.clear();
    files.appendsDurable.clear();
    files.failMakeDurable = c.syncFails;
    StartOn(c.update ? std::vector<TopicRecord>{{0, 0, At(2008, 1, 1), false, "甲", "x"}} : std::vector<TopicRecord>{},
            PageUrl(1));
    d.Tick();
    Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2009, 1, 1))}, {2, 3}, {}});
    d.Tick();
    Loading(PageUrl(2))->Finish({2, "", {Reply("乙", At(2009, 1, 2))}, {}, {}});
    d.Tick();
    if (c.pageFails)
      Loading(PageUrl(3))->Fail("download failed: HTTP status 503");
    else
      Loading(PageUrl(3))->Finish({3, "", {Reply("丙", At(2009, 1, 3))}, {}, {}});
    d.Tick();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].success, c.success) << finished[0].result.Failure;
    if (c.syncFails) { EXPECT_NE(finished[0].result.Failure.find("sync failed"), std::string::npos); }
    EXPECT_EQ(files.appendsDurable, c.appendsDurable);
    EXPECT_EQ(durableAtEnd, c.durableAtEnd);
  }
}

TEST_F(TopicDownloaderTest, TheTaskGoesOnWhileAnyPageLoadsAndEndsWhenNoneDoes) {
  StartOn({}, PageUrl(1));
  for (int i = 0; i < 20; ++i) d.Tick();
  EXPECT_TRUE(finished.empty());
  EXPECT_TRUE(d.Running());
  int progress = 0;
  d.OnProgress = [&](int32_t nextPage, int32_t) { progress = nextPage; };
  Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1))}, {}, {}});
  // The slot's end asks for a tick at the loop's next turn.
  QCoreApplication::processEvents();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(progress, 1);
}

// An update starts at the stored last URL's page; the replies up to the last
// stored one (same author, same date) are skipped; the rest are new, typed as
// unread; pictures from the last stored reply on are fetched.
TEST_F(TopicDownloaderTest, UpdateKeepsOnlyRepliesAfterTheLastStoredOne) {
  StartOn({{0, 0, At(2008, 1, 1), false, "甲", "x"}, {0, 3, At(2008, 1, 2, 10), false, "乙", "y"}}, PageUrl(3));
  d.Tick();
  Loading(PageUrl(3))->Finish({3,
                               "",
                               {Reply("丙", At(2008, 1, 1, 9)), Reply("乙", At(2008, 1, 2, 10)),
                                Reply("甲", At(2008, 1, 2, 11)), Reply("丁", At(2008, 1, 2, 9))},
                               {1, 2, 4},
                               {Picture(0, "c.jpg"), Picture(1, "y.jpg"), Picture(2, "a.jpg")}});
  d.Tick();
  EXPECT_EQ(d.NextPage(), 4);
  EXPECT_EQ(LoadingUrls(), std::vector<std::string>{PageUrl(4)});
  Loading(PageUrl(4))->Finish({4, "", {Reply("戊", At(2008, 1, 3))}, {3, 5}, {}});
  d.Tick();
  EXPECT_EQ(LoadingUrls(), std::vector<std::string>{PageUrl(5)});
  Loading(PageUrl(5))->Finish({5, "", {}, {}, {}});
  d.Tick();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "乙", "甲", "丁", "戊"}));
  EXPECT_EQ(Types(), (std::vector<int>{0, 3, 2, 4, 4}));
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/y.jpg", "http://bbs.test/pic/a.jpg"}));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "done 3/5 " + PageUrl(5)) << finished[0].result.Failure;
  EXPECT_EQ(finished[0].result.Author, "甲");
}

// The last stored reply is gone from the page (deleted on the forum): the
// first reply dated after it is new, and so is everything after that.
TEST_F(TopicDownloaderTest, UpdateTakesRepliesDatedLaterWhenTheLastStoredOneIsGone) {
  StartOn({{0, 0, At(2008, 1, 1), false, "甲", "x"}, {0, 3, At(2008, 1, 2, 10), false, "乙", "y"}}, PageUrl(2));
  d.Tick();
  Loading(PageUrl(2))->Finish(
      {2, "", {Reply("丙", At(2008, 1, 2, 9)), Reply("丁", At(2008, 1, 2, 12)), Reply("戊", At(2008, 1, 1))}, {}, {}});
  d.Tick();
  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "乙", "丁", "戊"}));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.NewCount, 2);
}

// The first page that fails ends the task; what was written stays and the
// result says exactly that, with the failure; other loads are cancelled.
TEST_F(TopicDownloaderTest, AFailedPageEndsTheTaskWithWhatWasWritten) {
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1)), Reply("乙", At(2008, 1, 1))}, {2, 3}, {}});
  d.Tick();
  Loading(PageUrl(2))->Fail("download failed: HTTP status 503");
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "failed 2/2 " + PageUrl(1));
  EXPECT_EQ(finished[0].result.Failure, PageUrl(2) + ": download failed: HTTP status 503");
  EXPECT_EQ(cancelled, std::vector<std::string>{PageUrl(3)});
  EXPECT_EQ(fakes.size(), 8u);
  EXPECT_TRUE(LoadingUrls().empty());
}

TEST_F(TopicDownloaderTest, AWriteThatFailsEndsTheTask) {
  StartOn({}, PageUrl(1));
  d.Tick();
  files.failAppend = true;
  Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1))}, {2}, {}});
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].success);
  EXPECT_EQ(finished[0].result.NewCount, 0);
  EXPECT_NE(finished[0].result.Failure.find("disk full"), std::string::npos);
  EXPECT_TRUE(LoadingUrls().empty());
}

// Stop ends a task without a report; its loads are cancelled. The next task
// writes only its own pages.
TEST_F(TopicDownloaderTest, StopThenANewTask) {
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish({1, "旧", {Reply("甲", At(2008, 1, 1))}, {2, 3}, {}});
  d.Tick();
  ASSERT_EQ(LoadingUrls().size(), 2u);
  d.Stop();
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, (std::vector<std::string>{PageUrl(2), PageUrl(3)}));
  EXPECT_TRUE(LoadingUrls().empty());
  for (int i = 0; i < 5; ++i) d.Tick();
  EXPECT_TRUE(finished.empty());

  StartOn({}, PageUrl(1));  // a new table
  d.Tick();
  Loading(PageUrl(1))->Finish({1, "新", {Reply("乙", At(2009, 1, 1))}, {}, {}});
  d.Tick();
  EXPECT_EQ(Authors(), std::vector<std::string>{"乙"});
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].result.Title, "新");
  EXPECT_EQ(finished[0].result.NewCount, 1);
}

// Page 2 is slow: pages 3 to 9 finish first and leave their slots at once,
// and page 9's links (learnt as it arrives) give those slots pages 10 to 12
// while page 2 still loads. Everything is still written in page order.
TEST_F(TopicDownloaderTest, ASlowPageDoesNotKeepTheSlotsBehindItFromLoading) {
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(Paged(1, 12));
  d.Tick();
  ASSERT_EQ(LoadingUrls(), Urls(Range(2, 9)));
  for (int n = 9; n >= 3; --n) Loading(PageUrl(n))->Finish(Paged(n, 12));
  d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({2, 10, 11, 12}));
  EXPECT_EQ(files.RowsOf(path_).size(), 1u);
  EXPECT_EQ(d.NextPage(), 2);
  EXPECT_EQ(pictures.size(), 1u);

  Loading(PageUrl(2))->Finish(Paged(2, 12));
  d.Tick();
  EXPECT_EQ(d.NextPage(), 10);
  EXPECT_EQ(Authors(), Names(1, 9));
  for (int n : {11, 12, 10}) Loading(PageUrl(n))->Finish(Paged(n, 12));
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), Names(1, 12));
  EXPECT_EQ(finished[0].result.NewCount, 12);
  EXPECT_EQ(finished[0].result.LastUrl, PageUrl(12));
  EXPECT_EQ(finished[0].result.Title, "题");
  std::vector<std::string> inOrder;
  for (int n = 1; n <= 12; ++n) inOrder.push_back("http://bbs.test/pic/" + std::to_string(n) + ".jpg");
  EXPECT_EQ(pictures, inOrder);
}

// While page 2 never comes, the pages after it are held only up to the
// list's bound, then one more waits in each of the other seven slots and
// nothing more is asked for. Page 2 lets all of them be written in order.
TEST_F(TopicDownloaderTest, PagesHeldForASlowPageAreBounded) {
  const int last = static_cast<int>(app::TTopicData::kHeldPages) + 30;
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(Paged(1, last));
  d.Tick();
  int highest = 0;
  for (bool more = true; more;) {
    more = false;
    for (FakeSlot* s : std::vector<FakeSlot*>(fakes)) {
      if (s->state != PageSlot::kLoading || s->url == PageUrl(2)) continue;
      const int n = std::stoi(s->url.substr(s->url.rfind('=') + 1));
      highest = std::max(highest, n);
      s->Finish(Paged(n, last));
      more = true;
    }
    d.Tick();
  }
  EXPECT_EQ(highest, static_cast<int>(app::TTopicData::kHeldPages) + 2 + 7);
  for (int i = 0; i < 3; ++i) d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({2}));
  EXPECT_EQ(files.RowsOf(path_).size(), 1u);

  Loading(PageUrl(2))->Finish(Paged(2, last));
  d.Tick();
  EXPECT_EQ(d.NextPage(), highest + 1);
  EXPECT_EQ(files.RowsOf(path_).size(), static_cast<std::size_t>(highest));
  while (!LoadingUrls().empty()) {
    for (FakeSlot* s : std::vector<FakeSlot*>(fakes))
      if (s->state == PageSlot::kLoading) s->Finish(Paged(std::stoi(s->url.substr(s->url.rfind('=') + 1)), last));
    d.Tick();
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), Names(1, last));
}

// An update starts at its last URL's page; a later page that arrives before
// the one after the start is held, and its links are queued at once.
TEST_F(TopicDownloaderTest, AnUpdateHoldsAnEarlyPageAndLoadsItsLinks) {
  StartOn({{0, 0, At(2008, 1, 1), false, "甲", "x"}, {0, 3, At(2008, 1, 2, 10), false, "乙", "y"}}, PageUrl(3));
  d.Tick();
  Loading(PageUrl(3))->Finish({3,
                               "",
                               {Reply("丙", At(2008, 1, 1, 9)), Reply("乙", At(2008, 1, 2, 10)),
                                Reply("甲", At(2008, 1, 2, 11))},
                               {1, 2, 4, 5},
                               {Picture(0, "c.jpg"), Picture(1, "y.jpg"), Picture(2, "a.jpg")}});
  d.Tick();
  EXPECT_EQ(d.NextPage(), 4);
  ASSERT_EQ(LoadingUrls(), Urls({4, 5}));
  Loading(PageUrl(5))->Finish({5, "", {Reply("戊", At(2008, 1, 5))}, {3, 4, 6, 7}, {Picture(0, "e.jpg")}});
  d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({4, 6, 7}));
  EXPECT_EQ(d.NextPage(), 4);
  EXPECT_EQ(files.RowsOf(path_).size(), 3u);
  Loading(PageUrl(4))->Finish({4, "", {Reply("丁", At(2008, 1, 4))}, {3, 5, 6}, {Picture(0, "d.jpg")}});
  d.Tick();
  EXPECT_EQ(d.NextPage(), 6);
  Loading(PageUrl(7))->Finish({7, "", {Reply("甲", At(2008, 1, 7))}, {6}, {}});
  Loading(PageUrl(6))->Finish({6, "", {Reply("己", At(2008, 1, 6))}, {5, 7}, {}});
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "乙", "甲", "丁", "戊", "己", "甲"}));
  EXPECT_EQ(Types(), (std::vector<int>{0, 3, 2, 4, 4, 4, 2}));
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/y.jpg", "http://bbs.test/pic/a.jpg",
                                                "http://bbs.test/pic/d.jpg", "http://bbs.test/pic/e.jpg"}));
  EXPECT_EQ(finished[0].result.NewCount, 5);
  EXPECT_EQ(finished[0].result.LastUrl, PageUrl(7));
}

// A page that arrives early, with a pager that skips pages, carries the run
// on once the pages before it fill the gap: its links past the gap are
// queued at its turn.
TEST_F(TopicDownloaderTest, AnEarlyPagesLinksPastAGapAreQueuedAtItsTurn) {
  auto page = [](int n, std::vector<int> links) {
    return FakePage{n, n == 1 ? "题" : "", {Reply(std::to_string(n), At(2008, 1, n))}, std::move(links), {}};
  };
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(page(1, {2, 3, 5}));
  d.Tick();
  ASSERT_EQ(LoadingUrls(), Urls({2, 3}));
  Loading(PageUrl(3))->Finish(page(3, {1, 2, 5, 6}));
  d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({2}));  // pages 5 and 6 lie past a gap
  Loading(PageUrl(2))->Finish(page(2, {1, 3, 4}));
  d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({4, 5, 6}));
  for (int n : {6, 5, 4}) Loading(PageUrl(n))->Finish(page(n, {}));
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), Names(1, 6));
}

// A page loaded while earlier ones were held fails: the task ends at once;
// only the pages before it that are there are written (page 2 arriving in
// the same round lets 2 to 9 be written; still loading, nothing more is).
TEST_F(TopicDownloaderTest, APageFailingWhilePagesAreHeldEndsTheTask) {
  struct Case {
    bool page2Arrives;
    std::size_t rows;
    std::vector<std::string> cancelled;
  };
  const Case cases[] = {{true, 9, Urls(Range(11, 16))}, {false, 1, Urls({2, 11, 12, 13, 14, 15, 16})}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page2Arrives);
    finished.clear();
    cancelled.clear();
    ASSERT_NO_FATAL_FAILURE(HoldPagesBehindPage2());
    if (c.page2Arrives) Loading(PageUrl(2))->Finish(Paged(2, 30));
    Loading(PageUrl(10))->Fail("download failed: HTTP status 503");
    d.Tick();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_FALSE(finished[0].success);
    EXPECT_EQ(finished[0].result.Failure, PageUrl(10) + ": download failed: HTTP status 503");
    EXPECT_EQ(Authors(), Names(1, static_cast<int>(c.rows)));
    EXPECT_EQ(finished[0].result.NewCount, static_cast<int>(c.rows));
    EXPECT_EQ(finished[0].result.LastUrl, PageUrl(static_cast<int>(c.rows)));
    std::sort(cancelled.begin(), cancelled.end());
    EXPECT_EQ(cancelled, c.cancelled);
    EXPECT_TRUE(LoadingUrls().empty());
  }
}

// Stop while pages are held writes none of them and reports nothing; the
// next task's pages are its own, also where their numbers are the same.
TEST_F(TopicDownloaderTest, StopWhilePagesAreHeldThenANewTask) {
  ASSERT_NO_FATAL_FAILURE(HoldPagesBehindPage2());
  d.Stop();
  EXPECT_TRUE(LoadingUrls().empty());
  for (int i = 0; i < 3; ++i) d.Tick();
  EXPECT_TRUE(finished.empty());
  EXPECT_EQ(files.RowsOf(path_).size(), 1u);

  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish({1, "新", {Reply("乙", At(2009, 1, 1))}, {2}, {}});
  d.Tick();
  Loading(PageUrl(2))->Finish({2, "", {Reply("丙", At(2009, 1, 2))}, {1}, {}});
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success);
  EXPECT_EQ(Authors(), (std::vector<std::string>{"乙", "丙"}));
  EXPECT_EQ(finished[0].result.NewCount, 2);
}

// Written aside, a batch is stored on the writer thread (the table made there
// at the first write) while the main thread goes on taking the next pages and
// refilling their slots; the batches that wait meanwhile are written as one
// unit. What a batch stored counts, and its pictures are
// handed on, only once its write has ended; the task ends only once every
// batch is written and what it wrote is made durable.
TEST_F(TopicDownloaderTest, WrittenAsideThePagesGoOnWhileABatchIsStored) {
  HeldWrite held;
  files.onAppend = [&](std::size_t n) { held.OnAppend(2, n); };
  std::size_t durableAtEnd = 0;
  d.OnFinish = [&](bool ok, const app::TTopicStru& r, const app::TTopicTask&) {
    finished.push_back({ok, r});
    durableAtEnd = files.durableRows[path_];
  };
  auto page = [](int n, const char* author, std::vector<int> links = {}) {
    return FakePage{n, n == 1 ? "题" : "", {Reply(author, At(2008, 1, n))}, std::move(links),
                    {Picture(0, std::to_string(n) + ".jpg")}};
  };
  StartAside(PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(page(1, "甲", {2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  d.Tick();
  // Page 1 is stored before page 2 is taken: page 2's write is the second.
  ASSERT_TRUE(WaitFor([&] { return d.NewCount() == 1; }));
  Loading(PageUrl(2))->Finish(page(2, "乙"));
  d.Tick();  // page 2 goes to the writer, which holds it
  ASSERT_TRUE(WaitFor([&] { return held.holding.load(); }));
  Loading(PageUrl(3))->Finish(page(3, "丙"));
  d.Tick();
  Loading(PageUrl(4))->Finish(page(4, "丁"));
  d.Tick();
  // Pages 3 and 4 were taken and their slots load pages 10 and 11 while page
  // 2 is still being stored; nothing of page 2 counts yet.
  EXPECT_TRUE(held.holding);
  EXPECT_EQ(d.NextPage(), 5);
  std::vector<std::string> next;
  for (int n = 5; n <= 11; ++n) next.push_back(PageUrl(n));
  std::sort(next.begin(), next.end());
  EXPECT_EQ(LoadingUrls(), next);
  EXPECT_EQ(d.NewCount(), 1);
  // A new download's pictures are handed on with their batch, in page order,
  // without waiting for it to be stored.
  EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/1.jpg", "http://bbs.test/pic/2.jpg",
                                                "http://bbs.test/pic/3.jpg", "http://bbs.test/pic/4.jpg"}));
  held.release = true;
  ASSERT_TRUE(WaitFor([&] { return d.NewCount() == 4; }));
  EXPECT_EQ(pictures.size(), 4u);
  {
    // The two batches that waited behind the held write went as one unit.
    std::lock_guard lock(held.mutex);
    EXPECT_EQ(held.sizes, (std::vector<std::size_t>{1, 1, 2}));
  }
  for (int n = 5; n <= 11; ++n) Loading(PageUrl(n))->Finish(page(n, "戊"));
  d.Tick();  // the last pages: the task ends once they are written
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));  // made durable on the writer
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "done 11/11 " + PageUrl(11)) << finished[0].result.Failure;
  EXPECT_EQ(durableAtEnd, 11u);
  EXPECT_EQ(files.appendsDurable, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "乙", "丙", "丁", "戊", "戊", "戊", "戊", "戊", "戊", "戊"}));
  EXPECT_EQ(pictures.size(), 11u);
  EXPECT_EQ(pictures.back(), "http://bbs.test/pic/11.jpg");
  EXPECT_NE(held.writer.load(), std::this_thread::get_id());
  EXPECT_EQ(makerThread, held.writer.load());
}

// Written aside, the task's last pages, handed to the writer while it still
// writes a unit, join that unit with the pages waiting before them: they are
// written as soon as its records are, and take no unit of their own. (Pages
// that are not the last wait for the next unit, as above.)
TEST_F(TopicDownloaderTest, WrittenAsideTheLastPagesJoinTheUnitBeingWritten) {
  HeldWrite held;
  files.onAppend = [&](std::size_t n) { held.OnAppend(2, n); };
  auto page = [](int n, const char* author, std::vector<int> links = {}) {
    return FakePage{n, n == 1 ? "题" : "", {Reply(author, At(2008, 1, n)), Reply(author, At(2008, 2, n))},
                    std::move(links), {Picture(0, std::to_string(n) + ".jpg")}};
  };
  // The held unit goes on once the last page's batch is with the writer: a
  // new download's pictures are handed on right after their batch.
  d.OnPictures = [&](std::vector<TImgItem>&& handed) {
    for (const TImgItem& p : handed) {
      pictures.push_back(p.Url);
      if (p.Url == "http://bbs.test/pic/5.jpg") held.release = true;
    }
  };
  StartAside(PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(page(1, "甲", {2, 3, 4, 5}));
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return d.NewCount() == 2; }));
  Loading(PageUrl(2))->Finish(page(2, "乙"));
  d.Tick();  // page 2's unit is held on the writer
  ASSERT_TRUE(WaitFor([&] { return held.holding.load(); }));
  Loading(PageUrl(3))->Finish(page(3, "丙"));
  d.Tick();  // not the last: waits behind the held unit
  Loading(PageUrl(4))->Finish(page(4, "丁"));
  Loading(PageUrl(5))->Finish(page(5, "戊"));
  d.Tick();  // the last pages: written, then the task ends
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));  // made durable on the writer
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(finished[0].result.NewCount, 10);
  EXPECT_EQ(finished[0].result.LastUrl, PageUrl(5));
  EXPECT_EQ(Authors(), (std::vector<std::string>{"甲", "甲", "乙", "乙", "丙", "丙", "丁", "丁", "戊", "戊"}));
  std::vector<int> ids;
  for (const TopicRecord& r : files.RowsOf(path_)) ids.push_back(r.TopicID);
  EXPECT_EQ(ids, Range(1, 10));
  // Page 1, then page 2's unit, joined by page 3 and the last pages.
  std::lock_guard lock(held.mutex);
  EXPECT_EQ(held.sizes, (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(files.appendsDurable, (std::vector<bool>{false, false}));
}

// Written aside, the tick that takes the last pages does not wait for their
// write, and the writer makes the table durable right after it, with no turn
// of the main thread in between; the end of the writes (OnWritten) and then
// the finish follow on the main thread. A last write that fails, or a stop
// while it runs, makes nothing durable and raises neither.
TEST_F(TopicDownloaderTest, WrittenAsideTheLastPagesAreMadeDurableWithoutWaitingForTheMainThread) {
  std::atomic<int> syncs{0};
  std::atomic<std::thread::id> syncThread{};
  files.onMakeDurable = [&] {
    syncThread = std::this_thread::get_id();
    ++syncs;
  };
  std::vector<std::string> events;
  std::size_t durableAtEnd = 0;
  d.OnWritten = [&] { events.push_back("written"); };
  d.OnFinish = [&](bool ok, const app::TTopicStru& r, const app::TTopicTask&) {
    finished.push_back({ok, r});
    events.push_back("finished");
    durableAtEnd = files.durableRows[path_];
  };
  // Page 1 stored; page 2, the last, handed to the writer, whose second
  // write is held.
  HeldWrite held;
  auto startLastHeld = [&] {
    files.onAppend = [&](std::size_t n) { held.OnAppend(2, n); };
    ASSERT_NO_FATAL_FAILURE(StoreFirstPageAside({2}));
    Loading(PageUrl(2))->Finish({2, "", {Reply("乙", At(2008, 1, 2))}, {}, {}});
    d.Tick();
    EXPECT_EQ(d.NewCount(), 1);  // the tick came back before the write ended
    ASSERT_TRUE(WaitFor([&] { return held.holding.load(); }, 5000));
  };
  startLastHeld();
  held.release = true;
  // The main thread takes no event meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (syncs == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(syncs, 1);
  EXPECT_EQ(syncThread.load(), held.writer.load());
  EXPECT_NE(syncThread.load(), std::this_thread::get_id());
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "done 2/2 " + PageUrl(2)) << finished[0].result.Failure;
  EXPECT_EQ(durableAtEnd, 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"written", "finished"}));

  // The last write fails: the task fails with what was stored before it.
  finished.clear();
  events.clear();
  files.onAppend = nullptr;
  ASSERT_NO_FATAL_FAILURE(StoreFirstPageAside({2}));
  files.failAppend = true;
  Loading(PageUrl(2))->Finish({2, "", {Reply("乙", At(2008, 1, 2))}, {}, {}});
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
  files.failAppend = false;
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].success);
  EXPECT_NE(finished[0].result.Failure.find("disk full"), std::string::npos);
  EXPECT_EQ(finished[0].result.NewCount, 1);
  EXPECT_EQ(events, std::vector<std::string>{"finished"});
  EXPECT_EQ(syncs, 1);

  // A stop while the last write runs: it ends first, and nothing follows.
  finished.clear();
  events.clear();
  held.appends = 0;
  held.release = false;
  startLastHeld();
  EXPECT_FALSE(held.StopWhileHeld(d));
  for (int i = 0; i < 3; ++i) d.Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(files.RowsOf(path_).size(), 2u);
  EXPECT_EQ(syncs, 1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(finished.empty());
}

// Written aside, the table is made on the writer as the task starts, while
// the first page loads; one that cannot be made ends the task with failure
// and its loads are cancelled.
TEST_F(TopicDownloaderTest, WrittenAsideTheTableIsMadeWhileTheFirstPageLoads) {
  StartAside(PageUrl(1));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(path_); }));
  EXPECT_EQ(LoadingUrls(), std::vector<std::string>{PageUrl(1)});
  EXPECT_NE(makerThread, std::this_thread::get_id());
  Loading(PageUrl(1))->Finish({1, "题", {Reply("甲", At(2008, 1, 1))}, {}, {}});
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));  // made durable on the writer
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(finished[0].result.ReplyCount, 1);
  EXPECT_EQ(files.RowsOf(path_).size(), 1u);

  finished.clear();
  table.reset();
  d.Table = nullptr;
  d.MakeTable = []() -> app::TopicStore* { throw std::runtime_error("disk full"); };
  d.Start({PageUrl(1), path_, 0, 0, app::TTopicTask::kNewTopic, true});
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
  EXPECT_FALSE(finished[0].success);
  EXPECT_NE(finished[0].result.Failure.find("could not be created: disk full"), std::string::npos);
  EXPECT_EQ(cancelled, std::vector<std::string>{PageUrl(1)});
  EXPECT_TRUE(LoadingUrls().empty());
}

// Written aside, pictures are handed on only once the table is made: a table
// that cannot be made leaves none in the folder. Those that waited go first,
// in page order.
TEST_F(TopicDownloaderTest, WrittenAsidePicturesWaitForTheTable) {
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "made" : "cannot be made");
    finished.clear();
    pictures.clear();
    std::atomic<bool> creating{false}, release{false};
    files.HoldCreate(creating, release, !made);
    StartAside(PageUrl(1));
    ASSERT_TRUE(WaitFor([&] { return creating.load(); }));
    Loading(PageUrl(1))->Finish(Paged(1, 3));
    d.Tick();
    Loading(PageUrl(2))->Finish(Paged(2, 3));
    d.Tick();
    EXPECT_TRUE(pictures.empty());
    EXPECT_TRUE(finished.empty());
    release = true;
    if (!made) {
      ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
      EXPECT_FALSE(finished[0].success);
      EXPECT_TRUE(pictures.empty());
      continue;
    }
    ASSERT_TRUE(WaitFor([&] { return pictures.size() == 2; }));
    Loading(PageUrl(3))->Finish(Paged(3, 3));
    d.Tick();
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
    EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
    EXPECT_EQ(pictures, (std::vector<std::string>{"http://bbs.test/pic/1.jpg", "http://bbs.test/pic/2.jpg",
                                                  "http://bbs.test/pic/3.jpg"}));
  }
}

// A new download's pictures go as soon as their page is here, also ahead of
// a slower page before it (a failed task deletes them with its folder); an
// update's go only once their replies are stored, in page order.
TEST_F(TopicDownloaderTest, ANewDownloadsPicturesDoNotWaitForASlowerPageBeforeThem) {
  auto names = [](std::vector<int> pages) {
    std::vector<std::string> urls;
    for (int n : pages) urls.push_back("http://bbs.test/pic/" + std::to_string(n) + ".jpg");
    return urls;
  };
  struct Case {
    bool update;
    std::vector<int> beforePage2, atEnd;
  };
  for (const Case& c : {Case{true, {1}, {1, 2, 3, 4}}, Case{false, {1, 3, 4}, {1, 3, 4, 2}}}) {
    SCOPED_TRACE(c.update ? "update" : "new download written aside");
    finished.clear();
    pictures.clear();
    if (c.update)
      StartOn({{0, 0, At(2007, 1, 1), false, "甲", "x"}}, PageUrl(1));
    else
      StartAside(PageUrl(1));
    d.Tick();
    Loading(PageUrl(1))->Finish(Linked(1, 4));
    d.Tick();
    ASSERT_TRUE(WaitFor([&] { return pictures.size() == 1; }));
    ASSERT_EQ(LoadingUrls(), Urls({2, 3, 4}));
    Loading(PageUrl(3))->Finish(Linked(3, 4));
    Loading(PageUrl(4))->Finish(Linked(4, 4));
    d.Tick();
    EXPECT_EQ(pictures, names(c.beforePage2));
    EXPECT_EQ(d.NextPage(), 2);
    Loading(PageUrl(2))->Finish(Linked(2, 4));
    d.Tick();
    ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));  // made durable on the writer
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
    EXPECT_EQ(finished[0].result.NewCount, 4);
    EXPECT_EQ(pictures, names(c.atEnd));
  }
}

// Stop waits for the write running aside (the table may be closed or its
// file deleted right after), writes none of the batches queued behind it and
// reports nothing; a write that fails aside ends the task with what was
// stored before it.
TEST_F(TopicDownloaderTest, WrittenAsideStopWaitsForTheWriteAndAFailedWriteEndsTheTask) {
  HeldWrite held;
  files.onAppend = [&](std::size_t n) { held.OnAppend(2, n); };
  ASSERT_NO_FATAL_FAILURE(StoreFirstPageAside({2, 3, 4}));
  Loading(PageUrl(2))->Finish({2, "", {Reply("乙", At(2008, 1, 2))}, {}, {}});
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return held.holding.load(); }));
  Loading(PageUrl(3))->Finish({3, "", {Reply("丙", At(2008, 1, 3))}, {}, {}});
  d.Tick();  // page 3 waits behind the held write
  std::size_t rowsWhenStopped = 0;
  EXPECT_FALSE(held.StopWhileHeld(d, [&] { rowsWhenStopped = files.RowsOf(path_).size(); }));
  EXPECT_EQ(rowsWhenStopped, 2u);
  for (int i = 0; i < 3; ++i) d.Tick();
  QCoreApplication::processEvents();
  EXPECT_EQ(files.RowsOf(path_).size(), 2u);
  EXPECT_EQ(held.appends, 2);
  EXPECT_TRUE(finished.empty());

  // A new task whose second write fails: the first one's replies stay, the
  // page after the failed write is not written.
  files.onAppend = nullptr;
  ASSERT_NO_FATAL_FAILURE(StoreFirstPageAside({2, 3}));
  files.failAppend = true;
  Loading(PageUrl(2))->Finish({2, "", {Reply("乙", At(2008, 1, 2))}, {}, {}});
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return !finished.empty(); }));
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(Told(finished[0]), "failed 1/1 " + PageUrl(1));
  EXPECT_NE(finished[0].result.Failure.find("disk full"), std::string::npos);
  EXPECT_TRUE(LoadingUrls().empty());
}

// A slot that finished a page takes the next queued page itself, before any
// tick, and loads it behind the page the main thread has not taken yet.
// Every page is asked for once and written in page order.
TEST_F(TopicDownloaderTest, ASlotTakesTheNextPageItselfAndThePagesAreWrittenInOrder) {
  const int last = 30;
  StartOn({}, PageUrl(1));
  d.Tick();
  FakeSlot* first = Loading(PageUrl(1));
  first->FinishChaining(Linked(1, last));
  EXPECT_FALSE(first->Chained());  // nothing is queued before its links are learnt
  d.Tick();
  ASSERT_EQ(LoadingUrls(), Urls(Range(2, 9)));
  FakeSlot* third = Loading(PageUrl(3));
  third->FinishChaining(Linked(3, last));
  FakeSlot* second = Loading(PageUrl(2));
  second->FinishChaining(Linked(2, last));
  EXPECT_EQ(third->chained, PageUrl(10));
  EXPECT_EQ(second->chained, PageUrl(11));
  d.Tick();
  EXPECT_EQ(Authors(), Names(1, 3));
  EXPECT_EQ(LoadingUrls(), Urls(Range(4, 11)));
  // The others finish highest page first, round after round.
  for (int round = 0; round < last && !LoadingUrls().empty(); ++round) {
    std::vector<FakeSlot*> loading;
    for (FakeSlot* s : fakes)
      if (s->state == PageSlot::kLoading) loading.push_back(s);
    std::sort(loading.begin(), loading.end(), [](FakeSlot* a, FakeSlot* b) { return PageOf(a->url) > PageOf(b->url); });
    for (FakeSlot* s : loading) s->FinishChaining(Linked(PageOf(s->url), last));
    d.Tick();
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), Names(1, last));
  EXPECT_EQ(finished[0].result.LastUrl, PageUrl(last));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, Urls(Range(1, last)));
  std::vector<std::string> inOrder;
  for (int n = 1; n <= last; ++n) inOrder.push_back("http://bbs.test/pic/" + std::to_string(n) + ".jpg");
  EXPECT_EQ(pictures, inOrder);
}

// Stop while a slot holds a page with the next one loading behind it: that
// load is cancelled too, the old queue gives nothing more, and the next task
// loads and writes only its own pages.
TEST_F(TopicDownloaderTest, StopDuringAChainThenANewTask) {
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(Linked(1, 20));
  d.Tick();
  FakeSlot* second = Loading(PageUrl(2));
  second->FinishChaining(Linked(2, 20));
  ASSERT_EQ(second->chained, PageUrl(10));
  d.Stop();
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, Urls(Range(3, 10)));
  EXPECT_TRUE(LoadingUrls().empty());
  for (FakeSlot* s : fakes) EXPECT_FALSE(s->Chained());
  EXPECT_EQ(fakes.front()->chain->Next(), "");

  StartOn({}, PageUrl(1));
  d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({1}));
  Loading(PageUrl(1))->FinishChaining({1, "新", {Reply("乙", At(2009, 1, 1))}, {2}, {}});
  d.Tick();
  FakeSlot* next = Loading(PageUrl(2));
  next->FinishChaining({2, "", {Reply("丙", At(2009, 1, 2))}, {1}, {}});
  EXPECT_FALSE(next->Chained());  // the old task's pages 11 to 20 are not queued
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), (std::vector<std::string>{"乙", "丙"}));
  EXPECT_EQ(finished[0].result.NewCount, 2);
}

// A page that fails closes the queue at once: a slot finishing after it takes
// no next page, and the task ends with the pages before the failed one.
TEST_F(TopicDownloaderTest, AFailedPageEndsTheChain) {
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(Linked(1, 20));
  d.Tick();
  Loading(PageUrl(3))->FailChaining("download failed: HTTP status 503");
  FakeSlot* second = Loading(PageUrl(2));
  second->FinishChaining(Linked(2, 20));
  EXPECT_FALSE(second->Chained());
  d.Tick();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_FALSE(finished[0].success);
  EXPECT_EQ(finished[0].result.Failure, PageUrl(3) + ": download failed: HTTP status 503");
  EXPECT_EQ(Authors(), Names(1, 2));
  std::sort(cancelled.begin(), cancelled.end());
  EXPECT_EQ(cancelled, Urls(Range(4, 9)));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, Urls(Range(1, 9)));
}

// While page 2 never comes, slots take their next pages themselves only until
// the held list is full; then a finished page waits in its slot with nothing
// behind it. Page 2 lets every page be written in order.
TEST_F(TopicDownloaderTest, SlotsTakeNoPageThemselvesWhileTheHeldListIsFull) {
  const int last = static_cast<int>(app::TTopicData::kHeldPages) + 30;
  StartOn({}, PageUrl(1));
  d.Tick();
  Loading(PageUrl(1))->Finish(Linked(1, last));
  d.Tick();
  for (bool more = true; more;) {
    more = false;
    for (FakeSlot* s : std::vector<FakeSlot*>(fakes)) {
      if (s->state != PageSlot::kLoading || s->url == PageUrl(2)) continue;
      s->FinishChaining(Linked(PageOf(s->url), last));
      more = true;
    }
    d.Tick();
  }
  // Held: pages 3 to 26. Done in the seven other slots: 27 to 33; loading
  // behind four of them, taken before the list was full: 34 to 37.
  int highest = 0;
  for (const std::string& url : asked) highest = std::max(highest, PageOf(url));
  EXPECT_EQ(highest, static_cast<int>(app::TTopicData::kHeldPages) + 2 + 7 + 4);
  for (int i = 0; i < 3; ++i) d.Tick();
  EXPECT_EQ(LoadingUrls(), Urls({2}));
  EXPECT_EQ(files.RowsOf(path_).size(), 1u);

  Loading(PageUrl(2))->FinishChaining(Linked(2, last));
  d.Tick();
  for (int round = 0; round < last && !LoadingUrls().empty(); ++round) {
    for (FakeSlot* s : std::vector<FakeSlot*>(fakes))
      if (s->state == PageSlot::kLoading) s->FinishChaining(Linked(PageOf(s->url), last));
    d.Tick();
  }
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_TRUE(finished[0].success) << finished[0].result.Failure;
  EXPECT_EQ(Authors(), Names(1, last));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, Urls(Range(1, last)));
}

// Every slot is told the task's site, filter and picture folder.
TEST_F(TopicDownloaderTest, SlotsAreSetUpForTheTask) {
  d.PictureFolder = "/data/Data/x/";
  d.EnablePreFilter = true;
  d.Filter.WordCount = 7;
  StartOn({}, PageUrl(1));
  ASSERT_EQ(fakes.size(), 8u);
  for (FakeSlot* s : fakes) {
    EXPECT_EQ(s->setup.PictureFolder, "/data/Data/x/");
    EXPECT_TRUE(s->setup.DownPic);
    EXPECT_TRUE(s->setup.UsePreFilter);
    EXPECT_EQ(s->setup.Filter.WordCount, 7);
  }
}

}  // namespace
