/*
 * Keeps a locked first-in, first-out queue: Post appends a task and signals, and Drain runs tasks
 * on its caller's thread.
 */
#include "platform/Dispatcher.h"

namespace platform {

void QueueDispatcher::Post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
  if (wake_) wake_();
}

std::size_t QueueDispatcher::Drain() {
  std::size_t ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Run without the lock, so the task may itself call Post.
    task();
    ++ran;
  }
}

bool QueueDispatcher::DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Drain();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    // The predicate is tested under the lock, so a task posted since Drain is not missed.
    if (!posted_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
  }
}

std::size_t QueueDispatcher::Pending() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace platform
