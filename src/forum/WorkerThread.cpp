/*
 * Keeps one thread parked between jobs and hands it work through a slot guarded by a mutex. Start
 * waits out the previous job, fills the slot and wakes Run, which runs the job unlocked and then
 * clears busy_. Join waits for that flag, not for the thread to end.
 */
#include "forum/WorkerThread.h"

#include "platform/HttpClient.h"

namespace forum {

TWorkerThread::~TWorkerThread() {
  Cancel();
  Join();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  handOver_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TWorkerThread::Start(std::function<void(TWorkerThread&)> job, platform::HttpClient* http) {
  Join();
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(false);
    http_ = http;
    if (http_) http_->ResetCancel();
    job_ = std::move(job);
    busy_ = true;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  handOver_.notify_all();
}

void TWorkerThread::Run() {
  for (;;) {
    std::function<void(TWorkerThread&)> job;
    {
      std::unique_lock lock(mutex_);
      handOver_.wait(lock, [this] { return quit_ || job_; });
      if (!job_) return;  // quit with nothing to do
      job = std::move(job_);
      // A moved-from function may still test as set, and the wait above would then take it for a
      // new job.
      job_ = nullptr;
    }
    job(*this);
    job = nullptr;  // what the job holds goes before the owner hears it ended
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    ended_.notify_all();
  }
}

void TWorkerThread::Cancel() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that Pause cannot miss the wake-up between testing the flag and going
    // to sleep.
    cancelled_.store(true);
  }
  wake_.notify_all();
  if (http_) http_->Cancel();
}

void TWorkerThread::Join() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return !busy_; });
}

bool TWorkerThread::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, pause, [this] { return cancelled_.load(); });
}

}  // namespace forum
