#include "app/ui/BrowserPage.h"

namespace app::ui {
namespace {

// Receives the first navigation of a window a page asked for, hands it to the
// handler of the page that asked, and goes away.
class PopupCatcher : public QWebEnginePage {
 public:
  PopupCatcher(QWebEngineProfile* profile, BrowserPage::NavigationHandler handler, QObject* parent)
      : QWebEnginePage(profile, parent), handler_(std::move(handler)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    handler_(url, true);
    deleteLater();
    return false;
  }

 private:
  BrowserPage::NavigationHandler handler_;
};

}  // namespace

BrowserPage::BrowserPage(QWebEngineProfile* profile, NavigationHandler handler, QObject* parent)
    : QWebEnginePage(profile, parent), handler_(std::move(handler)) {}

bool BrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
  return handler_(url, isMainFrame);
}

QWebEnginePage* BrowserPage::createWindow(WebWindowType) {
  return new PopupCatcher(profile(), handler_, this);
}

}  // namespace app::ui
