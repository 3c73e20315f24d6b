#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/ChildProcesses.h"
#include "../../support/TestFolder.h"
#include "GuiHarness.h"
#include "app/EngineLibrary.h"
#include "app/ui/DataFolder.h"
#include "app/ui/FloatWindow.h"
#include "app/ui/MainWindow.h"
#include "platform/TextFile.h"

namespace {

using app::WebTab;
using app::ui::MainWindow;

// Reads and closes every modal message box as soon as it shows.
class MessageCloser {
 public:
  MessageCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        messages_.push_back(box->text());
        box->close();
      }
    });
    timer_.start(50);
  }
  const QStringList& Messages() const { return messages_; }

 private:
  QTimer timer_;
  QStringList messages_;
};

bool ShowsStartPage(QWebEngineView* view) {
  return view && view->url().path().endsWith("PagePatterns/start.htm") && view->title() == "Quellin";
}

TEST(MainWindow, StartsOnAFreshDataRootWithTheStartPageInBothViews) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("start");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    // Icons come after the browser has started, but before the window shows.
    for (const char* stop : {"btnStopPageDown", "btnStopDownload"}) {
      auto* button = window->findChild<QToolButton*>(stop);
      ASSERT_TRUE(button) << stop;
      EXPECT_FALSE(button->icon().isNull()) << stop;
    }
    int nodes = 0;
    for (QTreeWidgetItemIterator it(window->ForumTree()); *it; ++it, ++nodes)
      EXPECT_FALSE((*it)->icon(0).isNull()) << (*it)->text(0).toStdString();
    EXPECT_GT(nodes, window->ForumTree()->topLevelItemCount());
    window->show();
    EXPECT_TRUE(gui_test::WaitFor([&] {
      return ShowsStartPage(window->View(WebTab::kList)) && ShowsStartPage(window->View(WebTab::kPage));
    }));
    EXPECT_GT(window->ForumTree()->topLevelItemCount(), 0);
    // The start page's picture links to the program's page, in a new window:
    // it goes to the desktop's browser and the view stays.
    std::vector<std::string> opened;
    window->SetExternalOpener([&](const std::string& url) { opened.push_back(url); });
    gui_test::ClickLink(window->View(WebTab::kList), "https:", "");
    EXPECT_TRUE(gui_test::WaitFor([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{"https://quellin.example.org/"});
    EXPECT_TRUE(ShowsStartPage(window->View(WebTab::kList)));
    EXPECT_TRUE(std::filesystem::is_directory(root + "Data"));
    EXPECT_TRUE(std::filesystem::exists(root + "PagePatterns/start.htm"));
    gui_test::WaitFor([] { return false; }, 1500);  // let the picture paint
    const QString shot = gui_test::Screenshot(*window, "main-start");
    EXPECT_GT(QFileInfo(shot).size(), 0);
  }
  // Leaving wrote the settings.
  EXPECT_TRUE(std::filesystem::exists(root + "Config.ini"));
}

// The browser starts and the start page is asked for in the list view before
// the window shows, so the renderer boots while the window comes up; the page
// view waits for the list view's page. A window that is shown but never
// painted gets both pages all the same.
TEST(MainWindow, StartPageIsAskedForBeforeTheWindowShows) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("nopaint");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->BrowserReady());
    std::optional<bool> pageViewWaited;
    QObject::connect(window->View(WebTab::kPage), &QWebEngineView::loadStarted, window.get(), [&] {
      if (!pageViewWaited) pageViewWaited = ShowsStartPage(window->View(WebTab::kList));
    });
    EXPECT_TRUE(gui_test::WaitFor([&] { return ShowsStartPage(window->View(WebTab::kList)); }));
    EXPECT_FALSE(window->isVisible());
    window->setUpdatesEnabled(false);  // shown, never painted
    window->show();
    EXPECT_TRUE(gui_test::WaitFor([&] {
      return ShowsStartPage(window->View(WebTab::kList)) && ShowsStartPage(window->View(WebTab::kPage));
    }));
    EXPECT_EQ(pageViewWaited, true);
  }
}

TEST(DataFolder, AFreshRootIsSeededOnceAndNeverRefilled) {
  gui_test::EnsureApplication();
  const auto root =
      std::filesystem::temp_directory_path() / ("quellin-gui-seed-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // What the browser engine leaves in the default root when the program ran with
  // another one is not the program's: the root is still seeded.
  std::filesystem::create_directories(root / "QtWebEngine/quellin");
  std::ofstream(root / "QtWebEngine/quellin/user_prefs.json") << "{}";
  ::setenv("QUELLIN_DATA_ROOT", root.c_str(), 1);
  EXPECT_EQ(app::ui::PrepareDataRoot(), root.string() + "/");
  for (const char* file :
       {"Patterns.dat", "WebList.xml", "PagePatterns/Main.png", "PagePatterns/WebPage.htm"})
    EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
  // A file the user removed on purpose stays removed.
  std::filesystem::remove(root / "WebList.xml");
  EXPECT_EQ(app::ui::PrepareDataRoot(), root.string() + "/");
  EXPECT_FALSE(std::filesystem::exists(root / "WebList.xml"));
  ::unsetenv("QUELLIN_DATA_ROOT");
  std::filesystem::remove_all(root);
}

TEST(MainWindow, MissingLogoEndsTheStartWithoutWritingFiles) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("nologo");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  std::filesystem::remove(root + "PagePatterns/Main.png");
  MessageCloser closer;  // the message box is modal
  EXPECT_FALSE(MainWindow::Create(root));
  EXPECT_EQ(closer.Messages(), QStringList{"缺少程序Logo -- Main.png)"});
  EXPECT_FALSE(std::filesystem::exists(root + "Config.ini"));
  EXPECT_FALSE(std::filesystem::exists(root + "PagePatterns/start.htm"));
}

// The program only reads the forum list: a broken one is reported, the
// program starts with an empty tree, the file stays as it was, and once mended
// it loads at the next start.
TEST(MainWindow, BrokenForumListStartsEmptyAndLoadsOnceMended) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("badlist");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  const std::string path = root + "WebList.xml";
  const std::string good = platform::ReadFileBytes(path).value_or("");
  const std::string broken = "<root>\n  <b Title=\"A\" NodeType=\"2\">\n</root>\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << broken;
  {
    MessageCloser closer;
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    EXPECT_TRUE(gui_test::WaitFor([&] { return !closer.Messages().empty(); }));
    ASSERT_EQ(closer.Messages().size(), 1);
    const std::string message = closer.Messages()[0].toStdString();
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("第 3 行"), std::string::npos) << message;
    EXPECT_EQ(window->ForumTree()->topLevelItemCount(), 0);
  }
  EXPECT_EQ(platform::ReadFileBytes(path), broken);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
  {
    MessageCloser closer;
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    EXPECT_TRUE(gui_test::WaitFor([&] { return window->ForumTree()->topLevelItemCount() > 0; }));
    EXPECT_TRUE(closer.Messages().isEmpty()) << closer.Messages().join("|").toStdString();
  }
}

// A library list template that does not load is reported with its path once
// the library is there; the library opens all the same.
TEST(MainWindow, AMissingListTemplateIsReported) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("nolist");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  std::filesystem::remove(root + "PagePatterns/List.html");
  MessageCloser closer;
  auto window = MainWindow::Create(root, app::OpenEngineLibrary);
  ASSERT_TRUE(window);
  window->show();
  ASSERT_TRUE(gui_test::WaitFor([&] { return !closer.Messages().empty(); }));
  EXPECT_EQ(closer.Messages().size(), 1);
  EXPECT_TRUE(closer.Messages()[0].startsWith(
      QString::fromStdString("文库列表模板错误 -- " + root + "PagePatterns/List.html")))
      << closer.Messages()[0].toStdString();
  EXPECT_TRUE(std::filesystem::exists(root + "Folder.dat"));
}

// The test roots a process made (named after its process id), now.
std::vector<std::string> TestRootsOf(pid_t pid) {
  const std::string prefix = "quellin-gui-" + std::to_string(pid) + "-";
  std::vector<std::string> roots;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
    if (entry.path().filename().string().starts_with(prefix)) roots.push_back(entry.path().string());
  return roots;
}

// The window tests run one process each under ctest, which reads a test's
// output until every process holding it has ended: a browser helper left
// alive after the test would keep it waiting. Run one window test as a child
// and see that nothing of it is left once it has exited; this process adopts
// whatever the child leaves behind (it is the subreaper of its descendants).
// Nor is its data root left, into which the browser engine saved its state
// after the window had gone, and nothing was written into the user's own
// configuration, data and cache folders.
TEST(MainWindow, NothingOfAWindowTestOutlivesItsProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const test_support::TestFolder user("quellin-gui-user");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=") &&
        !std::string_view(*e).starts_with("XDG_DATA_HOME=") &&
        !std::string_view(*e).starts_with("XDG_CACHE_HOME="))
      environment.push_back(*e);
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
    environment.push_back(std::string(variable) + "=" + (user.Path() / variable).string());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string output =
      (std::filesystem::temp_directory_path() / ("quellin-gui-" + std::to_string(::getpid()) + "-child.txt")).string();
  std::string self(4096, '\0');
  self.resize(std::max<ssize_t>(0, ::readlink("/proc/self/exe", self.data(), self.size())));
  std::string filter = "--gtest_filter=MainWindow.StartsOnAFreshDataRootWithTheStartPageInBothViews";
  char* argv[] = {self.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string log = platform::ReadFileBytes(output).value_or("");
  std::filesystem::remove(output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  EXPECT_EQ(test_support::ChildProcesses(), std::vector<pid_t>{});
  test_support::EndChildProcesses();
  EXPECT_EQ(TestRootsOf(child), std::vector<std::string>{});
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(user.Path()))
    written.push_back(entry.path().string());
  EXPECT_EQ(written, std::vector<std::string>{});
}

// The menus of the window: their entries in order, each with the shortcut it
// shows; the float window's entry carries the check mark of its tool button
// both ways.
TEST(MainWindow, MenusShowTheirEntriesAndShortcutsAndTheFloatEntryFollowsItsButton) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("menus");
  const std::string& root = made.Path();
  std::ofstream(root + "Config.ini") << "[General]\r\nShowFloatWindow=0\r\n";
  auto window = MainWindow::Create(root);
  ASSERT_TRUE(window);
  window->show();
  auto menu = [&](const QString& title) -> QMenu* {
    for (QAction* a : window->menuBar()->actions())
      if (a->menu() && a->menu()->title() == title) return a->menu();
    return nullptr;
  };
  // "caption" or "caption shortcut"; "-" a separator.
  auto entries = [](const QWidget* m) {
    std::vector<std::string> list;
    for (const QAction* a : m->actions())
      list.push_back(a->isSeparator()          ? "-"
                     : a->shortcut().isEmpty() ? a->text().toStdString()
                                               : (a->text() + " " + a->shortcut().toString()).toStdString());
    return list;
  };
  ASSERT_TRUE(menu("操作") && menu("查看") && menu("帮助"));
  EXPECT_EQ(entries(menu("操作")), (std::vector<std::string>{"下载帖子", "下载缺少图片", "更新帖子",
                                                             "打开图片文件夹", "复制帖子地址", "删除"}));
  EXPECT_EQ(entries(menu("查看")),
            (std::vector<std::string>{"上一级目录 Ctrl+Z", "刷新 Ctrl+R", "显示采集窗 Ctrl+W",
                                      "只看楼主 Ctrl+X", "使用显示过滤 Ctrl+Q", "只显示有图片回复 Ctrl+T",
                                      "-", "上一页 Ctrl+E", "下一页 Ctrl+D", "-", "定位书签 Ctrl+G",
                                      "设置书签 Ctrl+B", "-", "在浏览器打开", "帖子信息"}));
  EXPECT_EQ(entries(menu("帮助")), (std::vector<std::string>{"帮助", "关于", "访问软件网站"}));
  // The tool bar's buttons (their captions are their hints), the address box last.
  const QToolBar* bar = window->findChild<QToolBar*>();
  ASSERT_TRUE(bar);
  EXPECT_EQ(entries(bar), (std::vector<std::string>{"更新帖子", "下载当前帖子", "删除", "-", "上一目录",
                                                    "刷新 Ctrl+R", "在浏览器打开", "使用显示过滤 Ctrl+Q",
                                                    "只看楼主 Ctrl+X", "只显示有图片回复 Ctrl+T", "-",
                                                    "采集窗口 Ctrl+W", "设置", "关于", "-", ""}));

  QAction* entry = window->findChild<QAction*>("muFloatWnd");
  ASSERT_TRUE(entry);
  app::ui::FloatWindow* fw = window->FloatWnd();
  EXPECT_FALSE(entry->isChecked());
  entry->trigger();
  EXPECT_TRUE(fw->isVisible());
  EXPECT_TRUE(entry->isChecked());
  EXPECT_TRUE(window->FloatWindowAction()->isChecked());
  window->FloatWindowAction()->trigger();
  EXPECT_FALSE(fw->isVisible());
  EXPECT_FALSE(entry->isChecked());
}

}  // namespace

TEST(MainWindow, ThePageWrittenLastIsShownAlsoWhenWrittenWhileAnotherLoads) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("back-to-back");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = gui_test::StartWindow(root);
    ASSERT_TRUE(window);
    QWebEngineView* view = window->View(WebTab::kPage);
    window->ShowTab(WebTab::kPage);
    std::string body;
    for (int line = 0; line < 200; ++line) body += "<p>第 " + std::to_string(line) + " 行</p>";
    auto page = [&](const std::string& mark) {
      return "<html><body><p>" + mark + "</p>" + body + "</body></html>";
    };
    // The next pages come at each moment of the first one's load: before its
    // request, while it is served, while the view commits it, after.
    for (int gap = 0; gap <= 60; gap += 4) {
      const std::string last = "last " + std::to_string(gap);
      ASSERT_TRUE(window->WritePage(WebTab::kPage, page("first " + std::to_string(gap))));
      gui_test::WaitFor([] { return false; }, gap);
      ASSERT_TRUE(window->WritePage(WebTab::kPage, page("second " + std::to_string(gap))));
      ASSERT_TRUE(window->WritePage(WebTab::kPage, page(last)));
      EXPECT_TRUE(gui_test::WaitFor(
          [&] { return gui_test::ViewText(view).startsWith(QString::fromStdString(last + "\n")); }, 10000))
          << gap << ": " << gui_test::ViewText(view).left(20).toStdString();
    }
  }
}
