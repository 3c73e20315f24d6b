// Mirrors the browser profile's cookie store into the jar the forum engine's
// downloads read.
// Main thread only (the cookie store signals arrive there).
#pragma once

#include <QtCore/QObject>

#include "app/CookieJar.h"

class QWebEngineCookieStore;

namespace app::ui {

class CookieMirror : public QObject {
 public:
  CookieMirror(QWebEngineCookieStore& store, CookieJar& jar, QObject* parent);

 private:
  CookieJar& jar_;
};

}  // namespace app::ui
