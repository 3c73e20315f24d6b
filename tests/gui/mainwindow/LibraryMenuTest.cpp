// The window's entries for the library's file and topic-row commands, over a
// library on disk holding one downloaded topic of 120 replies: the menus and
// the tree's popup list them in their order and show them enabled only where
// they act; the library bookmark is set and gone to (also by its shortcuts),
// the information dialog shows and edits the topic's row; the topic is
// exported and imported into another folder, the topic list saved, and the
// library backed up and restored.
#include <gtest/gtest.h>

#include <QtGui/QContextMenuEvent>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <filesystem>
#include <vector>

#include "GuiHarness.h"
#include "app/EngineLibrary.h"
#include "app/LibraryTransfer.h"
#include "app/ui/BookmarkFloorDialog.h"
#include "app/ui/FolderList.h"
#include "app/ui/MainWindow.h"
#include "app/ui/TopicInfoDialog.h"
#include "platform/TextFile.h"

namespace {

using app::FolderRow;
using app::WebTab;
namespace fs = std::filesystem;

constexpr const char* kTopicFile = "141215004500123.dat";
constexpr const char* kTopicUrl = "http://127.0.0.1:9/gbk/thread.php?tid=7";
constexpr int kReplies = 120;

QStringList Captions(const QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

class LibraryMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::EnsureApplication();
    // A topic of 120 replies as a download leaves it: "第N楼" by "作者N".
    fs::create_directories(root_ + "Data");
    auto topic = app::EngineTopicFiles()->Create(root_ + "Data/" + kTopicFile);
    std::vector<app::TopicRecord> records(kReplies);
    for (int i = 0; i < kReplies; ++i) {
      records[i].Type = i == 0 ? app::kTypeFirstRecord : app::kTypeOther;
      records[i].PostDate = 41000 + i;
      records[i].Author = "作者" + std::to_string(i + 1);
      records[i].Detail = "第" + std::to_string(i + 1) + "楼";
    }
    topic->Append(records, true);
  }
  // The window over the library on disk, its tab in front, with the topic's
  // row in "游记".
  bool Start() {
    window_ = gui_test::StartWindow(root_, app::OpenEngineLibrary);
    if (!window_ || !gui_test::WaitFor([&] { return window_->Library() != nullptr; })) return false;
    gui_test::NewPageAfter(window_->View(WebTab::kList), [&] { window_->SidePanel()->setCurrentWidget(Tree()); });
    travel_ = Folders().ChildRows(1)[1].FolderID;
    FolderRow row;
    row.ParentID = travel_;
    row.FolderType = app::kFolderTopic;
    row.TopicType = 1;
    row.IsUpdate = true;
    row.Bookmark = -1;
    row.NewTopic = 0;
    row.TotalTopic = kReplies;
    row.Title = "游记一篇";
    row.Author = "作者1";
    row.Filename = kTopicFile;
    row.Url = kTopicUrl;
    row.LastUrl = std::string(kTopicUrl) + "&page=8";
    topic_ = Folders().AddTopic(row);
    return topic_ > 0;
  }
  app::ui::FolderList* Tree() { return window_->LibraryTree(); }
  app::FolderTreeModel& Folders() { return *Tree()->Folders(); }
  QWebEngineView* Page() { return window_->View(WebTab::kPage); }
  QMenu* Menu(const QString& title) {
    for (QAction* a : window_->menuBar()->actions())
      if (a->menu() && a->menu()->title() == title) return a->menu();
    return nullptr;
  }
  QAction* Entry(const char* name) { return window_->findChild<QAction*>(name); }
  void ClickRow(int32_t id) {
    Tree()->SelectRow(id);
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualRect(Folders().IndexOf(id)).center());
  }
  // The topic's page 1 shown from the library.
  QString ShowTopic() { return gui_test::NewPageAfter(Page(), [&] { ClickRow(topic_); }); }
  // The entries of the menu shown disabled while it is open; `shot` names a
  // screenshot of it open.
  QStringList DisabledWhenOpen(const QString& title, const QString& shot = {}) {
    QMenu* menu = Menu(title);
    menu->popup(window_->mapToGlobal(QPoint(20, 20)));
    if (!gui_test::WaitFor([&] { return menu->isVisible(); }, 3000)) return {"not shown"};
    if (!shot.isEmpty()) {
      gui_test::WaitFor([] { return false; }, 300);  // it paints
      gui_test::Screenshot(*window_, shot);
    }
    QStringList off;
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && !a->isEnabled()) off << a->text();
    menu->close();
    return off;
  }
  // Ctrl and the key, pressed in the window as the active one. The shortcut
  // only needs Qt's active window; the X server's input focus is not ours to
  // have: without a window manager a closed dialog or menu does not give it
  // back, and other test programs on the same display take it at any time.
  // So the window is made Qt's active window directly, and the key is sent
  // before any event could change that.
  bool PressKeys(Qt::Key key) {
    QApplication::setActiveWindow(window_.get());
    if (QApplication::activeWindow() != window_.get()) return false;
    QTest::keyClick(window_.get(), key, Qt::ControlModifier);
    return true;
  }
  std::vector<FolderRow> StoredRows(const std::string& file) { return app::OpenFolderStore(root_ + file)->AllRows(); }
  FolderRow StoredRow(int32_t id) {
    for (const FolderRow& r : StoredRows("Folder.dat"))
      if (r.FolderID == id) return r;
    return {};
  }

  const gui_test::TestRoot made_ = gui_test::FixtureForumRoot("library-menus");
  const std::string& root_ = made_.Path();
  std::unique_ptr<app::ui::MainWindow> window_;  // goes before its root
  int32_t travel_ = 0;
  int32_t topic_ = 0;
};

TEST_F(LibraryMenus, EntriesComeInTheirOrderAndAreEnabledOnlyWhereTheyAct) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Captions(Menu("文件")), (QStringList{"恢复数据", "备份数据", "导出帖子列表", "设置", "编辑论坛列表", "-",
                                                 "导入帖子", "导出帖子", "-", "退出"}));
  const QStringList view = Captions(Menu("查看"));
  const auto at = view.indexOf("下一页");
  ASSERT_GE(at, 0);
  EXPECT_EQ(view.mid(at), (QStringList{"下一页", "-", "定位书签", "设置书签", "-", "在浏览器打开", "帖子信息"}));
  EXPECT_EQ(Entry("muGoBookmark")->shortcut(), QKeySequence("Ctrl+G"));
  EXPECT_EQ(Entry("muSetBookmark")->shortcut(), QKeySequence("Ctrl+B"));
  EXPECT_EQ(Captions(window_->FolderPopup()),
            (QStringList{"帖子信息", "更新帖子", "-", "定位书签", "设置书签", "更改文件夹名", "新子文件夹", "下载缺少图片",
                         "在浏览器打开", "打开图片文件夹", "拷贝地址到剪贴板", "删除"}));

  struct Case {
    const char* what;
    std::function<void()> select;
    QStringList fileOff, viewOff;
    QString shot = {};  // screenshots of the two menus open
  };
  const QStringList rowEntries{"定位书签", "设置书签", "帖子信息"};
  const std::vector<Case> cases = {
      {"the root's list", [&] { ClickRow(1); }, {"导入帖子", "导出帖子"}, rowEntries},
      {"a folder's list", [&] { ClickRow(travel_); }, {"导出帖子"}, rowEntries},
      {"the topic shown", [&] { EXPECT_TRUE(ShowTopic().contains("第1楼")); }, {"导入帖子"}, {}, "library-menu-"},
      // Selected while another tab is in front: the topic is not shown.
      {"the topic selected, not shown",
       [&] {
         ClickRow(travel_);
         window_->SidePanel()->setCurrentIndex(0);
         Tree()->SelectRow(topic_);
       },
       {"导入帖子", "导出帖子"},
       rowEntries},
  };
  for (const Case& c : cases) {
    c.select();
    EXPECT_EQ(DisabledWhenOpen("文件", c.shot.isEmpty() ? "" : c.shot + "file"), c.fileOff) << c.what;
    EXPECT_EQ(DisabledWhenOpen("查看", c.shot.isEmpty() ? "" : c.shot + "view"), c.viewOff) << c.what;
  }
  // The popup over the topic's row offers its three entries.
  window_->SidePanel()->setCurrentWidget(Tree());
  Tree()->SelectRow(topic_);
  const QPoint row = Tree()->visualRect(Folders().IndexOf(topic_)).center();
  QContextMenuEvent click(QContextMenuEvent::Mouse, row, Tree()->viewport()->mapToGlobal(row));
  QApplication::sendEvent(Tree()->viewport(), &click);
  QMenu* pop = window_->FolderPopup();
  ASSERT_TRUE(gui_test::WaitFor([&] { return pop->isVisible(); }, 3000));
  for (const char* name : {"puTopicInfo", "puGoBookmark", "puSetBookmark"})
    EXPECT_TRUE(pop->findChild<QAction*>(name)->isEnabled()) << name;
  gui_test::WaitFor([] { return false; }, 300);
  gui_test::Screenshot(*window_, "library-menu-popup");
  pop->close();

  // Closed again, every entry is enabled: the shortcuts reach the commands.
  for (const char* name : {"muGoBookmark", "muSetBookmark", "muTopicInfo", "muImportTopic", "muExportTopic"})
    EXPECT_TRUE(Entry(name)->isEnabled()) << name;
}

TEST_F(LibraryMenus, TheBookmarkIsSetAndGoneToAndTheInformationDialogEditsTheRow) {
  ASSERT_TRUE(Start());
  // Shown once with nothing to act on: the entries look disabled, their
  // shortcuts still work once a topic is shown.
  EXPECT_EQ(DisabledWhenOpen("查看"), (QStringList{"定位书签", "设置书签", "帖子信息"}));
  ASSERT_TRUE(ShowTopic().contains("第50楼"));

  int32_t offered = 0;
  gui_test::AnswerNextDialog<app::ui::BookmarkFloorDialog>([&](app::ui::BookmarkFloorDialog& d) {
    offered = d.Box()->value();
    d.Box()->setValue(55);
    QTest::keyClick(d.Box(), Qt::Key_Return);
  });
  ASSERT_TRUE(PressKeys(Qt::Key_B));
  EXPECT_EQ(offered, -1);
  EXPECT_EQ(Folders().RowOf(topic_)->Bookmark, 55);

  // 55 with 50 replies a page: page 2, reply 55 highlighted.
  const QString page =
      gui_test::NewPageAfter(Page(), [&] { ASSERT_TRUE(PressKeys(Qt::Key_G)); });
  EXPECT_TRUE(page.contains("第51楼") && page.contains("第100楼") && !page.contains("第50楼") &&
              !page.contains("第101楼"))
      << page.toStdString();
  EXPECT_EQ(window_->findChild<QLineEdit*>("edPage")->text(), "2");
  EXPECT_EQ(gui_test::RunJs(Page(), "document.querySelector('.reply.highlight .detail').innerText").toString(),
            "第55楼");
  gui_test::RunJs(Page(), "document.querySelector('.reply.highlight').scrollIntoView()");
  gui_test::WaitFor([] { return false; }, 300);
  gui_test::Screenshot(*window_, "library-menu-bookmark");

  // The popup's entry goes there too, from another page.
  gui_test::NewPageAfter(Page(), [&] { window_->Controller().EnterPageBox("3"); });
  ASSERT_EQ(window_->findChild<QLineEdit*>("edPage")->text(), "3");
  gui_test::NewPageAfter(Page(), [&] { window_->FolderPopup()->findChild<QAction*>("puGoBookmark")->trigger(); });
  EXPECT_EQ(window_->findChild<QLineEdit*>("edPage")->text(), "2");

  // The information dialog shows the row; what is edited is stored.
  QStringList shown;
  gui_test::AnswerNextDialog<app::ui::TopicInfoDialog>([&](app::ui::TopicInfoDialog& d) {
    for (QLineEdit* e : d.findChildren<QLineEdit*>()) shown << e->text();
    shown << (d.UpdateBox()->isChecked() ? "批量更新" : "-") << d.TopicTypeBox()->currentText();
    gui_test::WidgetShot(d, "library-menu-topic-info");
    d.TitleEdit()->setText("改过的标题");
    d.UpdateBox()->setChecked(false);
    for (auto* b : d.findChildren<QPushButton*>())
      if (b->text() == "更改") b->click();
  });
  Entry("muTopicInfo")->trigger();
  for (const QString& value : {QString("游记一篇"), QString("作者1"), QString(kTopicFile), QString(kTopicUrl),
                               QString(kTopicUrl) + "&page=8", QString("批量更新"), QString("下载图片")})
    EXPECT_TRUE(shown.contains(value)) << value.toStdString() << " in " << shown.join(" | ").toStdString();
  const FolderRow stored = StoredRow(topic_);
  EXPECT_EQ(stored.Title, "改过的标题");
  EXPECT_FALSE(stored.IsUpdate);
  EXPECT_EQ(stored.Bookmark, 55);
  EXPECT_EQ(stored.TotalTopic, kReplies);
  EXPECT_EQ(Folders().RowOf(topic_)->Title, "改过的标题");
}

TEST_F(LibraryMenus, ATopicGoesOutAndInTheListIsSavedAndTheLibraryIsBackedUpAndRestored) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(ShowTopic().contains("第1楼"));
  Entry("muExportTopic")->trigger();
  const std::string infoFile = root_ + "Data/141215004500123.txt";
  const auto info = app::ParseTopicInfo(platform::ReadFileBytes(infoFile).value_or(""));
  ASSERT_TRUE(info.info) << info.error;
  EXPECT_EQ(info.info->Title, "游记一篇");
  EXPECT_EQ(info.info->DataFilename, kTopicFile);
  EXPECT_EQ(info.info->TopicAmount, kReplies);

  // Imported into "贴图": a second row for the same database.
  const int32_t pictures = Folders().ChildRows(1)[2].FolderID;
  ClickRow(pictures);
  QString dialogName, dialogFolder;
  gui_test::AnswerNextDialog<QFileDialog>([&](QFileDialog& d) {
    dialogName = d.objectName();
    dialogFolder = d.directory().absolutePath();
    gui_test::WidgetShot(d, "library-menu-import");
    gui_test::ChooseFile(d, QString::fromStdString(infoFile));
  });
  Entry("muImportTopic")->trigger();
  EXPECT_EQ(dialogName, "odTextFile");
  // It starts where the export went.
  EXPECT_EQ(dialogFolder.toStdString() + "/", root_ + "Data/");
  const auto imported = Folders().ChildRows(pictures);
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0].Title, "游记一篇");
  EXPECT_EQ(imported[0].Filename, kTopicFile);
  EXPECT_EQ(imported[0].LastUrl, std::string(kTopicUrl) + "&page=8");
  EXPECT_EQ(imported[0].TotalTopic, kReplies);
  EXPECT_EQ(imported[0].Bookmark, -1);
  EXPECT_TRUE(imported[0].IsUpdate);

  // The topic list: title, URL and an empty line for both rows.
  const QString listFile = QString::fromStdString(root_ + "topics");
  gui_test::AnswerNextDialog<QFileDialog>([&](QFileDialog& d) {
    dialogName = d.objectName();
    gui_test::ChooseFile(d, listFile);
  });
  Entry("muExportUrl")->trigger();
  EXPECT_EQ(dialogName, "SaveDialog1");
  const std::string entry = std::string("游记一篇\r\n") + kTopicUrl + "\r\n\r\n";
  EXPECT_EQ(platform::ReadFileBytes(root_ + "topics.txt").value_or("none"), entry + entry);

  // Backed up, then changed, then restored: the program ends with the
  // library as the backup holds it.
  Entry("BackupDatabase1")->trigger();
  ASSERT_TRUE(fs::is_regular_file(root_ + "Folder.bak"));
  const int32_t later = Folders().AddFolder(1, "备份以后");
  ASSERT_GT(later, 0);
  QString question, told;
  gui_test::AnswerNextDialog<QMessageBox>([&](QMessageBox& ask) {
    question = ask.text();
    gui_test::WidgetShot(ask, "library-menu-restore");
    gui_test::AnswerNextDialog<QMessageBox>([&](QMessageBox& done) {
      told = done.text();
      done.accept();
    });
    ask.button(QMessageBox::Yes)->click();
  });
  Entry("RestoreData1")->trigger();
  EXPECT_TRUE(question.contains("恢复数据")) << question.toStdString();
  EXPECT_EQ(told, "恢复数据结束，需要重新打开软件。");
  EXPECT_TRUE(gui_test::WaitFor([&] { return !window_->isVisible(); }));
  EXPECT_EQ(window_->Library(), nullptr);
  // Nothing of the closed library is offered any more.
  EXPECT_EQ(DisabledWhenOpen("文件"), (QStringList{"恢复数据", "备份数据", "导出帖子列表", "导入帖子", "导出帖子"}));
  window_.reset();
  int topics = 0;
  for (const FolderRow& r : StoredRows("Folder.dat")) {
    EXPECT_NE(r.FolderID, later);
    topics += r.Filename == kTopicFile;
  }
  EXPECT_EQ(topics, 2);
}

}  // namespace
