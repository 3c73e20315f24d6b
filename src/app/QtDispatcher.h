// Carries the forum engine's finished work from its worker threads into Qt's
// event loop: a posted task runs on the main thread at the loop's next turn.
// Post() is safe from any thread; tasks posted after the dispatcher is gone are
// dropped, never run.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <memory>
#include <shared_mutex>

#include "platform/Dispatcher.h"

namespace app {

class QtDispatcher : public platform::Dispatcher {
 public:
  QtDispatcher();
  ~QtDispatcher() override;
  void Post(Task task) override;

 private:
  struct Target {
    // Posts share it (none waits for another, also not while one wakes the main thread); the
    // dispatcher's end takes it alone.
    std::shared_mutex mutex;
    QObject* context = nullptr;  // lives on the main thread; null once the dispatcher goes
  };
  std::shared_ptr<Target> target_;
  std::unique_ptr<QObject> context_;
};

}  // namespace app
