// The window against the fixture forum: a board chosen in the forum tree, a
// "weblist:" page link and a "topiclist:" link clicked in the list view show
// the board pages and the topic with its replies; the page view's picture
// requests carry the topic as Referer; a cookie of the page view's browser
// goes with the forum engine's downloads.
#include <gtest/gtest.h>

#include <QtCore/QFileInfo>
#include <QtNetwork/QNetworkCookie>
#include <QtWebEngineCore/QWebEngineCookieStore>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTreeWidget>
#include <filesystem>

#include "FixtureForum.h"
#include "GuiHarness.h"
#include "app/Startup.h"
#include "app/ui/MainWindow.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;
using app::WebTab;
using app::ui::MainWindow;

// A data root with the fixture forum's site patterns drawn with the program's
// own default templates, and a forum list whose first site holds the
// fixture's GBK board.
gui_test::TestRoot ForumRoot(const fixture::FixtureForum& forum) {
  return gui_test::FixtureForumRoot("forum", forum.Url(""));
}

const fixture::RequestRecord* FindRequest(const std::vector<fixture::RequestRecord>& log,
                                          const std::string& target) {
  for (const auto& r : log)
    if (r.target == target) return &r;
  return nullptr;
}

std::string Header(const fixture::RequestRecord& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return {};
}

TEST(ForumBrowsing, BoardAndTopicByTheMouseWithRefererAndCookies) {
  gui_test::EnsureApplication();
  fixture::FixtureForum forum;
  const gui_test::TestRoot made = ForumRoot(forum);
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  auto window = MainWindow::Create(root);
  ASSERT_TRUE(window);
  std::vector<std::string> opened;
  window->SetExternalOpener([&](const std::string& url) { opened.push_back(url); });
  window->resize(1100, 760);
  window->show();
  ASSERT_TRUE(gui_test::WaitFor([&] { return window->BrowserReady(); }));
  QWebEngineView* list = window->View(WebTab::kList);
  QWebEngineView* page = window->View(WebTab::kPage);
  ASSERT_TRUE(gui_test::WaitFor([&] { return list->title() == "Quellin" && page->title() == "Quellin"; }));

  // The board from the forum tree.
  QTreeWidget* tree = window->ForumTree();
  tree->expandAll();
  QTreeWidgetItem* board = tree->topLevelItem(0)->child(0);
  EXPECT_TRUE(gui_test::NewPageAfter(list, [&] { tree->setCurrentItem(board); }).contains("春天的花"));
  EXPECT_EQ(window->Controller().Mode(), app::ViewMode::kWebList);

  // Its page 2 through a "weblist:" link.
  gui_test::NewPageAfter(list, [&] { gui_test::ClickLink(list, "weblist:", "page=2"); });
  EXPECT_NE(window->Controller().CurrentListUrl().find("page=2"), std::string::npos);
  EXPECT_TRUE(window->findChild<QLineEdit*>("edUrl")->text().contains("page=2"));
  // That page names itself in words, not by number: the page box shows the
  // unknown page (-1) in its display format.
  EXPECT_EQ(window->findChild<QLineEdit*>("edPage")->text(), "(1)");

  // Back to page 1 and a topic through a "topiclist:" link.
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_TRUE(gui_test::NewPageAfter(list, [&] { tree->setCurrentItem(board); }).contains("春天的花"));
  const QString topic = gui_test::NewPageAfter(page, [&] { gui_test::ClickLink(list, "topiclist:", "tid=1"); });
  EXPECT_TRUE(topic.contains("沙发")) << topic.toStdString();
  EXPECT_EQ(window->Controller().Mode(), app::ViewMode::kWebTopic);
  EXPECT_EQ(window->FrontTab(), WebTab::kPage);
  const std::string topicUrl = forum.Url("/gbk/thread.php?tid=1&page=1");
  EXPECT_EQ(window->Controller().CurrentTopicUrl(), topicUrl);
  EXPECT_EQ(window->findChild<QLineEdit*>("edPage")->text(), "1");

  // The page view fetched the topic's pictures with the topic as Referer.
  const std::string picture = "/gbk/pic/a.jpg";
  ASSERT_TRUE(gui_test::WaitFor([&] { return FindRequest(forum.Requests(), picture) != nullptr; }));
  EXPECT_EQ(Header(*FindRequest(forum.Requests(), picture), "Referer"), topicUrl);
  gui_test::WaitFor([] { return false; }, 1000);
  EXPECT_GT(QFileInfo(gui_test::Screenshot(*window, "forum-topic")).size(), 0);

  // A cookie of the page view's browser (a forum login) goes with the
  // engine's downloads.
  page->page()->profile()->cookieStore()->setCookie(QNetworkCookie("session", "fromview"),
                                                    QUrl(QString::fromStdString(forum.Url("/"))));
  ASSERT_TRUE(gui_test::WaitFor([&] { return !window->Cookies().For(forum.Url("/gbk/")).empty(); }));
  EXPECT_EQ(window->Cookies().For(forum.Url("/gbk/thread.php")), "session=fromview");
  window->Controller().OpenWebTopic(forum.Url("/gbk/thread.php?tid=2&page=1"));
  ASSERT_TRUE(gui_test::WaitFor(
      [&] { return FindRequest(forum.Requests(), "/gbk/thread.php?tid=2&page=1") != nullptr; }));
  EXPECT_EQ(Header(*FindRequest(forum.Requests(), "/gbk/thread.php?tid=2&page=1"), "Cookie"),
            "session=fromview");

  // No link of a generated page went to the desktop's browser.
  EXPECT_TRUE(opened.empty());
}

// Typed into the address box and entered before any page was shown, a topic
// of a known site opens.
TEST(ForumBrowsing, AddressBoxOpensATopicBeforeAnyPage) {
  gui_test::EnsureApplication();
  fixture::FixtureForum forum;
  const gui_test::TestRoot made = ForumRoot(forum);
  const std::string& root = made.Path();
  ASSERT_FALSE(root.empty());
  auto window = MainWindow::Create(root);
  ASSERT_TRUE(window);
  window->show();
  ASSERT_TRUE(gui_test::WaitFor([&] { return window->BrowserReady(); }));
  QWebEngineView* page = window->View(WebTab::kPage);
  ASSERT_TRUE(gui_test::WaitFor([&] { return page->title() == "Quellin"; }));
  auto* box = window->findChild<QLineEdit*>("edUrl");
  ASSERT_TRUE(box);
  const QString topic = gui_test::NewPageAfter(page, [&] {
    box->setText(QString::fromStdString(forum.Url("/gbk/thread.php?tid=2&page=1")));
    QMetaObject::invokeMethod(box, "returnPressed");
  });
  EXPECT_TRUE(topic.contains("第1页第1条")) << topic.toStdString();
  EXPECT_EQ(window->Controller().Mode(), app::ViewMode::kWebTopic);
}

}  // namespace
