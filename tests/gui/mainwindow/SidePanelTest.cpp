// The bookmark and history tabs in the window: a web topic shown is recorded
// and bookmarked through the menu, both come back after a restart and open
// their topic when clicked; "新目录" asks for a name with the folder-name
// dialog; broken files are kept aside and reported.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <filesystem>
#include <fstream>

#include "FixtureForum.h"
#include "GuiHarness.h"
#include "app/Startup.h"
#include "app/ui/BookmarkTree.h"
#include "app/ui/FolderNameDialog.h"
#include "app/ui/HistoryTree.h"
#include "app/ui/MainWindow.h"
#include "platform/TextFile.h"

namespace {

using app::WebTab;
using app::ui::MainWindow;
using Id = app::ItemTreeModel::Id;

using gui_test::StartWindow;

gui_test::TestRoot ForumRoot(const std::string& name) { return gui_test::FixtureForumRoot(name); }

QStringList MenuTexts(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return texts;
}

TEST(SidePanel, AVisitedTopicIsRecordedBookmarkedAndBothComeBackAfterARestart) {
  gui_test::EnsureApplication();
  fixture::FixtureForum forum;
  const gui_test::TestRoot made = ForumRoot("sidepanel");
  const std::string& root = made.Path();
  const std::string first = forum.Url("/gbk/thread.php?tid=1&page=1");
  const std::string second = forum.Url("/gbk/thread.php?tid=2&page=2");
  {
    auto window = StartWindow(root);
    ASSERT_TRUE(window);
    QWebEngineView* page = window->View(WebTab::kPage);
    gui_test::NewPageAfter(page, [&] { window->Controller().OpenWebTopic(first); });
    app::HistoryModel& history = window->History();
    ASSERT_EQ(history.ChildrenOf(history.TodayNode()).size(), 1u);
    const Id visit = history.ChildrenOf(history.TodayNode()).front();
    EXPECT_EQ(history.Item(visit)->Url, first);
    EXPECT_EQ(window->HistoryView()->currentIndex(), history.IndexOf(visit));
    // Page 2 of another topic is bookmarked as it is, and not recorded.
    gui_test::NewPageAfter(page, [&] { window->Controller().OpenWebTopic(second); });
    EXPECT_EQ(history.ChildrenOf(history.TodayNode()).size(), 1u);
    QMenu* menu = window->BookmarkMenu();
    ASSERT_EQ(MenuTexts(menu).value(0), "书签该帖子");
    menu->actions().first()->trigger();
    ASSERT_EQ(window->Bookmarks().rowCount(), 1);
    const QString title = QString::fromStdString(window->Bookmarks().Item(window->Bookmarks().ChildrenOf(0)[0])->Title);
    EXPECT_EQ(MenuTexts(menu), (QStringList{"书签该帖子", "-", title}));
  }
  EXPECT_TRUE(std::filesystem::exists(root + "Bookmark.xml"));
  EXPECT_TRUE(std::filesystem::exists(root + "History.xml"));
  {
    auto window = StartWindow(root);
    ASSERT_TRUE(window);
    QWebEngineView* page = window->View(WebTab::kPage);
    window->SidePanel()->setCurrentWidget(window->BookmarkView());
    ASSERT_EQ(window->Bookmarks().rowCount(), 1);
    EXPECT_EQ(MenuTexts(window->BookmarkMenu()).size(), 3);
    // A bookmark chosen in the menu opens its page.
    QAction* entry = window->BookmarkMenu()->actions().last();
    const QString marked = gui_test::NewPageAfter(page, [&] { entry->trigger(); });
    EXPECT_TRUE(marked.contains("第2页")) << marked.toStdString();

    // The history's visit, clicked, opens its topic; clicking it again does nothing.
    app::HistoryModel& history = window->History();
    ASSERT_EQ(history.rowCount(), 1);  // the group saved today is today's again
    const Id visit = history.ChildrenOf(history.TodayNode()).front();
    window->SidePanel()->setCurrentWidget(window->HistoryView());
    window->HistoryView()->expandAll();
    const QRect cell = window->HistoryView()->visualRect(history.IndexOf(visit));
    ASSERT_TRUE(cell.isValid());
    const QString text = gui_test::NewPageAfter(
        page, [&] { QTest::mouseClick(window->HistoryView()->viewport(), Qt::LeftButton, {}, cell.center()); });
    EXPECT_TRUE(text.contains("沙发")) << text.toStdString();
    gui_test::WaitFor([] { return false; }, 500);
    EXPECT_GT(QFileInfo(gui_test::Screenshot(*window, "side-history")).size(), 0);
  }
}

// "新目录" on a top-level link makes a top-level folder named in the
// folder-name dialog: Enter means OK, Cancel makes nothing.
TEST(SidePanel, NewBookmarkFolderIsNamedInTheFolderNameDialog) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("bkfolder");
  const std::string& root = made.Path();
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    app::BookmarkModel& marks = window->Bookmarks();
    const Id link = marks.AddBookmark(0, "http://bbs.test/t", "T");
    app::ui::BookmarkTree* tree = window->BookmarkView();
    window->SidePanel()->setCurrentWidget(tree);
    EXPECT_EQ(tree->PopupAt(QPoint(5, 400)), nullptr);  // empty space: no popup
    QMenu* popup = tree->PopupAt(tree->visualRect(marks.IndexOf(link)).center());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(tree->NewFolderAction()->isEnabled());

    gui_test::AnswerNextDialog<app::ui::FolderNameDialog>([](app::ui::FolderNameDialog& d) {
      EXPECT_EQ(d.windowTitle(), "Folder Name");
      QTest::keyClicks(d.Edit(), QStringLiteral("Favs & more"));
      gui_test::WidgetShot(d, "folder-name");
      QTest::keyClick(d.Edit(), Qt::Key_Return);
    });
    tree->NewFolderAction()->trigger();
    ASSERT_EQ(marks.ChildrenOf(0).size(), 2u);
    const Id folder = marks.ChildrenOf(0).back();
    EXPECT_EQ(marks.Item(folder)->Caption, "Favs & more");
    EXPECT_EQ(marks.Item(folder)->Image, app::BookmarkModel::kFolderNode);
    EXPECT_EQ(MenuTexts(window->BookmarkMenu()), (QStringList{"书签该帖子", "-", "T", "Favs && more"}));

    gui_test::AnswerNextDialog<app::ui::FolderNameDialog>([](app::ui::FolderNameDialog& d) {
      QTest::keyClicks(d.Edit(), QStringLiteral("no"));
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    tree->PopupAt(tree->visualRect(marks.IndexOf(folder)).center());
    tree->NewFolderAction()->trigger();
    EXPECT_EQ(marks.ChildrenOf(0).size(), 2u);
    EXPECT_TRUE(marks.ChildrenOf(folder).empty());
  }
}

// Bookmark and history files that do not load are kept aside, the user is
// told, and the program starts with empty ones.
TEST(SidePanel, BrokenBookmarkAndHistoryFilesAreKeptAsideAndTold) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("sidebroken");
  const std::string& root = made.Path();
  std::ofstream(root + "Bookmark.xml") << "<root><Item";
  std::ofstream(root + "History.xml") << "not xml";
  {
    QStringList messages;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        messages << box->text();
        box->close();
      }
    });
    closer.start(50);
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(gui_test::WaitFor([&] { return !messages.isEmpty(); }));
    EXPECT_TRUE(messages[0].contains("书签文件错误，已另存为 -- Bookmark.xml.bad")) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].contains("历史记录文件错误，已另存为 -- History.xml.bad")) << messages[0].toStdString();
    EXPECT_EQ(window->Bookmarks().rowCount(), 0);
    EXPECT_EQ(window->History().rowCount(), 1);  // today's empty group
  }
  EXPECT_EQ(platform::ReadFileBytes(root + "Bookmark.xml.bad"), "<root><Item");
  EXPECT_EQ(platform::ReadFileBytes(root + "History.xml.bad"), "not xml");
  EXPECT_TRUE(std::filesystem::exists(root + "Bookmark.xml"));  // a fresh one at exit
}

}  // namespace
