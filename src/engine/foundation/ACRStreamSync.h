// The lock a stream's users take around their work on it: many readers or one
// writer. Safe for concurrent use. A stand-in over std::shared_mutex until the
// engine's re-entrant reader/writer lock takes its place; it is not re-entrant,
// so a thread must not take it again while it holds it.
#pragma once

#include <atomic>
#include <shared_mutex>

namespace acr {

class TACRStreamSync {
 public:
  void BeginRead() { lock_.lock_shared(); }
  void BeginWrite() {
    lock_.lock();
    writer_.store(true, std::memory_order_relaxed);
  }
  // Releases what the calling thread took: the writer's hold while one is held
  // (no reader can hold it then), else one read hold.
  void EndAccess() {
    if (writer_.load(std::memory_order_relaxed)) {
      writer_.store(false, std::memory_order_relaxed);
      lock_.unlock();
    } else {
      lock_.unlock_shared();
    }
  }

 private:
  std::shared_mutex lock_;
  std::atomic<bool> writer_{false};
};

}  // namespace acr
