/*
 * Copies cookie changes from the browser's store into the jar, one signal at a time. ToJar
 * converts the cookie for both additions and removals, so a removal names its entry by the same
 * strings it was set under.
 */
#include "app/ui/CookieMirror.h"

#include <QtCore/QDateTime>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>

namespace app::ui {
namespace {

JarCookie ToJar(const QNetworkCookie& c) {
  JarCookie j;
  j.name = c.name().toStdString();
  j.value = c.value().toStdString();
  QString domain = c.domain();
  // A cookie set with a Domain attribute comes with a leading dot.
  j.hostOnly = !domain.startsWith('.');
  j.domain = domain.toStdString();
  j.path = c.path().isEmpty() ? "/" : c.path().toStdString();
  j.secure = c.isSecure();
  // Zero marks a session cookie, which has no expiry date to convert.
  j.expiresUtc = c.isSessionCookie() ? 0 : c.expirationDate().toSecsSinceEpoch();
  return j;
}

}  // namespace

CookieMirror::CookieMirror(QWebEngineCookieStore& store, CookieJar& jar, QObject* parent)
    : QObject(parent), jar_(jar) {
  connect(&store, &QWebEngineCookieStore::cookieAdded, this,
          [this](const QNetworkCookie& c) { jar_.Set(ToJar(c)); });
  connect(&store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& c) {
    const JarCookie j = ToJar(c);
    jar_.Remove(j.name, j.domain, j.path);
  });
  // Comes after both connections, since cookies already stored are reported through cookieAdded
  // too.
  store.loadAllCookies();
}

}  // namespace app::ui
