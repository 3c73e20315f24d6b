#include "app/ui/MainWindow.h"

#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QRegularExpressionValidator>
#include <QtGui/QScreen>
#include <QtGui/QShowEvent>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkProxy>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineLoadingInfo>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProxyStyle>
#include <QtWidgets/QSplitter>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <utility>

#include "app/ForumWebEngine.h"
#include "app/HttpFetch.h"
#include "app/LibraryFileCopy.h"
#include "app/LibraryPaths.h"
#include "app/LibraryTransfer.h"
#include "app/PageBox.h"
#include "app/Startup.h"
#include "app/Version.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/AddTopicDialog.h"
#include "app/ui/BookmarkTree.h"
#include "app/ui/BrowserPage.h"
#include "app/ui/BrowserSchemes.h"
#include "app/ui/CookieMirror.h"
#include "app/ui/DesktopKeyring.h"
#include "app/ui/FirstPaint.h"
#include "app/ui/FloatWindow.h"
#include "app/ui/FolderList.h"
#include "app/ui/FolderNameDialog.h"
#include "app/ui/HistoryTree.h"
#include "app/ui/LibraryCommandViews.h"
#include "app/ui/OptionsDialog.h"
#include "app/ui/RefererInterceptor.h"
#include "app/ui/StandardIcons.h"
#include "app/ui/StartupTrace.h"
#include "app/ui/TrayIcon.h"
#include "forum/EngineSettings.h"
#include "forum/WebPatterns.h"

namespace app::ui {

// The library's file commands (export, import, backup, restore, topic list)
// and its topic-row commands (library bookmark, topic information), made
// once the library is open.
struct MainWindow::LibraryCommands {
  explicit LibraryCommands(MainWindow& w)
      : transferView(&w, [&w] { w.CloseLibrary(); }, [&w] { w.close(); }),
        transfer(w.appPath_, w.controller_->State(), [&w] { return w.library_ ? w.library_->SelectedRow() : 0; },
                 *w.stores_.folders, *w.folderModel_, transferView, files),
        rowView(&w),
        rows(w.controller_->State(), *w.stores_.folders, *w.folderModel_, rowView,
             {[&w] { return w.library_ ? w.library_->SelectedRow() : 0; }, [&w] { return w.settings_.TopicPerPage; },
              [&w](int page) {
                if (w.library_) w.library_->ReopenTopicPage(page);
              }}) {}

  EngineLibraryFiles files;
  WindowTransferView transferView;
  LibraryTransfer transfer;
  WindowTopicRowView rowView;
  TopicRowCommands rows;
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// How long after being shown the window waits for its first paint before it
// reports the files it could not use anyway.
constexpr int kReportLatestMs = 300;
constexpr int kLibraryLatestMs = 5000;

// The style's icons of the tool bar and of the forum list's node types
// (site, group, board). Those of the start are made while the browser engine
// starts; one not listed is made where it is first asked for.
constexpr QStyle::StandardPixmap kToolBarIcons[] = {
    QStyle::SP_BrowserReload,      QStyle::SP_ArrowDown,          QStyle::SP_TrashIcon,
    QStyle::SP_FileDialogToParent, QStyle::SP_DirLinkIcon,        QStyle::SP_FileDialogContentsView,
    QStyle::SP_FileDialogInfoView, QStyle::SP_DesktopIcon,        QStyle::SP_FileDialogDetailedView,
    QStyle::SP_MessageBoxInformation};
constexpr QStyle::StandardPixmap kWebListIcons[] = {QStyle::SP_DriveNetIcon, QStyle::SP_DirIcon,
                                                    QStyle::SP_FileIcon};

constexpr const char* kHelpFile = "使用说明.mht";

constexpr int kAniFrames = 8;
constexpr int kAniIntervalMs = 100;

// The busy icon of a browser tab: an arc at one of kAniFrames angles; frame
// -1 is the resting icon.
QIcon TabIcon(int frame) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(frame < 0 ? 0x70 : 0x20, frame < 0 ? 0x70 : 0x60, frame < 0 ? 0x70 : 0xc0), 2.5));
  if (frame < 0) {
    p.drawEllipse(QRectF(3, 3, 10, 10));
  } else {
    p.drawArc(QRectF(2.5, 2.5, 11, 11), -frame * (360 / kAniFrames) * 16, 260 * 16);
  }
  return QIcon(pm);
}

// The left panel's tab bar: the style's tab padding (24 px in the common
// styles) puts its fourth tab behind scroll arrows at the panel's default
// width of 210 px; a narrower padding shows all four.
class CompactTabsStyle : public QProxyStyle {
 public:
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    return metric == PM_TabBarTabHSpace ? std::min(value, 12) : value;
  }
};

// The address box: a double click replaces its text by the clipboard's.
class UrlBox : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void mouseDoubleClickEvent(QMouseEvent*) override { setText(QGuiApplication::clipboard()->text()); }
};

}  // namespace

std::unique_ptr<MainWindow> MainWindow::Create(const std::string& appPath, LibraryOpener openLibrary) {
  std::unique_ptr<MainWindow> w(new MainWindow(appPath, std::move(openLibrary)));
  if (!w->Start()) return nullptr;
  return w;
}

MainWindow::MainWindow(std::string appPath, LibraryOpener openLibrary)
    : appPath_(std::move(appPath)),
      keyring_(std::make_unique<DesktopKeyring>(QStringLiteral("quellin"))),
      settingsFile_(appPath_, keyring_.get()) {
  openExternal_ = [](const std::string& url) { QDesktopServices::openUrl(QUrl(Q(url))); };
  // The desktop picks the program; the path goes as one argument.
  openLocal_ = [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
  openLibrary_ = std::move(openLibrary);
}

bool MainWindow::Start() {
  if (auto failure = CheckFiles(appPath_)) {
    QMessageBox::warning(nullptr, kProgramTitle, Q(*failure));
    return false;
  }
  std::string problem;
  const QScreen* screen = QGuiApplication::primaryScreen();
  settings_ = settingsFile_.Load(screen ? screen->geometry().width() : 1024, &problem);
  if (!problem.empty()) QMessageBox::warning(nullptr, kProgramTitle, Q(problem));
  started_ = true;

  engine_ = CreateForumWebEngine(appPath_, settings_, jar_);
  updater_ = std::make_unique<TUpdater>(settings_.CounterUrl, CounterFetch(settings_));
  controller_ =
      std::make_unique<MainController>(*engine_, *this, referer_, updater_.get(), settings_.DebugMode);

  bookmarks_ = std::make_unique<BookmarkModel>();
  history_ = std::make_unique<HistoryModel>();
  controller_->AttachSidePanel(bookmarks_.get(), history_.get());

  ApplyProxy();
  BuildWindow();
  // Files the program only reads are reported, once the window shows, and
  // left as they are; its own files that do not load were kept aside.
  for (const std::string& p : {LoadWebList(), LoadSidePanel()})
    if (!p.empty()) startProblems_ += (startProblems_.empty() ? "" : "\n\n") + p;

  // An existing library opens now; a first run creates it once the first
  // page has loaded (StartBrowser), so the creation's writes do not hold up
  // the browser.
  std::error_code ec;
  if (std::filesystem::exists(appPath_ + "Folder.dat", ec))
    OpenFolderDB();
  else
    createLibrary_ = true;

  setGeometry(settings_.FormLeft, settings_.FormTop, settings_.FormWidth, settings_.FormHeight);
  splitter_->setSizes(
      {settings_.FolderListWidth, std::max(100, settings_.FormWidth - settings_.FolderListWidth)});
  StartBrowser();
  // The site patterns were read meanwhile; what failed of them comes first.
  if (const std::string p = engine_->PatternsProblem(); !p.empty())
    startProblems_.insert(0, p + (startProblems_.empty() ? "" : "\n\n"));
  // What the start page does not need is made while the browser's renderer
  // boots in its own process, not before the page is asked for. The style's
  // first icon reads the desktop's icon theme, so even the icons of what is
  // already built come here.
  SetStartIcons();
  BuildToolBar();
  BuildMenus();
  BuildFloatWindow();
  tray_ = new TrayIcon(*this, settings_.MinimizeToTray);
  // Broken files are reported over the window, not before it.
  AfterFirstPaint(*this, [this] { QTimer::singleShot(0, this, [this] { ReportStartProblems(); }); });
  return true;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!event->spontaneous()) ShowFloatWindow(settings_.ShowFloatWindow);
  // Should the window not paint (shown minimised), the report still comes.
  if (!startProblems_.empty())
    QTimer::singleShot(kReportLatestMs, this, [this] { ReportStartProblems(); });
}

void MainWindow::ReportStartProblems() {
  if (startProblems_.empty()) return;
  const QString text = Q(std::exchange(startProblems_, {}));
  QMessageBox::warning(this, kProgramTitle, text);
}

void MainWindow::StartBrowser() {
  // The browser engine starts here, behind the splash, and its renderer
  // boots while the window shows: the first page comes sooner than when the
  // engine waits for the window.
  if (!settings_.DebugMode) WriteStartPage(appPath_);
  SetUpBrowser();
  const QUrl start = QUrl::fromLocalFile(Q(StartPagePath(appPath_)));
  MarkFirstLoad(*wbList_, "page");
  // One renderer at a time: the view in front first, the other once the
  // first has its page, so the first page shows sooner.
  startPending_ = true;
  connect(wbList_, &QWebEngineView::loadFinished, this, [this, start] {
    // A first run creates the library once the first page is there: its
    // durable creation would hold up the browser, which runs on this thread.
    if (std::exchange(createLibrary_, false)) QTimer::singleShot(0, this, [this] { OpenFolderDB(); });
    if (!std::exchange(startPending_, false)) return;
    wbPage_->load(start);
  });
  wbList_->load(start);
  // Should the first page never finish, the library still comes.
  QTimer::singleShot(kLibraryLatestMs, this, [this] {
    if (std::exchange(createLibrary_, false)) OpenFolderDB();
  });
}

MainWindow::~MainWindow() {
  if (started_) {
    SaveConfig();
    SaveSidePanel();
  }
  float_.reset();
  // The pages must go before the profile they were made with.
  delete wbList_;
  delete wbPage_;
  delete listPage_;
  delete pagePage_;
  // Stop the workers before the objects they report to.
  CloseLibrary();
  closedCommands_.reset();
  controller_.reset();
  engine_.reset();
  updater_.reset();
}

void MainWindow::SaveConfig() {
  if (windowState() == Qt::WindowNoState) {
    const QRect g = normalGeometry();
    settings_.FormTop = g.top();
    settings_.FormLeft = g.left();
    settings_.FormWidth = g.width();
    settings_.FormHeight = g.height();
  }
  if (splitter_) settings_.FolderListWidth = splitter_->sizes().value(0, settings_.FolderListWidth);
  if (float_) {
    settings_.FloatFormLeft = float_->pos().x();
    settings_.FloatFormTop = float_->pos().y();
  }
  if (tray_) settings_.MinimizeToTray = tray_->Enabled();
  if (!settingsFile_.Save(settings_, windowState() == Qt::WindowNoState))
    QMessageBox::warning(nullptr, kProgramTitle, QStringLiteral("保存设置错误 -- Config.ini"));
}

void MainWindow::BuildFloatWindow() {
  float_ = std::make_unique<FloatWindow>(QPoint(settings_.FloatFormLeft, settings_.FloatFormTop),
                                         settings_.FloatWndAlpha);
  float_->onUrlDropped = [this](const std::string& url) { controller_->DownloadDropped(url); };
  float_->onClosed = [this] {
    if (closing_) return;
    settings_.ShowFloatWindow = false;
    floatWnd_->setChecked(false);
  };
  float_->onQuit = [this] { close(); };
  float_->onRaiseMain = [this] { tray_->Restore(); };
}

void MainWindow::ShowFloatWindow(bool show) {
  settings_.ShowFloatWindow = show;
  floatWnd_->setChecked(show);
  if (show) {
    float_->SetAlpha(settings_.FloatWndAlpha);
    float_->show();
  } else if (float_->isVisible()) {
    float_->close();
  }
}

std::string MainWindow::LoadSidePanel() {
  std::string problems = bookmarks_->Load(appPath_ + "Bookmark.xml");
  history_->KeepDays = settings_.HistoryDays;
  if (settings_.HistoryDays > 0) {
    historyLoaded_ = true;
    const std::string p = history_->LoadHistory(appPath_ + "History.xml");
    if (!p.empty()) problems += (problems.empty() ? "" : "\n\n") + p;
  }
  return problems;
}

void MainWindow::SaveSidePanel() {
  if (!bookmarks_->Save(appPath_ + "Bookmark.xml"))
    QMessageBox::warning(nullptr, kProgramTitle, QStringLiteral("保存书签错误 -- Bookmark.xml"));
  if (settings_.HistoryDays > 0 && history_->Changed() && !history_->SaveHistory(appPath_ + "History.xml"))
    QMessageBox::warning(nullptr, kProgramTitle, QStringLiteral("保存历史记录错误 -- History.xml"));
}

void MainWindow::BuildWindow() {
  setWindowTitle(QString::fromUtf8(kProgramTitle) + " " + kProgramVersion);
  resize(1042, 648);

  splitter_ = new QSplitter(this);
  splitter_->setHandleWidth(6);
  pcFolder_ = new QTabWidget(splitter_);
  pcFolder_->setObjectName("pcFolder");
  auto* compactTabs = new CompactTabsStyle;
  compactTabs->setParent(pcFolder_->tabBar());
  pcFolder_->tabBar()->setStyle(compactTabs);
  tvWebList_ = new QTreeWidget(pcFolder_);
  tvWebList_->setHeaderHidden(true);
  tvWebList_->setIndentation(19);
  tvWebList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  pcFolder_->addTab(tvWebList_, QStringLiteral("论坛列表"));
  BuildLibraryTab();
  auto openTopic = [this](const std::string& url) { controller_->OpenWebTopic(url); };
  tvBookmark_ = new BookmarkTree(*bookmarks_, openTopic, [this] { return FolderNameDialog::Ask(this, ""); },
                                 pcFolder_);
  pcFolder_->addTab(tvBookmark_, QStringLiteral("书签"));
  tvHistory_ = new HistoryTree(*history_, openTopic, pcFolder_);
  pcFolder_->addTab(tvHistory_, QStringLiteral("历史记录"));
  connect(tvWebList_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    if (!item) return;
    const auto index = item->data(0, Qt::UserRole).toULongLong();
    if (index < webItems_.size()) controller_->SelectWebItem(*webItems_[index]);
  });

  pcWeb_ = new QTabWidget(splitter_);
  pcWeb_->setObjectName("pcWeb");
  // The browser views take these places once the window has painted.
  pcWeb_->addTab(new QWidget(pcWeb_), TabIcon(-1), QStringLiteral("帖子列表"));
  pcWeb_->addTab(new QWidget(pcWeb_), TabIcon(-1), QStringLiteral("帖子内容"));
  // The list tab brought to the front by hand: a stored topic's folder
  // becomes the current one.
  connect(pcWeb_->tabBar(), &QTabBar::tabBarClicked, this, [this](int index) {
    if (index == static_cast<int>(WebTab::kList) && library_) library_->ListTabShown();
  });
  splitter_->setStretchFactor(1, 1);
  setCentralWidget(splitter_);

  BuildStatusBar();

  for (int tab = 0; tab < 2; ++tab) {
    tabAnimation_[tab] = new QTimer(this);
    tabAnimation_[tab]->setInterval(kAniIntervalMs);
    connect(tabAnimation_[tab], &QTimer::timeout, this, [this, tab] {
      tabFrame_[tab] = (tabFrame_[tab] + 1) % kAniFrames;
      pcWeb_->setTabIcon(tab, TabIcon(tabFrame_[tab]));
    });
  }
}

void MainWindow::BuildToolBar() {
  auto* bar = addToolBar(QStringLiteral("Toolbar2"));
  bar->setMovable(false);
  bar->setIconSize(QSize(24, 24));
  auto* update = bar->addAction(StandardIcon(QStyle::SP_BrowserReload), QStringLiteral("更新帖子"));
  update->setObjectName("btUpdate");
  connect(update, &QAction::triggered, this, [this] {
    if (library_) library_->Update();
  });
  auto* download = bar->addAction(StandardIcon(QStyle::SP_ArrowDown), QStringLiteral("下载当前帖子"));
  download->setObjectName("btnDownTopic");
  connect(download, &QAction::triggered, this, [this] { controller_->DownloadTopic(); });
  auto* remove = bar->addAction(StandardIcon(QStyle::SP_TrashIcon), QStringLiteral("删除"));
  remove->setObjectName("btDelete");
  connect(remove, &QAction::triggered, this, [this] {
    if (library_) library_->Delete();
  });
  bar->addSeparator();
  auto* up = bar->addAction(StandardIcon(QStyle::SP_FileDialogToParent), QStringLiteral("上一目录"));
  up->setObjectName("btUp");
  connect(up, &QAction::triggered, this, [this] {
    if (library_)
      library_->Up();
    else
      ShowTab(WebTab::kList);
  });
  auto* refresh = bar->addAction(StandardIcon(QStyle::SP_BrowserReload), QStringLiteral("刷新"));
  connect(refresh, &QAction::triggered, this, [this] { controller_->Refresh(); });
  auto* openUrl = bar->addAction(StandardIcon(QStyle::SP_DirLinkIcon), QStringLiteral("在浏览器打开"));
  connect(openUrl, &QAction::triggered, this, [this] { controller_->OpenInBrowser(); });
  viewFilter_ =
      bar->addAction(StandardIcon(QStyle::SP_FileDialogContentsView), QStringLiteral("使用显示过滤"));
  viewFilter_->setCheckable(true);
  viewFilter_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  connect(viewFilter_, &QAction::triggered, this, [this] {
    controller_->ToggleViewFilter();
    viewFilter_->setChecked(controller_->UseViewFilter());
  });
  onlyAuthor_ = bar->addAction(StandardIcon(QStyle::SP_FileDialogInfoView), QStringLiteral("只看楼主"));
  onlyAuthor_->setCheckable(true);
  onlyAuthor_->setShortcut(QKeySequence(QStringLiteral("Ctrl+X")));
  connect(onlyAuthor_, &QAction::triggered, this, [this] {
    controller_->ToggleOnlyAuthor();
    onlyAuthor_->setChecked(controller_->OnlyAuthor());
  });
  onlyPicture_ = bar->addAction(StandardIcon(QStyle::SP_DesktopIcon), QStringLiteral("只显示有图片回复"));
  onlyPicture_->setObjectName("btnOnlyPic");
  onlyPicture_->setCheckable(true);
  onlyPicture_->setShortcut(QKeySequence(QStringLiteral("Ctrl+T")));
  connect(onlyPicture_, &QAction::triggered, this, [this] {
    controller_->ToggleOnlyPicture();
    onlyPicture_->setChecked(controller_->OnlyPicture());
  });
  bar->addSeparator();
  floatWnd_ = bar->addAction(StandardIcon(QStyle::SP_ArrowDown), QStringLiteral("采集窗口"));
  floatWnd_->setObjectName("btnFloatWnd");
  floatWnd_->setCheckable(true);
  floatWnd_->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  connect(floatWnd_, &QAction::triggered, this, [this](bool on) { ShowFloatWindow(on); });
  auto* options = bar->addAction(StandardIcon(QStyle::SP_FileDialogDetailedView), QStringLiteral("设置"));
  options->setObjectName("btnOption");
  connect(options, &QAction::triggered, this, &MainWindow::ShowOptions);
  auto* about = bar->addAction(StandardIcon(QStyle::SP_MessageBoxInformation), QStringLiteral("关于"));
  about->setObjectName("btnAbout");
  connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
  bar->addSeparator();
  edUrl_ = new UrlBox(bar);
  edUrl_->setObjectName("edUrl");
  bar->addWidget(edUrl_);
  connect(edUrl_, &QLineEdit::returnPressed, this,
          [this] { controller_->EnterUrlBox(edUrl_->text().trimmed().toStdString()); });
  refresh->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
}

void MainWindow::BuildLibraryTab() {
  folderList_ = new FolderList(pcFolder_);
  pcFolder_->addTab(folderList_, QStringLiteral("文库"));
  folderList_->onRowSelected = [this](int32_t folderId) {
    if (library_) library_->RowSelected(folderId);
  };
  folderList_->onPopup = [this](int32_t folderId, const QPoint& at) { ShowFolderPop(folderId, at); };
  connect(pcFolder_, &QTabWidget::currentChanged, this, [this](int) {
    QWidget* front = pcFolder_->currentWidget();
    if (front == folderList_ && library_) {
      library_->LibraryTabShown();
    } else if (front == tvWebList_ && tvWebList_->currentItem()) {
      const auto index = tvWebList_->currentItem()->data(0, Qt::UserRole).toULongLong();
      if (index < webItems_.size()) controller_->SelectWebItem(*webItems_[index]);
    }
  });

  // The library tree's popup; which entries apply depends on the row (ShowFolderPop).
  folderPop_ = new QMenu(this);
  folderPop_->setObjectName("FolderPop");
  auto add = [this](const char* text, const char* name, std::function<void()> run) {
    QAction* a = folderPop_->addAction(QString::fromUtf8(text));
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
  };
  add("帖子信息", "puTopicInfo", [this] { RunLibraryCommand([](LibraryCommands& c) { c.rows.TopicInfo(); }); });
  add("更新帖子", "puUpdate", [this] { library_->Update(); });
  folderPop_->addSeparator();
  add("定位书签", "puGoBookmark", [this] { RunLibraryCommand([](LibraryCommands& c) { c.rows.GoBookmark(); }); });
  add("设置书签", "puSetBookmark", [this] { RunLibraryCommand([](LibraryCommands& c) { c.rows.SetBookmark(); }); });
  add("更改文件夹名", "Rename1", [this] { library_->Rename(); });
  add("新子文件夹", "NewFolder1", [this] { library_->NewFolder(); });
  add("下载缺少图片", "puDownPic", [this] { library_->FetchMissingPictures(); });
  add("在浏览器打开", "puOpenUrl", [this] { controller_->OpenInBrowser(); });
  add("打开图片文件夹", "puOpenPicFolder", [this] { OpenPictureFolder(); });
  add("拷贝地址到剪贴板", "puCopyUrl", [this] { CopyTopicAddress(); });
  add("删除", "Delete1", [this] { library_->Delete(); });
}

void MainWindow::ShowFolderPop(int32_t folderId, const QPoint& at) {
  const FolderRow* row = folderModel_ ? folderModel_->RowOf(folderId) : nullptr;
  if (!library_ || !row) return;
  const bool topic = row->FolderType == kFolderTopic;
  const bool root = row->FolderType == kFolderRoot;
  for (QAction* a : folderPop_->actions()) {
    const QString name = a->objectName();
    if (name == "puUpdate" || name == "Delete1")
      a->setEnabled(!root);
    else if (name == "Rename1" || name == "NewFolder1")
      a->setEnabled(!topic);
    else if (!a->isSeparator())
      a->setEnabled(topic);
  }
  folderPop_->popup(at);
}

void MainWindow::BuildStatusBar() {
  auto pane = [this](const char* hint, int width) {
    auto* label = new QLabel(this);
    label->setToolTip(QString::fromUtf8(hint));
    label->setMinimumWidth(width);
    label->setAlignment(Qt::AlignCenter);
    return label;
  };
  auto stop = [this](const char* hint, const char* name) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setToolTip(QString::fromUtf8(hint));
    button->setAutoRaise(true);
    button->setEnabled(false);
    return button;
  };
  btnStopPageDown_ = stop("取消下载页面", "btnStopPageDown");
  stTopicCount_ = pane("待下载的帖子数", 36);
  stPageCount_ = pane("正在下载的页面", 36);
  btnStopDownload_ = stop("停止下载图片", "btnStopDownload");
  stPicCount_ = pane("待下载图片数", 36);
  connect(btnStopPageDown_, &QToolButton::clicked, this, [this] {
    if (library_) library_->StopPageDownloads();
  });
  connect(btnStopDownload_, &QToolButton::clicked, this, [this] {
    if (library_) library_->StopPictureDownloads();
  });
  stReplyCount_ = pane("帖子回复数", 48);
  stAuthor_ = new QLabel(this);
  stAuthor_->setToolTip(QStringLiteral("楼主"));
  stTitle_ = new QLabel(this);
  stTitle_->setObjectName("stTitle");
  stTitle_->setToolTip(QStringLiteral("帖子标题"));
  edPage_ = new QLineEdit(this);
  edPage_->setObjectName("edPage");
  edPage_->setToolTip(QStringLiteral("跳到页数"));
  // Digits, grouped by "," as the box shows them.
  edPage_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9, ]{0,15}"), edPage_));
  edPage_->setMaximumWidth(70);
  for (QWidget* w : std::initializer_list<QWidget*>{btnStopPageDown_, stTopicCount_, stPageCount_, btnStopDownload_,
                                                    stPicCount_, stReplyCount_, stAuthor_})
    statusBar()->addWidget(w);
  statusBar()->addWidget(stTitle_, 1);
  // A failure takes the topic's panes' place, not the whole bar (as a status
  // message would): the stop buttons and the counts stay in sight.
  stFailure_ = new QLabel(this);
  stFailure_->setObjectName("stFailure");
  stFailure_->hide();
  statusBar()->addWidget(stFailure_, 1);
  statusBar()->addPermanentWidget(new QLabel(QStringLiteral("页"), this));
  statusBar()->addPermanentWidget(edPage_);
  connect(edPage_, &QLineEdit::returnPressed, this, [this] {
    if (const auto page = PageBoxNumber(edPage_->text().toStdString()))
      controller_->EnterPageBox(std::to_string(*page));
  });
}

void MainWindow::BuildMenus() {
  auto entry = [this](QMenu* menu, const char* text, const char* keys, std::function<void()> act) {
    QAction* a = menu->addAction(QString::fromUtf8(text));
    if (keys) a->setShortcut(QKeySequence(QString::fromUtf8(keys)));
    connect(a, &QAction::triggered, this, [act = std::move(act)] { act(); });
    return a;
  };
  auto onLibrary = [this](void (LibraryController::*command)()) {
    return [this, command] {
      if (library_) (library_.get()->*command)();
    };
  };
  // An entry of the library's commands, shown enabled only where it acts.
  auto libraryEntry = [this, entry](QMenu* menu, const char* text, const char* name, const char* keys,
                                    std::function<void(LibraryCommands&)> run,
                                    std::function<bool(LibraryCommands&)> acts) {
    QAction* a = entry(menu, text, keys, [this, run = std::move(run)] { RunLibraryCommand(run); });
    a->setObjectName(name);
    libraryEntries_.push_back({a, std::move(acts)});
  };
  auto always = [](LibraryCommands&) { return true; };
  auto onTopicRow = [](LibraryCommands& c) { return c.rows.Applies(); };

  QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
  // Restore is also what is left to do when the library did not open.
  restoreEntry_ = entry(file, "恢复数据", nullptr, [this] { RestoreData(); });
  restoreEntry_->setObjectName("RestoreData1");
  libraryEntry(file, "备份数据", "BackupDatabase1", nullptr, [](LibraryCommands& c) { c.transfer.Backup(); },
               always);
  libraryEntry(file, "导出帖子列表", "muExportUrl", nullptr,
               [](LibraryCommands& c) { c.transfer.ExportTopicList(); }, always);
  connect(file->addAction(QStringLiteral("设置")), &QAction::triggered, this, &MainWindow::ShowOptions);
  connect(file->addAction(QStringLiteral("编辑论坛列表")), &QAction::triggered, this,
          &MainWindow::EditWebList);
  file->addSeparator();
  libraryEntry(file, "导入帖子", "muImportTopic", nullptr, [](LibraryCommands& c) { c.transfer.ImportTopic(); },
               [](LibraryCommands& c) { return c.transfer.CanImportTopic(); });
  libraryEntry(file, "导出帖子", "muExportTopic", nullptr, [](LibraryCommands& c) { c.transfer.ExportTopic(); },
               [](LibraryCommands& c) { return c.transfer.CanExportTopic(); });
  file->addSeparator();
  connect(file->addAction(QStringLiteral("退出")), &QAction::triggered, this, &QWidget::close);
  EnableLibraryEntries(file);

  QMenu* run = menuBar()->addMenu(QStringLiteral("操作"));
  entry(run, "下载帖子", nullptr, [this] { controller_->DownloadTopic(); });
  entry(run, "下载缺少图片", nullptr, onLibrary(&LibraryController::FetchMissingPictures));
  entry(run, "更新帖子", nullptr, onLibrary(&LibraryController::Update));
  entry(run, "打开图片文件夹", nullptr, [this] { OpenPictureFolder(); });
  entry(run, "复制帖子地址", nullptr, [this] { CopyTopicAddress(); });
  entry(run, "删除", nullptr, onLibrary(&LibraryController::Delete));

  QMenu* view = menuBar()->addMenu(QStringLiteral("查看"));
  entry(view, "上一级目录", "Ctrl+Z", [this] {
    if (library_)
      library_->Up();
    else
      ShowTab(WebTab::kList);
  });
  QAction* refresh = view->addAction(QStringLiteral("刷新"));
  refresh->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
  refresh->setShortcutContext(Qt::WidgetShortcut);  // the tool bar's action holds the shortcut
  connect(refresh, &QAction::triggered, this, [this] { controller_->Refresh(); });
  QAction* showFloat = view->addAction(QStringLiteral("显示采集窗"));
  showFloat->setObjectName("muFloatWnd");
  showFloat->setShortcut(floatWnd_->shortcut());
  showFloat->setShortcutContext(Qt::WidgetShortcut);  // shown here; the tool bar's action holds it
  showFloat->setCheckable(true);
  connect(floatWnd_, &QAction::toggled, showFloat, &QAction::setChecked);
  connect(showFloat, &QAction::triggered, floatWnd_, &QAction::trigger);
  view->addAction(onlyAuthor_);
  view->addAction(viewFilter_);
  view->addAction(onlyPicture_);
  view->addSeparator();
  entry(view, "上一页", "Ctrl+E", onLibrary(&LibraryController::PreviousPage));
  entry(view, "下一页", "Ctrl+D", onLibrary(&LibraryController::NextPage));
  view->addSeparator();
  libraryEntry(view, "定位书签", "muGoBookmark", "Ctrl+G", [](LibraryCommands& c) { c.rows.GoBookmark(); },
               onTopicRow);
  libraryEntry(view, "设置书签", "muSetBookmark", "Ctrl+B", [](LibraryCommands& c) { c.rows.SetBookmark(); },
               onTopicRow);
  view->addSeparator();
  connect(view->addAction(QStringLiteral("在浏览器打开")), &QAction::triggered, this,
          [this] { controller_->OpenInBrowser(); });
  libraryEntry(view, "帖子信息", "muTopicInfo", nullptr, [](LibraryCommands& c) { c.rows.TopicInfo(); },
               onTopicRow);
  EnableLibraryEntries(view);

  muBK_ = menuBar()->addMenu(QStringLiteral("书签"));
  muBK_->setObjectName("muBK");
  tvBookmark_->KeepMenu(muBK_, [this] { controller_->AddBookmark(); });

  QMenu* help = menuBar()->addMenu(QStringLiteral("帮助"));
  connect(help->addAction(QStringLiteral("帮助")), &QAction::triggered, this, &MainWindow::OpenHelp);
  connect(help->addAction(QStringLiteral("关于")), &QAction::triggered, this, &MainWindow::ShowAbout);
  connect(help->addAction(QStringLiteral("访问软件网站")), &QAction::triggered, this,
          [this] { OpenExternal(kProgramPage); });
}

void MainWindow::ShowOptions() {
  OptionsDialog dialog(OpenOptions(settings_, *this), this);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::string problem = ApplyOptions(dialog.Values(), appPath_, settings_, *this);
  if (!problem.empty()) QMessageBox::warning(this, kProgramTitle, Q(problem));
}

void MainWindow::ShowAbout() {
  AboutDialog about(appPath_, [this](const std::string& url) { OpenExternal(url); }, this);
  about.exec();
}

// The library reads the page sizes and the picture slots from the settings
// when it opens; once open, it takes them from here.
void MainWindow::SetPageSizes(int topicPerPage, int listPerPage) {
  if (!library_) return;
  library_->SetPageSizes(topicPerPage, listPerPage);
  taskQueue_->SetTopicPerPage(topicPerPage);
}

void MainWindow::SetPictureSlots(int count) {
  if (taskQueue_) taskQueue_->PictureDownloader().SetSlotCount(count);
}

void MainWindow::SetHistoryDays(int days) {
  history_->KeepDays = days;
  // History switched on after a start without it: the file is read now, or
  // the next save would replace it with this session's visits alone.
  if (days > 0 && !historyLoaded_) {
    historyLoaded_ = true;
    const std::string problem = history_->LoadHistory(appPath_ + "History.xml");
    if (!problem.empty()) QMessageBox::warning(this, kProgramTitle, Q(problem));
  }
}

void MainWindow::SetViewFilter(const forum::TFilter& filter) {
  PageFilters f = engine_->Filters();
  f.View = filter;
  engine_->SetFilters(f);
  if (library_) library_->SetViewFilter(filter);
}

void MainWindow::SetPreFilter(const forum::TFilter& filter) {
  PageFilters f = engine_->Filters();
  f.Pre = filter;
  engine_->SetFilters(f);
  if (taskQueue_) taskQueue_->TopicDownloader().Filter = filter;
}

void MainWindow::SetHighlights(const std::vector<std::string>& names) {
  PageFilters f = engine_->Filters();
  f.Highlights = names;
  engine_->SetFilters(f);
  if (library_) library_->SetHighlights(names);
}

void MainWindow::SetProxy(const ProxySettings& proxy) {
  forum::TForumEngineSettings engine = forum::EngineSettings();
  engine.ProxySettings = proxy;
  forum::SetEngineSettings(engine);
  ApplyProxy();
}

// ---- The library ------------------------------------------------------------

void MainWindow::OpenFolderDB() {
  if (!openLibrary_ || library_) return;
  // At start the window is not shown yet: the report comes over it.
  auto report = [this](const std::string& text) {
    if (isVisible())
      QMessageBox::warning(this, kProgramTitle, Q(text));
    else
      startProblems_ += (startProblems_.empty() ? "" : "\n\n") + text;
  };
  try {
    stores_ = openLibrary_(appPath_);
  } catch (const std::exception& e) {
    stores_ = {};
    std::error_code ec;
    std::string text = "文库打开错误 -- " + appPath_ + kLibraryFile + "\n" + e.what() + "\n文件没有改动。";
    if (std::filesystem::is_regular_file(appPath_ + kLibraryBackup, ec))
      text += "可以用“文件 - 恢复数据”从备份 " + std::string(kLibraryBackup) + " 恢复。";
    report(text);
    return;
  }
  folderModel_ = std::make_unique<FolderTreeModel>(*stores_.folders);
  const forum::TPatterns* patterns = engine_->Patterns();
  TaskQueueSettings qs;
  qs.AppPath = appPath_;
  qs.TopicPerPage = settings_.TopicPerPage;
  qs.PicThreadCount = settings_.PicThreadCount;
  qs.EnablePreFilter = settings_.EnablePreFilter;
  const PageFilters filters = engine_->Filters();  // what the program read at start or was given since
  qs.PreFilter = filters.Pre;
  qs.PictureHttp = HttpOptionsFor(settings_.Proxy);
  taskCookies_ = std::make_unique<JarCookieSource>(jar_);
  taskDispatcher_ = std::make_unique<QtDispatcher>();
  taskQueue_ = std::make_unique<TTaskQueue>(
      *stores_.topics,
      [patterns](const std::string& url) {
        return patterns ? patterns->FindPattern(url) : std::shared_ptr<const forum::TPatternStru>();
      },
      ForumPageSlots(*taskDispatcher_, taskCookies_.get()), *taskDispatcher_, std::move(qs));
  LibrarySettings ls;
  ls.AppPath = appPath_;
  ls.TopicPerPage = settings_.TopicPerPage;
  ls.ListPerPage = settings_.ListPerPage;
  ls.ViewFilterFile = settings_.ViewFilterFile;
  library_ = std::make_unique<LibraryController>(
      std::move(ls), controller_->State(), *this, *this, *folderModel_, *stores_.topics, *taskQueue_,
      [patterns](const std::string& url) {
        return patterns ? patterns->FindPagePattern(url) : std::shared_ptr<const forum::TPagePattern>();
      });
  if (const std::string& problem = library_->ListTemplateProblem(); !problem.empty()) report(problem);
  library_->SetViewFilter(filters.View);
  library_->SetHighlights(filters.Highlights);
  controller_->AttachLibrary(library_.get());
  addTopic_ = std::make_unique<AddTopicDialog>(
      *folderModel_, [this](const std::string& url, int32_t folderId, bool downPic) {
        if (library_) library_->AddDownload(url, folderId, downPic);
      });
  folderList_->SetFolders(folderModel_.get());
  folderList_->ExpandLibraryRoot();
  // The tree always has a current row, as the table has a current record.
  if (const auto top = folderModel_->ChildRows(0); !top.empty()) folderList_->SelectRow(top.front().FolderID);
  closedCommands_.reset();
  libraryCommands_ = std::make_unique<LibraryCommands>(*this);
}

// Not once a restore has closed the library: the program is ending.
bool MainWindow::CanRestore() const { return libraryCommands_ || !closedCommands_; }

void MainWindow::RestoreData() {
  if (!CanRestore()) return;
  if (libraryCommands_) {
    libraryCommands_->transfer.Restore();
    return;
  }
  // No library is open: the one that is there did not open, or a first run
  // has not made it yet (and need not any more).
  EngineLibraryFiles files;
  WindowTransferView view(
      this, [this] { createLibrary_ = false; }, [this] { close(); });
  RestoreLibrary(appPath_, view, files, false);
}

void MainWindow::RunLibraryCommand(const std::function<void(LibraryCommands&)>& command) {
  if (libraryCommands_) command(*libraryCommands_);
}

// A menu shows the library's entries enabled only where their command acts
// now; once it closes they are all enabled again, so that their shortcuts
// reach the commands, which look for themselves whether they act.
void MainWindow::EnableLibraryEntries(const QMenu* menu) {
  connect(menu, &QMenu::aboutToShow, this, [this, menu] {
    for (auto& [action, acts] : libraryEntries_)
      if (action->parent() == menu) action->setEnabled(libraryCommands_ && acts(*libraryCommands_));
    if (restoreEntry_ && restoreEntry_->parent() == menu) restoreEntry_->setEnabled(CanRestore());
  });
  connect(menu, &QMenu::aboutToHide, this, [this, menu] {
    for (auto& [action, acts] : libraryEntries_)
      if (action->parent() == menu) action->setEnabled(true);
    if (restoreEntry_ && restoreEntry_->parent() == menu) restoreEntry_->setEnabled(true);
  });
}

void MainWindow::CloseLibrary() {
  if (!library_) return;
  // A command may close the library while it runs (restore): its objects
  // stay until it has returned.
  closedCommands_ = std::move(libraryCommands_);
  controller_->AttachLibrary(nullptr);
  addTopic_.reset();
  library_.reset();
  taskQueue_.reset();  // cancels and joins the download workers
  taskDispatcher_.reset();
  taskCookies_.reset();
  folderList_->SetFolders(nullptr);
  folderModel_.reset();
  stores_ = {};
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (taskQueue_ && taskQueue_->PictureDownloader().Running() &&
      QMessageBox::question(this, kProgramTitle, QStringLiteral("还有图片正在下载，确定退出？"),
                            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
    event->ignore();
    return;
  }
  closing_ = true;
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_) tray_->TakeMinimized();
}

void MainWindow::SetTrayEnabled(bool on) { tray_->SetEnabled(on); }

void MainWindow::CopyTopicAddress() {
  if (library_ && controller_->Mode() == ViewMode::kLibraryTopic)
    QGuiApplication::clipboard()->setText(Q(library_->SelectedUrl()));
}

void MainWindow::OpenPictureFolder() {
  if (!library_ || controller_->Mode() != ViewMode::kLibraryTopic) return;
  const FolderRow* row = folderModel_->RowOf(library_->SelectedRow());
  if (!row || row->FolderType != kFolderTopic) return;
  const auto folder = PictureFolderPath(appPath_, row->Filename);
  std::error_code ec;
  if (folder && std::filesystem::is_directory(*folder, ec)) openLocal_(*folder);
}

void MainWindow::SelectLibraryRow(int32_t folderId) { folderList_->SelectRow(folderId); }

bool MainWindow::LibraryTabInFront() const { return pcFolder_->currentWidget() == folderList_; }

void MainWindow::ShowLibraryTab() { pcFolder_->setCurrentWidget(folderList_); }

bool MainWindow::Confirm(const std::string& question) {
  return QMessageBox::question(this, kProgramTitle, Q(question), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void MainWindow::AskDownloadOptions(const std::string& url) {
  if (addTopic_) addTopic_->ShowFor(url);
}

std::optional<std::string> MainWindow::AskFolderName(const std::string& title) {
  return FolderNameDialog::Ask(this, title);
}

void MainWindow::FoldersChanged() {
  if (addTopic_) addTopic_->FoldersChanged();
}

void MainWindow::SetTaskCount(const std::string& text) { stTopicCount_->setText(Q(text)); }
void MainWindow::SetPageCount(const std::string& text) { stPageCount_->setText(Q(text)); }
void MainWindow::SetPictureCount(const std::string& text) { stPicCount_->setText(Q(text)); }
void MainWindow::EnableStopPages(bool on) { btnStopPageDown_->setEnabled(on); }
void MainWindow::EnableStopPictures(bool on) { btnStopDownload_->setEnabled(on); }

void MainWindow::ApplyProxy() {
  // The browser views take the same route as the downloads.
  const ProxySettings& p = settings_.Proxy;
  QNetworkProxy proxy(QNetworkProxy::NoProxy);
  if (p.ProxyType == 1 || p.ProxyType == 2) {
    proxy = QNetworkProxy(p.ProxyType == 1 ? QNetworkProxy::HttpProxy : QNetworkProxy::Socks5Proxy,
                          Q(p.ProxyServer), static_cast<quint16>(p.ProxyPort), Q(p.ProxyUsername),
                          Q(p.ProxyPassword));
  }
  QNetworkProxy::setApplicationProxy(proxy);
}

void MainWindow::SetUpBrowser() {
  {
    // The profile's creation starts the browser engine and waits for its
    // helper processes; the icons of the start are made meanwhile.
    StandardIconsAhead icons(StartIcons());
    profile_ = std::make_unique<QWebEngineProfile>(QStringLiteral("quellin"));
  }
  profile_->setPersistentStoragePath(Q(appPath_ + "Browser"));
  profile_->setCachePath(Q(appPath_ + "Browser/Cache"));
  pages_ = std::make_unique<GeneratedPageHandler>(DataFolder(appPath_));
  commands_ = std::make_unique<CommandSchemeHandler>();
  InstallSchemeHandlers(*profile_, *pages_, *commands_);
  interceptor_ = std::make_unique<RefererInterceptor>(referer_, nullptr);
  profile_->setUrlRequestInterceptor(interceptor_.get());
  cookieMirror_ = new CookieMirror(*profile_->cookieStore(), jar_, this);

  auto navigate = [this](const QUrl& url, bool isMainFrame) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    if (!isMainFrame) {
      // Frames inside a forum's reply load in place; commands still run.
      const auto d = ClassifyNavigation(text);
      if (d.action == NavigationDecision::Action::kRunCommand)
        return controller_->Dispatcher().Navigate(text);
      return d.action == NavigationDecision::Action::kOpenExternal ||
             d.action == NavigationDecision::Action::kAllow;
    }
    return controller_->Dispatcher().Navigate(text);
  };
  auto makeView = [&](BrowserPage*& page, WebTab tab) {
    auto* view = new QWebEngineView(pcWeb_);
    page = new BrowserPage(profile_.get(), navigate, nullptr);
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* auth, const QString&) {
              auth->setUser(Q(settings_.Proxy.ProxyUsername));
              auth->setPassword(Q(settings_.Proxy.ProxyPassword));
            });
    view->setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, [this, tab](const QWebEngineLoadingInfo& info) {
      if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) GeneratedLoadEnded(tab, info.url());
    });
    const int index = static_cast<int>(tab);
    const bool front = pcWeb_->currentIndex() == index;
    QWidget* placeholder = pcWeb_->widget(index);
    const QIcon icon = pcWeb_->tabIcon(index);
    const QString title = pcWeb_->tabText(index);
    pcWeb_->removeTab(index);
    delete placeholder;
    pcWeb_->insertTab(index, view, icon, title);
    if (front) pcWeb_->setCurrentIndex(index);
    return view;
  };
  wbList_ = makeView(listPage_, WebTab::kList);
  wbPage_ = makeView(pagePage_, WebTab::kPage);
}

std::string MainWindow::LoadWebList() {
  WebListLoad load = ReadWebList(appPath_ + "WebList.xml");
  for (const WebListNode& node : load.top) AddWebListNode(node, nullptr);
  controller_->SetForumList(load.top);
  tvWebList_->expandAll();
  return std::move(load.problem);
}

void MainWindow::AddWebListNode(const WebListNode& node, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tvWebList_);
  item->setText(0, Q(node.item.Title));
  item->setData(0, Qt::UserRole, static_cast<qulonglong>(webItems_.size()));
  webItems_.push_back(std::make_unique<TWebItem>(node.item));
  for (const WebListNode& child : node.children) AddWebListNode(child, item);
}

std::vector<QStyle::StandardPixmap> MainWindow::StartIcons() const {
  std::vector<QStyle::StandardPixmap> icons(std::begin(kToolBarIcons), std::end(kToolBarIcons));
  icons.push_back(QStyle::SP_BrowserStop);
  for (QTreeWidgetItemIterator it(tvWebList_); *it; ++it) {
    const auto index = (*it)->data(0, Qt::UserRole).toULongLong();
    const int type = index < webItems_.size() ? webItems_[index]->NodeType : -1;
    if (type >= 0 && type < 3) icons.push_back(kWebListIcons[type]);
  }
  return icons;
}

void MainWindow::SetStartIcons() {
  for (QToolButton* stop : {btnStopPageDown_, btnStopDownload_})
    stop->setIcon(StandardIcon(QStyle::SP_BrowserStop));
  for (QTreeWidgetItemIterator it(tvWebList_); *it; ++it) {
    const auto index = (*it)->data(0, Qt::UserRole).toULongLong();
    const int type = index < webItems_.size() ? webItems_[index]->NodeType : -1;
    if (type >= 0 && type < 3) (*it)->setIcon(0, StandardIcon(kWebListIcons[type]));
  }
}

// The desktop opens the help document; one that is not there is said so, as
// the desktop itself would not.
void MainWindow::OpenHelp() {
  const std::string path = appPath_ + kHelpFile;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec))
    openLocal_(path);
  else
    QMessageBox::warning(this, kProgramTitle, Q("找不到帮助文件 -- " + path));
}

void MainWindow::EditWebList() {
  // The desktop's editor for the file; no shell, no command line to compose.
  openLocal_(appPath_ + "WebList.xml");
}

QWebEngineView* MainWindow::View(WebTab tab) const { return tab == WebTab::kList ? wbList_ : wbPage_; }

bool MainWindow::WritePage(WebTab tab, const std::string& html) {
  QWebEngineView* view = View(tab);
  if (!view) return false;  // the browser is not set up yet
  // A view never loaded holds no document, unless its start page is only
  // waiting for the other view's: then the page takes its place.
  const bool waitingForStart = startPending_ && view == wbPage_;
  if (view->url().isEmpty() && !waitingForStart) return false;
  if (waitingForStart) startPending_ = false;
  const QUrl url = pages_->Store(tab == WebTab::kList ? QStringLiteral("list") : QStringLiteral("page"),
                                 QByteArray::fromStdString(html));
  // A load begun while the view commits the generated page before it can be
  // lost: the view then stays on that page, blank when stopping it cut its
  // body. So a new page waits for the generated one loading to end (the
  // newest written is loaded then), and only another load is stopped.
  // A view that loads nothing has ended that load, also one whose end was never reported (a
  // lost load), which must not hold every later page back.
  const auto i = static_cast<std::size_t>(tab);
  if (!generatedLoading_[i].isEmpty() && view->page()->isLoading()) {
    generatedNext_[i] = url;
    return true;
  }
  view->stop();
  generatedNext_[i] = QUrl();
  generatedLoading_[i] = url;
  view->load(url);
  return true;
}

void MainWindow::GeneratedLoadEnded(WebTab tab, const QUrl& url) {
  const auto i = static_cast<std::size_t>(tab);
  QWebEngineView* view = View(tab);
  // Another load's end counts once the view loads nothing: the generated
  // page was then replaced (a link followed) without an end of its own.
  if (generatedLoading_[i].isEmpty() || (url != generatedLoading_[i] && view->page()->isLoading())) return;
  generatedLoading_[i] = std::exchange(generatedNext_[i], QUrl());
  if (!generatedLoading_[i].isEmpty()) view->load(generatedLoading_[i]);
}

void MainWindow::ShowTab(WebTab tab) { pcWeb_->setCurrentIndex(static_cast<int>(tab)); }

WebTab MainWindow::FrontTab() const { return pcWeb_->currentIndex() == 1 ? WebTab::kPage : WebTab::kList; }

void MainWindow::SetPageBox(int page) { edPage_->setText(Q(PageBoxText(page))); }

void MainWindow::SetUrlBox(const std::string& url) { edUrl_->setText(Q(url)); }

void MainWindow::SetStatus(const std::string& replyCount, const std::string& author,
                           const std::string& title) {
  ShowTopicPanes(true);
  stReplyCount_->setText(Q(replyCount));
  stAuthor_->setText(Q(author));
  stTitle_->setText(Q(title));
}

void MainWindow::SetTabBusy(WebTab tab, bool busy) {
  const int index = static_cast<int>(tab);
  QTimer* timer = tabAnimation_[index];
  if (busy) {
    if (!timer->isActive()) timer->start();
    return;
  }
  // A finished load looks finished: the resting icon, not a frozen frame.
  timer->stop();
  tabFrame_[index] = 0;
  pcWeb_->setTabIcon(index, TabIcon(-1));
}

void MainWindow::OpenExternal(const std::string& url) {
  if (IsWebUrl(url) && openExternal_) openExternal_(url);
}

// In the status bar until the next page is shown: the page in the view stays readable.
void MainWindow::ShowFailure(WebTab, const std::string& text) {
  stFailure_->setText(Q(text));
  stFailure_->setToolTip(Q(text));
  ShowTopicPanes(false);
}

void MainWindow::ClearFailure() { ShowTopicPanes(true); }

void MainWindow::ShowTopicPanes(bool shown) {
  for (QWidget* pane : std::initializer_list<QWidget*>{stReplyCount_, stAuthor_, stTitle_})
    pane->setVisible(shown);
  stFailure_->setVisible(!shown);
}

void MainWindow::ShowMessage(const std::string& text) {
  QMessageBox::information(this, kProgramTitle, Q(text));
}

}  // namespace app::ui
