// The page cache's own lock, re-entrant per thread (a store may call back into the cache
// while the cache holds it).
//
// Most caches are used by one thread at a time for long stretches, and a hit takes this lock
// twice (get and release), so the lock is biased: a thread that took it many times in a row
// with nobody else in between is granted the bias, and from then on takes and gives it back
// with plain loads and stores - no atomic read-modify-write, no fence. It marks that it is
// inside in a record of its own thread. Another thread that wants the lock takes the
// underlying lock, withdraws the bias and forces a memory barrier on every thread of the
// process (membarrier); after that the biased thread either is seen inside (and is waited
// for) or sees the withdrawal and queues like everybody else. A thread that read the bias
// just before it was withdrawn writes only into its own record, so it cannot disturb a later
// holder. Each withdrawal doubles the run needed for the next grant, so two threads that
// take turns seldom pay for one. Where the kernel offers no process-wide barrier no bias is
// ever granted, and the lock is the plain one.
//
// The underlying lock: taking it free is one atomic exchange and giving it back a plain
// store. A thread that finds it taken spins briefly, then yields, then sleeps in short naps
// (a holder may be in a store read or a commit).
#pragma once

#include <atomic>
#include <cstdint>

namespace acr {

class TACRPageCacheLock;

// One per thread, kept for the life of the process and handed to a new thread once its
// thread has ended (so a pointer to it never dangles). Its address is the thread's identity
// for the locks.
struct TACRLockThreadRecord {
  // The lock this thread holds through a bias, if any; written by this thread alone. A thread
  // inside one biased lock takes a second one the plain way.
  std::atomic<const TACRPageCacheLock*> Inside{nullptr};
  TACRLockThreadRecord* NextFree = nullptr;
};

class TACRPageCacheLock {
 public:
  [[gnu::always_inline]] void Lock() {
    TACRLockThreadRecord* me = Me();
    const TACRPageCacheLock* inside = me->Inside.load(std::memory_order_relaxed);
    if (inside == this || owner_.load(std::memory_order_relaxed) == me) [[unlikely]] {
      ++depth_;
      return;
    }
    if (inside == nullptr && bias_.load(std::memory_order_relaxed) == me) [[likely]] {
      me->Inside.store(this, std::memory_order_relaxed);
      // Only the compiler is kept from moving the check above the mark; the processor may,
      // and a withdrawing thread's process-wide barrier covers that.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      if (bias_.load(std::memory_order_relaxed) == me) [[likely]] {
        depth_ = 1;
        return;
      }
      me->Inside.store(nullptr, std::memory_order_release);
    }
    LockSlow(me);
  }

  [[gnu::always_inline]] void Unlock() {
    if (--depth_ > 0) return;
    TACRLockThreadRecord* me = Me();
    if (me->Inside.load(std::memory_order_relaxed) == this) [[likely]] {
      me->Inside.store(nullptr, std::memory_order_release);
      return;
    }
    owner_.store(nullptr, std::memory_order_relaxed);
    state_.store(0, std::memory_order_release);
  }

  // Holds the lock for the length of a scope, as Lock and Unlock would; a thread that holds
  // the bias gives it back with two stores. nullptr holds nothing. Holds taken inside the
  // scope must be given back before it ends.
  class Section {
   public:
    [[gnu::always_inline]] explicit Section(TACRPageCacheLock* lock) : lock_(lock) {
      if (lock_ == nullptr) return;
      me_ = Me();
      const TACRPageCacheLock* inside = me_->Inside.load(std::memory_order_relaxed);
      if (inside == lock_ || lock_->owner_.load(std::memory_order_relaxed) == me_) [[unlikely]] {
        lock_ = nullptr;  // held already, further out: that hold gives it back
        return;
      }
      if (inside == nullptr && lock_->bias_.load(std::memory_order_relaxed) == me_) [[likely]] {
        me_->Inside.store(lock_, std::memory_order_relaxed);
        // As in Lock, written out again: this is the page cache's hit path, and the shared
        // helper compiled to a slower hit.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (lock_->bias_.load(std::memory_order_relaxed) == me_) [[likely]] {
          lock_->depth_ = 1;
          biased_ = true;
          return;
        }
        me_->Inside.store(nullptr, std::memory_order_release);
      }
      lock_->LockSlow(me_);
    }
    [[gnu::always_inline]] ~Section() {
      if (lock_ == nullptr) return;
      if (biased_) [[likely]] {
        lock_->depth_ = 0;
        me_->Inside.store(nullptr, std::memory_order_release);
      } else {
        lock_->Unlock();
      }
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

   private:
    TACRPageCacheLock* lock_;
    TACRLockThreadRecord* me_ = nullptr;
    bool biased_ = false;
  };

  // For tests and diagnostics: whether the calling thread holds the bias, and how often a
  // bias was withdrawn.
  bool HasBias() const { return bias_.load(std::memory_order_relaxed) == Me(); }
  uint32_t Withdrawals() const { return withdrawals_.load(std::memory_order_relaxed); }
  // Whether this process can grant a bias at all.
  static bool BiasAvailable();

 private:
  [[gnu::always_inline]] static TACRLockThreadRecord* Me() {
    TACRLockThreadRecord* me = threadRecord_;
    return me != nullptr ? me : AdoptRecord();
  }
  static TACRLockThreadRecord* AdoptRecord();
  void LockSlow(TACRLockThreadRecord* me);
  void Wait();
  void Withdraw();

  static inline thread_local TACRLockThreadRecord* threadRecord_ = nullptr;

  std::atomic<int32_t> state_{0};  // the underlying lock: 0 free, 1 held
  std::atomic<TACRLockThreadRecord*> owner_{nullptr};  // who holds the plain lock
  std::atomic<TACRLockThreadRecord*> bias_{nullptr};  // changed only under the underlying lock
  std::atomic<uint32_t> withdrawals_{0};
  int32_t depth_ = 0;  // the holder's alone
  // Under the underlying lock: who took it last, how many times in a row, and how long a run
  // earns the bias.
  const TACRLockThreadRecord* lastTaker_ = nullptr;
  uint32_t run_ = 0;
  uint32_t runForBias_ = 64;
};

}  // namespace acr
