/*
 * Checks two read/write locks and a light mutex for nesting, blocking, release errors and mutual
 * exclusion. The step-by-step tests give each participating thread its own Actor, since access
 * belongs to the thread that took it, and the test thread orders the steps through futures.
 * Blocking is checked by starting a step, confirming that its future stays unready, then releasing
 * the lock elsewhere and waiting for that future. The stress tests use plain threads and compare
 * counters after joining them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/foundation/ACRExcept.h"

namespace {

using namespace acr;
using namespace std::chrono_literals;

// Every wait in these tests is bounded, so a broken lock fails instead of hanging.
constexpr auto kTimeout = 10s;

// Polls about once a millisecond and tests the condition before the deadline, so a condition that
// is already true returns without sleeping.
bool Eventually(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kTimeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A thread that runs steps handed to it one at a time, so a test can make one
// thread take and release access at chosen moments.
class Actor {
 public:
  Actor() : thread_([this] { Run(); }) {}
  // Stopping is itself a queued step, so it runs after earlier steps and stop_ is touched only on
  // the actor's thread once that has started, without needing m_.
  ~Actor() {
    Do([this] { stop_ = true; });
    thread_.join();
  }
  // Starts `step` on the actor's thread; the future is ready when it is done.
  std::future<void> Start(std::function<void()> step) {
    std::packaged_task<void()> task(std::move(step));
    auto f = task.get_future();
    {
      std::lock_guard<std::mutex> g(m_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
    return f;
  }
  // Waits for the step and rethrows its exception here through get(). On a timeout the assertion
  // leaves only this helper, not the calling test.
  void Do(std::function<void()> step) {
    auto f = Start(std::move(step));
    ASSERT_EQ(f.wait_for(kTimeout), std::future_status::ready);
    f.get();
  }

 private:
  void Run() {
    while (!stop_) {
      std::packaged_task<void()> task;
      {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.erase(queue_.begin());
      }
      // Runs outside m_, so a step blocked on the tested lock does not stop the test from queueing
      // more steps.
      task();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::packaged_task<void()>> queue_;
  bool stop_ = false;
  // Declared last because Run starts during construction and uses the members above, which must
  // exist by then.
  std::thread thread_;
};

bool Ready(std::future<void>& f) { return f.wait_for(0s) == std::future_status::ready; }
bool ReadyInTime(std::future<void>& f) { return f.wait_for(kTimeout) == std::future_status::ready; }

TEST(ReadWriteLock, OneThreadNestsAndUpgrades) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  lock.BeginRead();
  lock.BeginRead();
  // State counts reading threads, not entries: two reads by one thread give 1.
  EXPECT_EQ(lock.State(), 1);
  lock.BeginWrite();
  EXPECT_EQ(lock.State(), -1);
  EXPECT_EQ(lock.HolderCount(), 1);
  // Three entries were taken, so two releases leave one. The state stays -1 even then: releasing
  // does not turn the writer back into a reader.
  lock.EndAccess();
  lock.EndAccess();
  EXPECT_EQ(lock.State(), -1);  // the writer's entry still counts once
  lock.EndAccess();
  EXPECT_EQ(lock.State(), 0);
  EXPECT_EQ(lock.HolderCount(), 0);
}

TEST(ReadWriteLock, WriterWaitsForEveryReader) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  // Declared after the lock, so the actors are joined before the lock is destroyed.
  Actor a, b, c;
  a.Do([&] { lock.BeginRead(); });
  b.Do([&] { lock.BeginRead(); });
  EXPECT_EQ(lock.State(), 2);
  auto write = c.Start([&] { lock.BeginWrite(); });
  // Seeing the writer registered as waiting keeps the next check from passing merely because c has
  // not reached BeginWrite yet.
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  EXPECT_FALSE(Ready(write));
  a.Do([&] { lock.EndAccess(); });
  EXPECT_FALSE(Ready(write));
  EXPECT_EQ(lock.WaitingWriters(), 1);
  b.Do([&] { lock.EndAccess(); });
  ASSERT_TRUE(ReadyInTime(write));
  EXPECT_EQ(lock.State(), -1);
  c.Do([&] { lock.EndAccess(); });
  EXPECT_EQ(lock.State(), 0);
}

TEST(ReadWriteLock, ReaderUpgradesOnceTheOtherReaderLeaves) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  Actor a, b;
  a.Do([&] { lock.BeginRead(); });
  b.Do([&] { lock.BeginRead(); });
  auto upgrade = a.Start([&] { lock.BeginWrite(); });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingWriters() == 1; }));
  EXPECT_FALSE(Ready(upgrade));
  b.Do([&] { lock.EndAccess(); });
  ASSERT_TRUE(ReadyInTime(upgrade));
  EXPECT_EQ(lock.State(), -1);
  // The upgrade added an entry to the earlier read, so two releases are needed.
  a.Do([&] {
    lock.EndAccess();
    lock.EndAccess();
  });
  EXPECT_EQ(lock.State(), 0);
}

TEST(ReadWriteLock, ReaderWaitsForWriterWhoMayReadAgain) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  Actor a, b;
  a.Do([&] { lock.BeginWrite(); });
  auto read = b.Start([&] { lock.BeginRead(); });
  ASSERT_TRUE(Eventually([&] { return lock.WaitingReaders() == 1; }));
  EXPECT_FALSE(Ready(read));
  a.Do([&] { lock.BeginRead(); });  // at once: the writer holds the lock
  a.Do([&] { lock.EndAccess(); });
  EXPECT_FALSE(Ready(read));
  // The nested read is already released; this ends the write entry and lets b in.
  a.Do([&] { lock.EndAccess(); });
  ASSERT_TRUE(ReadyInTime(read));
  EXPECT_EQ(lock.State(), 1);
  b.Do([&] { lock.EndAccess(); });
}

TEST(ReadWriteLock, ReleaseWithoutHoldingRaisesAndChangesNothing) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  Actor a, b;
  a.Do([&] { lock.BeginRead(); });
  b.Do([&] {
    try {
      lock.EndAccess();
      ADD_FAILURE() << "no error";
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), 11638);
      EXPECT_NE(e.Message().find("ItemCount = 1"), std::string::npos) << e.Message();
    }
  });
  EXPECT_EQ(lock.State(), 1);
  a.Do([&] { lock.EndAccess(); });
  // Taking write access shows that the failed release left no entry behind; a leftover one for
  // another thread would block this step until Do times out.
  b.Do([&] {
    lock.BeginWrite();
    lock.EndAccess();
  });
  EXPECT_EQ(lock.State(), 0);
}

TEST(ReadWriteLock, ManyThreadsNeverSeeAWriterBesideAnyoneElse) {
  TACRReadWriteThreadSyncByCriticalSections lock;
  lock.SetOwner(&lock, "TestTable");
  EXPECT_EQ(lock.OwnerName(), "TestTable");
  std::atomic<int> readers{0}, writers{0}, violations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Each thread writes in 75 of its 300 rounds; adding t staggers the rounds between
        // threads, so reads and writes overlap.
        if ((i + t) % 4 == 0) {
          TACRWriteAccess w(lock);
          TACRReadAccess nested(lock);
          // fetch_add returns the earlier value, so nonzero means another writer was inside. The
          // nested read is deliberately not counted in readers.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) ++violations;
          std::this_thread::yield();
          writers.fetch_sub(1);
        } else {
          TACRReadAccess r(lock);
          readers.fetch_add(1);
          if (writers.load() != 0) ++violations;
          std::this_thread::yield();
          readers.fetch_sub(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(lock.State(), 0);
  EXPECT_EQ(lock.HolderCount(), 0);
}

TEST(SingleLock, ReentrantAndExclusiveForReadersToo) {
  TACRReadWriteThreadSyncBySingleCriticalSection lock;
  EXPECT_EQ(lock.OwnerName(), "NULL Pointer");
  Actor a, b;
  a.Do([&] {
    lock.BeginRead();
    lock.BeginWrite();
  });
  auto read = b.Start([&] { lock.BeginRead(); });
  // This test polls no waiter count, so a pause gives b time to block.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Ready(read));
  a.Do([&] { lock.EndAccess(); });
  EXPECT_FALSE(Ready(read));
  a.Do([&] {
    try {
      lock.EndAccess();
    } catch (...) {
      ADD_FAILURE();
    }
  });
  ASSERT_TRUE(ReadyInTime(read));
  // b now holds the lock, so a's extra release must raise rather than free b's entry.
  a.Do([&] {
    try {
      lock.EndAccess();
      ADD_FAILURE() << "no error";
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), 11638);
    }
  });
  b.Do([&] { lock.EndAccess(); });
}

// Threads that take turns on the light mutex (most of them sleeping on it at any moment) each
// see the counter only alone: no increment is lost, and a held lock refuses a try from
// another thread.
TEST(LightMutex, ExcludesEveryOtherThreadAndWakesTheSleepers) {
  TACRLightMutex lock;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  int64_t counter = 0;  // plain: guarded by the lock alone
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<TACRLightMutex> g(lock);
        // Splitting the increment into a read and a later write lets a second thread inside the
        // lock overwrite an update, leaving the total below 4 * 20000 = 80000.
        const int64_t seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // others queue up behind the holder
        counter = seen + 1;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
  lock.lock();
  EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.try_lock(); }).get());
  lock.unlock();
  // The thread that takes the lock also releases it, before its result is returned.
  EXPECT_TRUE(std::async(std::launch::async, [&] {
                bool taken = lock.try_lock();
                if (taken) lock.unlock();
                return taken;
              }).get());
}

}  // namespace
