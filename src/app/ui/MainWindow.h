// The main window: the forum tree, the library tree and the bookmark and
// history trees on the left, the two browser views (topic lists and topic
// pages) on the right, tool bar, menus and status bar with the download
// panes. It owns the program's objects for the whole run, creates them in
// start-up order, and saves the settings when it goes. Its events go to the
// MainController and the library's controller; the window only shows what
// they ask for.
// Main thread only.
#pragma once

#include <QtCore/QUrl>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QStyle>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Bookmarks.h"
#include "app/CookieJar.h"
#include "app/ForumTree.h"
#include "app/History.h"
#include "app/LibraryController.h"
#include "app/LibraryStores.h"
#include "app/MainController.h"
#include "app/MainView.h"
#include "app/Options.h"
#include "app/QtDispatcher.h"
#include "app/RefererSlot.h"
#include "app/Settings.h"
#include "app/TaskQueue.h"
#include "app/UsageCounter.h"
#include "app/WebEngine.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QSplitter;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineProfile;
class QWebEngineView;

namespace app::ui {

class AddTopicDialog;
class BookmarkTree;
class FolderList;
class FloatWindow;
class BrowserPage;
class HistoryTree;
class CommandSchemeHandler;
class CookieMirror;
class GeneratedPageHandler;
class RefererInterceptor;
class TrayIcon;

class MainWindow : public QMainWindow, public MainView, public LibraryView, public OptionsTarget {
 public:
  // Runs the start-up checks, reads the settings and builds the window. When
  // a check fails its message has been shown and nothing is returned: the
  // program ends without writing any file. The browser views are set up and
  // the start page asked for before the window shows (BrowserReady).
  // `openLibrary` opens the library's stores: at once when "Folder.dat"
  // exists, else once the first start page has loaded (it then creates the
  // library).
  // Without an opener the program runs without a library.
  static std::unique_ptr<MainWindow> Create(const std::string& appPath, LibraryOpener openLibrary = {});
  ~MainWindow() override;

  // MainView.
  bool WritePage(WebTab view, const std::string& html) override;
  void ShowTab(WebTab tab) override;
  WebTab FrontTab() const override;
  void SetPageBox(int page) override;
  void SetUrlBox(const std::string& url) override;
  void SetStatus(const std::string& replyCount, const std::string& author, const std::string& title) override;
  void SetTabBusy(WebTab tab, bool busy) override;
  void OpenExternal(const std::string& url) override;
  void ShowMessage(const std::string& text) override;
  void ShowFailure(WebTab tab, const std::string& text) override;
  void ClearFailure() override;

  // LibraryView.
  void SelectLibraryRow(int32_t folderId) override;
  bool LibraryTabInFront() const override;
  void ShowLibraryTab() override;
  bool Confirm(const std::string& question) override;
  void AskDownloadOptions(const std::string& url) override;
  std::optional<std::string> AskFolderName(const std::string& title) override;
  void FoldersChanged() override;
  void SetTaskCount(const std::string& text) override;
  void SetPageCount(const std::string& text) override;
  void SetPictureCount(const std::string& text) override;
  void EnableStopPages(bool on) override;
  void EnableStopPictures(bool on) override;

  // Replaces how web links reach the desktop (tests record them instead).
  void SetExternalOpener(std::function<void(const std::string&)> opener) {
    openExternal_ = std::move(opener);
  }
  // Replaces how the program's own files (the forum list, the help file) are
  // handed to the desktop to open: one path, never a command line.
  void SetLocalOpener(std::function<void(const std::string& path)> opener) { openLocal_ = std::move(opener); }

  // OptionsTarget: what the settings dialog shows and changes.
  forum::TFilter ViewFilter() const override { return engine_->Filters().View; }
  forum::TFilter PreFilter() const override { return engine_->Filters().Pre; }
  std::vector<std::string> Highlights() const override { return engine_->Filters().Highlights; }
  int PictureSlots() const override { return settings_.PicThreadCount; }
  void SetPageSizes(int topicPerPage, int listPerPage) override;
  void SetHistoryDays(int days) override;
  void SetViewFilter(const forum::TFilter& filter) override;
  void SetPreFilter(const forum::TFilter& filter) override;
  void SetHighlights(const std::vector<std::string>& names) override;
  void SetProxy(const ProxySettings& proxy) override;
  void SetPictureSlots(int count) override;
  void SetTrayEnabled(bool on) override;

  // The settings dialog (modal); applied on "确定".
  void ShowOptions();
  void ShowAbout();

  MainController& Controller() { return *controller_; }
  bool BrowserReady() const { return wbList_ != nullptr; }
  QWebEngineView* View(WebTab tab) const;  // null until BrowserReady()
  QTreeWidget* ForumTree() const { return tvWebList_; }
  // The library, once opened (null before, or when it could not be opened).
  LibraryController* Library() const { return library_.get(); }
  TTaskQueue* Tasks() const { return taskQueue_.get(); }
  FolderList* LibraryTree() const { return folderList_; }
  QMenu* FolderPopup() const { return folderPop_; }
  AddTopicDialog* DownloadOptions() const { return addTopic_.get(); }
  // The status panes: tasks waiting, page fetched, pictures waiting; the stop buttons.
  QLabel* TaskCountPane() const { return stTopicCount_; }
  QLabel* PageCountPane() const { return stPageCount_; }
  QLabel* PictureCountPane() const { return stPicCount_; }
  QToolButton* StopPagesButton() const { return btnStopPageDown_; }
  QToolButton* StopPicturesButton() const { return btnStopDownload_; }
  BookmarkModel& Bookmarks() { return *bookmarks_; }
  BookmarkTree* BookmarkView() const { return tvBookmark_; }
  QMenu* BookmarkMenu() const { return muBK_; }
  HistoryModel& History() { return *history_; }
  HistoryTree* HistoryView() const { return tvHistory_; }
  QTabWidget* SidePanel() const { return pcFolder_; }
  FloatWindow* FloatWnd() const { return float_.get(); }
  QAction* FloatWindowAction() const { return floatWnd_; }
  TrayIcon* Tray() const { return tray_; }
  const Settings& CurrentSettings() const { return settings_; }
  CookieJar& Cookies() { return jar_; }

 private:
  MainWindow(std::string appPath, LibraryOpener openLibrary);
  bool Start();
  void StartBrowser();
  void ReportStartProblems();
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void BuildWindow();
  void BuildToolBar();
  void BuildMenus();
  std::string LoadWebList();  // what to tell the user, empty when the list was read
  void AddWebListNode(const WebListNode& node, QTreeWidgetItem* parent);  // its icon: SetStartIcons
  void SetStartIcons();  // the stop buttons' and the forum list's, once the browser has started
  std::vector<QStyle::StandardPixmap> StartIcons() const;  // the style's icons shown at start
  void SetUpBrowser();
  void GeneratedLoadEnded(WebTab tab, const QUrl& url);
  void ApplyProxy();
  void EditWebList();
  void OpenHelp();  // the help document, or why not
  void SaveConfig();
  std::string LoadSidePanel();  // bookmarks and history; what to tell the user
  void SaveSidePanel();
  void BuildFloatWindow();
  void ShowFloatWindow(bool show);
  void BuildLibraryTab();
  void BuildStatusBar();
  // The reply count, author and title panes, or in their place the last failure.
  void ShowTopicPanes(bool shown);
  void OpenFolderDB();
  void ShowFolderPop(int32_t folderId, const QPoint& at);
  // The library's file and topic-row commands, and the menu entries that
  // run them, each with whether its command acts now.
  struct LibraryCommands;
  void RunLibraryCommand(const std::function<void(LibraryCommands&)>& command);
  // "恢复数据", with the library open or not.
  void RestoreData();
  bool CanRestore() const;
  void EnableLibraryEntries(const QMenu* menu);
  void CopyTopicAddress();
  void OpenPictureFolder();
  void CloseLibrary();

  std::string appPath_;
  std::unique_ptr<Keyring> keyring_;  // holds the proxy password; before the settings that use it
  SettingsFile settingsFile_;
  Settings settings_;
  bool started_ = false;
  bool createLibrary_ = false;  // a first run: the library is created once the first page is loaded
  bool startPending_ = false;  // the page view waits for the list view's start page
  // The window closed, so the program ends: the drop window closes with it,
  // and that close does not switch the drop window off for the next start.
  bool closing_ = false;
  // Per view (by WebTab): the generated page whose load has not ended yet,
  // and the one written meanwhile, loaded once it has (empty: none).
  QUrl generatedLoading_[2];
  QUrl generatedNext_[2];
  std::string startProblems_;  // files that could not be used, told once the window shows

  CookieJar jar_;
  RefererSlot referer_;
  std::unique_ptr<WebEngine> engine_;
  std::unique_ptr<TUpdater> updater_;
  std::unique_ptr<MainController> controller_;
  std::unique_ptr<BookmarkModel> bookmarks_;
  std::unique_ptr<HistoryModel> history_;
  std::vector<std::unique_ptr<TWebItem>> webItems_;  // one per forum tree node, as long as the tree
  std::function<void(const std::string&)> openExternal_;
  std::function<void(const std::string&)> openLocal_;
  bool historyLoaded_ = false;  // "History.xml" was read (HistoryDays was above 0)

  // The library, in the order it is made; it goes in the reverse order.
  LibraryOpener openLibrary_;
  LibraryStores stores_;
  std::unique_ptr<FolderTreeModel> folderModel_;
  std::unique_ptr<JarCookieSource> taskCookies_;
  std::unique_ptr<QtDispatcher> taskDispatcher_;
  std::unique_ptr<TTaskQueue> taskQueue_;
  std::unique_ptr<LibraryController> library_;
  std::unique_ptr<AddTopicDialog> addTopic_;
  std::unique_ptr<LibraryCommands> libraryCommands_;
  // Commands of a library closed by one of them (restore) go once that
  // command has returned: at the next opening or with the window.
  std::unique_ptr<LibraryCommands> closedCommands_;
  std::vector<std::pair<QAction*, std::function<bool(LibraryCommands&)>>> libraryEntries_;
  QAction* restoreEntry_ = nullptr;

  std::unique_ptr<QWebEngineProfile> profile_;
  std::unique_ptr<GeneratedPageHandler> pages_;
  std::unique_ptr<CommandSchemeHandler> commands_;
  std::unique_ptr<RefererInterceptor> interceptor_;
  CookieMirror* cookieMirror_ = nullptr;

  QSplitter* splitter_ = nullptr;
  QTabWidget* pcFolder_ = nullptr;
  QTreeWidget* tvWebList_ = nullptr;
  FolderList* folderList_ = nullptr;
  QMenu* folderPop_ = nullptr;
  BookmarkTree* tvBookmark_ = nullptr;
  HistoryTree* tvHistory_ = nullptr;
  QMenu* muBK_ = nullptr;
  QTabWidget* pcWeb_ = nullptr;
  QWebEngineView* wbList_ = nullptr;
  QWebEngineView* wbPage_ = nullptr;
  BrowserPage* listPage_ = nullptr;
  BrowserPage* pagePage_ = nullptr;
  QLineEdit* edUrl_ = nullptr;
  QLineEdit* edPage_ = nullptr;
  QToolButton* btnStopPageDown_ = nullptr;
  QLabel* stTopicCount_ = nullptr;
  QLabel* stPageCount_ = nullptr;
  QToolButton* btnStopDownload_ = nullptr;
  QLabel* stPicCount_ = nullptr;
  QLabel* stReplyCount_ = nullptr;
  QLabel* stAuthor_ = nullptr;
  QLabel* stTitle_ = nullptr;
  QLabel* stFailure_ = nullptr;  // in place of the topic's three panes while shown
  QAction* onlyAuthor_ = nullptr;
  QAction* viewFilter_ = nullptr;
  QAction* onlyPicture_ = nullptr;
  QAction* floatWnd_ = nullptr;
  std::unique_ptr<FloatWindow> float_;
  TrayIcon* tray_ = nullptr;  // a child of the window
  QTimer* tabAnimation_[2] = {nullptr, nullptr};
  int tabFrame_[2] = {0, 0};
};

}  // namespace app::ui
