// The engine's reader/writer lock, re-entrant per thread: many threads may
// read at once, one may write, a thread may enter again while it holds the
// lock, and a thread that reads alone may upgrade to writing. Two forms: a
// real reader/writer lock, and a single exclusive re-entrant lock (on a light
// mutex of its own, which is also here).
// Safe for concurrent use within one process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/foundation/ACRArrays.h"

namespace acr {

// The identifier of the calling thread (the kernel's thread id). Asked of the kernel once per
// thread; the locks below ask for it at every entry.
int32_t SystemThreadID();
inline thread_local int32_t CurrentThreadIDCache = 0;  // a thread's id is never 0
[[gnu::always_inline]] inline int32_t CurrentThreadID() {
  const int32_t id = CurrentThreadIDCache;
  if (id != 0) [[likely]]
    return id;
  return CurrentThreadIDCache = SystemThreadID();
}

// A plain (not re-entrant) mutual exclusion lock for one process, usable with std::lock_guard.
// Taking it free is one compare-and-swap and giving it back one exchange, with no call into
// the C library; a thread that finds it taken sleeps in the kernel (futex) until a release
// wakes it. Its operations are out of line, in one unit that a ThreadSanitizer build
// instruments even where its callers are not. The word: 0 free, 1 held, 2 held and a thread
// may be asleep on it.
class TACRLightMutex {
 public:
  TACRLightMutex() = default;
  TACRLightMutex(const TACRLightMutex&) = delete;
  TACRLightMutex& operator=(const TACRLightMutex&) = delete;

  bool try_lock();
  void lock();
  void unlock();

 private:
  std::atomic<int32_t> word_{0};
};

class TACRReadWriteThreadSync {
 public:
  virtual ~TACRReadWriteThreadSync() = default;
  TACRReadWriteThreadSync(const TACRReadWriteThreadSync&) = delete;
  TACRReadWriteThreadSync& operator=(const TACRReadWriteThreadSync&) = delete;

  // Names the guarded object for identification ("NULL Pointer" for none).
  void SetOwner(const void* owner, std::string ownerName);
  const void* Owner() const { return owner_; }
  const std::string& OwnerName() const { return owner_name_; }

  // Return when the calling thread holds read (or write) / write access.
  virtual void BeginRead() = 0;
  virtual void BeginWrite() = 0;
  // Releases one level of the calling thread's access; a thread that holds
  // nothing raises 11638 and changes nothing.
  virtual void EndAccess() = 0;

 protected:
  TACRReadWriteThreadSync() = default;

 private:
  const void* owner_ = nullptr;
  std::string owner_name_ = "NULL Pointer";
};

// The real reader/writer form. State: 0 free, n > 0 readers, -1 a writer.
// Each holding thread is listed once in ThreadIDs with its nesting count at
// the same index of ThreadCounts (a writer's read entries count on its own
// entry). Waiting threads sleep until a release; waiting writers do not hold
// back new readers, and two readers that both ask to upgrade wait for each
// other, so callers never upgrade from two threads at once.
class TACRReadWriteThreadSyncByCriticalSections final : public TACRReadWriteThreadSync {
 public:
  TACRReadWriteThreadSyncByCriticalSections();

  void BeginRead() override;
  void BeginWrite() override;
  void EndAccess() override;

  // Snapshots for tests and diagnostics.
  int32_t State() const;
  int32_t WaitingReaders() const;
  int32_t WaitingWriters() const;
  int32_t HolderCount() const;

 private:
  int32_t IndexOfThread(int32_t thread) const;

  mutable std::mutex lock_;
  std::condition_variable released_;
  int32_t waiting_readers_ = 0;
  int32_t waiting_writers_ = 0;
  int32_t state_ = 0;
  TACRIntegerArray thread_ids_{0, 10, 100};
  TACRInt64Array thread_counts_{0, 10, 100};
};

// The exclusive form: one re-entrant lock; readers exclude each other too. The owner holds
// the mutex from its first entry to its last release; entering again, and every release but
// the last, only counts (no mutex round).
class TACRReadWriteThreadSyncBySingleCriticalSection final : public TACRReadWriteThreadSync {
 public:
  void BeginRead() override { Enter(); }
  void BeginWrite() override { Enter(); }
  void EndAccess() override;

  // Snapshots for tests and diagnostics: the threads blocked in an entry now, and the
  // owning thread (0 when free).
  int32_t Waiting() const { return waiting_.load(std::memory_order_acquire); }
  int32_t OwnerThread() const { return owner_thread_.load(std::memory_order_relaxed); }

 private:
  void Enter();

  TACRLightMutex lock_;
  std::atomic<int32_t> waiting_{0};
  // The owning thread, 0 when none. A thread finds its own identifier here only after it
  // stored it itself, so reading it without the mutex is sound.
  std::atomic<int32_t> owner_thread_{0};
  int64_t depth_ = 0;  // the owner's alone
};

// Scoped access: takes read or write access and gives it back on every path out.
class TACRReadAccess {
 public:
  explicit TACRReadAccess(TACRReadWriteThreadSync& sync) : sync_(sync) { sync_.BeginRead(); }
  ~TACRReadAccess();
  TACRReadAccess(const TACRReadAccess&) = delete;
  TACRReadAccess& operator=(const TACRReadAccess&) = delete;

 private:
  TACRReadWriteThreadSync& sync_;
};

class TACRWriteAccess {
 public:
  explicit TACRWriteAccess(TACRReadWriteThreadSync& sync) : sync_(sync) { sync_.BeginWrite(); }
  ~TACRWriteAccess();
  TACRWriteAccess(const TACRWriteAccess&) = delete;
  TACRWriteAccess& operator=(const TACRWriteAccess&) = delete;

 private:
  TACRReadWriteThreadSync& sync_;
};

}  // namespace acr
