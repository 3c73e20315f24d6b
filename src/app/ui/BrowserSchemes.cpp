/*
 * Registers the pseudo-URL schemes with Qt WebEngine, then answers the requests that arrive on
 * them. Store keeps a page in memory under its slot and hands back a URL; loading that URL brings
 * the request to GeneratedPageHandler, which replies from the same table or, for a path starting
 * with a slash, from a picture file. Command schemes are refused outright.
 */
#include "app/ui/BrowserSchemes.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestJob>
#include <QtWebEngineCore/QWebEngineUrlScheme>

#include "app/LibraryPaths.h"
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
  // The serial is raised before use: the first page stored, say for slot "a", ends in "a/1", the
  // next one for it in "a/2".
  return QUrl(QString::fromLatin1(kGeneratedScheme) + ":" + slot + "/" + QString::number(++serial_));
}

namespace {

QByteArray PictureType(const QString& path) {
  const QString ext = path.section('.', -1).toLower();
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

void GeneratedPageHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QString path = job->requestUrl().path();
  if (path.startsWith('/')) {
    // The path that is checked is the same decoded string that is opened and typed below.
    const QString file = job->requestUrl().path(QUrl::FullyDecoded);
    if (dataFolder_.empty() || !IsPicturePath(dataFolder_, file.toStdString())) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // Owned by the job, because the device must stay readable until the browser has finished with
    // the reply.
    auto* picture = new QFile(file, job);
    if (!picture->open(QIODevice::ReadOnly)) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    job->reply(PictureType(file), picture);
    return;
  }
  // The serial is dropped: "a/1" and "a/2" both look up "a", so an older URL gets the slot's
  // newest page.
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
