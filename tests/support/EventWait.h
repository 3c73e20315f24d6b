// Running the Qt event loop until something has happened, asleep between
// events. A wait that polls without sleeping takes a whole core from the
// threads and helper processes it waits for, and on a loaded machine (a few
// cores shared by tests running side by side) that is what makes them late.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTimer>
#include <algorithm>
#include <functional>

namespace test_support {

// Runs the event loop until `done` or the time-out; returns done(). `done` is
// looked at again after each event and at least every few milliseconds: it
// may depend on what no event announces (another thread's work, a file).
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  constexpr qint64 kLookMs = 5;
  QDeadlineTimer deadline(timeoutMs);
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  while (!done()) {
    const qint64 left = deadline.remainingTime();
    if (left == 0) break;
    wake.start(static_cast<int>(left < 0 ? kLookMs : std::min(left, kLookMs)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return done();
}

}  // namespace test_support
