// The main window's logic for forum browsing: choosing a board in the forum
// tree, the pseudo-URL commands, loading and drawing board and topic pages,
// paging, refresh, the view toggles, the current Referer and the usage
// counter. The Qt window only forwards its events here.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Bookmarks.h"
#include "app/CommandDispatcher.h"
#include "app/ForumTree.h"
#include "app/History.h"
#include "app/LibraryController.h"
#include "app/MainView.h"
#include "app/RefererSlot.h"
#include "app/UsageCounter.h"
#include "app/ViewMode.h"
#include "app/WebEngine.h"

namespace app {

class MainController : public CommandSink {
 public:
  // `counter` may be null (no usage counter at all).
  MainController(WebEngine& engine, MainView& view, RefererSlot& referer, TUpdater* counter, bool debugMode);

  // Forum tree: a node was chosen.
  void SelectWebItem(const TWebItem& item);
  // The boards of the forum list, so that a board's URL typed into the
  // address box opens as that board.
  void SetForumList(const std::vector<WebListNode>& top);

  // CommandSink: the pseudo-URL commands.
  void LoadWebList(const std::string& url) override;
  void OpenWebTopicLink(const std::string& url) override;
  void ShowLibraryTopicPage(int page) override;
  void LocateFolder(int folderId) override;
  void ShowLibraryListPage(int page) override;
  void ShowLibraryTab() override;
  void OpenExternal(const std::string& url) override;

  // Window commands.
  void OpenWebTopic(const std::string& url);
  void EnterUrlBox(const std::string& text);
  void EnterPageBox(const std::string& text);
  void Refresh();
  void ToggleOnlyAuthor();
  void ToggleViewFilter();
  void OpenInBrowser();

  // Completions from the forum engine (main thread).
  void WebListLoaded(bool success);
  void WebPageLoaded(bool success);

  ViewMode Mode() const { return state_.Mode; }
  bool OnlyAuthor() const { return state_.OnlyAuthor; }
  bool UseViewFilter() const { return state_.UseViewFilter; }
  bool OnlyPicture() const { return state_.OnlyPicture; }
  ViewState& State() { return state_; }

  // The bookmark and history trees (either may be null: none). A topic's
  // first page, once shown, is recorded in the history.
  void AttachSidePanel(BookmarkModel* bookmarks, HistoryModel* history);
  // Bookmarks the web topic page shown (the page shown, not page 1); only
  // while a web topic is shown. Returns the new node, 0 when none was made.
  ItemTreeModel::Id AddBookmark();

  // The library side, once the library is open (may be null: none).
  void AttachLibrary(LibraryController* library);
  LibraryController* Library() { return library_; }
  // Window commands of the library in the modes that allow them.
  void DownloadTopic();
  // A link dropped on the floating window: queued through the download
  // options; without a library the reader is told why nothing happens.
  void DownloadDropped(const std::string& url);
  void ToggleOnlyPicture();
  const std::string& CurrentListUrl() const { return currentListUrl_; }
  const std::string& CurrentTopicUrl() const { return currentTopicUrl_; }
  CommandDispatcher& Dispatcher() { return dispatcher_; }

 private:
  void StartBoardLoad(const std::string& url);
  void RenderWebList();
  void RenderWebPage();
  void ArmUsageCounter();
  void PageFailed(WebTab tab, const std::string& url, const std::string& failure);
  void OpenTypedUrl(const std::string& url);
  void FoundNothing(WebTab tab, const std::string& url);

  WebEngine& engine_;
  MainView& view_;
  RefererSlot& referer_;
  TUpdater* counter_;
  bool debugMode_;
  CommandDispatcher dispatcher_;

  TWebItem currentWebItem_;
  std::vector<TWebItem> boards_;
  std::string currentListUrl_;
  std::string currentTopicUrl_;
  ViewState state_;
  LibraryController* library_ = nullptr;
  BookmarkModel* bookmarks_ = nullptr;
  HistoryModel* history_ = nullptr;
  bool firstNavigation_ = true;
};

}  // namespace app
