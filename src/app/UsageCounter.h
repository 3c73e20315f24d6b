// Registers one use of the program by requesting a usage-statistics counter
// once per run, from a worker thread; nothing of the answer is used and any
// failure is silent. With no endpoint configured (the default) nothing is ever
// sent. The main window arms it at the first topic shown, never in debug mode.
// Main thread only; the request itself runs on the counter's own thread, which
// the destructor joins.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace app {

class TUpdater {
 public:
  // Issues one GET of `url` and blocks until it ends; gives up when `stop` is
  // requested (the destructor requests it before joining).
  using Fetch = std::function<void(const std::string& url, std::stop_token stop)>;

  TUpdater(std::string endpoint, Fetch fetch);
  ~TUpdater();
  TUpdater(const TUpdater&) = delete;
  TUpdater& operator=(const TUpdater&) = delete;

  // Starts the one request of this run; later calls do nothing.
  void StartCount();

  bool Started() const { return started_; }

 private:
  std::string endpoint_;
  Fetch fetch_;
  bool started_ = false;
  std::jthread worker_;
};

}  // namespace app
