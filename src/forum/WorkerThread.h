// One download worker: a thread that runs one job at a time, can be
// cancelled (its pauses end at once and its HTTP transfer is aborted) and is
// joined by its owner. The thread is made for the first job and kept for the
// next ones, so a slot that loads page after page does not start a thread per
// page. Start, Cancel and Join are called by the owner's thread; the job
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
  ~TWorkerThread();  // cancels the running job, waits for it and ends the thread
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // Waits until a previous job has ended, then runs the job on the worker
  // thread. `http` (may be null) is the client that Cancel() aborts.
  void Start(std::function<void(TWorkerThread&)> job, platform::HttpClient* http);
  void Cancel();
  // Waits until the running job, if any, has ended.
  void Join();

  // On the worker thread: waits, and returns false when cancelled meanwhile.
  bool Pause(std::chrono::milliseconds pause);
  bool Cancelled() const { return cancelled_.load(); }

 private:
  void Run();

  std::thread thread_;
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::condition_variable wake_;      // pauses end early on Cancel
  std::condition_variable handOver_;  // a job (or the end) for the thread
  std::condition_variable ended_;     // the running job has ended
  std::function<void(TWorkerThread&)> job_;
  bool busy_ = false;  // a job is handed over or running
  bool quit_ = false;
  platform::HttpClient* http_ = nullptr;
};

}  // namespace forum
