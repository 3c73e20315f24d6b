// Start-up moments on request: with QUELLIN_STARTUP_TRACE set in the
// environment, the program prints "startup <moment> <ns>" lines to stderr, the
// time read from CLOCK_MONOTONIC, so a launcher can time the start from
// outside. Without the variable nothing is printed or watched.
// Main thread only.
#pragma once

#include <time.h>

#include <QtWebEngineWidgets/QWebEngineView>
#include <cstdio>
#include <cstdlib>

#include "app/ui/FirstPaint.h"

namespace app::ui {

inline bool StartupTraceOn() {
  static const bool on = std::getenv("QUELLIN_STARTUP_TRACE") != nullptr;
  return on;
}

inline void MarkStartup(const char* moment) {
  if (!StartupTraceOn()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  std::fprintf(stderr, "startup %s %lld\n", moment,
               static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stderr);
}

// Marks `moment` once, when the first widget of `window` paints.
inline void MarkFirstPaint(QWidget& window, const char* moment) {
  if (StartupTraceOn()) AfterFirstPaint(window, [moment] { MarkStartup(moment); });
}

// Marks `moment` once, when `view` has loaded its first page.
inline void MarkFirstLoad(QWebEngineView& view, const char* moment) {
  if (!StartupTraceOn()) return;
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, [moment, marked = false](bool ok) mutable {
    if (ok && !marked) MarkStartup(moment);
    marked = marked || ok;
  });
}

}  // namespace app::ui
