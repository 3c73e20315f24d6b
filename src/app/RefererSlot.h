// The current Referer of the browser views: the URL of the forum topic last
// opened. Every request of the views carries it; with none, none is added.
// Safe for concurrent use: the main thread sets it, the browser's request
// interceptor reads it whole (the old or the new value, never a mix).
#pragma once

#include <mutex>
#include <string>

namespace app {

class RefererSlot {
 public:
  void Set(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }
  std::string Get() const {
    std::lock_guard lock(mutex_);
    return url_;
  }

 private:
  mutable std::mutex mutex_;
  std::string url_;
};

}  // namespace app
