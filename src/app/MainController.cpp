#include "app/MainController.h"

#include <QtCore/QTimer>
#include <cstdlib>

#include "app/PseudoUrl.h"

namespace app {
namespace {

// The usage counter is requested this long after the first topic was opened.
constexpr int kCounterDelayMs = 1000;

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

}  // namespace

MainController::MainController(WebEngine& engine, MainView& view, RefererSlot& referer, TUpdater* counter,
                               bool debugMode)
    : engine_(engine),
      view_(view),
      referer_(referer),
      counter_(counter),
      debugMode_(debugMode),
      dispatcher_(*this) {
  engine_.onBoardLoaded = [this](bool success) { WebListLoaded(success); };
  engine_.onPageLoaded = [this](bool success) { WebPageLoaded(success); };
}

void MainController::SelectWebItem(const TWebItem& item) {
  currentWebItem_ = item;
  if (!item.IsBoard() || engine_.BoardLoading()) return;
  view_.SetTabBusy(WebTab::kList, true);
  StartBoardLoad(item.Url);
}

void MainController::SetForumList(const std::vector<WebListNode>& top) {
  boards_.clear();
  std::vector<const WebListNode*> stack;
  for (const WebListNode& n : top) stack.push_back(&n);
  while (!stack.empty()) {
    const WebListNode* n = stack.back();
    stack.pop_back();
    if (n->item.IsBoard()) boards_.push_back(n->item);
    for (const WebListNode& c : n->children) stack.push_back(&c);
  }
}

void MainController::StartBoardLoad(const std::string& url) {
  currentListUrl_ = url;
  engine_.LoadBoard(url);
}

void MainController::LoadWebList(const std::string& url) { StartBoardLoad(url); }

void MainController::OpenWebTopicLink(const std::string& url) {
  currentTopicUrl_ = url;
  OpenWebTopic(url);
}

void MainController::AttachLibrary(LibraryController* library) {
  library_ = library;
  if (library_) library_->onTopicShown = [this] { ArmUsageCounter(); };
}

// The library's commands; without a library they have nothing to act on.
void MainController::ShowLibraryTopicPage(int page) {
  if (library_) library_->ShowTopicPage(page);
}
void MainController::LocateFolder(int folderId) {
  if (library_) library_->LocateFolder(folderId);
}
void MainController::ShowLibraryListPage(int page) {
  if (library_) library_->ShowListPage(page);
}
void MainController::ShowLibraryTab() {
  if (library_) library_->BringLibraryTab();
}

void MainController::OpenExternal(const std::string& url) {
  if (IsWebUrl(url)) view_.OpenExternal(url);
}

void MainController::OpenWebTopic(const std::string& url) {
  ArmUsageCounter();
  view_.SetTabBusy(WebTab::kPage, true);
  // From now on every request of the views carries this topic as Referer.
  referer_.Set(url);
  // Without a site pattern nothing loads: the reader is told, the page shown stays.
  if (!engine_.OpenTopic(url)) PageFailed(WebTab::kPage, url, "no site pattern matches the URL");
}

// A failed load leaves the page shown before; the tab stops being busy and
// the reader sees which page failed and why.
void MainController::PageFailed(WebTab tab, const std::string& url, const std::string& failure) {
  view_.SetTabBusy(tab, false);
  view_.ShowFailure(tab, url + ": " + (failure.empty() ? "the page could not be loaded" : failure));
}

// A page the site's patterns parse but find nothing on is drawn as it is,
// and the reader is told: the patterns, not the forum, are the likely fault.
void MainController::FoundNothing(WebTab tab, const std::string& url) {
  view_.ShowFailure(tab, url + ": the site's patterns found nothing on the page");
}

void MainController::WebListLoaded(bool success) {
  if (success) {
    RenderWebList();
    if (engine_.BoardPage().Topics.empty()) FoundNothing(WebTab::kList, engine_.BoardUrl());
  } else {
    PageFailed(WebTab::kList, engine_.BoardUrl(), engine_.BoardFailure());
  }
}

void MainController::WebPageLoaded(bool success) {
  if (!success) {
    PageFailed(WebTab::kPage, engine_.Topic().CurrentUrl, engine_.TopicFailure());
    return;
  }
  RenderWebPage();
  // Only a topic's first page is recorded; later pages are not.
  const TopicView topic = engine_.Topic();
  if (history_ && !topic.Title.empty() && !topic.CurrentUrl.empty() && topic.PageInfo.CurrentPage == 1)
    history_->AddHistory(topic.Title, topic.CurrentUrl, history_->now());
  view_.SetTabBusy(WebTab::kPage, false);
  if (engine_.Topic().PageInfo.Replies.empty()) FoundNothing(WebTab::kPage, engine_.Topic().CurrentUrl);
}

void MainController::AttachSidePanel(BookmarkModel* bookmarks, HistoryModel* history) {
  bookmarks_ = bookmarks;
  history_ = history;
}

ItemTreeModel::Id MainController::AddBookmark() {
  if (!bookmarks_ || !CommandAllowed(GatedCommand::kAddWebBookmark, state_.Mode)) return 0;
  const TopicView topic = engine_.Topic();
  return bookmarks_->AddBookmark(0, topic.CurrentUrl, topic.Title);
}

// The template is the one of the board chosen in the forum tree, also when
// the page came from a "weblist:" link.
void MainController::RenderWebList() {
  view_.ShowTab(WebTab::kList);
  view_.SetPageBox(0);
  if (auto html = engine_.RenderBoard(currentWebItem_.Url); html && view_.WritePage(WebTab::kList, *html)) {
    state_.Mode = ViewMode::kWebList;
    const forum::TWebListPageInfo& page = engine_.BoardPage();
    view_.SetPageBox(page.CurrentPage);
    view_.SetStatus("", "", page.Title);
    view_.SetUrlBox(engine_.BoardUrl());
  }
  view_.SetTabBusy(WebTab::kList, false);
}

void MainController::RenderWebPage() {
  view_.ShowTab(WebTab::kPage);
  auto html = engine_.RenderTopic(state_.OnlyAuthor, state_.UseViewFilter);
  if (!html || !view_.WritePage(WebTab::kPage, *html)) return;
  state_.Mode = ViewMode::kWebTopic;
  const TopicView topic = engine_.Topic();
  view_.SetPageBox(topic.PageInfo.CurrentPage);
  view_.SetStatus("", topic.FirstAuthor, topic.Title);
  view_.SetUrlBox(topic.CurrentUrl);
}

void MainController::EnterUrlBox(const std::string& text) {
  if (text.empty()) return;
  // In the library modes Enter queues a download; until a library page was
  // shown the address box opens web pages.
  if (library_ && state_.LibraryShown && !UrlBoxOpensWebTopic(state_.Mode)) {
    library_->DownloadUrl(text);
    return;
  }
  OpenTypedUrl(text);
}

void MainController::DownloadTopic() {
  if (library_ && CommandAllowed(GatedCommand::kDownloadTopic, state_.Mode))
    library_->DownloadUrl(engine_.Topic().TopicUrl);
}

void MainController::DownloadDropped(const std::string& url) {
  if (library_)
    library_->DownloadUrl(url);
  else
    view_.ShowFailure(WebTab::kList, url + ": 文库未打开，不能下载");
}

void MainController::ToggleOnlyPicture() {
  if (library_) library_->ToggleOnlyPicture();
}

// A typed address: a board of the forum list opens as that board, any other
// web address as a topic of its site; the reader is told why anything else
// does not open.
void MainController::OpenTypedUrl(const std::string& url) {
  if (!IsWebUrl(url)) {
    PageFailed(WebTab::kPage, url, "not an http or https address");
    return;
  }
  for (const TWebItem& board : boards_) {
    if (board.Url == url) {
      SelectWebItem(board);
      return;
    }
  }
  OpenWebTopic(url);
}

void MainController::EnterPageBox(const std::string& text) {
  if (state_.Mode == ViewMode::kLibraryList || state_.Mode == ViewMode::kLibraryTopic) {
    if (library_) library_->EnterPageBox(std::atoi(text.c_str()));
    return;
  }
  if (state_.Mode != ViewMode::kWebTopic) return;
  const forum::TWebPageInfo info = engine_.Topic().PageInfo;
  if (info.PageCount == -1 || info.PageUrlTemplate.empty()) return;
  OpenWebTopic(ReplaceAll(info.PageUrlTemplate, "%NNN%", text));
}

void MainController::Refresh() {
  if (!CommandAllowed(GatedCommand::kRefresh, state_.Mode)) return;
  if (state_.Mode == ViewMode::kLibraryTopic) {
    if (library_) library_->Refresh();
  } else if (state_.Mode == ViewMode::kWebList) {
    // Page 1 of the board chosen in the tree, wherever links had paged to.
    engine_.LoadBoard(currentWebItem_.Url);
  } else if (state_.Mode == ViewMode::kWebTopic) {
    engine_.ClearRing();
    OpenWebTopic(currentTopicUrl_);
  }
}

void MainController::ToggleOnlyAuthor() {
  state_.OnlyAuthor = !state_.OnlyAuthor;
  if (state_.Mode == ViewMode::kWebTopic) RenderWebPage();
  if (library_) library_->OnlyAuthorChanged();
}

void MainController::ToggleViewFilter() {
  state_.UseViewFilter = !state_.UseViewFilter;
  if (state_.Mode == ViewMode::kWebTopic) RenderWebPage();
  if (library_) library_->ViewFilterChanged();
}

// Three independent tests: a stored topic shown opens its address, and the
// tab in front opens what it last loaded from the web.
void MainController::OpenInBrowser() {
  if (library_ && state_.Mode == ViewMode::kLibraryTopic) OpenExternal(library_->SelectedUrl());
  if (view_.FrontTab() == WebTab::kPage) OpenExternal(engine_.Topic().CurrentUrl);
  if (view_.FrontTab() == WebTab::kList) OpenExternal(engine_.BoardUrl());
}

void MainController::ArmUsageCounter() {
  if (!firstNavigation_) return;
  firstNavigation_ = false;
  if (debugMode_ || counter_ == nullptr) return;
  QTimer::singleShot(kCounterDelayMs, &dispatcher_, [counter = counter_] { counter->StartCount(); });
}

}  // namespace app
