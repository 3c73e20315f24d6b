// The picture downloader against the loopback fixture forum: slot counts and
// how items are handed out, the queued count shown, files that exist, names
// that would leave the topic's folder, the same picture twice, partial and
// tiny bodies, addresses that are not http or https, a stop while pictures
// load, a run held open for more items and loading them before the run is
// shown, and a group of items dropped while one of them loads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include "EventLoop.h"
#include "FixtureForum.h"
#include "app/PictureDownloader.h"
#include "app/QtDispatcher.h"
#include "platform/TextFile.h"

namespace {

using test_support::EnsureCoreApp;
using test_support::WaitFor;
namespace fs = std::filesystem;
using app::TDownLoad;

class PictureDownloaderTest : public ::testing::Test {
 protected:
  PictureDownloaderTest() {
    EnsureCoreApp();
    root_ = fs::temp_directory_path() / ("quellin-pic-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Data" / "topic");
    data_ = (root_ / "Data").string() + "/";
    folder_ = data_ + "topic/";
  }
  ~PictureDownloaderTest() override { fs::remove_all(root_); }

  // Names in the topic's folder, temporary files included.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Files of this process without a name, open in the topic's folder.
  int UnnamedFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = fs::read_symlink(e.path(), ec).string();
      n += !ec && target.starts_with(folder_) && target.ends_with(" (deleted)");
    }
    return n;
  }

  fixture::FixtureForum forum;
  app::QtDispatcher dispatcher;
  fs::path root_;
  std::string data_, folder_;
};

TEST_F(PictureDownloaderTest, SlotCountsAreClamped) {
  TDownLoad d(dispatcher, {}, data_, 6);
  EXPECT_EQ(d.SlotCount(), 6);
  for (auto [asked, got] : {std::pair{20, 11}, {11, 11}, {1, 1}, {0, 1}, {-3, 1}}) {
    d.SetSlotCount(asked);
    EXPECT_EQ(d.SlotCount(), got) << asked;
  }
}

// One item per free slot and tick; the others wait until a slot is free.
TEST_F(PictureDownloaderTest, AFirstTickStartsOneItemPerSlotAndTheRestFollow) {
  TDownLoad d(dispatcher, {}, data_, 6);
  for (int i = 0; i < 20; ++i)
    d.Add(forum.Url("/slow?ms=300&n=" + std::to_string(i)), folder_ + std::to_string(i) + ".jpg", "");
  std::vector<int> counts;
  int finishes = 0, starts = 0;
  d.OnCount = [&](int c) { counts.push_back(c); };
  d.OnFinish = [&] { ++finishes; };
  d.OnStart = [&] { ++starts; };
  d.Start();
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(d.Running());
  EXPECT_EQ(d.BusySlots(), 6);
  EXPECT_EQ(d.QueueCount(), 14u);
  ASSERT_TRUE(WaitFor([&] { return finishes == 1; }));
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(d.QueueCount(), 0u);
  // Workers starting their requests had the queue's length shown, down to 0.
  ASSERT_TRUE(WaitFor([&] { return d.BusySlots() == 0 && !counts.empty() && counts.back() == 0; }));
  EXPECT_TRUE(std::is_sorted(counts.rbegin(), counts.rend()));
  EXPECT_LE(counts.front(), 14);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fs::exists(folder_ + std::to_string(i) + ".jpg")) << i;
  EXPECT_EQ(forum.CountRequests("/slow?ms=300&n=0"), 1);
}

// Hands every task on to the main thread's dispatcher, counting them.
struct CountingDispatcher : platform::Dispatcher {
  explicit CountingDispatcher(platform::Dispatcher& inner) : inner(inner) {}
  void Post(Task task) override {
    ++posts;
    inner.Post(std::move(task));
  }
  platform::Dispatcher& inner;
  std::atomic<int> posts{0};
};

// The queue's length is shown by the main thread's ticks as it drops; a worker
// does not wake the main thread for each picture it starts, only once it has
// nothing left. Each picture is answered only once the number the worker left
// by taking it has been shown, so every number is shown however slowly the
// main thread comes round.
TEST_F(PictureDownloaderTest, TheQueuedCountIsShownByTicksNotPostedPictureByPicture) {
  CountingDispatcher counting(dispatcher);
  TDownLoad d(counting, {}, data_, 1);
  constexpr int kItems = 6;
  auto target = [](int i) { return "/pic/held-" + std::to_string(i) + ".jpg"; };
  for (int i = 0; i < kItems; ++i) {
    forum.Serve(target(i), std::string(100, 'p'), "image/jpeg");
    forum.Hold(target(i));
    d.Add(forum.Url(target(i)), folder_ + std::to_string(i) + ".jpg", "");
  }
  std::vector<int> counts;
  int finishes = 0;
  d.OnCount = [&](int c) { counts.push_back(c); };
  d.OnFinish = [&] { ++finishes; };
  d.Start();
  EXPECT_EQ(counts, std::vector<int>{kItems - 1});  // the first item went to the slot
  for (int i = 0; i < kItems; ++i) {
    forum.Release(target(i));
    // The worker takes the next item and waits for its answer: a tick shows
    // what it left queued.
    const int left = std::max(kItems - 2 - i, 0);
    ASSERT_TRUE(WaitFor([&] { return !counts.empty() && counts.back() == left; })) << i;
  }
  // The slot's one post comes once it is free; the busy mark goes first.
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0 && counting.posts.load() > 0; }));
  EXPECT_EQ(counts, (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(counting.posts.load(), 1);  // the slot, once free
  for (int i = 0; i < kItems; ++i) EXPECT_TRUE(fs::exists(folder_ + std::to_string(i) + ".jpg")) << i;
}

// Each item as one worker does it: what is written, what is refused without a
// request, and what leaves nothing behind.
TEST_F(PictureDownloaderTest, EachItemIsWrittenOnlyWhereItBelongsAndOnlyWhole) {
  std::ofstream(folder_ + "there.jpg") << "the picture that was there";
  forum.Serve("/pic/ten.gif", std::string(10, 't'), "image/gif");
  forum.Serve("/pic/eleven.gif", std::string(11, 'e'), "image/gif");
  struct Case {
    std::string url, path;
    TDownLoad::Outcome outcome;
    bool requested;
  } cases[] = {
      {forum.Url("/big?bytes=5000"), folder_ + "new.jpg", TDownLoad::Outcome::kWritten, true},
      {forum.Url("/big?bytes=5000"), folder_ + "there.jpg", TDownLoad::Outcome::kExists, false},
      {forum.Url("/pic/ten.gif"), folder_ + "ten.gif", TDownLoad::Outcome::kTooSmall, true},
      {forum.Url("/pic/eleven.gif"), folder_ + "eleven.gif", TDownLoad::Outcome::kWritten, true},
      // Names that would leave the topic's folder, or are no picture of one.
      {forum.Url("/big?n=1"), folder_ + "../../escaped.jpg", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/big?n=2"), folder_ + "..", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/big?n=3"), data_ + "direct.jpg", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/big?n=4"), data_ + "a/b/deep.jpg", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/big?n=5"), root_.string() + "/outside.jpg", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/big?n=6"), folder_, TDownLoad::Outcome::kRefused, false},
      // Only http and https, also after a redirect.
      {"file:///etc/hostname", folder_ + "local.jpg", TDownLoad::Outcome::kRefused, false},
      {forum.Url("/redirect?to=file:///etc/hostname"), folder_ + "redirected.jpg", TDownLoad::Outcome::kFailed,
       true},
      // A failed transfer: the server's error status.
      {forum.Url("/status?code=404"), folder_ + "missing.jpg", TDownLoad::Outcome::kFailed, true},
  };
  platform::HttpClient http;
  for (const Case& c : cases) {
    forum.ClearRequests();
    EXPECT_EQ(TDownLoad::Fetch(http, {c.url, c.path, "http://bbs.test/t"}, data_), c.outcome) << c.path;
    EXPECT_EQ(!forum.Requests().empty(), c.requested) << c.url;
  }
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"eleven.gif", "new.jpg", "there.jpg"}));
  EXPECT_EQ(platform::ReadFileBytes(folder_ + "there.jpg"), "the picture that was there");
  EXPECT_EQ(platform::ReadFileBytes(folder_ + "new.jpg"), std::string(5000, 'b'));
  EXPECT_FALSE(fs::exists(root_ / "escaped.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "outside.jpg"));
  EXPECT_FALSE(fs::exists(data_ + "direct.jpg"));
}

// A body cut short (here: past the cap) leaves neither the picture nor a
// temporary file, whether it was cut while kept in memory or once it went
// into its file; the request carried the page as Referer. Whole, a body that
// went into its file gets the picture's name with every byte.
TEST_F(PictureDownloaderTest, APartialBodyLeavesNothing) {
  constexpr std::size_t kFiled = TDownLoad::kMemoryBodyBytes + 5000;  // goes into its file while it arrives
  const struct {
    std::size_t cap, bytes;
  } cuts[] = {{1000, 50000}, {kFiled, kFiled + 5000}};
  for (const auto& c : cuts) {
    platform::HttpOptions small;
    small.maxBodyBytes = c.cap;
    platform::HttpClient http(small);
    forum.ClearRequests();
    EXPECT_EQ(TDownLoad::Fetch(http, {forum.Url("/big?bytes=" + std::to_string(c.bytes)), folder_ + "cut.jpg",
                                      "http://bbs.test/t"},
                               data_),
              TDownLoad::Outcome::kFailed)
        << c.bytes;
    EXPECT_TRUE(FolderNames().empty()) << c.bytes;
    ASSERT_EQ(forum.Requests().size(), 1u);
    EXPECT_EQ(forum.Requests()[0].headers.at("Referer"), "http://bbs.test/t");
  }
  platform::HttpClient http;
  EXPECT_EQ(TDownLoad::Fetch(http, {forum.Url("/big?bytes=" + std::to_string(kFiled)), folder_ + "big.jpg", ""}, data_),
            TDownLoad::Outcome::kWritten);
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"big.jpg"});
  EXPECT_EQ(platform::ReadFileBytes(folder_ + "big.jpg"), std::string(kFiled, 'b'));
}

// The picture writer's file calls as a file system without unnamed files
// answers them: the rename (and the link that stands in for a rename that
// cannot refuse to replace) fails with the error the test sets, or, with
// EEXIST, meets a file another writer put there first.
struct NoUnnamedFiles {
  static inline int renameError = 0, linkError = 0;  // 0: the call is made
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  static void PutThere(const char* to) { std::ofstream(to) << "put there first"; }
  static int Call(int error, const char* to, const std::function<int()>& call) {
    if (error == EEXIST) PutThere(to);
    return error == 0 || error == EEXIST ? call() : Fail(error);
  }
  NoUnnamedFiles() {
    saved = TDownLoad::fileCalls;
    TDownLoad::fileCalls = {
        [](const char*) { return Fail(EOPNOTSUPP); },
        [](const char* from, const char* to) {
          return Call(renameError, to, [&] { return saved.renameNoReplace(from, to); });
        },
        [](const char* from, const char* to) { return Call(linkError, to, [&] { return saved.link(from, to); }); },
    };
  }
  ~NoUnnamedFiles() { TDownLoad::fileCalls = saved; }
  static inline TDownLoad::FileCalls saved;
};

// Without unnamed files a picture goes to a named temporary file that is
// renamed into place without replacing (or linked, where a rename cannot
// refuse). Only a name that is taken means the picture is there; any other
// failure is a failed picture that the group asks for again. No temporary
// file stays, and a file that was there is never replaced.
TEST_F(PictureDownloaderTest, WithoutUnnamedFilesOnlyATakenNameMeansThePictureIsThere) {
  using Outcome = TDownLoad::Outcome;
  const struct Case {
    const char* name;
    int renameError, linkError;
    Outcome outcome;
  } cases[] = {
      {"renamed.jpg", 0, 0, Outcome::kWritten},
      {"taken-at-rename.jpg", EEXIST, 0, Outcome::kExists},
      {"rename-io.jpg", EIO, 0, Outcome::kFailed},
      {"rename-denied.jpg", EACCES, 0, Outcome::kFailed},
      {"linked.jpg", EINVAL, 0, Outcome::kWritten},
      {"taken-at-link.jpg", ENOSYS, EEXIST, Outcome::kExists},
      {"link-refused.jpg", EINVAL, EPERM, Outcome::kFailed},
  };
  platform::HttpClient http;
  const std::string url = forum.Url("/big?bytes=64");
  const std::string body(64, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + c.name;
    auto group = std::make_shared<app::TDownGroup>();
    {
      NoUnnamedFiles calls;
      NoUnnamedFiles::renameError = c.renameError;
      NoUnnamedFiles::linkError = c.linkError;
      EXPECT_EQ(TDownLoad::Fetch(http, {url, path, "", group}, data_), c.outcome);
    }
    const std::vector<std::string> names = FolderNames();
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("."); }))
        << names.size();
    const bool taken = c.renameError == EEXIST || c.linkError == EEXIST;
    EXPECT_EQ(fs::exists(path), c.outcome != Outcome::kFailed);
    // Asked for again: a failed picture is written now, one that is there is not asked for.
    forum.ClearRequests();
    EXPECT_EQ(TDownLoad::Fetch(http, {url, path, "", group}, data_),
              c.outcome == Outcome::kFailed ? Outcome::kWritten : Outcome::kExists);
    EXPECT_EQ(forum.Requests().size(), c.outcome == Outcome::kFailed ? 1u : 0u);
    EXPECT_EQ(platform::ReadFileBytes(path), taken ? "put there first" : body);
  }
}

// A slot's worker only fetches: while its picture waits to be named in the
// folder (here the test holds the picture's group), the slot already asks for
// its next one. The slot is busy until both files are there.
TEST_F(PictureDownloaderTest, TheNextPictureLoadsWhileTheLastOneIsWritten) {
  TDownLoad d(dispatcher, {}, data_, 1);
  auto group = std::make_shared<app::TDownGroup>();
  d.Add(forum.Url("/big?bytes=300"), folder_ + "1.jpg", "", group);
  d.Add(forum.Url("/big?bytes=400"), folder_ + "2.jpg", "", group);
  int finishes = 0;
  d.OnFinish = [&] { ++finishes; };
  {
    std::lock_guard held(group->mutex);
    d.Start();
    ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/big?bytes=400") == 1; }));
    EXPECT_TRUE(FolderNames().empty());
    EXPECT_EQ(d.BusySlots(), 1);
  }
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
}

// A slot with nothing queued waits for its file to be written (here the test
// holds the picture's group); a picture queued meanwhile is asked for at once,
// not once the file is there.
TEST_F(PictureDownloaderTest, APictureQueuedWhileTheSlotWaitsForItsFileLoadsAtOnce) {
  TDownLoad d(dispatcher, {}, data_, 1);
  auto group = std::make_shared<app::TDownGroup>();
  std::lock_guard held(group->mutex);
  d.Hold(true);
  d.Add(forum.Url("/big?bytes=300"), folder_ + "1.jpg", "", group);
  // The first body is in its unnamed file: the slot has handed it on and
  // found the queue empty.
  ASSERT_TRUE(WaitFor([&] { return UnnamedFiles() == 1; }));
  d.Add(forum.Url("/big?bytes=400"), folder_ + "2.jpg", "", group);
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/big?bytes=400") == 1; }, 5000));
  EXPECT_TRUE(FolderNames().empty());
  EXPECT_EQ(d.BusySlots(), 1);
}

// A slot with nothing to fetch writes the bodies its file thread has not
// begun: here the file thread waits on the first picture's group, which the
// test holds, and the second picture (another group) is written meanwhile.
TEST_F(PictureDownloaderTest, ASlotWithNothingToFetchWritesWhatWaitsForItsFileThread) {
  TDownLoad d(dispatcher, {}, data_, 1);
  auto held = std::make_shared<app::TDownGroup>();
  auto other = std::make_shared<app::TDownGroup>();
  std::unique_lock holding(held->mutex);
  d.Hold(true);
  d.Add(forum.Url("/big?bytes=300"), folder_ + "1.jpg", "", held);
  ASSERT_TRUE(WaitFor([&] { return UnnamedFiles() == 1; }));
  d.Add(forum.Url("/big?bytes=400"), folder_ + "2.jpg", "", other);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "2.jpg"); }, 5000));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"2.jpg"});
  EXPECT_EQ(d.BusySlots(), 1);
  holding.unlock();
  ASSERT_TRUE(WaitFor([&] { return d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(fs::file_size(folder_ + "2.jpg"), 400u);
}

// Once no more items are coming, a slot done with its own pictures writes a
// body that waits for another slot. Here the first slot's file thread and the
// slot itself each wait on a picture of a group the test holds, and a third
// body, of another group, waits behind them; the second slot, given a picture
// of its own after the run is let go, writes that body too.
TEST_F(PictureDownloaderTest, AFreeSlotWritesWhatWaitsForAnotherOnceNoMoreItemsCome) {
  TDownLoad d(dispatcher, {}, data_, 1);
  auto held = std::make_shared<app::TDownGroup>();
  auto other = std::make_shared<app::TDownGroup>();
  std::unique_lock holding(held->mutex);
  d.Hold(true);
  d.Add(forum.Url("/big?bytes=300"), folder_ + "1.jpg", "", held);
  ASSERT_TRUE(WaitFor([&] { return UnnamedFiles() == 1; }));
  // Both are queued before the slot may take either (not held, no run: nothing is handed out),
  // so it fetches them one after the other before it stores the first; had it found the queue
  // empty in between, it would have stored that one (and waited on the held group) first.
  d.Hold(false);
  d.Add(forum.Url("/big?bytes=400"), folder_ + "2.jpg", "", held);
  d.Add(forum.Url("/big?bytes=500"), folder_ + "3.jpg", "", other);
  d.Hold(true);
  d.Tick();
  ASSERT_TRUE(
      WaitFor([&] { return UnnamedFiles() == 2 && forum.CountRequests("/big?bytes=500") == 1; }, 5000));
  d.SetSlotCount(2);
  d.Hold(false);
  d.Add(forum.Url("/big?bytes=600"), folder_ + "4.jpg", "", other);
  d.Start();
  // The second slot is free again once it has written its own picture and the
  // one waiting for the first slot; the first slot stays busy until its
  // pictures are written.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "3.jpg") && d.BusySlots() == 1; }, 5000))
      << d.BusySlots();
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"3.jpg", "4.jpg"}));
  holding.unlock();
  ASSERT_TRUE(WaitFor([&] { return d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}));
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(fs::file_size(folder_ + std::to_string(i) + ".jpg"), 200u + 100u * static_cast<unsigned>(i));
}

// The same picture queued twice (it sits in two replies) is fetched into one
// whole file; neither worker replaces what the other wrote.
TEST_F(PictureDownloaderTest, TheSamePathTwiceGivesOneWholeFile) {
  TDownLoad d(dispatcher, {}, data_, 6);
  for (int i = 0; i < 6; ++i) d.Add(forum.Url("/big?bytes=200000"), folder_ + "same.jpg", "");
  int finishes = 0;
  d.OnFinish = [&] { ++finishes; };
  d.Start();
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"same.jpg"});
  EXPECT_EQ(fs::file_size(folder_ + "same.jpg"), 200000u);
}

// A group's picture whose file is there is not asked for: neither one that
// was there before its folder's first picture, nor one the group wrote (the
// same picture in a later reply), also for a new group. A file put there
// by someone else later is never replaced.
TEST_F(PictureDownloaderTest, AGroupAsksOnlyForPicturesThatAreNotThere) {
  std::ofstream(folder_ + "there.jpg") << "the picture that was there";
  forum.Serve("/pic/1.jpg", "the first picture", "image/jpeg");
  forum.Serve("/pic/late.jpg", "the late picture", "image/jpeg");
  TDownLoad d(dispatcher, {}, data_, 2);
  auto group = std::make_shared<app::TDownGroup>();
  d.Hold(true);
  d.Add(forum.Url("/pic/there.jpg"), folder_ + "there.jpg", "", group);
  d.Add(forum.Url("/pic/1.jpg"), folder_ + "1.jpg", "", group);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "1.jpg") && d.BusySlots() == 0; }));
  std::ofstream(folder_ + "late.jpg") << "put there meanwhile";
  d.Add(forum.Url("/pic/1.jpg"), folder_ + "1.jpg", "", group);
  d.Add(forum.Url("/pic/1.jpg"), folder_ + "1.jpg", "", std::make_shared<app::TDownGroup>());
  d.Add(forum.Url("/pic/late.jpg"), folder_ + "late.jpg", "", group);
  ASSERT_TRUE(WaitFor([&] { return d.BusySlots() == 0; }));
  d.Hold(false);
  EXPECT_EQ(forum.CountRequests("/pic/there.jpg"), 0);
  EXPECT_EQ(forum.CountRequests("/pic/1.jpg"), 1);
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "late.jpg", "there.jpg"}));
  EXPECT_EQ(platform::ReadFileBytes(folder_ + "there.jpg"), "the picture that was there");
  EXPECT_EQ(platform::ReadFileBytes(folder_ + "late.jpg"), "put there meanwhile");
}

// Stop while pictures load: nothing further starts, the running ones end,
// and the finish follows.
TEST_F(PictureDownloaderTest, StopWhilePicturesLoad) {
  TDownLoad d(dispatcher, {}, data_, 2);
  for (int i = 0; i < 6; ++i)
    d.Add(forum.Url("/slow?ms=300&n=" + std::to_string(i)), folder_ + std::to_string(i) + ".jpg", "");
  int finishes = 0;
  d.OnFinish = [&] { ++finishes; };
  d.Start();
  EXPECT_EQ(d.BusySlots(), 2);
  d.Stop();
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(d.QueueCount(), 0u);
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"0.jpg", "1.jpg"}));
  EXPECT_EQ(forum.CountRequests("/slow?ms=300&n=2"), 0);
  // Started again at once after a stop, before any tick saw the stop: it runs.
  d.Add(forum.Url("/big?bytes=300"), folder_ + "again.jpg", "");
  d.Start();
  d.Stop();
  d.Add(forum.Url("/big?bytes=400"), folder_ + "after.jpg", "");
  d.Start();
  EXPECT_TRUE(d.Running());
  ASSERT_TRUE(WaitFor([&] { return finishes == 2 && d.BusySlots() == 0; }));
  EXPECT_TRUE(fs::exists(folder_ + "after.jpg"));
}

// A held run does not end when its queue runs dry: an item added meanwhile
// is handed out at the next tick, and the end comes once, when let go.
TEST_F(PictureDownloaderTest, AHeldRunEndsOnlyWhenLetGo) {
  TDownLoad d(dispatcher, {}, data_, 2);
  forum.Serve("/pic/1.jpg", "the first picture", "image/jpeg");
  forum.Serve("/pic/2.jpg", "the second picture", "image/jpeg");
  int finishes = 0;
  d.OnFinish = [&] { ++finishes; };
  d.Hold(true);
  d.Add(forum.Url("/pic/1.jpg"), folder_ + "1.jpg", "");
  d.Start();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "1.jpg") && d.BusySlots() == 0; }));
  d.Tick();
  EXPECT_EQ(finishes, 0);
  EXPECT_TRUE(d.Running());
  d.Add(forum.Url("/pic/2.jpg"), folder_ + "2.jpg", "");
  d.Tick();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "2.jpg") && d.BusySlots() == 0; }));
  d.Tick();
  EXPECT_EQ(finishes, 0);
  d.Hold(false);
  EXPECT_EQ(finishes, 1);
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
}

// Items added while the queue is held load at once, before any run is shown:
// no start, count or end is reported for them. Once let go without a run,
// what is added waits for Start, which shows the run and ends it.
TEST_F(PictureDownloaderTest, AHeldQueueLoadsBeforeTheRunIsShown) {
  TDownLoad d(dispatcher, {}, data_, 2);
  forum.Serve("/pic/1.jpg", "the first picture", "image/jpeg");
  forum.Serve("/pic/2.jpg", "the second picture", "image/jpeg");
  int starts = 0, finishes = 0, counts = 0;
  d.OnStart = [&] { ++starts; };
  d.OnFinish = [&] { ++finishes; };
  d.OnCount = [&](int) { ++counts; };
  d.Hold(true);
  d.Add(forum.Url("/pic/1.jpg"), folder_ + "1.jpg", "");
  EXPECT_EQ(d.QueueCount(), 0u);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folder_ + "1.jpg") && d.BusySlots() == 0; }));
  d.Tick();
  d.Hold(false);
  d.Add(forum.Url("/pic/2.jpg"), folder_ + "2.jpg", "");
  d.Tick();
  EXPECT_EQ(d.QueueCount(), 1u);
  EXPECT_EQ(d.BusySlots(), 0);
  EXPECT_FALSE(d.Running());
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(counts, 0);
  EXPECT_EQ(finishes, 0);
  d.Start();
  EXPECT_EQ(starts, 1);
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  EXPECT_EQ(forum.CountRequests("/pic/1.jpg"), 1);
}

// Once a group is dropped, none of its pictures is written: neither the one
// being fetched nor those still queued (they are not even asked for); other
// items go on.
TEST_F(PictureDownloaderTest, ADroppedGroupWritesNothingMore) {
  TDownLoad d(dispatcher, {}, data_, 1);
  auto group = std::make_shared<app::TDownGroup>();
  d.Add(forum.Url("/slow?ms=1000"), folder_ + "slow.jpg", "", group);
  d.Add(forum.Url("/big?bytes=300"), folder_ + "queued.jpg", "", group);
  d.Add(forum.Url("/big?bytes=400"), folder_ + "other.jpg", "");
  int finishes = 0;
  d.OnFinish = [&] { ++finishes; };
  d.Start();
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=1000") == 1; }));
  d.DropGroup(group);
  ASSERT_TRUE(WaitFor([&] { return finishes == 1 && d.BusySlots() == 0; }));
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"other.jpg"});
  EXPECT_EQ(forum.CountRequests("/big?bytes=300"), 0);
}

// Going away while a slow picture loads cancels it and joins the worker.
TEST_F(PictureDownloaderTest, DestroyingCancelsRunningTransfers) {
  auto d = std::make_unique<TDownLoad>(dispatcher, platform::HttpOptions{}, data_, 1);
  d->Add(forum.Url("/trickle?chunks=600&ms=100"), folder_ + "slow.jpg", "");
  d->Start();
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/trickle?chunks=600&ms=100") == 1; }));
  const auto before = std::chrono::steady_clock::now();
  d.reset();
  // Not a speed check: a transfer left running would hold this for a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
  EXPECT_TRUE(FolderNames().empty());
}

}  // namespace
