// What a new user sees of the window itself: its caption as the desktop shows
// it, a browser tab's busy icon after a load, the two start pages loaded one
// after the other, and a failure reported in the status bar.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QtGui/QGuiApplication>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QToolButton>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GuiHarness.h"
#include "app/ui/ApplicationNames.h"
#include "app/ui/MainWindow.h"

namespace {

using app::WebTab;
using app::ui::MainWindow;

// The caption the window manager is given (_NET_WM_NAME), read back from the
// X server; empty when there is no X display.
std::string DesktopCaption(QWidget& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return {};
  xcb_connection_t* c = x11->connection();
  auto atom = [c](const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr), &std::free);
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  };
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> p(
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()),
                                              atom("_NET_WM_NAME"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                             nullptr),
      &std::free);
  if (!p) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(p.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(p.get())));
}

QImage IconImage(QTabWidget* tabs, int index) { return tabs->tabIcon(index).pixmap(16, 16).toImage(); }

TEST(WindowLooks, CaptionBusyIconAndStartPagesOneAfterTheOther) {
  gui_test::EnsureApplication();
  app::ui::SetApplicationNames();  // as main() does
  const gui_test::TestRoot made = gui_test::FreshDataRoot("looks");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->BrowserReady(); }));
    // The page view starts its page only once the list view has its own.
    std::vector<std::string> order;
    QObject::connect(window->View(WebTab::kList), &QWebEngineView::loadFinished,
                     [&] { order.push_back("list finished"); });
    QObject::connect(window->View(WebTab::kPage), &QWebEngineView::loadStarted,
                     [&] { order.push_back("page started"); });
    ASSERT_TRUE(gui_test::WaitFor([&] {
      return window->View(WebTab::kList)->title() == "Quellin" && window->View(WebTab::kPage)->title() == "Quellin";
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"list finished", "page started"}));

    // The left panel shows its four tabs at its default width, no scroll arrows.
    auto* panel = window->findChild<QTabWidget*>("pcFolder");
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->count(), 4);
    const QRect last = panel->tabBar()->tabRect(3);
    EXPECT_LE(last.right(), panel->tabBar()->width()) << last.right() << " > " << panel->tabBar()->width();
    EXPECT_LE(panel->tabBar()->sizeHint().width(), panel->width());

    // The caption names the program once.
    ASSERT_TRUE(gui_test::WaitFor([&] { return !DesktopCaption(*window).empty(); }));
    EXPECT_EQ(DesktopCaption(*window), "Quellin论坛浏览器 Ver 4.0");

    // A load that animated the tab's icon ends on the resting icon.
    auto* tabs = window->findChild<QTabWidget*>("pcWeb");
    ASSERT_TRUE(tabs);
    const QImage resting = IconImage(tabs, 1);
    window->SetTabBusy(WebTab::kPage, true);
    ASSERT_TRUE(gui_test::WaitFor([&] { return IconImage(tabs, 1) != resting; }));
    gui_test::WaitFor([] { return false; }, 250);
    window->SetTabBusy(WebTab::kPage, false);
    EXPECT_EQ(IconImage(tabs, 1), resting);
    gui_test::WaitFor([] { return false; }, 250);
    EXPECT_EQ(IconImage(tabs, 1), resting);
  }
}

// A page written into the page view while its start page still waits for the
// list view's takes the start page's place.
TEST(WindowLooks, PageWrittenBeforeThePageViewsStartPageIsShown) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("early");
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  {
    auto window = MainWindow::Create(root);
    ASSERT_TRUE(window);
    window->show();
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->BrowserReady(); }));
    ASSERT_TRUE(window->View(WebTab::kPage)->url().isEmpty());
    EXPECT_TRUE(window->WritePage(WebTab::kPage, "<html><body><p>早到的页面</p></body></html>"));
    QWebEngineView* page = window->View(WebTab::kPage);
    EXPECT_TRUE(gui_test::WaitFor([&] { return gui_test::ViewText(page).contains("早到的页面"); }));
    // Once the list view has its start page, the written page stays.
    ASSERT_TRUE(gui_test::WaitFor([&] { return window->View(WebTab::kList)->title() == "Quellin"; }));
    gui_test::WaitFor([] { return false; }, 500);
    EXPECT_TRUE(gui_test::ViewText(page).contains("早到的页面"));
  }
}

// A page that failed is reported in the status bar in place of the topic's
// panes, until the next topic is shown or a new download clears it; the
// download stop buttons and counts stay in sight meanwhile.
TEST(WindowLooks, AFailureInTheStatusBarLeavesTheDownloadPanesInSight) {
  gui_test::EnsureApplication();
  const gui_test::TestRoot made = gui_test::FreshDataRoot("failure");
  ASSERT_FALSE(made.Path().empty());
  {
    auto window = gui_test::StartWindow(made.Path());
    ASSERT_TRUE(window);
    auto* failure = window->findChild<QLabel*>("stFailure");
    ASSERT_NE(failure, nullptr);
    const QString text = "http://127.0.0.1:1/gbk/thread.php?tid=1&page=6: download failed";
    window->ShowFailure(WebTab::kPage, text.toStdString());
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), text);
    for (QWidget* pane :
         std::initializer_list<QWidget*>{window->StopPagesButton(), window->PageCountPane(),
                                         window->StopPicturesButton(), window->PictureCountPane()})
      EXPECT_TRUE(pane->isVisible()) << pane->objectName().toStdString();

    window->ClearFailure();
    EXPECT_FALSE(failure->isVisible());
    window->ShowFailure(WebTab::kPage, text.toStdString());
    window->SetStatus("3", "楼主小明", "春天的花");
    EXPECT_FALSE(failure->isVisible());
    auto* title = window->findChild<QLabel*>("stTitle");
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->text(), "春天的花");
  }
}

}  // namespace
