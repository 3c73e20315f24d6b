#include "engine/tables/ACRPageCacheLock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace acr {
namespace {

constexpr uint32_t kLongestRunForBias = 1u << 20;

long Membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0, 0); }

// Registered once per process; a process that cannot register never grants a bias.
bool RegisterBarrier() {
  const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
  if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

// A full barrier on every running thread of this process before it returns. A bias was
// granted, so the barrier worked when it was registered; a process that forked keeps the
// registration, and one refused anyway is registered again.
void ProcessWideBarrier() {
  if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  if (errno == EPERM && Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
      Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
    return;
  // Without the barrier a biased thread could be inside unseen: going on would break
  // mutual exclusion over the cache's lists.
  std::fputs("page cache lock: the process-wide memory barrier failed\n", stderr);
  std::abort();
}

void Pause(uint32_t round) {
  if (round < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else if (round < 256) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

bool TACRPageCacheLock::BiasAvailable() {
  static const bool available = RegisterBarrier();
  return available;
}

namespace {

// Registered while the program starts: with one thread the kernel registers at once, while
// with several it waits for every processor to pass a quiescent state (milliseconds).
[[maybe_unused]] const bool registeredAtStart = TACRPageCacheLock::BiasAvailable();

// Records of ended threads, waiting for new ones. Never destroyed: locks may be used while
// the process ends, and a record must outlive every pointer to it.
struct RecordPool {
  std::mutex Mutex;
  TACRLockThreadRecord* Free = nullptr;
};

RecordPool& Pool() {
  static RecordPool* pool = new RecordPool;
  return *pool;
}

// Gives the thread's record back when the thread ends.
struct RecordReturner {
  TACRLockThreadRecord* Record = nullptr;
  ~RecordReturner() {
    if (Record == nullptr) return;
    RecordPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.Mutex);
    Record->NextFree = pool.Free;
    pool.Free = Record;
  }
};

}  // namespace

TACRLockThreadRecord* TACRPageCacheLock::AdoptRecord() {
  static thread_local RecordReturner returner;
  TACRLockThreadRecord* record;
  {
    RecordPool& pool = Pool();
    std::lock_guard<std::mutex> hold(pool.Mutex);
    record = pool.Free;
    if (record != nullptr) pool.Free = record->NextFree;
  }
  if (record == nullptr) record = new TACRLockThreadRecord;
  record->NextFree = nullptr;
  returner.Record = record;
  threadRecord_ = record;
  return record;
}

void TACRPageCacheLock::Wait() {
  for (uint32_t round = 0;; ++round) {
    if (state_.load(std::memory_order_relaxed) == 0 && state_.exchange(1, std::memory_order_acquire) == 0) return;
    Pause(round);
  }
}

void TACRPageCacheLock::LockSlow(TACRLockThreadRecord* me) {
  if (state_.exchange(1, std::memory_order_acquire) != 0) Wait();
  const TACRLockThreadRecord* biased = bias_.load(std::memory_order_relaxed);
  if (biased != nullptr && biased != me) Withdraw();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  if (lastTaker_ != me) {
    lastTaker_ = me;
    run_ = 1;
    return;
  }
  if (++run_ >= runForBias_ && bias_.load(std::memory_order_relaxed) == nullptr && BiasAvailable())
    bias_.store(me, std::memory_order_relaxed);
}

// Under the underlying lock. After the barrier the biased thread cannot enter unseen: either
// its mark is visible here, or its check comes after the barrier and sees the bias gone.
void TACRPageCacheLock::Withdraw() {
  const TACRLockThreadRecord* holder = bias_.load(std::memory_order_relaxed);
  bias_.store(nullptr, std::memory_order_relaxed);
  ProcessWideBarrier();
  for (uint32_t round = 0; holder->Inside.load(std::memory_order_acquire) == this; ++round) Pause(round);
  withdrawals_.fetch_add(1, std::memory_order_relaxed);
  if (runForBias_ < kLongestRunForBias) runForBias_ *= 2;
  run_ = 0;
}

}  // namespace acr
