// The floating drop window in the program: shown at start when the settings
// say so, put back on the screen, closed by its popup (which the settings
// remember), shown again by the tool button; a drop with no library open is
// reported. Closing the program leaves it switched on for the next start.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <filesystem>
#include <fstream>

#include "GuiHarness.h"
#include "app/ui/FloatWindow.h"
#include "app/ui/MainWindow.h"
#include "platform/IniFile.h"

namespace {

using app::ui::MainWindow;

TEST(FloatWindow, ShownOnTheScreenClosedByItsPopupAndRememberedInTheSettings) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("float");
  const std::string& root = made.Path();
  std::ofstream(root + "Config.ini")
      << "[General]\r\nFloatFormLeft=5000\r\nFloatFormTop=-30\r\nShowFloatWindow=1\r\nFloatWndAlpha=100\r\n";
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    app::ui::FloatWindow* fw = window->FloatWnd();
    ASSERT_TRUE(gui_test::WaitFor([&] { return fw->isVisible(); }));
    const QRect screen = fw->screen()->geometry();
    EXPECT_EQ(fw->pos(), QPoint(screen.right() + 1 - 48, screen.top()));
    EXPECT_NEAR(fw->windowOpacity(), 100 / 255.0, 0.01);
    EXPECT_TRUE(window->FloatWindowAction()->isChecked());
    EXPECT_EQ(fw->size(), QSize(48, 48));
    gui_test::WidgetShot(*fw, "float-window");

    // A link dropped while no library is open: the status line says why
    // nothing is queued.
    QMimeData data;
    data.setText("topiclist:http://bbs.test/t?tid=3");
    QDragEnterEvent enter(QPoint(24, 24), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fw, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(24, 24), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fw, &drop);
    EXPECT_EQ(window->findChild<QLabel*>("stFailure")->text(),
              "http://bbs.test/t?tid=3: 文库未打开，不能下载");

    fw->Popup()->actions().first()->trigger();  // "关闭采集窗"
    EXPECT_FALSE(fw->isVisible());
    EXPECT_FALSE(window->FloatWindowAction()->isChecked());
    window->FloatWindowAction()->trigger();
    EXPECT_TRUE(fw->isVisible());
    window->FloatWindowAction()->trigger();
    EXPECT_FALSE(fw->isVisible());
  }
  platform::IniFile ini;
  ASSERT_TRUE(ini.Load(root + "Config.ini"));
  EXPECT_EQ(ini.ReadString("General", "ShowFloatWindow", ""), "0");
  EXPECT_EQ(ini.ReadInteger("General", "FloatFormTop", -1), 0);
  EXPECT_GT(ini.ReadInteger("General", "FloatFormLeft", 5000), 0);
  EXPECT_LT(ini.ReadInteger("General", "FloatFormLeft", 5000), 5000);
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    gui_test::WaitFor([] { return false; }, 300);
    EXPECT_FALSE(window->FloatWnd()->isVisible());
    EXPECT_FALSE(window->FloatWindowAction()->isChecked());
  }
}

// The program ends when its window closes, and the application then closes
// every window left, the drop window among them: that close is the program's,
// not the user's, and the drop window is back at the next start.
TEST(FloatWindow, StaysSwitchedOnWhenTheProgramCloses) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("float-end");
  const std::string& root = made.Path();
  std::ofstream(root + "Config.ini") << "[General]\r\nShowFloatWindow=1\r\n";
  for (int run = 0; run < 2; ++run) {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->FloatWnd()->isVisible(); })) << "run " << run;
    EXPECT_TRUE(window->FloatWindowAction()->isChecked());
    ASSERT_TRUE(window->close());
    QApplication::closeAllWindows();  // what the application does as it quits
    EXPECT_FALSE(window->FloatWnd()->isVisible());
    window.reset();
    platform::IniFile ini;
    ASSERT_TRUE(ini.Load(root + "Config.ini"));
    EXPECT_EQ(ini.ReadString("General", "ShowFloatWindow", ""), "1") << "run " << run;
  }
}

}  // namespace
