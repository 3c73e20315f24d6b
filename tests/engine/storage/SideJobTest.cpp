// Side jobs run beside their starter on helper threads the process keeps, and MakeDurable's
// folder sync is one of them.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "PowerLossIO.h"
#include "StorageFixture.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/storage/ACRSideJob.h"

namespace acr::test {
namespace {

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// A meeting of `count` parties: each arrives and waits for the others, up to a bound that only
// parties that never run at once reach.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  bool Arrive() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    met_.notify_all();
    return met_.wait_for(lock, std::chrono::seconds(20), [this] { return arrived_ >= count_; });
  }

 private:
  const int count_;
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
};

TEST(SideJob, RunsBesideItsStarterOnAHelperThatIsKeptForTheNextJob) {
  pid_t first = 0, second = 0;
  {
    Meeting meeting(2);  // the job can meet its starter only if it runs beside it
    bool met = false;
    TACRSideJob job([&] {
      first = ThreadId();
      met = meeting.Arrive();
    });
    EXPECT_TRUE(meeting.Arrive()) << "the job ran before its start returned";
    job.Wait();
    EXPECT_TRUE(met);
  }
  TACRSideJob([&] { second = ThreadId(); }).Wait();
  EXPECT_NE(first, ThreadId());
  EXPECT_EQ(second, first) << "a new thread ran the second job";
}

TEST(SideJob, JobsStartedTogetherRunAtOnce) {
  Meeting meeting(3);
  bool met[2] = {false, false};
  TACRSideJob a([&] { met[0] = meeting.Arrive(); });
  TACRSideJob b([&] { met[1] = meeting.Arrive(); });
  EXPECT_TRUE(meeting.Arrive());
  a.Wait();
  b.Wait();
  EXPECT_TRUE(met[0]);
  EXPECT_TRUE(met[1]);
}

TEST(SideJob, WhatAJobThrowsIsThrownByItsWait) {
  TACRSideJob job([] { throw std::runtime_error("side"); });
  EXPECT_THROW(job.Wait(), std::runtime_error);
  TACRSideJob after([] {});  // the helper that ran it serves the next job
  after.Wait();
}

// Records the thread that syncs a folder.
class FolderSyncThreads : public TACRFileIO {
 public:
  int SyncDirectory(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      threads_.push_back(ThreadId());
    }
    return TACRFileIO::SyncDirectory(path);
  }
  std::vector<pid_t> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<pid_t> threads_;
};

TEST(SideJob, NewFilesMadeDurableInTurnSyncTheirFolderOnOneKeptHelper) {
  ScratchDir dir;
  FolderSyncThreads io;
  {
    ScopedFileIO scope(io);
    for (const char* name : {"a.db", "b.db"}) {
      TACRDiskPageManager pm(FastLocks());
      pm.DeferDurability = true;
      pm.CreateDatabaseFile(dir.File(name), u"", 256, 4, true);
      pm.EndCreation();
      pm.MakeDurable();
      pm.CloseDatabaseFile();
    }
  }
  const std::vector<pid_t> threads = io.Threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], ThreadId());
  EXPECT_EQ(threads[1], threads[0]);
}

}  // namespace
}  // namespace acr::test
