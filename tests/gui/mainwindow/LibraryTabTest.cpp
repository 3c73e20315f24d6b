// The library tab of the main window: a first run shows the library tree; a
// topic of the loopback fixture forum is queued through the download options,
// downloaded with its pictures while the download panes and the stop buttons
// show it, updated with only its new replies, and read offline with its
// pictures once the forum is gone. The tree's popup offers what applies to
// the row; folders are made, moved by drag and drop, and deleted with what
// they hold.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QTimer>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>
#include <filesystem>

#include "DamagedDatabase.h"
#include "FixtureForum.h"
#include "GuiHarness.h"
#include "MemoryFolderStore.h"
#include "MemoryTopicFiles.h"
#include "app/EngineLibrary.h"
#include "app/LibraryPaths.h"
#include "app/ui/AddTopicDialog.h"
#include "app/ui/FirstPaint.h"
#include "app/ui/FolderList.h"
#include "app/ui/FolderNameDialog.h"
#include "app/ui/MainWindow.h"
#include "platform/TextFile.h"

namespace {

using app::FolderRow;
using app::WebTab;
using app::ui::FolderList;
using app::ui::MainWindow;
namespace fs = std::filesystem;

struct Library {
  const char* name;
  app::LibraryOpener open;
};

void PrintTo(const Library& library, std::ostream* os) { *os << library.name; }

app::LibraryStores MemoryLibrary(const std::string&) {
  app::LibraryStores s;
  s.folders = std::make_unique<test_support::MemoryFolderStore>(test_support::MemoryFolderStore::FirstRun());
  s.topics = std::make_unique<test_support::MemoryTopicFiles>();
  return s;
}

std::string PngBytes(QColor color) {
  QImage image(12, 9, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// The last page of the fixture's topic 1 with one more reply.
std::string TopicOneWithANewReply() {
  std::string html = fixture::FixtureForum::TopicPageHtml("gbk", 1, 6);
  html.insert(html.rfind("</table>"),
              "<tr class=\"reply\"><td class=\"info\"><span class=\"floor\">#99</span><span "
              "class=\"author\">王五</span><span class=\"level\">会员</span><img class=\"head\" "
              "src=\"face/22.gif\"><span class=\"date\">发表于 2006-05-13 09:00:00</span></td><td "
              "class=\"detail\">新的回复<span class=\"sig\">——签名档——</span></td></tr>\n");
  return fixture::FixtureForum::ToGbk(html);
}

// Notes whether a widget was enabled at some moment.
struct EnabledWatch : QObject {
  explicit EnabledWatch(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) sawEnabled = true;
    return false;
  }
  bool sawEnabled = false;
};

QStringList TabTexts(QTabWidget* tabs) {
  QStringList texts;
  for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
  return texts;
}

class LibraryTab : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override { gui_test::EnsureApplication(); }

  bool Start() {
    window_ = gui_test::StartWindow(root_, GetParam().open);
    return window_ && gui_test::WaitFor([&] { return window_->Library() != nullptr; });
  }
  FolderList* Tree() { return window_->LibraryTree(); }
  app::FolderTreeModel& Folders() { return *Tree()->Folders(); }
  QWebEngineView* View(WebTab tab) { return window_->View(tab); }

  QStringList ChildTitles(int32_t parent) {
    QStringList titles;
    for (const FolderRow& r : Folders().ChildRows(parent)) titles << QString::fromStdString(r.Title);
    return titles;
  }
  QPoint RowPoint(int32_t id) {
    Tree()->SelectRow(id);  // unfolds its parents
    return Tree()->visualRect(Folders().IndexOf(id)).center();
  }
  void ClickRow(int32_t id) { QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, RowPoint(id)); }
  // Right-clicks the tree at `at`; the popup shown, or null.
  QMenu* RightClick(QPoint at) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree()->viewport(), &event);
    QMenu* pop = window_->FolderPopup();
    if (!gui_test::WaitFor([&] { return pop->isVisible(); }, 2000)) return nullptr;
    return pop;
  }
  QStringList EnabledEntries(QMenu* pop) {
    QStringList on;
    for (QAction* a : pop->actions())
      if (!a->isSeparator() && a->isEnabled()) on << a->text();
    return on;
  }
  // Drags row `dragged` over row `target` and drops it there; true when the
  // tree took the drop.
  bool DropRow(int32_t dragged, int32_t target) {
    std::unique_ptr<QMimeData> data(Folders().mimeData({Folders().IndexOf(dragged)}));
    const QPoint at = RowPoint(target);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(Tree()->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(Tree()->viewport(), &move);
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(Tree()->viewport(), &drop);
    return drop.isAccepted();
  }
  int32_t AddTopicRow(int32_t parent, const std::string& title, const std::string& url,
                      const std::string& author = {}) {
    FolderRow topic;
    topic.ParentID = parent;
    topic.FolderType = app::kFolderTopic;
    topic.Title = title;
    topic.Author = author;
    topic.Url = url;
    topic.Filename = "0" + std::to_string(parent) + ".dat";
    return Folders().AddTopic(topic);
  }
  const FolderRow* RowWithUrl(const std::string& url) {
    for (int32_t id : Folders().Subtree(1))
      if (const FolderRow* r = Folders().RowOf(id); r && r->Url == url) return r;
    return nullptr;
  }
  // No task and no picture left: the picture queue handed out (its end is
  // reported then) and every picture worker done writing.
  bool QueueIdle() {
    app::TTaskQueue* q = window_->Tasks();
    return !q->Busy() && q->Tasks().empty() && !q->PictureDownloader().Running() &&
           q->PictureDownloader().BusySlots() == 0;
  }

  const gui_test::TestRoot made_ = gui_test::FixtureForumRoot(std::string("library-") + GetParam().name);
  const std::string& root_ = made_.Path();
  std::unique_ptr<MainWindow> window_;  // goes before its root
};

TEST_P(LibraryTab, AFirstRunShowsTheLibraryTreeAndItsRootList) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(TabTexts(window_->SidePanel()), (QStringList{"论坛列表", "文库", "书签", "历史记录"}));
  // The root unfolded, its four folders folded.
  ASSERT_EQ(Folders().rowCount(), 1);
  const QModelIndex rootIndex = Folders().index(0, 0);
  EXPECT_EQ(rootIndex.data().toString(), "我的文库");
  EXPECT_TRUE(Tree()->isExpanded(rootIndex));
  EXPECT_EQ(ChildTitles(1), (QStringList{"讨论", "游记", "贴图", "其他"}));

  // The library tab brought to the front shows the current row: the root's list.
  const QString list = gui_test::NewPageAfter(View(WebTab::kList),
                                              [&] { window_->SidePanel()->setCurrentWidget(Tree()); });
  for (const char* title : {"我的文库", "讨论", "游记", "贴图", "其他"})
    EXPECT_TRUE(list.contains(QString::fromUtf8(title))) << title << "\n" << list.toStdString();
  EXPECT_EQ(window_->Controller().Mode(), app::ViewMode::kLibraryList);
  // A folder's link in the list selects that folder in the tree.
  const int32_t travels = Folders().ChildRows(1)[1].FolderID;
  AddTopicRow(travels, "一篇游记", "http://bbs.test/t?tid=1", "楼主");
  const QString travel = gui_test::NewPageAfter(View(WebTab::kList), [&] {
    gui_test::ClickLink(View(WebTab::kList), "folder:", QString::number(travels));
  });
  EXPECT_EQ(Tree()->CurrentRow(), travels);
  EXPECT_TRUE(travel.contains("游记")) << travel.toStdString();
  // Each heading stands over its column's values, the counts' too: the
  // headings of the columns whose text does not line up with the first
  // row's on either side.
  const QString misaligned = QStringLiteral(
      "(() => { const rows = document.querySelectorAll('table tr'); if (rows.length < 2) return 'no row';"
      " const gaps = c => { const r = document.createRange(); r.selectNodeContents(c);"
      " const t = r.getBoundingClientRect(), b = c.getBoundingClientRect();"
      " return [t.left - b.left, b.right - t.right]; };"
      " const bad = []; for (let i = 0; i < rows[0].cells.length; ++i) {"
      " const h = gaps(rows[0].cells[i]), v = gaps(rows[1].cells[i]);"
      " if (Math.abs(h[0] - v[0]) > 2 && Math.abs(h[1] - v[1]) > 2) bad.push(rows[0].cells[i].textContent); }"
      " return bad.join(','); })()");
  EXPECT_EQ(gui_test::RunJs(View(WebTab::kList), misaligned).toString().toStdString(), "");
  gui_test::WaitFor([] { return false; }, 300);
  gui_test::Screenshot(*window_, QString("library-first-run-") + GetParam().name);
}

TEST_P(LibraryTab, ATopicIsDownloadedWithItsPicturesUpdatedAndReadOffline) {
  auto forum = std::make_unique<fixture::FixtureForum>();
  for (const char* picture : {"/gbk/pic/a.jpg", "/gbk/pic/b.PNG", "/img/smile.gif"})
    forum->Serve(picture, PngBytes(Qt::darkGreen), "image/png");
  const std::string url = forum->Url("/gbk/thread.php?tid=1&page=1");
  ASSERT_TRUE(Start());
  gui_test::NewPageAfter(View(WebTab::kList), [&] { window_->SidePanel()->setCurrentWidget(Tree()); });

  // The address typed in a library mode goes to the download options.
  auto* box = window_->findChild<QLineEdit*>("edUrl");
  box->setText(QString::fromStdString(url));
  QTest::keyClick(box, Qt::Key_Return);
  app::ui::AddTopicDialog* options = window_->DownloadOptions();
  ASSERT_TRUE(gui_test::WaitFor([&] { return options->isVisible(); }));
  EXPECT_EQ(options->Url(), url);
  QTreeView* folders = options->Tree();
  const QModelIndex talk = folders->model()->match(folders->model()->index(0, 0), Qt::DisplayRole, "讨论", 1,
                                                   Qt::MatchRecursive | Qt::MatchExactly)
                               .value(0);
  QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, folders->visualRect(talk).center());
  options->DownPic()->setChecked(true);
  options->OkButton()->click();

  // While it downloads, the stop buttons can be pressed.
  EnabledWatch stopPages(window_->StopPagesButton()), stopPictures(window_->StopPicturesButton());
  // Done: the row is there, the queue went idle and the pictures came after the pages.
  ASSERT_TRUE(gui_test::WaitFor([&] {
    return RowWithUrl(url) && QueueIdle() && !window_->StopPagesButton()->isEnabled() && stopPictures.sawEnabled &&
           !window_->StopPicturesButton()->isEnabled();
  }));
  EXPECT_TRUE(stopPages.sawEnabled);
  EXPECT_EQ(window_->PageCountPane()->text(), "");
  EXPECT_EQ(window_->PictureCountPane()->text(), "");

  const FolderRow row = *RowWithUrl(url);
  EXPECT_EQ(row.ParentID, 2);
  EXPECT_EQ(row.Title, "春天的花");
  EXPECT_EQ(row.TopicType, 1);
  EXPECT_EQ(row.LastUrl, forum->Url("/gbk/thread.php?tid=1&page=6"));
  const std::string pictureFolder = *app::PictureFolderPath(root_, row.Filename);
  int pictures = 0;
  for ([[maybe_unused]] const auto& f : fs::directory_iterator(pictureFolder)) ++pictures;
  EXPECT_EQ(pictures, 3);

  // The forum has a new reply on the last page: the update asks for that page only.
  forum->Serve("/gbk/thread.php?tid=1&page=6", TopicOneWithANewReply(), "text/html; charset=gbk");
  forum->ClearRequests();
  const QString first = gui_test::NewPageAfter(View(WebTab::kPage), [&] { ClickRow(row.FolderID); });
  EXPECT_TRUE(first.contains("沙发")) << first.toStdString();
  const QString updated = gui_test::NewPageAfter(View(WebTab::kPage), [&] {
    window_->findChild<QAction*>("btUpdate")->trigger();
  });
  ASSERT_TRUE(gui_test::WaitFor([&] { return QueueIdle(); }));
  EXPECT_TRUE(updated.contains("新的回复")) << updated.toStdString();
  const FolderRow& after = *Folders().RowOf(row.FolderID);
  EXPECT_EQ(after.TotalTopic, row.TotalTopic + 1);
  EXPECT_EQ(after.NewTopic, 1);
  for (int page = 1; page <= 5; ++page)
    EXPECT_EQ(forum->CountRequests("/gbk/thread.php?tid=1&page=" + std::to_string(page)), 0) << page;
  EXPECT_GE(forum->CountRequests("/gbk/thread.php?tid=1&page=6"), 1);

  // The forum gone, the stored topic still reads with its pictures.
  forum.reset();
  ClickRow(2);
  const QString offline = gui_test::NewPageAfter(View(WebTab::kPage), [&] { ClickRow(row.FolderID); });
  EXPECT_TRUE(offline.contains("沙发")) << offline.toStdString();
  EXPECT_EQ(window_->findChild<QLineEdit*>("edPage")->text(), "1");
  // The three pictures the forum had, from the topic's picture folder.
  const QString loaded = QStringLiteral(
      "Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0 && !i.src.startsWith('http')).length");
  const QString states = QStringLiteral(
      "Array.from(document.images).map(i => i.src + ' ' + i.complete + ' ' + i.naturalWidth).join('\\n')");
  EXPECT_TRUE(gui_test::WaitFor([&] { return gui_test::RunJs(View(WebTab::kPage), loaded).toInt() == 3; }, 5000))
      << gui_test::RunJs(View(WebTab::kPage), states).toString().toStdString();
  gui_test::WaitFor([] { return false; }, 500);  // the view paints
  gui_test::Screenshot(*window_, QString("library-topic-offline-") + GetParam().name);
}

TEST_P(LibraryTab, ThePopupOffersWhatAppliesAndFoldersAreMadeMovedAndDeleted) {
  ASSERT_TRUE(Start());
  window_->SidePanel()->setCurrentWidget(Tree());
  const int32_t travel = Folders().ChildRows(1)[1].FolderID;
  const int32_t pictures = Folders().ChildRows(1)[2].FolderID;
  const int32_t topic = AddTopicRow(travel, "一个帖子", "http://127.0.0.1:9/thread.php?tid=5");

  // Nothing opens over empty space.
  EXPECT_EQ(RightClick(QPoint(Tree()->viewport()->width() - 2, Tree()->viewport()->height() - 2)), nullptr);
  // The root: rename and new folder, neither update nor delete.
  QMenu* pop = RightClick(RowPoint(1));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(Tree()->CurrentRow(), 1);
  EXPECT_EQ(EnabledEntries(pop), (QStringList{"更改文件夹名", "新子文件夹"}));
  pop->close();
  pop = RightClick(RowPoint(travel));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(EnabledEntries(pop), (QStringList{"更新帖子", "更改文件夹名", "新子文件夹", "删除"}));
  pop->close();
  pop = RightClick(RowPoint(topic));
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(Tree()->CurrentRow(), topic);
  EXPECT_EQ(EnabledEntries(pop), (QStringList{"帖子信息", "更新帖子", "定位书签", "设置书签", "下载缺少图片",
                                              "在浏览器打开", "打开图片文件夹", "拷贝地址到剪贴板", "删除"}));
  pop->close();

  // A new folder named in the folder-name dialog; the download options list it.
  pop = RightClick(RowPoint(travel));
  ASSERT_NE(pop, nullptr);
  gui_test::AnswerNextDialog<app::ui::FolderNameDialog>([](app::ui::FolderNameDialog& d) {
    d.Edit()->setText("新的目录");
    QTest::keyClick(d.Edit(), Qt::Key_Return);
  });
  pop->findChild<QAction*>("NewFolder1")->trigger();
  EXPECT_EQ(ChildTitles(travel), (QStringList{"一个帖子", "新的目录"}));
  const int32_t made = Folders().ChildRows(travel)[1].FolderID;
  EXPECT_TRUE(window_->DownloadOptions()->Tree()->model()->match(
      window_->DownloadOptions()->Tree()->model()->index(0, 0), Qt::DisplayRole, "新的目录", 1,
      Qt::MatchRecursive | Qt::MatchExactly).size() == 1);

  // Drops: onto a folder only, never onto a topic, the root, or below itself.
  EXPECT_FALSE(DropRow(made, topic));
  EXPECT_FALSE(DropRow(travel, made));
  EXPECT_FALSE(DropRow(topic, 1));
  EXPECT_TRUE(DropRow(topic, pictures));
  EXPECT_EQ(Folders().RowOf(topic)->ParentID, pictures);
  EXPECT_EQ(ChildTitles(travel), (QStringList{"新的目录"}));
  EXPECT_TRUE(DropRow(topic, made));
  EXPECT_EQ(Folders().RowOf(topic)->ParentID, made);
  gui_test::Screenshot(*window_, QString("library-tree-") + GetParam().name);

  // Deleting a folder asks first; No keeps it, Yes takes it with everything below.
  ClickRow(travel);
  gui_test::AnswerNextDialog<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::No)->click(); });
  window_->findChild<QAction*>("btDelete")->trigger();
  EXPECT_NE(Folders().RowOf(travel), nullptr);
  gui_test::AnswerNextDialog<QMessageBox>([](QMessageBox& box) {
    EXPECT_EQ(box.text(), "确定删除？");
    box.button(QMessageBox::Yes)->click();
  });
  window_->findChild<QAction*>("btDelete")->trigger();
  EXPECT_EQ(Folders().RowOf(travel), nullptr);
  EXPECT_EQ(Folders().RowOf(made), nullptr);
  EXPECT_EQ(Folders().RowOf(topic), nullptr);
  EXPECT_EQ(ChildTitles(1), (QStringList{"讨论", "贴图", "其他"}));
}

INSTANTIATE_TEST_SUITE_P(Stores, LibraryTab,
                         ::testing::Values(Library{"memory", MemoryLibrary}, Library{"engine", app::OpenEngineLibrary}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without "Folder.dat" the window and its first page come first and the
// library is created after them; with it, the library opens with the window,
// as it was left.
TEST(LibraryStartUp, AFirstRunCreatesTheLibraryOnceTheWindowShowsAndALaterRunOpensItAtOnce) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FixtureForumRoot("library-start");
  const std::string& root = made.Path();
  {
    auto window = MainWindow::Create(root, app::OpenEngineLibrary);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Library(), nullptr);
    EXPECT_FALSE(fs::exists(root + "Folder.dat"));
    // Nor is it there when the window first paints: its creation waits for
    // the start page to be asked for.
    bool createdBeforePaint = true;
    app::ui::AfterFirstPaint(*window, [&] { createdBeforePaint = fs::exists(root + "Folder.dat"); });
    window->show();
    // Nor when the first page has loaded: the creation's syncs would hold up
    // the browser, which runs on the main thread.
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->BrowserReady(); }));
    bool createdBeforePage = true, pageLoaded = false;
    QObject::connect(window->View(app::WebTab::kList), &QWebEngineView::loadFinished, window.get(), [&](bool) {
      if (!std::exchange(pageLoaded, true)) createdBeforePage = fs::exists(root + "Folder.dat");
    });
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->Library() != nullptr; }));
    EXPECT_FALSE(createdBeforePaint);
    EXPECT_TRUE(pageLoaded);
    EXPECT_FALSE(createdBeforePage);
    EXPECT_TRUE(window->BrowserReady());
    EXPECT_TRUE(fs::is_regular_file(root + "Folder.dat"));
    app::FolderTreeModel& folders = *window->LibraryTree()->Folders();
    folders.AddFolder(folders.ChildRows(1)[0].FolderID, "留下的目录");
  }
  {
    auto window = MainWindow::Create(root, app::OpenEngineLibrary);
    ASSERT_TRUE(window);
    ASSERT_NE(window->Library(), nullptr);
    app::FolderTreeModel& folders = *window->LibraryTree()->Folders();
    ASSERT_EQ(folders.ChildRows(1).size(), 4u);
    const auto kept = folders.ChildRows(folders.ChildRows(1)[0].FolderID);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Title, "留下的目录");
  }
}

// A damaged library is told over the window, naming the file, and left as
// it is; the rest of the program works, and the backup can be restored, the
// damaged file kept aside.
TEST(LibraryStartUp, ADamagedLibraryIsToldOverTheWindowKeptAsItIsAndCanBeRestored) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FixtureForumRoot("library-damaged");
  const std::string& root = made.Path();
  app::OpenFolderStore(root + "Folder.dat")->AddFolder(1, "备份里的目录");
  ASSERT_TRUE(fs::copy_file(root + "Folder.dat", root + "Folder.bak"));
  const std::string damaged =
      test_support::ZeroPages(platform::ReadFileBytes(root + "Folder.dat").value(), acr::PageTypeIDTableList);
  ASSERT_TRUE(platform::WriteFileAtomic(root + "Folder.dat", damaged));

  QString told;
  bool windowShown = false;
  gui_test::AnswerNextDialog<QMessageBox>([&](QMessageBox& box) {
    told = box.text();
    windowShown = box.parentWidget() && box.parentWidget()->isVisible();
    box.accept();
  });
  auto window = MainWindow::Create(root, app::OpenEngineLibrary);
  ASSERT_TRUE(window);
  window->show();
  ASSERT_TRUE(gui_test::WaitFor([&] { return !told.isEmpty(); }));
  EXPECT_TRUE(windowShown);
  EXPECT_TRUE(told.contains(QString::fromStdString(root + "Folder.dat"))) << told.toStdString();
  EXPECT_TRUE(told.contains("恢复数据")) << told.toStdString();
  EXPECT_EQ(window->Library(), nullptr);
  EXPECT_EQ(platform::ReadFileBytes(root + "Folder.dat").value_or(""), damaged);
  EXPECT_GT(window->ForumTree()->topLevelItemCount(), 0);

  // The file menu offers restore, not what needs the library.
  QAction* restore = window->findChild<QAction*>("RestoreData1");
  QAction* backup = window->findChild<QAction*>("BackupDatabase1");
  ASSERT_TRUE(restore && backup);
  QMenu* file = qobject_cast<QMenu*>(restore->parent());
  ASSERT_NE(file, nullptr);
  file->popup(window->mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(gui_test::WaitFor([&] { return file->isVisible(); }, 3000));
  EXPECT_TRUE(restore->isEnabled());
  EXPECT_FALSE(backup->isEnabled());
  file->close();
  QString done;
  gui_test::AnswerNextDialog<QMessageBox>([&](QMessageBox& ask) {
    gui_test::AnswerNextDialog<QMessageBox>([&](QMessageBox& end) {
      done = end.text();
      end.accept();
    });
    ask.button(QMessageBox::Yes)->click();
  });
  restore->trigger();
  EXPECT_TRUE(done.startsWith("恢复数据结束")) << done.toStdString();
  EXPECT_TRUE(gui_test::WaitFor([&] { return !window->isVisible(); }));
  window.reset();
  EXPECT_EQ(platform::ReadFileBytes(root + "Folder.dat.bad").value_or(""), damaged);
  const auto rows = app::OpenFolderStore(root + "Folder.dat")->AllRows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().Title, "备份里的目录");
}

}  // namespace
