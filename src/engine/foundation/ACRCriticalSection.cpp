/*
 * Implements three locks for threads of one process: a small futex mutex, a re-entrant
 * reader/writer lock, and a re-entrant exclusive lock. The reader/writer lock keeps a list of
 * holding threads with their entry counts under a mutex, and a state that is 0 when free, the
 * number of reading threads, or -1 for a writer. Each entry must be matched by an EndAccess on the
 * same thread; an unmatched one raises error 11638. The scoped access types make that call in
 * their destructors.
 */
#include "engine/foundation/ACRCriticalSection.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/foundation/ACRExcept.h"

namespace acr {

int32_t SystemThreadID() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// The kernel waits on the atomic's own 32-bit word.
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

bool TACRLightMutex::try_lock() {
  int32_t free = 0;
  // The word is 0 when free, 1 when held, 2 when held with possible sleepers. The strong form
  // matters: a weak exchange may fail on a free lock.
  return word_.compare_exchange_strong(free, 1, std::memory_order_acquire, std::memory_order_relaxed);
}

// Marks the lock as having sleepers before sleeping, so that the holder's release wakes one;
// a woken thread takes it again as "2", since others may still sleep on it.
void TACRLightMutex::lock() {
  if (try_lock()) [[likely]]
    return;
  int32_t seen = word_.load(std::memory_order_relaxed);
  // If this exchange returns 0, the holder let go in between and this thread now owns the lock.
  if (seen != 2) seen = word_.exchange(2, std::memory_order_acquire);
  while (seen != 0) {
    // The kernel sleeps only while the word is still 2, so a release just before this call is not
    // missed. An early return does no harm, as the loop tries again.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word_), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
    seen = word_.exchange(2, std::memory_order_acquire);
  }
}

void TACRLightMutex::unlock() {
  // A lock and unlock without contention goes from 1 to 0 and needs no system call.
  if (word_.exchange(0, std::memory_order_release) == 2) [[unlikely]]
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void TACRReadWriteThreadSync::SetOwner(const void* owner, std::string ownerName) {
  owner_ = owner;
  owner_name_ = owner == nullptr ? "NULL Pointer" : std::move(ownerName);
}

TACRReadWriteThreadSyncByCriticalSections::TACRReadWriteThreadSyncByCriticalSections() = default;

// The caller must hold lock_; a negative result means the thread holds no access.
int32_t TACRReadWriteThreadSyncByCriticalSections::IndexOfThread(int32_t thread) const {
  return thread_ids_.IndexOf(thread);
}

void TACRReadWriteThreadSyncByCriticalSections::BeginRead() {
  const int32_t t = CurrentThreadID();
  std::unique_lock<std::mutex> g(lock_);
  ++waiting_readers_;
  int32_t index = -1;
  // A thread that already holds access (read or write) enters again at once.
  released_.wait(g, [&] {
    // Looked up again on each wake-up, since entries deleted by other threads shift the indexes.
    index = state_ != 0 ? IndexOfThread(t) : -1;
    return index >= 0 || state_ >= 0;
  });
  --waiting_readers_;
  if (index >= 0) {
    // Re-entry leaves state_ alone: it counts threads, not entries.
    ++thread_counts_.Items[index];
  } else {
    thread_ids_.Append(t);
    thread_counts_.Append(1);
    ++state_;
  }
}

void TACRReadWriteThreadSyncByCriticalSections::BeginWrite() {
  const int32_t t = CurrentThreadID();
  std::unique_lock<std::mutex> g(lock_);
  ++waiting_writers_;
  int32_t index = -1;
  // Free, or held by this thread alone (a writer re-entering, a reader upgrading).
  released_.wait(g, [&] {
    index = state_ != 0 ? IndexOfThread(t) : -1;
    // With threads A and B reading, A's upgrade waits until B's EndAccess leaves A as the only
    // holder.
    return state_ == 0 || (index >= 0 && thread_ids_.ItemCount == 1);
  });
  --waiting_writers_;
  // An upgrade lasts until the thread's final release: after BeginRead and BeginWrite the count is
  // 2, and the first EndAccess leaves state_ at -1.
  state_ = -1;
  if (index >= 0) {
    ++thread_counts_.Items[index];
  } else {
    thread_ids_.Append(t);
    thread_counts_.Append(1);
  }
}

void TACRReadWriteThreadSyncByCriticalSections::EndAccess() {
  const int32_t t = CurrentThreadID();
  int32_t entries = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    const int32_t index = IndexOfThread(t);
    if (index >= 0) {
      if (--thread_counts_.Items[index] == 0) {
        thread_ids_.Delete(index);
        thread_counts_.Delete(index);
        // A writer's last release frees the lock.
        state_ = state_ >= 1 ? state_ - 1 : 0;
      }
      // While two or more readers remain, no waiter can proceed. Going from 2 to 1 may admit an
      // upgrading reader, so the wake-up is not limited to 0.
      if (state_ <= 1) released_.notify_all();
      return;
    }
    entries = thread_ids_.ItemCount;
  }
  // Raised after lock_ is released, with the holder count copied under it.
  RaiseACR(11638, t, entries);
}

int32_t TACRReadWriteThreadSyncByCriticalSections::State() const {
  std::lock_guard<std::mutex> g(lock_);
  return state_;
}

int32_t TACRReadWriteThreadSyncByCriticalSections::WaitingReaders() const {
  std::lock_guard<std::mutex> g(lock_);
  return waiting_readers_;
}

int32_t TACRReadWriteThreadSyncByCriticalSections::WaitingWriters() const {
  std::lock_guard<std::mutex> g(lock_);
  return waiting_writers_;
}

int32_t TACRReadWriteThreadSyncByCriticalSections::HolderCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return thread_ids_.ItemCount;
}

void TACRReadWriteThreadSyncBySingleCriticalSection::Enter() {
  const int32_t t = CurrentThreadID();
  // Relaxed order is enough: only this thread stores its own id here, so a stale value cannot
  // match by mistake.
  if (owner_thread_.load(std::memory_order_relaxed) == t) {
    ++depth_;
    return;
  }
  // Trying first keeps waiting_ to threads that found the lock taken.
  if (!lock_.try_lock()) {
    waiting_.fetch_add(1, std::memory_order_acq_rel);
    lock_.lock();
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }
  owner_thread_.store(t, std::memory_order_relaxed);
  depth_ = 1;
}

void TACRReadWriteThreadSyncBySingleCriticalSection::EndAccess() {
  const int32_t t = CurrentThreadID();
  if (owner_thread_.load(std::memory_order_relaxed) == t && depth_ > 0) {
    if (--depth_ == 0) {
      // Cleared before unlocking; afterwards it could erase the id of the next holder.
      owner_thread_.store(0, std::memory_order_relaxed);
      lock_.unlock();
    }
    return;
  }
  RaiseACR(11638, t, 0);
}

TACRReadAccess::~TACRReadAccess() {
  try {
    sync_.EndAccess();
  } catch (...) {
    // Cannot happen for a paired access; a destructor must not raise.
  }
}

TACRWriteAccess::~TACRWriteAccess() {
  try {
    sync_.EndAccess();
  } catch (...) {
  }
}

}  // namespace acr
