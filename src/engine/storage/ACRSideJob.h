// One blocking call made beside the calling thread's own, on a helper thread that the process
// keeps for such calls: MakeDurable syncs a file's folder while it syncs the file. Making and
// ending a thread for every such pair cost more than the overlap gained on a busy machine (the
// new thread waited for a processor before its call even began).
// Threading: any thread may start side jobs, several at once (each then runs on a helper of its
// own); a side job is waited for by the thread that started it, at the latest by its destructor.
// The helpers hold nothing between jobs; idle, they wait until the process ends.
#pragma once

#include <functional>
#include <memory>

namespace acr {

class TACRSideJob {
 public:
  // Starts `job` on an idle helper, or on a new one when every helper is busy. Where no thread
  // can be had (or in a child forked from the process that made the helpers) the job has run
  // here when the constructor returns.
  explicit TACRSideJob(std::function<void()> job);
  ~TACRSideJob();  // waits for the job; what it threw is dropped
  TACRSideJob(const TACRSideJob&) = delete;
  TACRSideJob& operator=(const TACRSideJob&) = delete;

  // Returns once the job has run; what the job threw is thrown here.
  void Wait();
  // Whether the job has run, without waiting for it.
  bool Finished() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace acr
