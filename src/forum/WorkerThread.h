// One download worker: a thread that runs one job, can be cancelled (its
// pauses end at once and its HTTP transfer is aborted) and is joined by its
// owner. Start, Cancel and Join are called by the owner's thread; the job
// calls Pause and Cancelled on the worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {
class HttpClient;
}

namespace forum {

class TWorkerThread {
 public:
  TWorkerThread() = default;
  ~TWorkerThread();  // cancels and joins
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Joins a previous job that has ended, then runs the job on a new thread.
  // `http` (may be null) is the client that Cancel() aborts.
  void Start(std::function<void(TWorkerThread&)> job, platform::HttpClient* http);
  void Cancel();
  void Join();

  // On the worker thread: waits, and returns false when cancelled meanwhile.
  bool Pause(std::chrono::milliseconds pause);
  bool Cancelled() const { return cancelled_.load(); }

 private:
  std::thread thread_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  platform::HttpClient* http_ = nullptr;
};

}  // namespace forum
