// The task queue end to end with the forum engine's page slots against the
// loopback fixture forum: a topic downloaded with its pictures and then
// updated with only its new replies, the page a task's new replies begin on,
// tasks that cannot start, a failure in the middle of the queue, cancelling,
// and tasks removed for a topic that goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QtCore/QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "EventLoop.h"
#include "FixtureForum.h"
#include "FixturePatterns.h"
#include "MemoryTopicFiles.h"
#include "app/LibraryPaths.h"
#include "app/QtDispatcher.h"
#include "app/TaskQueue.h"
#include "platform/TextFile.h"

namespace {

using test_support::EnsureCoreApp;
using test_support::WaitFor;
namespace fs = std::filesystem;
using app::TTopicStru;
using app::TTopicTask;

// Page 2 of the fixture's topic 2 with one more reply, as the forum shows it
// once someone has answered.
std::string TopicTwoWithANewReply() {
  std::string html = fixture::FixtureForum::TopicPageHtml("gbk", 2, 2);
  const std::string row =
      "<tr class=\"reply\"><td class=\"info\"><span class=\"floor\">#22</span><span class=\"author\">王五</span>"
      "<span class=\"level\">会员</span><img class=\"head\" src=\"face/22.gif\"><span class=\"date\">发表于 "
      "2006-05-13 09:00:00</span></td><td class=\"detail\">新的回复<img src=\"pic/new.jpg\">"
      "<span class=\"sig\">——签名档——</span></td></tr>\n";
  html.insert(html.rfind("</table>"), row);
  return fixture::FixtureForum::ToGbk(html);
}

struct Event {
  std::string what;
  bool success = false;
  TTopicStru result;
  TTopicTask task;
  int openStores = 0;  // topic databases still open when it was raised
};

class TaskQueueTest : public ::testing::Test {
 protected:
  TaskQueueTest() {
    EnsureCoreApp();
    root_ = (fs::temp_directory_path() / ("quellin-queue-" + std::to_string(::getpid()))).string() + "/";
    fs::remove_all(root_);
    fs::create_directories(root_ + "Data");
  }
  ~TaskQueueTest() override {
    queue.reset();
    fs::remove_all(root_);
  }

  void MakeQueue(int topicPerPage = 50, app::TTaskQueue::PatternLookup lookup = {}, int pictureSlots = 6) {
    if (!lookup) lookup = [this](const std::string& url) { return patterns->FindPattern(url); };
    app::TaskQueueSettings s;
    s.AppPath = root_;
    s.TopicPerPage = topicPerPage;
    s.PicThreadCount = pictureSlots;
    forum::TRetryPolicy once{1, std::chrono::milliseconds(1)};
    queue = std::make_unique<app::TTaskQueue>(files, lookup, app::ForumPageSlots(dispatcher, nullptr, once),
                                              dispatcher, s);
    auto record = [this](const char* what) {
      return [this, what](bool ok, const TTopicStru& r, const TTopicTask& t) {
        events.push_back({what, ok, r, t, files.openStores});
      };
    };
    queue->OnNewTopicDone = record("new");
    queue->OnUpdateTopicDone = record("update");
    queue->OnTaskDropped = [this](const TTopicTask& t, const std::string& why) {
      events.push_back({"dropped", false, {why, {}, {}, 0, 0, why}, t, files.openStores});
    };
    queue->OnTasksIdle = [this] { events.push_back(Event{"idle", false, {}, {}, 0}); };
    queue->OnPicturesDone = [this] { ++picturesDone; };
    queue->BeforeUpdate = [this](app::TopicStore& table, const TTopicTask& t) {
      markedRead.push_back(t.FolderID);
      EXPECT_GT(table.RecordCount(), 0);
    };
  }

  std::string Path(const std::string& name) { return root_ + "Data/" + name; }
  TTopicTask NewTask(const std::string& target, const std::string& name, bool pictures = false, int folder = 2) {
    if (pictures) fs::create_directories(*app::PictureFolderPath(root_, name));
    return {forum.Url(target), Path(name), 0, folder, TTopicTask::kNewTopic, pictures};
  }
  // A new download of tid=2 into "new.dat" (pictures on) whose page 2 the forum holds back
  // for seconds: true once page 1 is written and page 2 asked for.
  bool NewDownloadHeldAtPage2() {
    const std::string page2 = "/gbk/thread.php?tid=2&page=2";
    forum.Serve(page2, fixture::FixtureForum::ToGbk(fixture::FixtureForum::TopicPageHtml("gbk", 2, 2)),
                "text/html; charset=gbk", std::chrono::milliseconds(5000));
    queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1", "new.dat", true));
    // Page 1 written (on the downloader's writer thread) and counted.
    return WaitFor(
        [&] { return forum.CountRequests(page2) == 1 && queue->TopicDownloader().NewCount() == 2; });
  }
  std::vector<std::string> What() const {
    std::vector<std::string> w;
    for (const Event& e : events) w.push_back(e.what);
    return w;
  }
  bool Idle() const { return !events.empty() && events.back().what == "idle"; }

  fixture::FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  app::QtDispatcher dispatcher;
  test_support::MemoryTopicFiles files;
  std::string root_;
  std::unique_ptr<app::TTaskQueue> queue;
  std::vector<Event> events;
  std::vector<int> markedRead;
  int picturesDone = 0;
};

TEST_F(TaskQueueTest, DownloadWithPicturesThenAnUpdateFetchesOnlyTheNewReply) {
  forum.Serve("/gbk/pic/a.jpg", "a picture of a flower", "image/jpeg");
  forum.Serve("/gbk/pic/b.PNG", "another picture, a png", "image/png");
  forum.Serve("/gbk/pic/new.jpg", "the new reply's picture", "image/jpeg");
  MakeQueue(5);
  EXPECT_TRUE(queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true)));
  // Queued once only.
  EXPECT_FALSE(queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1b.dat", true)));
  ASSERT_TRUE(WaitFor([&] { return Idle() && picturesDone > 0; }));
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  const Event& done = events[0];
  EXPECT_TRUE(done.success) << done.result.Failure;
  EXPECT_EQ(done.openStores, 0);
  EXPECT_EQ(done.result.Title, "春天的花");
  EXPECT_EQ(done.result.Author, "楼主小明");
  // Page 1 holds six replies the site's patterns take, pages 2 to 6 three each.
  EXPECT_EQ(done.result.ReplyCount, 21);
  EXPECT_EQ(done.result.NewCount, 21);
  EXPECT_EQ(done.result.LastUrl, forum.Url("/gbk/thread.php?tid=1&page=6"));
  EXPECT_EQ(queue->FirstPage(), 1);
  const auto& rows = files.RowsOf(Path("1.dat"));
  ASSERT_EQ(rows.size(), 21u);
  EXPECT_EQ(rows[0].Type, app::kTypeFirstRecord);
  EXPECT_EQ(rows[20].Detail.find("第6页第3条") != std::string::npos, true);
  // The two pictures the forum has went into the topic's picture folder.
  const std::string folder = *app::PictureFolderPath(root_, "1.dat");
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  std::vector<std::string> pictures;
  for (const auto& e : fs::directory_iterator(folder))
    pictures.push_back(platform::ReadFileBytes(e.path().string()).value_or(""));
  std::sort(pictures.begin(), pictures.end());
  EXPECT_EQ(pictures, (std::vector<std::string>{"a picture of a flower", "another picture, a png"}));

  // The forum's topic 2 gets a reply after it was downloaded.
  events.clear();
  queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1", "2.dat", true));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_TRUE(events[0].success);
  const std::string lastUrl = events[0].result.LastUrl;
  EXPECT_EQ(lastUrl, forum.Url("/gbk/thread.php?tid=2&page=2"));
  forum.Serve("/gbk/thread.php?tid=2&page=2", TopicTwoWithANewReply(), "text/html; charset=gbk");
  forum.ClearRequests();
  events.clear();
  queue->AddTask({lastUrl, Path("2.dat"), 4, 17, TTopicTask::kUpdate, true});
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_EQ(What(), (std::vector<std::string>{"update", "idle"}));
  const Event& update = events[0];
  EXPECT_TRUE(update.success) << update.result.Failure;
  EXPECT_EQ(update.result.NewCount, 1);
  EXPECT_EQ(update.result.ReplyCount, 5);
  EXPECT_EQ(update.task.FolderID, 17);
  EXPECT_EQ(markedRead, std::vector<int>{17});
  // The page holding the last stored reply: 4 records, 5 a page.
  EXPECT_EQ(queue->FirstPage(), 1);
  EXPECT_EQ(files.RowsOf(Path("2.dat")).back().Author, "王五");
  EXPECT_EQ(files.RowsOf(Path("2.dat")).back().Type, app::kTypeOtherUnread);
  // Only the last page was asked for again, and the new reply's picture.
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/gbk/pic/new.jpg") == 1; }));
  EXPECT_EQ(forum.CountRequests("/gbk/thread.php?tid=2&page=1"), 0);
  EXPECT_EQ(forum.CountRequests("/gbk/thread.php?tid=2&page=2"), 1);
}

// A new download asks for its first page before it creates the topic's
// file, so that the page loads while the file is made.
TEST_F(TaskQueueTest, ANewDownloadsFirstPageLoadsWhileItsFileIsMade) {
  MakeQueue();
  const std::string page1 = "/gbk/thread.php?tid=2&page=1";
  bool askedFirst = false;
  // Waits without running the event loop, as the creation does.
  files.onCreate = [&](const std::string&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!askedFirst && std::chrono::steady_clock::now() < deadline) {
      askedFirst = forum.CountRequests(page1) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  queue->AddTask(NewTask(page1, "2.dat"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_TRUE(askedFirst);
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  EXPECT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(events[0].result.ReplyCount, 4);
  EXPECT_EQ(forum.CountRequests(page1), 1);
}

// A new download makes its file only once its first page is there: the
// pages after it load while the file is made, and a file that appeared at
// the task's name meanwhile is left as it is (the task is dropped, the next
// one runs).
TEST_F(TaskQueueTest, ANewDownloadsNextPagesLoadWhileItsFileIsMade) {
  MakeQueue();
  const std::string page2 = "/gbk/thread.php?tid=2&page=2";
  bool askedSecond = false;
  // Waits without running the event loop, as the creation does.
  files.onCreate = [&](const std::string& path) {
    if (path != Path("2.dat")) {
      std::ofstream(path) << "someone's file";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!askedSecond && std::chrono::steady_clock::now() < deadline) {
      askedSecond = forum.CountRequests(page2) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1", "2.dat"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_EQ(What(), (std::vector<std::string>{"dropped", "new", "idle"}));
  EXPECT_NE(events[0].result.Failure.find("could not be created"), std::string::npos) << events[0].result.Failure;
  EXPECT_EQ(events[0].openStores, 0);
  EXPECT_EQ(platform::ReadFileBytes(Path("1.dat")), "someone's file");
  EXPECT_TRUE(askedSecond);
  EXPECT_TRUE(events[1].success) << events[1].result.Failure;
  EXPECT_EQ(events[1].result.ReplyCount, 4);
  EXPECT_EQ(files.RowsOf(Path("2.dat")).size(), 4u);
  EXPECT_EQ(forum.CountRequests(page2), 1);
}

// A new topic's pictures load while what its pages wrote is made durable:
// the picture downloader starts once the last page is written.
TEST_F(TaskQueueTest, PicturesLoadWhileTheNewTopicIsMadeDurable) {
  forum.Serve("/gbk/pic/a.jpg", "a picture of a flower", "image/jpeg");
  MakeQueue(5);
  bool fetchedMeanwhile = false;
  // Waits without running the event loop, as the syncs do.
  files.onMakeDurable = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fetchedMeanwhile && std::chrono::steady_clock::now() < deadline) {
      fetchedMeanwhile = forum.CountRequests("/gbk/pic/a.jpg") == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  ASSERT_TRUE(WaitFor([&] { return Idle() && picturesDone > 0; }));
  EXPECT_TRUE(fetchedMeanwhile);
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  EXPECT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(picturesDone, 1);
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  std::vector<std::string> pictures;
  for (const auto& e : fs::directory_iterator(*app::PictureFolderPath(root_, "1.dat")))
    pictures.push_back(platform::ReadFileBytes(e.path().string()).value_or(""));
  EXPECT_EQ(pictures, std::vector<std::string>{"a picture of a flower"});
}

// A new topic is made durable off the main thread: its loop runs on (the
// window stays responsive) while the sync lasts, and the end is reported
// after it, with the file closed. A sync that fails is reported as a failed
// task; the file is left to the receiver.
TEST_F(TaskQueueTest, ANewTopicIsMadeDurableOffTheMainThreadBeforeItsEndIsReported) {
  MakeQueue(5);
  std::size_t durableAtReport = 0;
  queue->OnNewTopicDone = [&](bool ok, const TTopicStru& r, const TTopicTask& t) {
    events.push_back({"new", ok, r, t, files.openStores});
    durableAtReport = files.durableRows[t.FileName];
  };
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the sync fails" : "the sync ends well");
    events.clear();
    const std::string name = fails ? "2.dat" : "1.dat";
    std::atomic<bool> syncing{false}, release{false};
    std::atomic<std::thread::id> syncThread;
    files.failMakeDurable = fails;
    files.onMakeDurable = [&] {
      syncThread = std::this_thread::get_id();
      syncing = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", name));
    ASSERT_TRUE(WaitFor([&] { return syncing.load(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(events.empty());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
    EXPECT_NE(syncThread.load(), std::this_thread::get_id());
    EXPECT_EQ(events[0].openStores, 0);
    EXPECT_TRUE(fs::is_regular_file(Path(name)));
    EXPECT_EQ(events[0].success, !fails) << events[0].result.Failure;
    if (fails) {
      EXPECT_NE(events[0].result.Failure.find("sync failed"), std::string::npos) << events[0].result.Failure;
      EXPECT_EQ(durableAtReport, 0u);
    } else {
      EXPECT_EQ(events[0].result.ReplyCount, 21);
      EXPECT_EQ(durableAtReport, 21u);
    }
  }
}

// A topic's pictures load as soon as the replies they belong to are stored,
// while its later pages are written; the picture run is shown only once the
// last page is written, and ends once, also when its pictures had all loaded
// before.
TEST_F(TaskQueueTest, PicturesLoadBesideThePagesButTheRunShowsAtTheLastPage) {
  forum.Serve("/gbk/pic/a.jpg", "a picture of a flower", "image/jpeg");
  forum.Serve("/gbk/pic/b.PNG", "another picture, a png", "image/png");
  // Page 2 comes late: page 1 is written alone, not in one unit with the
  // pages after it (the writer stores the batches that wait together).
  forum.Serve("/gbk/thread.php?tid=1&page=2",
              fixture::FixtureForum::ToGbk(fixture::FixtureForum::TopicPageHtml("gbk", 1, 2)),
              "text/html; charset=gbk", std::chrono::milliseconds(500));
  MakeQueue(5);
  const std::string folder = *app::PictureFolderPath(root_, "1.dat");
  int appends = 0, started = 0, counts = 0;
  bool loadedBeforeTheLastPage = false;  // both pictures of page 1, while a later page was written
  int startedThen = -1, countsThen = -1;
  std::size_t rowsAtStart = 0, rowsAtPicturesDone = 0;
  queue->OnPicturesStart = [&] {
    ++started;
    rowsAtStart = files.RowsOf(Path("1.dat")).size();
  };
  queue->OnPictureCount = [&](int) { ++counts; };
  queue->OnPicturesDone = [&] {
    ++picturesDone;
    rowsAtPicturesDone = files.RowsOf(Path("1.dat")).size();
  };
  // Waits without running the event loop, as a write does.
  files.onAppend = [&](std::size_t) {
    if (++appends != 2) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!loadedBeforeTheLastPage && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      loadedBeforeTheLastPage = std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()) == 2;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    startedThen = started;
    countsThen = counts;
  };
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  ASSERT_TRUE(WaitFor([&] { return Idle() && picturesDone > 0; }));
  EXPECT_GE(appends, 2);
  EXPECT_TRUE(loadedBeforeTheLastPage);
  EXPECT_EQ(startedThen, 0);
  EXPECT_EQ(countsThen, 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(rowsAtStart, 21u);
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  EXPECT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(picturesDone, 1);
  EXPECT_EQ(rowsAtPicturesDone, 21u);
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  EXPECT_EQ(forum.CountRequests("/gbk/pic/a.jpg"), 1);
  EXPECT_EQ(forum.CountRequests("/gbk/pic/b.PNG"), 1);
}

// A new download that fails once its pictures load writes none of them: the
// one being fetched is not linked into the folder, the queued ones are not
// asked for.
TEST_F(TaskQueueTest, AFailedNewDownloadWritesNoneOfItsPictures) {
  forum.Serve("/gbk/pic/a.jpg", "a picture of a flower", "image/jpeg", std::chrono::milliseconds(1500));
  forum.Serve("/gbk/pic/b.PNG", "another picture, a png", "image/png");
  MakeQueue(5, {}, 1);
  files.onMakeDurable = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (forum.CountRequests("/gbk/pic/a.jpg") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  files.failMakeDurable = true;
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  ASSERT_TRUE(WaitFor([&] { return Idle() && queue->PictureDownloader().BusySlots() == 0; }));
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  EXPECT_FALSE(events[0].success);
  EXPECT_EQ(forum.CountRequests("/gbk/pic/a.jpg"), 1);
  EXPECT_EQ(forum.CountRequests("/gbk/pic/b.PNG"), 0);
  EXPECT_TRUE(fs::is_empty(*app::PictureFolderPath(root_, "1.dat")));
}

// FirstPage: the library page that holds the last stored reply.
TEST_F(TaskQueueTest, AnUpdateStartsShowingAtThePageOfTheLastStoredReply) {
  for (auto [records, firstPage] : {std::pair{120, 3}, {100, 2}, {1, 1}}) {
    MakeQueue(50);
    std::vector<app::TopicRecord> rows(static_cast<std::size_t>(records), {0, 3, 1.0, false, "甲", "x"});
    files.Put(Path("u.dat"), rows);
    events.clear();
    queue->AddTask({forum.Url("/gbk/thread.php?tid=2&page=2"), Path("u.dat"), 0, 3, TTopicTask::kUpdate, false});
    ASSERT_TRUE(WaitFor([&] { return Idle(); }));
    EXPECT_EQ(queue->FirstPage(), firstPage) << records;
  }
}

// The page slots go on from page to page by themselves while the main thread
// is busy: it is held in the tick after the one that took page 1 (as a long
// handler of the window would hold it) while the slots that tick started take
// pages 10 and on. Every page is asked for once and the replies are stored in
// page order. The hold waits for page 1 to be taken, not for a count of
// ticks: the timer's first tick may come before page 1 has arrived.
TEST_F(TaskQueueTest, PageSlotsGoOnToTheNextPagesWhileTheMainThreadIsBusy) {
  const int pages = 20;
  const auto target = [](int page) { return "/gbk/thread.php?tid=62&page=" + std::to_string(page); };
  for (int page = 1; page <= pages; ++page) {
    const std::string html = fixture::FixtureForum::LongTopicPageHtml(62, page, pages, 2, 0);
    forum.Serve(target(page), fixture::FixtureForum::ToGbk(html), "text/html; charset=gbk");
  }
  MakeQueue();
  files.Put(Path("u.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  bool askedTenth = false;
  bool held = false;
  // Waits without running the event loop.
  queue->OnPageProgress = [&](int32_t nextPage, int32_t) {
    if (nextPage < 2 || std::exchange(held, true)) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!askedTenth && std::chrono::steady_clock::now() < deadline) {
      askedTenth = forum.CountRequests(target(10)) == 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  queue->AddTask({forum.Url(target(1)), Path("u.dat"), 0, 5, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_TRUE(askedTenth);
  ASSERT_EQ(What(), (std::vector<std::string>{"update", "idle"}));
  EXPECT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(events[0].result.NewCount, 2 * pages);
  const auto& rows = files.RowsOf(Path("u.dat"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(1 + 2 * pages));
  for (int floor = 1; floor <= 2 * pages; ++floor) {
    const std::string& detail = rows[static_cast<std::size_t>(floor)].Detail;
    EXPECT_EQ(detail.rfind("第" + std::to_string(floor) + "楼：", 0), 0u) << floor;
  }
  for (int page = 1; page <= pages; ++page) EXPECT_EQ(forum.CountRequests(target(page)), 1) << page;
}

// An update's replies are stored, each unit durable, on the downloader's
// writer thread: the window's thread runs its loop while a sync lasts, and the
// update is reported once its last unit is durable.
TEST_F(TaskQueueTest, AnUpdateIsStoredAndSyncedOffTheMainThread) {
  MakeQueue();
  files.Put(Path("u.dat"), {{0, 3, 1.0, false, "甲", "x"}});
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> syncing{false}, release{false};
  std::atomic<int> mainThreadSyncs{0};
  files.onMakeDurable = [&] {
    if (std::this_thread::get_id() == mainThread) {
      ++mainThreadSyncs;
      return;
    }
    syncing = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  queue->AddTask({forum.Url("/gbk/thread.php?tid=2&page=2"), Path("u.dat"), 0, 3, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return syncing.load() || Idle(); }));
  ASSERT_TRUE(syncing.load()) << "the update's syncs ran on the main thread: " << mainThreadSyncs.load();
  bool turned = false;
  QTimer::singleShot(0, [&] { turned = true; });
  ASSERT_TRUE(WaitFor([&] { return turned; }));
  EXPECT_TRUE(events.empty());
  release = true;
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_EQ(What(), (std::vector<std::string>{"update", "idle"}));
  EXPECT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(mainThreadSyncs.load(), 0);
  const std::size_t rows = files.RowsOf(Path("u.dat")).size();
  EXPECT_EQ(rows, static_cast<std::size_t>(1 + events[0].result.NewCount));
  EXPECT_GT(events[0].result.NewCount, 0);
  EXPECT_EQ(events[0].result.ReplyCount, static_cast<int32_t>(rows));
  EXPECT_EQ(files.durableRows[Path("u.dat")], rows);
}

// An update's pages that wait while the writer is held in a unit go on in
// units of at most the pages one tick can take (the slots' and the held
// ones), each durable: a killed program never loses more than that.
TEST_F(TaskQueueTest, AnUpdatesUnitsHoldNoMorePagesThanATickCanTake) {
  const int pages = 70, perPage = 2;
  const auto target = [](int page) { return "/gbk/thread.php?tid=63&page=" + std::to_string(page); };
  for (int page = 1; page <= pages; ++page) {
    const std::string html = fixture::FixtureForum::LongTopicPageHtml(63, page, pages, perPage, 0);
    forum.Serve(target(page), fixture::FixtureForum::ToGbk(html), "text/html; charset=gbk");
  }
  MakeQueue();
  files.Put(Path("u.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  std::vector<std::size_t> units;
  // The first unit waits until every page was asked for: the rest wait for
  // the writer meanwhile.
  files.onAppend = [&](std::size_t records) {
    units.push_back(records);
    if (units.size() > 1) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (forum.CountRequests(target(pages)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  queue->AddTask({forum.Url(target(1)), Path("u.dat"), 0, 5, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_TRUE(events[0].success) << events[0].result.Failure;
  EXPECT_EQ(forum.CountRequests(target(pages)), 1);
  constexpr std::size_t kUnitPages = app::TTopicData::kSlotCount + app::TTopicData::kHeldPages;
  std::size_t stored = 0;
  for (const std::size_t records : units) {
    EXPECT_LE(records, kUnitPages * perPage);
    stored += records;
  }
  EXPECT_EQ(stored, static_cast<std::size_t>(pages * perPage));
  EXPECT_GE(units.size(), static_cast<std::size_t>(pages / kUnitPages + 1));
  EXPECT_EQ(files.appendsDurable, std::vector<bool>(units.size(), true));
  const auto& rows = files.RowsOf(Path("u.dat"));
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(1 + pages * perPage));
  for (int floor = 1; floor <= pages * perPage; ++floor)
    EXPECT_EQ(rows[static_cast<std::size_t>(floor)].Detail.rfind("第" + std::to_string(floor) + "楼：", 0), 0u)
        << floor;
}

// A task with no site pattern, one whose file exists and one that fails are
// each reported; the queue goes on with the next task.
TEST_F(TaskQueueTest, TasksThatCannotRunAreReportedAndTheQueueGoesOn) {
  std::ofstream(Path("there.dat")) << "someone's file";
  MakeQueue();
  queue->AddTask({"http://127.0.0.1:9/elsewhere.html", Path("x.dat"), 0, 2, TTopicTask::kNewTopic, false});
  queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1&a=1", "there.dat"));
  queue->AddTask({forum.Url("/gbk/thread.php?tid=2&page=1&a=2"), root_ + "Data/../escape.dat", 0, 2,
                  TTopicTask::kNewTopic, false});
  queue->AddTask(NewTask("/gbk/thread.php?tid=6&page=1", "6.dat"));
  queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1", "2.dat"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_EQ(What(), (std::vector<std::string>{"dropped", "dropped", "dropped", "new", "new", "idle"}));
  EXPECT_NE(events[0].result.Failure.find("no site pattern"), std::string::npos);
  EXPECT_NE(events[1].result.Failure.find("exists"), std::string::npos);
  EXPECT_NE(events[2].result.Failure.find("not a topic file"), std::string::npos);
  EXPECT_EQ(platform::ReadFileBytes(Path("there.dat")), "someone's file");
  EXPECT_FALSE(fs::exists(root_ + "escape.dat"));
  EXPECT_FALSE(events[3].success);
  EXPECT_NE(events[3].result.Failure.find("503"), std::string::npos) << events[3].result.Failure;
  EXPECT_EQ(events[3].openStores, 0);
  EXPECT_TRUE(events[4].success);
  EXPECT_EQ(events[4].result.ReplyCount, 4);
}

// Cancelling an update keeps the topic's file and what it held; cancelling a
// new download removes the file it had created and its picture folder.
TEST_F(TaskQueueTest, CancelKeepsAnUpdatedFileAndRemovesANewOne) {
  MakeQueue(50, [this](const std::string&) { return patterns->FindPattern(forum.Url("/gbk/")); });
  files.Put(Path("kept.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  queue->AddTask({forum.Url("/slow?ms=5000&u=1"), Path("kept.dat"), 0, 5, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=5000&u=1") == 1; }));
  queue->CancelTasks();
  EXPECT_FALSE(queue->Busy());
  EXPECT_TRUE(queue->Tasks().empty());
  EXPECT_TRUE(fs::exists(Path("kept.dat")));
  EXPECT_EQ(files.RowsOf(Path("kept.dat")).size(), 1u);
  EXPECT_EQ(files.openStores, 0);

  // A new download has its file once its first page is written.
  ASSERT_TRUE(NewDownloadHeldAtPage2());
  EXPECT_TRUE(fs::exists(Path("new.dat")));
  EXPECT_EQ(files.RowsOf(Path("new.dat")).size(), 2u);
  queue->CancelTasks();
  EXPECT_FALSE(fs::exists(Path("new.dat")));
  EXPECT_FALSE(fs::exists(Path("new")));
  WaitFor([] { return false; }, 100);
  EXPECT_TRUE(events.empty());  // a cancelled task reports nothing
}

// The queue going while a new download runs (the program ends) leaves
// neither its file nor its picture folder: no row names them. An update's
// file stays with what it wrote.
TEST_F(TaskQueueTest, GoingWhileANewDownloadRunsLeavesNothingOfIt) {
  MakeQueue();
  ASSERT_TRUE(NewDownloadHeldAtPage2());
  ASSERT_TRUE(fs::exists(Path("new.dat")));
  queue.reset();
  EXPECT_FALSE(fs::exists(Path("new.dat")));
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_EQ(files.openStores, 0);

  MakeQueue(50, [this](const std::string&) { return patterns->FindPattern(forum.Url("/gbk/")); });
  files.Put(Path("kept.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  queue->AddTask({forum.Url("/slow?ms=5000&u=2"), Path("kept.dat"), 0, 5, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=5000&u=2") == 1; }));
  queue.reset();
  EXPECT_EQ(files.RowsOf(Path("kept.dat")).size(), 1u);
  EXPECT_EQ(files.openStores, 0);
  EXPECT_TRUE(events.empty());
}

// A new download cancelled while its file is being made (beside the main
// thread) waits for the file and deletes it with the picture folder.
TEST_F(TaskQueueTest, ANewDownloadCancelledWhileItsFileIsMadeLeavesNothing) {
  MakeQueue();
  std::atomic<bool> creating{false}, release{false};
  files.HoldCreate(creating, release);
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  ASSERT_TRUE(WaitFor([&] { return creating.load(); }));
  std::thread releaser([&] { release = true; });
  queue->CancelTasks();
  releaser.join();
  EXPECT_FALSE(fs::exists(Path("1.dat")));
  EXPECT_FALSE(fs::exists(Path("1")));
  EXPECT_EQ(files.openStores, 0);
  WaitFor([] { return false; }, 100);
  EXPECT_TRUE(events.empty());
}

// A new download cancelled while what it wrote is made durable (its file
// already closed or about to be, beside the main thread) reports nothing and
// deletes its file with the picture folder.
TEST_F(TaskQueueTest, ANewDownloadCancelledWhileMadeDurableLeavesNothing) {
  MakeQueue(5);
  std::atomic<bool> syncing{false}, release{false};
  files.onMakeDurable = [&] {
    syncing = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  queue->AddTask(NewTask("/gbk/thread.php?tid=1&page=1", "1.dat", true));
  ASSERT_TRUE(WaitFor([&] { return syncing.load(); }));
  EXPECT_TRUE(fs::exists(Path("1.dat")));
  std::thread releaser([&] { release = true; });
  queue->CancelTasks();
  releaser.join();
  EXPECT_FALSE(queue->Busy());
  EXPECT_FALSE(fs::exists(Path("1.dat")));
  EXPECT_FALSE(fs::exists(Path("1")));
  EXPECT_EQ(files.openStores, 0);
  WaitFor([] { return false; }, 100);
  EXPECT_TRUE(events.empty());
}

// Cancelled while pictures load ahead of the pages, with one picture slot:
// an update keeps the picture of a stored reply that was loading and leaves
// the next queued one for a later run; a new download's folder goes with its
// file and the picture that was loading is not written. No run was shown,
// nothing is reported, and no worker is left running.
TEST_F(TaskQueueTest, CancelWhilePicturesLoadAheadOfThePages) {
  MakeQueue(50, {}, 1);
  int started = 0;
  queue->OnPicturesStart = [&] { ++started; };
  const auto serveTopic = [&](int tid, std::chrono::milliseconds firstPictureDelay,
                              std::chrono::milliseconds secondPictureDelay) {
    for (int page = 1; page <= 2; ++page)
      forum.Serve("/gbk/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page),
                  fixture::FixtureForum::ToGbk(fixture::FixtureForum::LongTopicPageHtml(tid, page, 2, 2, 2)),
                  "text/html; charset=gbk", std::chrono::milliseconds(page == 2 ? 5000 : 0));
    forum.Serve("/gbk/pic/1-0.jpg", "page one's first picture", "image/jpeg", firstPictureDelay);
    forum.Serve("/gbk/pic/1-1.jpg", "page one's second picture", "image/jpeg", secondPictureDelay);
  };
  const auto folderFiles = [&](const std::string& name) {
    std::vector<std::string> contents;
    for (const auto& e : fs::directory_iterator(*app::PictureFolderPath(root_, name)))
      contents.push_back(platform::ReadFileBytes(e.path().string()).value_or(""));
    return contents;
  };

  serveTopic(60, std::chrono::milliseconds(1500), std::chrono::milliseconds(0));
  files.Put(Path("u.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  fs::create_directories(*app::PictureFolderPath(root_, "u.dat"));
  queue->AddTask({forum.Url("/gbk/thread.php?tid=60&page=1"), Path("u.dat"), 0, 5, TTopicTask::kUpdate, true});
  ASSERT_TRUE(WaitFor([&] {
    return forum.CountRequests("/gbk/pic/1-0.jpg") == 1 && forum.CountRequests("/gbk/thread.php?tid=60&page=2") == 1;
  }));
  queue->CancelTasks();
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  EXPECT_EQ(files.RowsOf(Path("u.dat")).size(), 3u);
  EXPECT_EQ(folderFiles("u.dat"), std::vector<std::string>{"page one's first picture"});
  EXPECT_EQ(forum.CountRequests("/gbk/pic/1-1.jpg"), 0);
  EXPECT_EQ(queue->PictureDownloader().QueueCount(), 1u);

  queue->StopPictures();
  forum.ClearRequests();
  serveTopic(61, std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
  queue->AddTask(NewTask("/gbk/thread.php?tid=61&page=1", "new.dat", true));
  // The first picture is written beside the second one's request.
  ASSERT_TRUE(WaitFor([&] {
    return forum.CountRequests("/gbk/pic/1-1.jpg") == 1 && forum.CountRequests("/gbk/thread.php?tid=61&page=2") == 1 &&
           !folderFiles("new.dat").empty();
  }));
  EXPECT_EQ(folderFiles("new.dat"), std::vector<std::string>{"page one's first picture"});
  queue->CancelTasks();
  EXPECT_FALSE(fs::exists(Path("new.dat")));
  EXPECT_FALSE(fs::exists(Path("new")));
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  EXPECT_FALSE(fs::exists(Path("new")));
  EXPECT_FALSE(queue->PictureDownloader().Running());
  EXPECT_EQ(started, 0);
  EXPECT_TRUE(events.empty());
}

// A new download's pictures load while their page's batch is still being
// stored. When that write fails, or the task is cancelled during it, the
// file and the picture folder go, and a picture still being fetched then is
// not written afterwards (nor does it make the folder again).
TEST_F(TaskQueueTest, ANewDownloadsPicturesLoadWhileTheirBatchIsStored) {
  struct Case {
    const char* name;
    bool cancel;  // else the write fails
  };
  for (const Case& c : {Case{"the write fails", false}, Case{"cancelled during the write", true}}) {
    SCOPED_TRACE(c.name);
    events.clear();
    forum.ClearRequests();
    MakeQueue();
    for (int page = 1; page <= 3; ++page) {
      // Page 2 comes late and page 3 later still: page 3 is still loading
      // when page 2's write ends.
      forum.Serve("/gbk/thread.php?tid=62&page=" + std::to_string(page),
                  fixture::FixtureForum::ToGbk(fixture::FixtureForum::LongTopicPageHtml(62, page, 3, 3, 3)),
                  "text/html; charset=gbk", std::chrono::milliseconds(page == 1 ? 0 : page == 2 ? 300 : 5000));
      for (int k = 0; k < 3; ++k)
        forum.Serve("/gbk/pic/" + std::to_string(page) + "-" + std::to_string(k) + ".jpg",
                    "picture " + std::to_string(page) + "-" + std::to_string(k), "image/jpeg",
                    std::chrono::milliseconds(page == 2 && k == 2 ? 1500 : 0));
    }
    // The receiver deletes a failed new download's file and folder.
    queue->OnNewTopicDone = [this](bool ok, const TTopicStru& r, const TTopicTask& t) {
      events.push_back({"new", ok, r, t, files.openStores});
      if (!ok) {
        fs::remove(t.FileName);
        fs::remove_all(*app::PictureFolderPath(root_, "p.dat"));
      }
    };
    const std::string folder = *app::PictureFolderPath(root_, "p.dat");
    std::atomic<std::size_t> rows{0};
    std::atomic<bool> loadedWhileStored{false}, release{false};
    // The write that holds page 2's replies (page 1 has three) waits on the
    // writer, without running the event loop, as a write does.
    files.onAppend = [&](std::size_t n) {
      if ((rows += n) <= 3) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!loadedWhileStored && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // Page 1's three pictures and page 2's first two; its third is asked for.
        loadedWhileStored = std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()) == 5 &&
                            forum.CountRequests("/gbk/pic/2-2.jpg") == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      while (c.cancel && !release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      files.failAppend = !c.cancel;
    };
    queue->AddTask(NewTask("/gbk/thread.php?tid=62&page=1", "p.dat", true));
    if (c.cancel) {
      ASSERT_TRUE(WaitFor([&] { return loadedWhileStored.load(); }));
      std::thread releaser([&] { release = true; });
      queue->CancelTasks();
      releaser.join();
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_TRUE(WaitFor([&] { return Idle(); }));
      ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
      EXPECT_FALSE(events[0].success);
      EXPECT_NE(events[0].result.Failure.find("disk full"), std::string::npos);
    }
    EXPECT_TRUE(loadedWhileStored);
    EXPECT_FALSE(fs::exists(Path("p.dat")));
    EXPECT_FALSE(fs::exists(folder));
    // The slow picture's answer comes after the folder went.
    ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(forum.CountRequests("/gbk/pic/2-2.jpg"), 1);
    files.onAppend = nullptr;
    files.failAppend = false;
    queue.reset();
  }
}

// A topic that goes takes its task with it: the running one stops (its file
// closed and left to the caller); the others run.
TEST_F(TaskQueueTest, TasksOnATopicThatGoesAreRemoved) {
  MakeQueue(50, [this](const std::string& url) {
    return patterns->FindPattern(url.find("/slow") != std::string::npos ? forum.Url("/gbk/") : url);
  });
  files.Put(Path("gone.dat"), {{0, 0, 1.0, false, "甲", "x"}});
  queue->AddTask({forum.Url("/slow?ms=5000&g=1"), Path("gone.dat"), 0, 5, TTopicTask::kUpdate, false});
  queue->AddTask(NewTask("/gbk/thread.php?tid=2&page=1", "2.dat"));
  // A second task on the same file is not queued.
  EXPECT_FALSE(
      queue->AddTask({forum.Url("/gbk/thread.php?tid=2&page=2"), Path("gone.dat"), 0, 6, TTopicTask::kUpdate, false}));
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=5000&g=1") == 1; }));
  queue->CancelTasksOn(Path("gone.dat"));
  EXPECT_EQ(files.openStores, 0);
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  ASSERT_EQ(What(), (std::vector<std::string>{"new", "idle"}));
  EXPECT_EQ(events[0].task.FileName, Path("2.dat"));
  EXPECT_TRUE(fs::exists(Path("gone.dat")));

  // The running task the only one: the queue is idle once it is removed.
  events.clear();
  queue->AddTask({forum.Url("/slow?ms=5000&g=2"), Path("gone.dat"), 0, 5, TTopicTask::kUpdate, false});
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=5000&g=2") == 1; }));
  queue->CancelTasksOn(Path("gone.dat"));
  ASSERT_TRUE(WaitFor([&] { return Idle(); }));
  EXPECT_EQ(What(), std::vector<std::string>{"idle"});
  EXPECT_FALSE(queue->Busy());
}

}  // namespace
