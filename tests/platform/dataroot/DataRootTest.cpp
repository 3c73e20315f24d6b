/*
 * Checks how the data folder is chosen and how it is filled with default files. The choice is
 * tested as a rule without real files: the environment and the file check go in as callbacks
 * answered from a table, and one further test goes through the real process environment. The
 * seeding test works in a temporary folder, and its steps build on each other, since the second
 * run must find what the first one left.
 */
#include "platform/DataRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <unistd.h>

namespace {

struct Case {
  const char* name;
  // A variable that is not in the map counts as unset; one with an empty text is set but empty,
  // and the table tells the two apart.
  std::map<std::string, std::string> env;
  // Paths are matched as exact text, so for the program folder /opt/q/ the resolver must ask for
  // /opt/q/Config.ini without doubling the slash.
  std::set<std::string> writable;
  std::string exeDir;
  std::string expected;
};

std::string Resolve(const Case& c) {
  platform::DataRootInputs in;
  in.exeDir = c.exeDir;
  in.env = [&](const char* k) -> std::optional<std::string> {
    auto it = c.env.find(k);
    if (it == c.env.end()) return std::nullopt;
    return it->second;
  };
  in.isWritableFile = [&](const std::string& p) { return c.writable.count(p) > 0; };
  return platform::ResolveDataRoot(in);
}

TEST(DataRoot, RuleTable) {
  // Taken together the rows give the order of the rules: the override, the program's own folder,
  // an absolute XDG_DATA_HOME, then HOME. With none of them the answer is empty; otherwise it ends
  // in exactly one slash.
  const Case cases[] = {
      {"override wins over portable", {{"QUELLIN_DATA_ROOT", "/t/root"}, {"HOME", "/home/u"}},
       {"/opt/q/Config.ini"}, "/opt/q", "/t/root/"},
      {"override keeps its slash", {{"QUELLIN_DATA_ROOT", "/t/root/"}}, {}, "/opt/q", "/t/root/"},
      {"empty override ignored", {{"QUELLIN_DATA_ROOT", ""}, {"HOME", "/home/u"}}, {}, "/opt/q",
       "/home/u/.local/share/quellin/"},
      {"portable when Config.ini is writable", {{"HOME", "/home/u"}}, {"/opt/q/Config.ini"}, "/opt/q/",
       "/opt/q/"},
      {"not portable without writable Config.ini", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/home/u"}}, {},
       "/opt/q", "/x/quellin/"},
      {"relative XDG_DATA_HOME ignored", {{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, {}, "/opt/q",
       "/home/u/.local/share/quellin/"},
      {"nothing to go on", {}, {}, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c), c.expected) << c.name;
}

TEST(DataRoot, ProcessUsesEnvironmentOverride) {
  ::setenv(platform::kDataRootEnv, "/tmp/quellin-test-root", 1);
  EXPECT_EQ(platform::DataRoot(), "/tmp/quellin-test-root/");
  ::unsetenv(platform::kDataRootEnv);
  EXPECT_FALSE(platform::ExecutableDir().empty());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened reads as empty text, so a file that was not copied fails its
// comparison below.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DataRoot, SeedCopiesMissingFilesAndKeepsTheUsers) {
  // The process id keeps test runs at the same time apart, and the removal clears what an earlier
  // process with the same id may have left.
  const fs::path base = fs::temp_directory_path() / ("quellin-seed-" + std::to_string(::getpid()));
  fs::remove_all(base);
  const fs::path defaults = base / "defaults";
  const fs::path root = base / "root";
  Write(defaults / "WebList.xml", "default list");
  Write(defaults / "Config.ini", "default config");
  Write(defaults / "PagePatterns" / "Main.png", "png");
  Write(root / "WebList.xml", "the user's own list");

  // An empty result means success; the last call in this test, with a defaults folder that does
  // not exist, must return some text instead.
  EXPECT_EQ(platform::SeedDataRoot(root.string(), defaults.string()), "");
  EXPECT_EQ(Read(root / "WebList.xml"), "the user's own list");
  EXPECT_EQ(Read(root / "Config.ini"), "default config");
  EXPECT_EQ(Read(root / "PagePatterns" / "Main.png"), "png");

  // A second run finds everything in place and changes nothing.
  Write(root / "Config.ini", "edited");
  EXPECT_EQ(platform::SeedDataRoot(root.string(), defaults.string()), "");
  EXPECT_EQ(Read(root / "Config.ini"), "edited");

  EXPECT_NE(platform::SeedDataRoot(root.string(), (base / "missing").string()), "");
  fs::remove_all(base);
}

}  // namespace
