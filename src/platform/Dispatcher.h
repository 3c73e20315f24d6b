// Hands work from worker threads to the main thread. Workers never touch shared
// objects: they Post() a task carrying their finished, immutable result, and the
// main thread runs it. Post() is safe from any thread; the tasks run on the
// thread that drains the queue (the GUI's event loop, or a test).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace platform {

class Dispatcher {
 public:
  using Task = std::function<void()>;
  virtual ~Dispatcher() = default;
  // Queues the task for the main thread. Safe from any thread.
  virtual void Post(Task task) = 0;
};

// A queue that the owning thread drains. The application wakes its event loop
// through the wake hook; tests call Drain() or DrainUntil().
class QueueDispatcher : public Dispatcher {
 public:
  void Post(Task task) override;

  // Called (on the posting thread) after each Post, e.g. to post a Qt event
  // that drains the queue. Set it before any worker runs.
  void SetWakeHook(std::function<void()> hook) { wake_ = std::move(hook); }

  // Runs every queued task, also those queued while draining; returns how many ran.
  std::size_t Drain();

  // Drains until done() is true, waiting for tasks in between; false when the
  // time-out passes first. For tests and shut-down.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::size_t Pending() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
  std::function<void()> wake_;
};

}  // namespace platform
