// What the main window's controller asks of the window: write generated pages
// into the two browser views, bring a tab to the front, fill the boxes and the
// status panes. The Qt window implements it; tests use a fake.
// Main thread only.
#pragma once

#include <string>

namespace app {

enum class WebTab { kList = 0, kPage = 1 };

class MainView {
 public:
  virtual ~MainView() = default;
  // Stops the view and writes the page; false when the view holds no
  // document yet (nothing is written).
  virtual bool WritePage(WebTab view, const std::string& html) = 0;
  virtual void ShowTab(WebTab tab) = 0;
  virtual WebTab FrontTab() const = 0;
  virtual void SetPageBox(int page) = 0;
  virtual void SetUrlBox(const std::string& url) = 0;
  virtual void SetStatus(const std::string& replyCount, const std::string& author,
                         const std::string& title) = 0;
  virtual void SetTabBusy(WebTab tab, bool busy) = 0;     // the tab's icon animates while busy
  virtual void OpenExternal(const std::string& url) = 0;  // desktop's browser, http and https only
  virtual void ShowMessage(const std::string& text) = 0;
  // A page of the tab could not be shown: a short line (the URL and what
  // failed) where the reader sees it without a dialog.
  virtual void ShowFailure(WebTab tab, const std::string& text) = 0;
  // The user started something new: a failure shown of what came before goes.
  virtual void ClearFailure() = 0;
};

}  // namespace app
