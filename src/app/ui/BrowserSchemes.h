// The browser side of the pseudo-URLs: the six command schemes and the scheme
// of generated pages, registered with Qt WebEngine before the application
// object exists, and the handlers that every registered scheme needs on the
// profile (an unhandled scheme is blocked before the navigation request is
// ever seen). Generated pages are served by their handler, so their size is
// not capped as setHtml's is.
// Main thread only.
#pragma once

#include <string>

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtWebEngineCore/QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace app::ui {

// Call once in main() before the QApplication is created.
void RegisterBrowserSchemes();

// Serves "quellin:<slot>/<n>" with the HTML last stored for the slot, and
// the pictures of stored topics: a stored page names them by their path,
// which the page's scheme resolves to "quellin:<path>"; only a file at
// <data folder>/<plain name>/<plain name> is served.
class GeneratedPageHandler : public QWebEngineUrlSchemeHandler {
 public:
  explicit GeneratedPageHandler(std::string dataFolder = {}) : dataFolder_(std::move(dataFolder)) {}

  // Stores the page and returns the URL that loads it (a new one each time,
  // so the view always loads it afresh).
  QUrl Store(const QString& slot, QByteArray html);

  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  std::string dataFolder_;  // ends in "/"; empty: no pictures
  QHash<QString, QByteArray> pages_;
  quint64 serial_ = 0;
};

// The command schemes never load anything: the navigation handler cancels
// them. This handler only exists so the browser lets such a click through to
// that handler.
class CommandSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

// Installs both handlers on the profile for every scheme.
void InstallSchemeHandlers(QWebEngineProfile& profile, GeneratedPageHandler& pages,
                           CommandSchemeHandler& commands);

}  // namespace app::ui
