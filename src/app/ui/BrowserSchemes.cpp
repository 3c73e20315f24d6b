#include "app/ui/BrowserSchemes.h"

#include <QtCore/QBuffer>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include "app/PseudoUrl.h"

namespace app::ui {

void RegisterBrowserSchemes() {
  auto add = [](const char* name) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // No flags: a LocalScheme page could not load the forum's pictures over http.
    QWebEngineUrlScheme::registerScheme(scheme);
  };
  for (const char* name : kPseudoSchemes) add(name);
  add(kGeneratedScheme);
}

QUrl GeneratedPageHandler::Store(const QString& slot, QByteArray html) {
  pages_.insert(slot, std::move(html));
  return QUrl(QString::fromLatin1(kGeneratedScheme) + ":" + slot + "/" + QString::number(++serial_));
}

void GeneratedPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString path = job->requestUrl().path();
  const QString slot = path.section('/', 0, 0);
  const auto it = pages_.constFind(slot);
  if (it == pages_.constEnd()) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(*it);
  buffer->open(QIODevice::ReadOnly);
  job->reply("text/html;charset=utf-8", buffer);
}

void CommandSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  job->fail(QWebEngineUrlRequestJob::RequestDenied);
}

void InstallSchemeHandlers(QWebEngineProfile& profile, GeneratedPageHandler& pages,
                           CommandSchemeHandler& commands) {
  for (const char* name : kPseudoSchemes) profile.installUrlSchemeHandler(name, &commands);
  profile.installUrlSchemeHandler(kGeneratedScheme, &pages);
}

}  // namespace app::ui
