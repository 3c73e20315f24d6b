/*
 * Checks how a clicked link becomes an operation of the program. The link's text is first
 * classified, and a command's address or number is then cut out of it. The dispatcher cancels the
 * navigation, keeps the command and runs it on a later tick against a sink, which here only
 * records the calls. One test lets the Qt event loop deliver that tick; the others call DoCommand
 * themselves, so that their order is fixed. The last test covers which commands each view mode
 * permits.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <string>
#include <vector>

#include "app/CommandDispatcher.h"
#include "app/PseudoUrl.h"
#include "app/ViewMode.h"

namespace {

using app::CommandKind;
using Action = app::NavigationDecision::Action;

// Each operation adds one line with its own leading word, so a single comparison of the list
// checks which operations ran, in what order and with what argument. The dispatcher works on the
// test's own object, so the sink is declared before it and outlives it.
struct RecordingSink : app::CommandSink {
  std::vector<std::string> calls;
  void LoadWebList(const std::string& url) override { calls.push_back("weblist " + url); }
  void OpenWebTopicLink(const std::string& url) override { calls.push_back("topic " + url); }
  void ShowLibraryTopicPage(int page) override { calls.push_back("page " + std::to_string(page)); }
  void LocateFolder(int id) override { calls.push_back("folder " + std::to_string(id)); }
  void ShowLibraryListPage(int page) override { calls.push_back("listpage " + std::to_string(page)); }
  void ShowLibraryTab() override { calls.push_back("library tab"); }
  void OpenExternal(const std::string& url) override { calls.push_back("external " + url); }
};

// QCoreApplication keeps references to argc and argv, so these must live as long as it does; hence
// the statics. Qt allows one application object per process, and the function's static gives all
// tests the same one.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "app_dispatcher_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// An action other than kRunCommand comes with kind kNone. Letter case counts in some rows only:
// TOPIC: and StartNAVIGATE are recognised, while the start page's path is accepted in its exact
// spelling and refused as pagepatterns/START.htm. An http address inside a command does not make
// the link external.
TEST(PseudoUrl, ClassifiesEveryKind) {
  struct Case {
    const char* url;
    Action action;
    CommandKind kind;
  } cases[] = {
      {"weblist:http://f.test/forum-2-1.html", Action::kRunCommand, CommandKind::kWebList},
      {"pagenumber:3", Action::kRunCommand, CommandKind::kPageNumber},
      {"topic:http://f.test/t-1-2.html", Action::kRunCommand, CommandKind::kTopic},
      {"topiclist:http://f.test/t-1-1.html", Action::kRunCommand, CommandKind::kTopicList},
      {"folder:12", Action::kRunCommand, CommandKind::kFolder},
      {"pagelistnumber:2", Action::kRunCommand, CommandKind::kPageListNumber},
      {"TOPIC:http://F.test/x", Action::kRunCommand, CommandKind::kTopic},
      // A key anywhere counts, not only at the start.
      {"about:blank#weblist:x", Action::kRunCommand, CommandKind::kWebList},
      {"javascript:StartNAVIGATE()", Action::kLibraryTab, CommandKind::kNone},
      {"file:///home/u/.local/share/quellin/PagePatterns/start.htm", Action::kAllow, CommandKind::kNone},
      {"file:///home/u/.local/share/quellin/pagepatterns/START.htm", Action::kRefuse, CommandKind::kNone},
      {"quellin:list/4", Action::kAllow, CommandKind::kNone},
      {"http://example.test/read.php?id=1", Action::kOpenExternal, CommandKind::kNone},
      {"HTTPS://example.test/", Action::kOpenExternal, CommandKind::kNone},
      {"file:///etc/passwd", Action::kRefuse, CommandKind::kNone},
      {"javascript:alert(1)", Action::kRefuse, CommandKind::kNone},
      {"ftp://example.test/a", Action::kRefuse, CommandKind::kNone},
  };
  for (const Case& c : cases) {
    const auto d = app::ClassifyNavigation(c.url);
    EXPECT_EQ(d.action, c.action) << c.url;
    EXPECT_EQ(d.kind, c.kind) << c.url;
  }
}

TEST(PseudoUrl, CommandArgumentsAndNumbers) {
  // The argument is everything after the key's own colon, so the colon and query inside the
  // address survive. A key with nothing after it gives an empty string.
  EXPECT_EQ(app::CommandUrlArgument(CommandKind::kWebList, "weblist:http://a/b?p=2"), "http://a/b?p=2");
  EXPECT_EQ(app::CommandUrlArgument(CommandKind::kTopic, "TOPIC:http://a/t"), "http://a/t");
  EXPECT_EQ(app::CommandUrlArgument(CommandKind::kTopicList, "topiclist:"), "");
  // Text that is not wholly a number gives 0, the same as no text at all. The cut to 8 characters
  // comes before that check: 1234567x9 becomes 1234567x, which still holds the x and gives 0. A
  // minus sign is accepted, as folder:-3 shows.
  struct Case {
    CommandKind kind;
    const char* command;
    int n;
  } cases[] = {
      {CommandKind::kPageNumber, "pagenumber:7", 7},
      {CommandKind::kPageNumber, "pagenumber:123456789", 12345678},  // only 8 characters count
      {CommandKind::kPageNumber, "pagenumber:", 0},
      {CommandKind::kPageNumber, "pagenumber:12a", 0},
      {CommandKind::kPageNumber, "pagenumber:1234567x9", 0},  // other text within the 8
      {CommandKind::kPageNumber, "PAGENUMBER:5", 0},          // key looked for in exact case
      {CommandKind::kFolder, "folder:42", 42},
      {CommandKind::kFolder, "folder:-3", -3},
      {CommandKind::kPageListNumber, "pagelistnumber:2", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(app::CommandNumber(c.kind, c.command), c.n) << c.command;
}

TEST(CommandDispatcher, RunsTheCommandOnTheTickAndCancelsTheNavigation) {
  App();
  RecordingSink sink;
  app::CommandDispatcher d(sink);
  // False tells the browser not to follow the link itself.
  EXPECT_FALSE(d.Navigate("topiclist:http://f.test/t-9-1.html"));
  EXPECT_TRUE(d.CommandWaiting());
  EXPECT_TRUE(sink.calls.empty());  // nothing runs inside the browser's event
  // The tick arrives only through the event loop, so the loop has to be pumped, waiting at most 50
  // ms a turn. The 10 s limit turns a tick that never comes into a failed expectation instead of a
  // hang.
  QDeadlineTimer deadline(10000);
  while (sink.calls.empty() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // A topiclist link ends in the same operation as a topic link, although the two are classified
  // as different kinds.
  ASSERT_EQ(sink.calls, std::vector<std::string>{"topic http://f.test/t-9-1.html"});
  EXPECT_FALSE(d.CommandWaiting());
}

TEST(CommandDispatcher, LatestCommandWinsAndEachKindReachesItsOperation) {
  App();
  RecordingSink sink;
  app::CommandDispatcher d(sink);
  // Two commands before the tick: only the second runs.
  d.Navigate("weblist:http://f.test/forum-1-1.html");
  d.Navigate("weblist:http://f.test/forum-1-2.html");
  // No events are processed in this test, so the dispatcher's own tick cannot slip in between
  // these calls.
  d.DoCommand();
  d.DoCommand();  // the stored command ran once; running the tick again repeats it
  // Only the first entry is compared: it shows that forum-1-1 was replaced before anything ran.
  EXPECT_EQ(sink.calls[0], "weblist http://f.test/forum-1-2.html");

  sink.calls.clear();
  const char* links[] = {"topic:http://f.test/t-1-3.html",
                         "pagenumber:4",
                         "folder:9",
                         "pagelistnumber:2",
                         "pagenumber:0",
                         "folder:x"};
  // Each command is run before the next link arrives, since a later one would replace it. Six
  // links leave four calls: page 0 and a folder that is no number reach no operation.
  for (const char* link : links) {
    d.Navigate(link);
    d.DoCommand();
  }
  EXPECT_EQ(sink.calls,
            (std::vector<std::string>{"topic http://f.test/t-1-3.html", "page 4", "folder 9", "listpage 2"}));
}

TEST(CommandDispatcher, OtherLinksStartPageAndGeneratedPages) {
  App();
  RecordingSink sink;
  app::CommandDispatcher d(sink);
  EXPECT_FALSE(d.Navigate("http://example.test/a.html"));
  EXPECT_FALSE(d.Navigate("javascript:alert(1)"));
  EXPECT_FALSE(d.Navigate("x:StartNavigate"));
  EXPECT_TRUE(d.Navigate("file:///r/PagePatterns/start.htm"));
  // Web links and the library tab act inside Navigate, without a tick. The refused javascript link
  // also returned false but left no call, so the return value alone does not tell a refused link
  // from a handled one.
  EXPECT_EQ(sink.calls, (std::vector<std::string>{"external http://example.test/a.html", "library tab"}));

  // A web link after a command but before its tick leaves nothing to run.
  sink.calls.clear();
  d.Navigate("topic:http://f.test/t-1-1.html");
  d.Navigate("http://example.test/b.html");
  d.DoCommand();
  EXPECT_EQ(sink.calls, std::vector<std::string>{"external http://example.test/b.html"});

  // The program's own page loads neither run nor disturb a waiting command.
  sink.calls.clear();
  d.Navigate("topic:http://f.test/t-1-2.html");
  EXPECT_TRUE(d.Navigate("quellin:page/2"));
  // Had the generated page cleared the command as the web link did above, this call would add
  // nothing and the list would be empty.
  d.DoCommand();
  EXPECT_EQ(sink.calls, std::vector<std::string>{"topic http://f.test/t-1-2.html"});
}

TEST(ViewMode, CommandGates) {
  using app::GatedCommand;
  using app::ViewMode;
  struct Case {
    GatedCommand command;
    // Indexed by the numeric value of ViewMode, so the columns depend on the order of that enum;
    // reordering it shifts every row. The first row, for example, permits kUpdate in modes 0 and 1
    // only.
    bool modes[4];
  } cases[] = {
      {GatedCommand::kUpdate, {true, true, false, false}},
      {GatedCommand::kDownloadTopic, {false, false, false, true}},
      {GatedCommand::kNextPage, {true, true, false, false}},
      {GatedCommand::kRefresh, {false, true, true, true}},
      {GatedCommand::kCopyAddress, {false, true, false, false}},
      {GatedCommand::kAddWebBookmark, {false, false, false, true}},
      {GatedCommand::kEnterPage, {true, true, false, true}},
      {GatedCommand::kEnterUrl, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    for (int m = 0; m < 4; ++m)
      EXPECT_EQ(app::CommandAllowed(c.command, static_cast<ViewMode>(m)), c.modes[m])
          << static_cast<int>(c.command) << " in mode " << m;
  }
  // kEnterUrl is permitted in all four modes, so it is the mode that decides what an entered
  // address does: it opens a web topic from kWebTopic but not from kLibraryTopic.
  EXPECT_TRUE(app::UrlBoxOpensWebTopic(ViewMode::kWebTopic));
  EXPECT_FALSE(app::UrlBoxOpensWebTopic(ViewMode::kLibraryTopic));
}

}  // namespace
