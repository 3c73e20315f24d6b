// The settings dialog and the about box in the program, and what the help
// and file menus hand to the desktop: Cancel changes nothing, Enter applies;
// the program's files go out as one path each, web pages only as http(s).
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QTabWidget>
#include <filesystem>
#include <fstream>

#include "GuiHarness.h"
#include "app/ui/AboutDialog.h"
#include "app/ui/MainWindow.h"
#include "app/ui/OptionsDialog.h"
#include "app/ui/TrayIcon.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace {

using app::ui::MainWindow;

QAction* MenuAction(QMenuBar* bar, const QString& menu, const QString& entry) {
  for (QAction* m : bar->actions()) {
    if (m->text() != menu || !m->menu()) continue;
    for (QAction* a : m->menu()->actions())
      if (a->text() == entry) return a;
  }
  return nullptr;
}

// Runs `answer` on the next modal dialog of type Dialog once it shows, then
// `trigger`s what opens it.
template <typename Dialog>
bool WithDialog(const std::function<void()>& trigger, const std::function<void(Dialog&)>& answer) {
  bool answered = false;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer.stop();
      answer(*d);
      answered = true;
    }
  });
  timer.start(20);
  trigger();
  return answered;
}

QStringList TabTexts(QTabWidget* tabs) {
  QStringList texts;
  for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
  return texts;
}

// Types a new page size and a black-listed author into the dialog.
void Edit(app::ui::OptionsDialog& d) {
  auto* topicNum = d.findChild<QSpinBox*>("seTopicNum");
  topicNum->selectAll();
  QTest::keyClicks(topicNum, "120");
  d.Pages()->setCurrentIndex(1);
  auto* authors = d.Pages()->widget(1)->findChild<QPlainTextEdit*>("memoAuthorBlackList");
  QTest::keyClicks(authors, "  spam  ");
  QTest::keyClick(authors, Qt::Key_Return);
  QTest::keyClick(authors, Qt::Key_Return);
  QTest::keyClicks(authors, " bad");
}

TEST(Dialogs, SettingsCancelChangesNothingAndEnterApplies) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("options");
  const std::string& root = made.Path();
  const auto filterBefore = platform::ReadFileBytes(root + "Filter.txt");
  std::filesystem::remove(root + "HighlineList.txt");
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    QAction* open = MenuAction(window->menuBar(), "文件", "设置");
    ASSERT_TRUE(open);

    EXPECT_TRUE(WithDialog<app::ui::OptionsDialog>([&] { open->trigger(); }, [](app::ui::OptionsDialog& d) {
      EXPECT_EQ(d.windowTitle(), "设置");
      EXPECT_EQ(TabTexts(d.Pages()), (QStringList{"常规设置", "显示过滤", "前置过滤", "ID高亮"}));
      EXPECT_EQ(TabTexts(qobject_cast<QTabWidget*>(d.Pages()->widget(1))),
                (QStringList{"发帖人黑名单", "帖子内容等于", "帖子内容包含", "删除字符串", "帖子字数少于"}));
      EXPECT_EQ(d.findChild<QSpinBox*>("seTopicNum")->maximum(), 300);
      Edit(d);
      d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    }));
    EXPECT_EQ(window->CurrentSettings().TopicPerPage, 50);
    EXPECT_TRUE(window->ViewFilter().AuthorBlackList.empty());
    EXPECT_EQ(platform::ReadFileBytes(root + "Filter.txt"), filterBefore);
    EXPECT_FALSE(std::filesystem::exists(root + "HighlineList.txt"));

    EXPECT_TRUE(WithDialog<app::ui::OptionsDialog>([&] { open->trigger(); }, [](app::ui::OptionsDialog& d) {
      Edit(d);
      gui_test::WidgetShot(d, "options-view-filter");
      d.Pages()->setCurrentIndex(0);
      gui_test::WidgetShot(d, "options-general");
      QTest::keyClick(d.findChild<QSpinBox*>("seTopicNum"), Qt::Key_Return);
    }));
    EXPECT_EQ(window->CurrentSettings().TopicPerPage, 120);
    EXPECT_EQ(window->ViewFilter().AuthorBlackList, (std::vector<std::string>{"spam", "bad"}));
    forum::TFilter saved;
    ASSERT_TRUE(saved.LoadFilter(root + "Filter.txt"));
    EXPECT_EQ(saved.AuthorBlackList, (std::vector<std::string>{"spam", "bad"}));
    EXPECT_TRUE(std::filesystem::exists(root + "HighlineList.txt"));
  }
  platform::IniFile ini;
  ASSERT_TRUE(ini.Load(root + "Config.ini"));
  EXPECT_EQ(ini.ReadInteger("General", "TopicPerPage", 0), 120);
}

// History switched on in the dialog after a start without it: the file is
// read then, so what it held is kept when the new visits are saved.
TEST(Dialogs, HistorySwitchedOnKeepsTheVisitsOfTheFile) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("historyon");
  const std::string& root = made.Path();
  {
    std::ofstream(root + "Config.ini") << "[General]\r\nHistoryDays=0\r\n";
    app::HistoryModel before;
    before.LoadHistory(root + "History.xml");
    before.AddHistory("旧的", "http://bbs.test/old", forum::NowLocal() - 1);
    ASSERT_TRUE(before.SaveHistory(root + "History.xml"));
  }
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    EXPECT_EQ(window->History().rowCount(), 0);
    EXPECT_TRUE(WithDialog<app::ui::OptionsDialog>([&] { window->ShowOptions(); }, [](app::ui::OptionsDialog& d) {
      auto* days = d.findChild<QSpinBox*>("seHistoryDays");
      days->selectAll();
      QTest::keyClicks(days, "15");
      QTest::keyClick(days, Qt::Key_Return);
    }));
    EXPECT_EQ(window->CurrentSettings().HistoryDays, 15);
    window->History().AddHistory("新的", "http://bbs.test/new", forum::NowLocal());
  }
  app::HistoryModel after;
  ASSERT_EQ(after.LoadHistory(root + "History.xml"), "");
  std::vector<std::string> urls;
  for (auto day : after.ChildrenOf(0))
    for (auto visit : after.ChildrenOf(day)) urls.push_back(after.Item(visit)->Url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://bbs.test/new", "http://bbs.test/old"}));
}

// The tray switch comes from "Config.ini", is turned on and off in the
// settings dialog and its state is what is saved. A minimised window goes
// into the tray only with the switch on and a tray on the desktop (Xvfb has
// none: there it minimises as usual); activating the icon brings it back.
TEST(Dialogs, TraySwitchFollowsTheDialogIsSavedAndDecidesWhereAMinimisedWindowGoes) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("tray");
  const std::string& root = made.Path();
  std::ofstream(root + "Config.ini") << "[General]\r\nMinimizeToTray=1\r\n";
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    app::ui::TrayIcon* tray = window->Tray();
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->Enabled());
    auto minimise = [&] {
      window->showNormal();
      QApplication::processEvents();
      window->showMinimized();
      QTest::qWait(50);
    };

    // The desktop as it is: the window is hidden only where a tray exists.
    const bool desktopTray = QSystemTrayIcon::isSystemTrayAvailable();
    minimise();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_EQ(window->isHidden(), desktopTray);
    EXPECT_EQ(tray->Icon()->isVisible(), desktopTray);
    tray->Restore();

    // A desktop with a tray: hidden, icon shown; a click on the icon restores.
    tray->SetTrayAvailable([] { return true; });
    minimise();
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(tray->Icon()->isVisible());
    emit tray->Icon()->activated(QSystemTrayIcon::Context);
    EXPECT_TRUE(window->isHidden());
    emit tray->Icon()->activated(QSystemTrayIcon::Trigger);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_FALSE(tray->Icon()->isVisible());

    // The dialog shows the switch and sets it; switched off, the window
    // minimises as usual even where a tray exists.
    for (const bool on : {false, true, false}) {
      EXPECT_TRUE(WithDialog<app::ui::OptionsDialog>([&] { window->ShowOptions(); }, [&](app::ui::OptionsDialog& d) {
        auto* box = d.findChild<QCheckBox*>("cbTray");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "最小化到托盘");
        EXPECT_EQ(box->isChecked(), !on);
        box->click();
        d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      }));
      EXPECT_EQ(tray->Enabled(), on);
      minimise();
      EXPECT_EQ(window->isHidden(), on);
      tray->Restore();
    }
  }
  platform::IniFile ini;
  ASSERT_TRUE(ini.Load(root + "Config.ini"));
  EXPECT_EQ(ini.ReadString("General", "MinimizeToTray", ""), "0");
}

TEST(Dialogs, AboutBoxHelpAndForumListGoToTheDesktopAsOnePathOrAWebPage) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("about it's \"x\" $(y)");
  const std::string& root = made.Path();
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    std::vector<std::string> web, local;
    window->SetExternalOpener([&](const std::string& url) { web.push_back(url); });
    window->SetLocalOpener([&](const std::string& path) { local.push_back(path); });
    window->show();

    QAction* about = MenuAction(window->menuBar(), "帮助", "关于");
    ASSERT_TRUE(about);
    EXPECT_TRUE(WithDialog<app::ui::AboutDialog>([&] { about->trigger(); }, [](app::ui::AboutDialog& d) {
      EXPECT_EQ(d.windowTitle(), "关于");
      QStringList texts;
      for (QLabel* l : d.findChildren<QLabel*>()) texts << l->text();
      EXPECT_TRUE(texts.contains("Quellin论坛浏览器"));
      EXPECT_TRUE(texts.contains("Ver 4.0"));
      gui_test::WidgetShot(d, "about");
      auto* page = d.findChild<QLabel*>("lbWebPage");
      emit page->linkActivated(QStringLiteral("https://quellin.example.org/"));
      QTest::keyClick(&d, Qt::Key_Return);
    }));
    EXPECT_EQ(web, std::vector<std::string>{"https://quellin.example.org/"});

    MenuAction(window->menuBar(), "帮助", "访问软件网站")->trigger();
    // No help document in the root: the user is told, nothing is opened.
    QAction* help = MenuAction(window->menuBar(), "帮助", "帮助");
    EXPECT_TRUE(WithDialog<QMessageBox>([&] { help->trigger(); },
                                        [&](QMessageBox& box) {
                                          EXPECT_EQ(box.text().toStdString(),
                                                    "找不到帮助文件 -- " + root + "使用说明.mht");
                                          box.close();
                                        }));
    EXPECT_TRUE(local.empty());
    std::ofstream(root + "使用说明.mht") << "MIME-Version: 1.0\r\n";
    help->trigger();
    MenuAction(window->menuBar(), "文件", "编辑论坛列表")->trigger();
    EXPECT_EQ(web.size(), 2u);
    EXPECT_EQ(local, (std::vector<std::string>{root + "使用说明.mht", root + "WebList.xml"}));
    // Only web pages reach the desktop's browser.
    window->OpenExternal("file:///etc/passwd");
    window->OpenExternal("javascript:alert(1)");
    EXPECT_EQ(web.size(), 2u);
  }
}

}  // namespace
