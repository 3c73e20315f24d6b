#include "forum/WorkerThread.h"

#include "platform/HttpClient.h"

namespace forum {

TWorkerThread::~TWorkerThread() {
  Cancel();
  Join();
}

void TWorkerThread::Start(std::function<void(TWorkerThread&)> job, platform::HttpClient* http) {
  Join();
  cancelled_.store(false);
  http_ = http;
  if (http_) http_->ResetCancel();
  thread_ = std::thread([this, job = std::move(job)] { job(*this); });
}

void TWorkerThread::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(true);
  }
  wake_.notify_all();
  if (http_) http_->Cancel();
}

void TWorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TWorkerThread::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, pause, [this] { return cancelled_.load(); });
}

}  // namespace forum
