// The page cache's biased lock: one thread that takes it again and again is granted the bias,
// another thread withdraws it, and holds never overlap - across grants, withdrawals, nested
// holds, sections and threads that end while they hold the bias. Built a second time under
// ThreadSanitizer (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/tables/ACRPageCacheLock.h"

namespace acr::test {
namespace {

// A critical section that notices any overlap: the occupant flag must be free on entry.
struct Guarded {
  std::atomic<int> occupant{0};
  std::atomic<int> overlaps{0};
  int64_t count = 0;  // plain on purpose: only holders touch it
  // Stays a while, so that a thread let in wrongly is likely to meet the occupant.
  void Enter() {
    if (occupant.fetch_add(1, std::memory_order_relaxed) != 0) ++overlaps;
    for (int i = 0; i < 64; ++i)
      if (occupant.load(std::memory_order_relaxed) != 1) ++overlaps;
    ++count;
    occupant.fetch_sub(1, std::memory_order_relaxed);
  }
};

void TakeMany(TACRPageCacheLock& lock, int times) {
  for (int i = 0; i < times; ++i) {
    lock.Lock();
    lock.Unlock();
  }
}

TEST(PageCacheLock, BiasGoesToARunOfOneThreadAndIsWithdrawnByAnother) {
  if (!TACRPageCacheLock::BiasAvailable()) GTEST_SKIP() << "no process-wide memory barrier here";
  TACRPageCacheLock lock;
  TakeMany(lock, 64);
  EXPECT_TRUE(lock.HasBias());
  EXPECT_EQ(lock.Withdrawals(), 0u);
  bool otherHadBias = true;
  std::thread other([&] {
    lock.Lock();
    otherHadBias = lock.HasBias();
    lock.Unlock();
  });
  other.join();
  EXPECT_FALSE(otherHadBias);
  EXPECT_FALSE(lock.HasBias());
  EXPECT_EQ(lock.Withdrawals(), 1u);
  // After a withdrawal a longer run is needed before the bias comes back.
  TakeMany(lock, 64);
  EXPECT_FALSE(lock.HasBias());
  TakeMany(lock, 64);
  EXPECT_TRUE(lock.HasBias());
}

TEST(PageCacheLock, NestedHoldsOfEveryKindGiveTheLockBackOnlyAtTheOutermost) {
  TACRPageCacheLock lock;
  // Twice: once on the plain lock, then (where the kernel allows) under the bias.
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> probeIn{false};
    std::thread probe;
    {
      TACRPageCacheLock::Section outer(&lock);
      lock.Lock();
      { TACRPageCacheLock::Section inner(&lock); }
      lock.Unlock();
      probe = std::thread([&] {
        lock.Lock();
        probeIn = true;
        lock.Unlock();
      });
      // The outer section still holds (under the bias in the second round, which the probe
      // withdraws and must then wait out): the probe must not get in, however long it tries.
      for (int i = 0; i < 2000; ++i) std::this_thread::yield();
      EXPECT_FALSE(probeIn.load()) << "round " << round;
    }
    probe.join();
    EXPECT_TRUE(probeIn.load());
    TakeMany(lock, 1 << 12);
    if (round == 0 && TACRPageCacheLock::BiasAvailable()) {
      EXPECT_TRUE(lock.HasBias());
    }
  }
}

// Threads take turns in long runs (grants), then all at once (withdrawals), with plain
// holds, sections and nesting mixed; no two holds ever overlap and no increment is lost.
TEST(PageCacheLock, HoldsNeverOverlapAcrossGrantsAndWithdrawals) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 6;
  constexpr int kRun = 3000;
  TACRPageCacheLock lock;
  Guarded g;
  std::atomic<int> turn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Alone: a long run earns the bias.
        while (turn.load() != round * kThreads + t) std::this_thread::yield();
        for (int i = 0; i < kRun; ++i) {
          TACRPageCacheLock::Section s(&lock);
          g.Enter();
        }
        turn.fetch_add(1);
        // Together: the others withdraw it.
        for (int i = 0; i < kRun; ++i) {
          if (i % 3 == 0) {
            lock.Lock();
            { TACRPageCacheLock::Section nested(&lock); g.Enter(); }
            lock.Unlock();
          } else {
            TACRPageCacheLock::Section s(&lock);
            g.Enter();
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(g.overlaps.load(), 0);
  EXPECT_EQ(g.count, int64_t{kThreads} * kRounds * kRun * 2);
}

// A thread that holds the bias ends; its record goes to a new thread. Another thread still
// takes the lock (the withdrawal does not wait for the ended thread), and the new thread that
// took over the record may use the lock as usual.
TEST(PageCacheLock, ThreadsThatEndWithTheBiasLeaveNothingBehind) {
  TACRPageCacheLock lock;
  Guarded g;
  auto enter = [&] {
    lock.Lock();
    g.Enter();
    lock.Unlock();
  };
  // A run long enough to earn the bias, then one more hold; the thread ends with the bias.
  auto earnAndEnd = [&] {
    std::thread holder([&] {
      TakeMany(lock, 1 << 12);
      enter();
    });
    holder.join();
  };
  for (int k = 0; k < 8; ++k) {
    earnAndEnd();
    enter();
  }
  earnAndEnd();
  EXPECT_EQ(g.count, 17);
  EXPECT_EQ(g.overlaps.load(), 0);
  if (TACRPageCacheLock::BiasAvailable()) {
    EXPECT_GE(lock.Withdrawals(), 1u);
  }
}

}  // namespace
}  // namespace acr::test
