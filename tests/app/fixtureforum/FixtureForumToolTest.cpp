// tools/fixture-forum as a person runs it: it serves the fixture forum on the
// port given or one the system chooses, prepares a data root that the
// program opens and whose forum list names the boards it prints, prints each
// request it serves, and ends cleanly on SIGINT or SIGTERM. A wrong command
// line, a port already taken and a folder it did not make are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FixtureForum.h"
#include "RunTool.h"
#include "app/ForumTree.h"
#include "app/Startup.h"
#include "forum/WebPatterns.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace {

namespace fs = std::filesystem;
using acr::test::ChildProcess;

// What the tool printed before its first request.
struct Banner {
  std::string base;                 // "http://127.0.0.1:<port>"
  std::vector<std::string> boards;  // the board addresses, in order
  std::string command;              // how to start the program
};

Banner ReadBanner(ChildProcess& tool) {
  Banner b;
  for (std::string line = tool.Read(); line != "Requests served:" && line != "<eof>"; line = tool.Read()) {
    const size_t at = line.find("http://127.0.0.1:");
    if (line.starts_with("Fixture forum at "))
      b.base = line.substr(at, line.find(' ', at) - at);
    else if (line.starts_with("  ") && at != std::string::npos)
      b.boards.push_back(line.substr(at));
    else if (line.starts_with("  QUELLIN_DATA_ROOT="))
      b.command = line.substr(2);
  }
  return b;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class FixtureForumTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quellin-fixture-tool-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Root(const char* name) const { return (dir_ / name).string() + "/"; }

  fs::path dir_;
};

class FixtureForumToolStops : public FixtureForumTool, public ::testing::WithParamInterface<int> {};

TEST_P(FixtureForumToolStops, ServesTheBoardsOfARootTheProgramOpens) {
  const std::string root = Root("walk");
  ChildProcess tool({FIXTURE_FORUM, "--data-root", root});
  const Banner banner = ReadBanner(tool);
  ASSERT_TRUE(banner.base.starts_with("http://127.0.0.1:")) << banner.base;
  ASSERT_EQ(banner.boards.size(), 2u);
  EXPECT_EQ(banner.command, "QUELLIN_DATA_ROOT=" + root + " " + QUELLIN_SOURCE_RUN_SCRIPT);

  // The board as the program would cut it, with the patterns of that root.
  const fixture::ToolRun render = fixture::RunTool(std::string(FORUM_RENDER) + " --board --json '" + root +
                                                   "' '" + banner.boards[0] + "'");
  EXPECT_EQ(render.status, 0);
  EXPECT_NE(render.out.find("春天的花"), std::string::npos) << render.out;
  EXPECT_EQ(tool.Read(), "GET " + banner.boards[0].substr(banner.base.size()));

  tool.Signal(GetParam());
  EXPECT_EQ(tool.Read(), "Stopping: open connections end first.");
  EXPECT_EQ(tool.Read(), "<eof>");
  EXPECT_EQ(ExitCode(tool.Wait()), 0);

  // What the program checks at its start is there; its forum list holds the
  // boards printed, and its site patterns both fixture sites.
  EXPECT_EQ(app::CheckFiles(root), std::nullopt);
  const std::vector<app::WebListNode> list = app::LoadWebList(root + "WebList.xml");
  ASSERT_EQ(list.size(), 2u);
  for (size_t i = 0; i < list.size(); ++i) {
    ASSERT_EQ(list[i].children.size(), 1u);
    EXPECT_TRUE(list[i].children[0].item.IsBoard());
    EXPECT_EQ(list[i].children[0].item.Url, banner.boards[i]);
  }
  platform::IniFile config;
  ASSERT_TRUE(config.Load(root + "Config.ini"));
  EXPECT_TRUE(config.ReadBool("General", "DebugMode", false));
  forum::TPatterns patterns;
  ASSERT_TRUE(patterns.LoadPatterns(root + "Patterns.dat", root, /*debugMode=*/true));
  EXPECT_EQ(patterns.Count(), 2u);
  EXPECT_NE(patterns.FindPattern(banner.boards[1]), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Signals, FixtureForumToolStops, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST_F(FixtureForumTool, TakesThePortAskedForAndARootItMadeAgain) {
  const std::string root = Root("again");
  ChildProcess first({FIXTURE_FORUM, "--data-root", root});
  const Banner one = ReadBanner(first);
  const std::string port = one.base.substr(one.base.rfind(':') + 1);
  first.Signal(SIGTERM);
  ASSERT_EQ(ExitCode(first.Wait()), 0);

  // The same root, now on the port the first had: the forum list follows.
  ChildProcess second({FIXTURE_FORUM, "--port", port, "--data-root", root});
  const Banner two = ReadBanner(second);
  EXPECT_EQ(two.base, one.base);
  // A port taken is refused, not shared.
  ChildProcess third({FIXTURE_FORUM, "--port", port});
  const std::string said = third.Read();
  if (said != "<eof>") third.Signal(SIGTERM);  // it serves: stop it, the test has failed
  EXPECT_EQ(said, "<eof>");
  EXPECT_EQ(ExitCode(third.Wait()), 1);
  second.Signal(SIGINT);
  EXPECT_EQ(ExitCode(second.Wait()), 0);
  EXPECT_EQ(app::LoadWebList(root + "WebList.xml")[0].children[0].item.Url, one.boards[0]);
}

TEST_F(FixtureForumTool, RefusesWrongCommandLinesAndFoldersItDidNotMake) {
  const std::string own = Root("own");
  fs::create_directories(own);
  platform::WriteFileAtomic(own + "WebList.xml", "<root/>", false);
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  for (const Case& c : std::vector<Case>{{{"--port"}, 2},
                                         {{"--port", "0"}, 2},
                                         {{"--port", "80x"}, 2},
                                         {{"--port", "65536"}, 2},
                                         {{"--data-root", ""}, 2},
                                         {{"--verbose", "1"}, 2},
                                         {{"--data-root", own}, 1}}) {
    std::vector<std::string> argv{FIXTURE_FORUM};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess tool(argv);
    EXPECT_EQ(tool.Read(), "<eof>") << c.args[0];
    EXPECT_EQ(ExitCode(tool.Wait()), c.exit) << c.args[0];
  }
  EXPECT_EQ(platform::ReadFileBytes(own + "WebList.xml"), "<root/>");
  EXPECT_FALSE(fs::exists(own + "Patterns.txt"));
}

}  // namespace
