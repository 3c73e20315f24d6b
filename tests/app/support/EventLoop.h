// What headless application tests share: one QCoreApplication for the
// timers and posted calls of the code under test, and running its event loop
// until something has happened.
#pragma once

#include <QtCore/QCoreApplication>
#include <functional>

#include "../../support/EventWait.h"

namespace test_support {

inline void EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

// Runs the event loop until `done` or the time-out (a bound for a slow
// machine, not a timing check). Returns done().
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000) {
  return RunEventsUntil(done, timeoutMs);
}

}  // namespace test_support
