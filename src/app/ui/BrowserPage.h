// A page of one of the two browser views. Its navigation requests go to the
// command dispatcher before anything loads.
// Main thread only.
#pragma once

#include <QtWebEngineCore/QWebEnginePage>
#include <functional>

namespace app::ui {

class BrowserPage : public QWebEnginePage {
 public:
  // Returns true when the view may load the URL.
  using NavigationHandler = std::function<bool(const QUrl& url, bool isMainFrame)>;

  BrowserPage(QWebEngineProfile* profile, NavigationHandler handler, QObject* parent);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  // A link with target "_blank" asks for a new window; it is handled as a
  // navigation of this page (a web link then opens in the desktop's browser).
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  NavigationHandler handler_;
};

}  // namespace app::ui
