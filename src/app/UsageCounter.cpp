#include "app/UsageCounter.h"

namespace app {

TUpdater::TUpdater(std::string endpoint, Fetch fetch)
    : endpoint_(std::move(endpoint)), fetch_(std::move(fetch)) {}

TUpdater::~TUpdater() = default;  // the jthread asks its request to stop, then joins

void TUpdater::StartCount() {
  if (started_ || endpoint_.empty() || !fetch_) return;
  started_ = true;
  worker_ = std::jthread([url = endpoint_, fetch = fetch_](std::stop_token stop) {
    try {
      fetch(url, stop);
    } catch (...) {
      // The counter's failures never reach the user.
    }
  });
}

}  // namespace app
