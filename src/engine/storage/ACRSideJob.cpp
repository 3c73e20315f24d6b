#include "engine/storage/ACRSideJob.h"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace acr {

struct TACRSideJob::State {
  std::function<void()> job;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;

  void Run() {
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    job = nullptr;  // what the job holds goes before its starter hears it ended
  }
  void Ended() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
  }
};

namespace {

// The kept helpers. There are as many as side jobs ever ran at once: a job never waits behind
// another. The helper freed last takes the next job (its stack is the one still warm).
class Helpers {
 public:
  // False when no helper can run the job: the caller runs it.
  bool Start(std::shared_ptr<TACRSideJob::State> job) {
    // A forked child has none of its parent's threads; the lock may even be held by one of them.
    if (::getpid() != owner_) return false;
    std::unique_lock lock(mutex_);
    if (!free_.empty()) {
      Helper* helper = free_.back();
      free_.pop_back();
      helper->job = std::move(job);
      lock.unlock();
      helper->wake.notify_one();
      return true;
    }
    auto helper = std::make_unique<Helper>();
    helper->job = std::move(job);
    try {
      std::thread([this, h = helper.get()] { Serve(*h); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    helper.release();  // kept for good, as its thread is
    return true;
  }

 private:
  struct Helper {
    std::condition_variable wake;
    std::shared_ptr<TACRSideJob::State> job;  // handed over under the lock
  };

  void Serve(Helper& helper) {
    std::unique_lock lock(mutex_);
    for (;;) {
      helper.wake.wait(lock, [&] { return helper.job != nullptr; });
      std::shared_ptr<TACRSideJob::State> job = std::move(helper.job);
      lock.unlock();
      job->Run();
      lock.lock();
      // Free again before its starter hears of the end: the starter's next job finds it.
      free_.push_back(&helper);
      lock.unlock();
      job->Ended();
      job.reset();
      lock.lock();
    }
  }

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::vector<Helper*> free_;  // the helper freed last at the back
};

// Never destroyed: its helpers wait in it until the process ends.
Helpers& TheHelpers() {
  static Helpers* helpers = new Helpers;
  return *helpers;
}

}  // namespace

TACRSideJob::TACRSideJob(std::function<void()> job) : state_(std::make_shared<State>()) {
  state_->job = std::move(job);
  if (TheHelpers().Start(state_)) return;
  state_->Run();
  state_->Ended();
}

TACRSideJob::~TACRSideJob() {
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [this] { return state_->done; });
}

void TACRSideJob::Wait() {
  {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [this] { return state_->done; });
  }
  if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
}

bool TACRSideJob::Finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

}  // namespace acr
