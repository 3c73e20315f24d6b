/*
 * Drives a MainController against an engine and a view that live in memory, so each load ends
 * exactly when a test says so. A test performs a user action on the controller, which calls the
 * engine; the test then calls FinishBoard, FailBoard or FinishTopic, which fill the engine's
 * fields and fire its callback. The controller reads the engine back and writes to the view, whose
 * recorded fields are compared. The usage counter test needs a Qt event loop as well, and the page
 * box test calls plain text functions without any controller.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <climits>
#include <map>
#include <vector>

#include "app/MainController.h"
#include "app/PageBox.h"

namespace {

using app::ViewMode;
using app::WebTab;

// A forum engine whose sites are the URLs containing "bbs.test".
struct FakeEngine : app::WebEngine {
  // Set by LoadBoard and dropped only by FinishBoard or FailBoard, so a board stays in flight
  // across as many controller calls as a test needs.
  bool loading = false;
  // Requests are kept in the order they came. A URL refused by OpenTopic is not recorded, so an
  // empty topicOpens means no topic load was started.
  std::vector<std::string> boardLoads, topicOpens, log;
  forum::TWebListPageInfo board;
  std::string boardUrl;
  app::TopicView topic;
  bool hasTemplates = true;
  std::string boardFailure, topicFailure;

  bool BoardLoading() const override { return loading; }
  // Takes any URL, unlike OpenTopic. The board URL changes at once, before the page arrives, so
  // after a failed load BoardUrl() names the page that failed.
  void LoadBoard(const std::string& url) override {
    boardLoads.push_back(url);
    boardUrl = url;
    loading = true;
  }
  std::string BoardUrl() const override { return boardUrl; }
  const forum::TWebListPageInfo& BoardPage() const override { return board; }
  std::string BoardFailure() const override { return boardFailure; }
  std::string TopicFailure() const override { return topicFailure; }
  // The template URL only decides between a page and nullopt; the text comes from the board's
  // title alone. A drawn "<board ...>" therefore proves that the controller passed a bbs.test
  // address, since an empty one would give nullopt.
  std::optional<std::string> RenderBoard(const std::string& templateUrl) override {
    if (!hasTemplates || templateUrl.find("bbs.test") == std::string::npos) return std::nullopt;
    return "<board " + board.Title + ">";
  }
  // Returning true only records the request; the topic's own fields stay as they were until
  // FinishTopic.
  bool OpenTopic(const std::string& url) override {
    if (url.find("bbs.test") == std::string::npos) return false;
    topicOpens.push_back(url);
    return true;
  }
  void ClearRing() override { log.push_back("clear ring"); }
  app::TopicView Topic() const override { return topic; }
  // Both switches show up in the text in a fixed order, so one string comparison tells which of
  // them the controller passed.
  std::optional<std::string> RenderTopic(bool onlyAuthor, bool filter) override {
    return "<topic " + topic.Title + (onlyAuthor ? " only-author" : "") + (filter ? " filtered" : "") + ">";
  }

  app::PageFilters filters;
  app::PageFilters Filters() const override { return filters; }
  void SetFilters(const app::PageFilters& f) override { filters = f; }

  // The fields must be filled before the callback, because the controller reads the page from
  // inside it. With rows = 0 the page counts as loaded but has no topics.
  void FinishBoard(std::string title, int page, size_t rows = 1) {
    loading = false;
    board.Title = std::move(title);
    board.CurrentPage = page;
    board.Topics.assign(rows, forum::TTopicListStru{});
    onBoardLoaded(true);
  }
  // Empties the board before reporting the failure, so a controller that redrew the list here
  // would write "<board >" over the page shown before.
  void FailBoard(std::string why) {
    loading = false;
    board = {};
    boardFailure = std::move(why);
    onBoardLoaded(false);
  }
  // Works without an earlier OpenTopic, as if the page had simply arrived. PageCount and
  // PageUrlTemplate are left alone, so values a test puts there last until it changes them.
  void FinishTopic(std::string url, int page, bool ok = true, size_t replies = 1) {
    topic.CurrentUrl = std::move(url);
    topic.Title = "标题";
    topic.FirstAuthor = "楼主";
    topic.PageInfo.CurrentPage = page;
    topic.PageInfo.Replies.assign(replies, forum::TReplyStru{});
    onPageLoaded(ok);
  }
};

// Keeps the latest page and busy state per tab, but all failure texts, so a message reported twice
// would be seen. Reading a map with [] adds an empty entry: a tab never marked busy reads as
// false, and a check that a map is empty must come before any such read.
struct FakeView : app::MainView {
  bool hasDocument = true;
  std::map<WebTab, std::string> pages;
  WebTab front = WebTab::kList;
  int pageBox = -1;
  std::string urlBox, title, author;
  std::map<WebTab, bool> busy;
  std::vector<std::string> external;
  std::map<WebTab, std::vector<std::string>> failures;

  bool WritePage(WebTab v, const std::string& html) override {
    if (!hasDocument) return false;
    pages[v] = html;
    return true;
  }
  // ShowTab and FrontTab share one field, so a test can assign front directly to act as a reader
  // changing tabs.
  void ShowTab(WebTab t) override { front = t; }
  WebTab FrontTab() const override { return front; }
  void SetPageBox(int p) override { pageBox = p; }
  void SetUrlBox(const std::string& u) override { urlBox = u; }
  // The first text is dropped; only the author and the title are compared by the tests.
  void SetStatus(const std::string&, const std::string& a, const std::string& t) override {
    author = a;
    title = t;
  }
  void SetTabBusy(WebTab t, bool b) override { busy[t] = b; }
  void OpenExternal(const std::string& url) override { external.push_back(url); }
  void ShowMessage(const std::string&) override {}
  void ShowFailure(WebTab t, const std::string& text) override { failures[t].push_back(text); }
  void ClearFailure() override {}
};

app::TWebItem Board(std::string url) { return {app::TWebItem::kBoardNode, "板块", std::move(url)}; }

// Member order matters: the engine, view and referer slot are built before the controller that
// uses them and destroyed after it. The null pointer means no usage counter, and false means debug
// mode is off.
struct ControllerTest : ::testing::Test {
  FakeEngine engine;
  FakeView view;
  app::RefererSlot referer;
  app::MainController c{engine, view, referer, nullptr, false};
};

TEST_F(ControllerTest, BoardFromTheTreeIsDrawnWithTheTreeItemsTemplate) {
  c.SelectWebItem(Board("http://bbs.test/forum-2-1.html"));
  EXPECT_TRUE(view.busy[WebTab::kList]);
  // A second board while the first loads is ignored.
  c.SelectWebItem(Board("http://bbs.test/forum-3-1.html"));
  EXPECT_EQ(engine.boardLoads, std::vector<std::string>{"http://bbs.test/forum-2-1.html"});
  // Ends the load of forum-2-1. The address box must show that URL, the one the engine loaded, and
  // not forum-3-1, which was chosen later but never requested.
  engine.FinishBoard("灌水", 1);
  EXPECT_EQ(view.pages[WebTab::kList], "<board 灌水>");
  EXPECT_EQ(c.Mode(), ViewMode::kWebList);
  EXPECT_EQ(view.pageBox, 1);
  EXPECT_EQ(view.title, "灌水");
  EXPECT_EQ(view.urlBox, "http://bbs.test/forum-2-1.html");
  EXPECT_FALSE(view.busy[WebTab::kList]);

  // A "weblist:" page link loads that page; refresh goes back to the tree's board.
  c.Dispatcher().Navigate("weblist:http://bbs.test/forum-2-3.html");
  // A link takes both calls, Navigate with the prefixed address and then DoCommand, before the
  // tests look for any effect.
  c.Dispatcher().DoCommand();
  EXPECT_EQ(c.CurrentListUrl(), "http://bbs.test/forum-2-3.html");
  // Page 3 has to finish before the refresh, because a board requested while another is loading is
  // ignored.
  engine.FinishBoard("灌水", 3);
  c.Refresh();
  // The tree's current item is the board chosen last, even though choosing it
  // started nothing while the first board loaded.
  EXPECT_EQ(engine.boardLoads.back(), "http://bbs.test/forum-3-1.html");
}

// The group node has no URL, so it starts no load, yet it moves the mode to kLibraryList. When the
// earlier board arrives late, it must end the busy mark without drawing over the list.
TEST_F(ControllerTest, GroupNodeChosenWhileLoadingLeavesTheListAsItWas) {
  c.SelectWebItem(Board("http://bbs.test/forum-2-1.html"));
  c.SelectWebItem({1, "分区", ""});
  engine.FinishBoard("灌水", 1);
  // Has to stay ahead of any read of pages with [], which would itself add an entry and make this
  // fail.
  EXPECT_TRUE(view.pages.empty());
  EXPECT_EQ(c.Mode(), ViewMode::kLibraryList);
  EXPECT_FALSE(view.busy[WebTab::kList]);
}

TEST_F(ControllerTest, TopicLinkSetsRefererAndShowsThePage) {
  EXPECT_EQ(referer.Get(), "");
  c.Dispatcher().Navigate("topiclist:http://bbs.test/thread-9-1-1.html");
  c.Dispatcher().DoCommand();
  EXPECT_EQ(referer.Get(), "http://bbs.test/thread-9-1-1.html");
  EXPECT_EQ(c.CurrentTopicUrl(), "http://bbs.test/thread-9-1-1.html");
  EXPECT_TRUE(view.busy[WebTab::kPage]);
  engine.FinishTopic("http://bbs.test/thread-9-1-1.html", 1);
  // The view starts with the list tab in front, so this shows that the arrival of the page changed
  // the tab.
  EXPECT_EQ(view.front, WebTab::kPage);
  EXPECT_EQ(view.pages[WebTab::kPage], "<topic 标题>");
  EXPECT_EQ(c.Mode(), ViewMode::kWebTopic);
  EXPECT_EQ(view.author, "楼主");
  EXPECT_FALSE(view.busy[WebTab::kPage]);

  // Toggles redraw from the cache without a download.
  c.ToggleOnlyAuthor();
  c.ToggleViewFilter();
  EXPECT_EQ(view.pages[WebTab::kPage], "<topic 标题 only-author filtered>");
  // Still the one open from the link: both toggles were served by RenderTopic alone.
  EXPECT_EQ(engine.topicOpens.size(), 1u);

  // A failed page leaves the shown page, ends the busy icon and says what failed.
  c.Dispatcher().Navigate("topic:http://bbs.test/thread-9-2-1.html");
  c.Dispatcher().DoCommand();
  EXPECT_TRUE(view.busy[WebTab::kPage]);
  engine.topicFailure = "no reply table: \"Table\" does not match";
  engine.FinishTopic("http://bbs.test/thread-9-2-1.html", 2, false);
  EXPECT_EQ(view.pages[WebTab::kPage], "<topic 标题 only-author filtered>");
  EXPECT_FALSE(view.busy[WebTab::kPage]);
  EXPECT_EQ(view.failures[WebTab::kPage],
            std::vector<std::string>{
                "http://bbs.test/thread-9-2-1.html: no reply table: \"Table\" does not match"});

  // Refresh clears the ring and reopens the topic last opened by a link.
  c.Refresh();
  EXPECT_EQ(engine.log, std::vector<std::string>{"clear ring"});
  // The page reopened is 9-2, whose load failed, and not 9-1, which is still on screen: a failure
  // does not take back the address that Refresh uses.
  EXPECT_EQ(engine.topicOpens.back(), "http://bbs.test/thread-9-2-1.html");
}

// A topic's first page goes into the history each time it is shown; later
// pages do not. A bookmark takes the page shown, only while a web topic is.
TEST_F(ControllerTest, FirstPagesGoIntoTheHistoryAndBookmarksTakeThePageShown) {
  app::BookmarkModel bookmarks;
  app::HistoryModel history;
  // The clock is pinned to 6 May 2024, 07:08, so the date of the visit can be compared exactly
  // further down. The result of EncodeDateTime is dereferenced unchecked, which is fine for this
  // fixed, valid date.
  const forum::TDateTime now = *forum::EncodeDateTime(2024, 5, 6, 7, 8);
  history.now = [now] { return now; };
  c.AttachSidePanel(&bookmarks, &history);
  EXPECT_EQ(c.AddBookmark(), 0);  // no web topic shown yet
  EXPECT_EQ(bookmarks.rowCount(), 0);

  // No topic was opened by the controller first; the arrival of a page is enough to put it in web
  // topic mode, so the bookmark below succeeds. As page 2 it must add nothing to the history.
  engine.FinishTopic("http://bbs.test/thread-9-2-1.html", 2);
  EXPECT_EQ(history.rowCount(), 0);
  const app::ItemTreeModel::Id mark = c.AddBookmark();
  ASSERT_NE(mark, 0);
  EXPECT_EQ(bookmarks.LinkUrl(mark), "http://bbs.test/thread-9-2-1.html");
  EXPECT_EQ(bookmarks.Item(mark)->Title, "标题");
  // 0 serves twice as an id: AddBookmark answers it when nothing was added, and here it is the
  // parent of an item at the top level.
  EXPECT_EQ(bookmarks.ParentOf(mark), 0);

  engine.FinishTopic("http://bbs.test/thread-9-1-1.html", 1);
  // Showing the same first page again must leave one visit under today's node, not two.
  engine.FinishTopic("http://bbs.test/thread-9-1-1.html", 1);
  ASSERT_EQ(history.rowCount(), 1);
  const auto& visits = history.ChildrenOf(history.TodayNode());
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(history.Item(visits[0])->Url, "http://bbs.test/thread-9-1-1.html");
  EXPECT_EQ(history.Item(visits[0])->Caption, "标题");
  EXPECT_EQ(history.Item(visits[0])->Date, now);
  EXPECT_TRUE(history.Changed());

  // A board page in front: no bookmark.
  c.SelectWebItem(Board("http://bbs.test/forum-2-1.html"));
  engine.FinishBoard("灌水", 1);
  EXPECT_EQ(c.AddBookmark(), 0);
  // The one row is the bookmark made earlier; the refused call added nothing.
  EXPECT_EQ(bookmarks.rowCount(), 1);
}

// OpenTopic answers false for this address, so the controller has to undo the busy mark itself: no
// callback will ever come to do it.
TEST_F(ControllerTest, TopicWithoutSitePatternLoadsNothingAndSaysSo) {
  c.OpenWebTopic("http://elsewhere.test/t.html");
  EXPECT_TRUE(engine.topicOpens.empty());
  EXPECT_FALSE(view.busy[WebTab::kPage]);
  EXPECT_EQ(view.failures[WebTab::kPage],
            std::vector<std::string>{"http://elsewhere.test/t.html: no site pattern matches the URL"});
  // The referer is set even though the topic was refused, and it is not put back afterwards.
  EXPECT_EQ(referer.Get(), "http://elsewhere.test/t.html");
}

TEST_F(ControllerTest, FailedBoardPageKeepsTheListShownAndSaysWhy) {
  c.SelectWebItem(Board("http://bbs.test/forum-2-1.html"));
  engine.FinishBoard("灌水", 1);
  c.Dispatcher().Navigate("weblist:http://bbs.test/forum-2-2.html");
  c.Dispatcher().DoCommand();
  // FailBoard has emptied the engine's board by the time of the checks, so the old text and title
  // can only still be there because the view was left alone.
  engine.FailBoard("download failed: HTTP status 503");
  EXPECT_EQ(view.pages[WebTab::kList], "<board 灌水>");
  EXPECT_EQ(view.title, "灌水");
  EXPECT_FALSE(view.busy[WebTab::kList]);
  EXPECT_EQ(view.failures[WebTab::kList],
            std::vector<std::string>{"http://bbs.test/forum-2-2.html: download failed: HTTP status 503"});
}

// Before any page was shown, Enter in the address box opens what was typed:
// a board of the forum list as that board, another address of a known site as
// a topic; anything else is not opened, and the reader is told why.
TEST_F(ControllerTest, AddressTypedBeforeAnyPageOpensOrSaysWhyNot) {
  // One group without a URL holding one board. An address typed in the box has to be found among
  // the children, not just at the top level.
  std::vector<app::WebListNode> list(1);
  list[0].item = {0, "站点", ""};
  list[0].children.push_back({Board("http://bbs.test/forum-2-1.html"), {}});
  c.SetForumList(list);
  struct Case {
    std::string typed;
    std::string board, topic, failure;
  } cases[] = {
      {"http://bbs.test/forum-2-1.html", "http://bbs.test/forum-2-1.html", "", ""},
      {"http://bbs.test/thread-1-1-1.html", "", "http://bbs.test/thread-1-1-1.html", ""},
      {"http://elsewhere.test/t.html", "", "",
       "http://elsewhere.test/t.html: no site pattern matches the URL"},
      {"bbs.test/thread-1-1-1.html", "", "", "bbs.test/thread-1-1-1.html: not an http or https address"},
      {"file:///etc/passwd", "", "", "file:///etc/passwd: not an http or https address"},
  };
  // A new controller, engine and view for each address, since every case must start with no page
  // shown and no failure recorded.
  for (const Case& k : cases) {
    FakeEngine e;
    FakeView v;
    app::RefererSlot r;
    app::MainController fresh(e, v, r, nullptr, false);
    fresh.SetForumList(list);
    fresh.EnterUrlBox(k.typed);
    EXPECT_EQ(e.boardLoads, k.board.empty() ? std::vector<std::string>{} : std::vector{k.board}) << k.typed;
    EXPECT_EQ(e.topicOpens, k.topic.empty() ? std::vector<std::string>{} : std::vector{k.topic}) << k.typed;
    EXPECT_EQ(v.failures[WebTab::kPage],
              k.failure.empty() ? std::vector<std::string>{} : std::vector{k.failure})
        << k.typed;
    // Only a topic that loads keeps its tab busy.
    EXPECT_EQ(v.busy[WebTab::kPage], !k.topic.empty()) << k.typed;
  }
  // The board opened from the address box is drawn with its own template.
  c.EnterUrlBox("http://bbs.test/forum-2-1.html");
  engine.FinishBoard("灌水", 1);
  // RenderBoard gives nullopt for an empty template URL, so this text appears only if opening by
  // address also remembered the board as the template's source.
  EXPECT_EQ(view.pages[WebTab::kList], "<board 灌水>");
  EXPECT_EQ(c.Mode(), ViewMode::kWebList);
}

// A page that parses but yields nothing is drawn as it is, and the status
// bar says the site's patterns found nothing on it.
TEST_F(ControllerTest, PagesWhereThePatternsFindNothingAreShownAndSaidSo) {
  c.SelectWebItem(Board("http://bbs.test/forum-2-1.html"));
  engine.FinishBoard("灌水", 1, 0);
  EXPECT_EQ(view.pages[WebTab::kList], "<board 灌水>");
  EXPECT_FALSE(view.busy[WebTab::kList]);
  EXPECT_EQ(view.failures[WebTab::kList],
            std::vector<std::string>{
                "http://bbs.test/forum-2-1.html: the site's patterns found nothing on the page"});

  c.OpenWebTopic("http://bbs.test/thread-9-1-1.html");
  // The load reports success but holds no replies. That must still draw the page, and add the same
  // message as for the board, this time on the page tab.
  engine.FinishTopic("http://bbs.test/thread-9-1-1.html", 1, true, 0);
  EXPECT_EQ(view.pages[WebTab::kPage], "<topic 标题>");
  EXPECT_FALSE(view.busy[WebTab::kPage]);
  EXPECT_EQ(view.failures[WebTab::kPage],
            std::vector<std::string>{
                "http://bbs.test/thread-9-1-1.html: the site's patterns found nothing on the page"});
  // A page with replies says nothing of the kind.
  c.OpenWebTopic("http://bbs.test/thread-9-2-1.html");
  engine.FinishTopic("http://bbs.test/thread-9-2-1.html", 2);
  // Still the single message from the empty page before.
  EXPECT_EQ(view.failures[WebTab::kPage].size(), 1u);
}

TEST_F(ControllerTest, PageBoxUrlBoxAndModeGates) {
  c.Refresh();  // mode 0: nothing
  EXPECT_TRUE(engine.log.empty());

  c.OpenWebTopic("http://bbs.test/thread-1-1-1.html");
  engine.FinishTopic("http://bbs.test/thread-1-1-1.html", 1);
  c.EnterPageBox("4");  // no last page number known
  EXPECT_EQ(engine.topicOpens.size(), 1u);
  // Changed straight in the engine with no page arriving in between, so the controller must look
  // at the topic when the page box is used. The typed 4 replaces %NNN%, which gives
  // thread-1-4-1.html.
  engine.topic.PageInfo.PageCount = 6;
  engine.topic.PageInfo.PageUrlTemplate = "http://bbs.test/thread-1-%NNN%-1.html";
  c.EnterPageBox("4");
  EXPECT_EQ(engine.topicOpens.back(), "http://bbs.test/thread-1-4-1.html");
  c.EnterUrlBox("http://bbs.test/thread-2-1-1.html");
  // No forum list was set here, so the typed address cannot be a known board and goes to the
  // engine as a topic.
  EXPECT_EQ(engine.topicOpens.back(), "http://bbs.test/thread-2-1-1.html");
}

TEST_F(ControllerTest, OpenInBrowserFollowsTheFrontTabAndOnlyWebUrls) {
  engine.boardUrl = "http://bbs.test/forum-1-1.html";
  engine.topic.CurrentUrl = "https://bbs.test/thread-1-1-1.html";
  c.OpenInBrowser();
  view.front = WebTab::kPage;
  c.OpenInBrowser();
  // The third call must add nothing: two addresses are expected from three calls.
  engine.topic.CurrentUrl = "file:///etc/passwd";
  c.OpenInBrowser();
  EXPECT_EQ(view.external, (std::vector<std::string>{"http://bbs.test/forum-1-1.html",
                                                     "https://bbs.test/thread-1-1-1.html"}));
}

// The application object is static because a process may hold only one and both rounds need it.
// Its argc and argv are static too, as Qt keeps referring to them for as long as the application
// exists.
TEST(UsageCounterArm, OnceAfterTheFirstTopicNeverInDebugMode) {
  static int argc = 1;
  static char name[] = "app_controller_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication qapp(argc, argv);
  for (bool debug : {false, true}) {
    FakeEngine engine;
    FakeView view;
    app::RefererSlot referer;
    int requests = 0;
    // The request function is replaced by a lambda, so nothing is sent to this address.
    app::TUpdater counter("http://127.0.0.1:9/c.png",
                          [&](const std::string&, std::stop_token) { ++requests; });
    app::MainController c(engine, view, referer, &counter, debug);
    c.OpenWebTopic("http://bbs.test/a");
    c.OpenWebTopic("http://bbs.test/b");
    if (!debug) {
      QDeadlineTimer deadline(10000);
      // The counter starts from the event loop, so events must be processed while waiting. Each
      // wait lasts at most 100 ms, and the whole loop gives up after 10 seconds instead of
      // hanging.
      while (!counter.Started() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      EXPECT_TRUE(counter.Started());
    } else {
      // Gives a start that is already queued the chance to run before the check that there was
      // none.
      QCoreApplication::processEvents();
      EXPECT_FALSE(counter.Started());
    }
  }
}

// The page box shows ",0;(,0)": thousands grouped, a negative number (a page
// the site did not number) in parentheses; what it shows reads back.
TEST(PageBox, ShowsGroupedNumbersAndReadsThemBack) {
  // INT_MIN is the edge case: its magnitude, 2147483648, is one more than an int can hold, so it
  // cannot be negated as an int before printing.
  const struct {
    int page;
    const char* text;
  } shown[] = {{0, "0"},
               {7, "7"},
               {999, "999"},
               {1000, "1,000"},
               {1234567, "1,234,567"},
               {-1, "(1)"},
               {-1234, "(1,234)"},
               {INT_MIN, "(2,147,483,648)"}};
  for (const auto& c : shown) {
    EXPECT_EQ(app::PageBoxText(c.page), c.text) << c.page;
    // Only numbers from 0 up are read back; the form in parentheses is for display and is refused
    // below.
    if (c.page >= 0) {
      EXPECT_EQ(app::PageBoxNumber(c.text), c.page) << c.text;
    }
  }
  EXPECT_EQ(app::PageBoxNumber(" 12 "), 12);
  EXPECT_EQ(app::PageBoxNumber("1234"), 1234);
  // Commas must separate groups properly, signs and letters are refused, and the last entry is one
  // above INT_MAX.
  for (const char* refused : {"", " ", "(1)", "-1", "1,,234", ",12", "12,", "1a", "2147483648"})
    EXPECT_EQ(app::PageBoxNumber(refused), std::nullopt) << refused;
}

}  // namespace
