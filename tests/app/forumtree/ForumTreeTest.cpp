/*
 * Checks how the XML of the forum list becomes a tree of nodes, and how a faulty list is reported.
 * Text given to ParseWebList comes back as the nodes directly below the root element, each holding
 * its own children, or raises a WebListError that carries a line. LoadWebList does the same from a
 * file, while ReadWebList returns the problem as text beside an empty tree. The last test damages
 * the shipped list at random and decodes the bytes before parsing them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/ForumTree.h"
#include "platform/TextFile.h"

namespace {

// Element names below the root play no part: Site, Group, B and Anything are all taken, and
// NodeType tells a board from a group.
TEST(ForumTree, NestingOrderAndAttributes) {
  const auto top = app::ParseWebList(R"(<?xml version="1.0" encoding="UTF-8"?>
<root Title="ignored">
  <Site Title="Discuz! 论坛" NodeType="0">
    <!-- a comment among the nodes -->
    <Group Title="综合" NodeType="1">
      <Board Title="灌水" NodeType="2" Url="http://bbs.test/forum-2-1.html" Extra="x"/>
    </Group>
    text between nodes
    <B Title="Other" NodeType="2" Url="http://bbs.test/forum-3-1.html"/>
  </Site>
  <Anything Title="Group with a URL" NodeType="1" Url="http://not.read/"/>
</root>)");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].item.Title, "Discuz! 论坛");
  EXPECT_EQ(top[0].item.NodeType, 0);
  // The two are Group and B; the XML comment and the loose text between them make no node.
  ASSERT_EQ(top[0].children.size(), 2u);
  const auto& board = top[0].children[0].children.at(0);
  EXPECT_EQ(board.item.Title, "灌水");
  EXPECT_TRUE(board.item.IsBoard());
  EXPECT_EQ(board.item.Url, "http://bbs.test/forum-2-1.html");
  EXPECT_EQ(top[0].children[1].item.Url, "http://bbs.test/forum-3-1.html");
  EXPECT_EQ(top[1].item.Url, "");  // only boards carry a URL
}

// A NodeType that is no number reads as 0, and a board lacking its Url is still a board, with an
// empty address.
TEST(ForumTree, MissingAttributesAndDeepNesting) {
  std::string xml = "<root><n NodeType=\"abc\"/><n Title=\"board without url\" NodeType=\"2\"/>";
  for (int i = 0; i < 10; ++i) xml += "<g Title=\"level" + std::to_string(i) + "\" NodeType=\"1\">";
  xml += "<b Title=\"deep\" NodeType=\"2\" Url=\"http://deep.test/\"/>";
  for (int i = 0; i < 10; ++i) xml += "</g>";
  xml += "</root>";
  const auto top = app::ParseWebList(xml);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].item.Title, "");
  EXPECT_EQ(top[0].item.NodeType, 0);
  EXPECT_TRUE(top[1].item.IsBoard());
  EXPECT_EQ(top[1].item.Url, "");
  const app::WebListNode* n = &top[2];
  // top[2] is level0, so nine steps reach level9 and the tenth the board inside it. The size check
  // keeps the index off an empty list.
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(n->children.size(), 1u);
    n = &n->children[0];
  }
  EXPECT_EQ(n->item.Url, "http://deep.test/");
}

TEST(ForumTree, GbkFileIsRead) {
  // Named after the process, so that runs side by side do not share it.
  const std::string path = ::testing::TempDir() + "WebList-gbk-" + std::to_string(::getpid()) + ".xml";
  const struct Removed {
    const std::string& path;
    ~Removed() {
      // The error_code form does not throw; an exception leaving this destructor would end the
      // process.
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } removed{path};  // also when the load raises
  // "灌水" in GBK, in a file that declares gb2312.
  std::ofstream(path, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"gb2312\"?>"
      << "<root><b Title=\"\xB9\xE0\xCB\xAE\" NodeType=\"2\" Url=\"http://x/\"/></root>";
  // The stream above was a temporary, so the file is flushed and closed before it is read here.
  const auto top = app::LoadWebList(path);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].item.Title, "灌水");
}

TEST(ForumTree, BrokenFilesRaiseWithTheLineOfTheFault) {
  std::string deep = "<root>\n";
  for (int i = 0; i < 1001; ++i) deep += "<g NodeType=\"1\">";
  for (int i = 0; i < 1001; ++i) deep += "</g>";
  deep += "</root>";
  struct Case {
    std::string xml;
    int line;
  } cases[] = {
      {"<root>\n  <a Title=\"x\">\n</root>", 3},            // end tag of another element
      {"<?xml version=\"1.0\"?>\n\n<list><a/></list>", 3},  // no "root"
      {"<root>\n<a Title=\"x\" NodeType=\"2\" Url=\"http://x/\n", 2},
      {"", 1},
      {deep, 2},
  };
  for (const Case& c : cases) {
    try {
      app::ParseWebList(c.xml);
      // Reached only when nothing was raised. The failure is noted and the remaining cases still
      // run.
      ADD_FAILURE() << "parsed: " << c.xml.substr(0, 60);
    } catch (const app::WebListError& e) {
      EXPECT_EQ(e.Line(), c.line) << c.xml.substr(0, 60) << " -> " << e.what();
    }
  }
  EXPECT_THROW(app::LoadWebList("/nonexistent/WebList.xml"), app::WebListError);
  EXPECT_TRUE(app::ParseWebList("<root/>").empty());
}

// The program only reads the forum list: a broken one is reported with its
// path and line and left exactly as it was, so the mended file loads at the
// next start.
TEST(ForumTree, BrokenListIsReportedAndLeftInPlaceUntilMended) {
  const std::string path = ::testing::TempDir() + "WebList-broken.xml";
  const std::string broken = "<root>\n  <b Title=\"A\" NodeType=\"2\" Url=\"http://a/\">\n</root>\n";
  std::ofstream(path, std::ios::binary) << broken;
  const app::WebListLoad first = app::ReadWebList(path);
  EXPECT_TRUE(first.top.empty());
  EXPECT_NE(first.problem.find(path), std::string::npos) << first.problem;
  EXPECT_NE(first.problem.find("第 3 行"), std::string::npos) << first.problem;
  EXPECT_EQ(platform::ReadFileBytes(path), broken);
  EXPECT_FALSE(std::filesystem::exists(path + ".bad"));

  std::ofstream(path, std::ios::binary)
      << "<root>\n  <b Title=\"A\" NodeType=\"2\" Url=\"http://a/\"/>\n</root>\n";
  const app::WebListLoad mended = app::ReadWebList(path);
  EXPECT_EQ(mended.problem, "");
  ASSERT_EQ(mended.top.size(), 1u);
  EXPECT_EQ(mended.top[0].item.Url, "http://a/");
  std::filesystem::remove(path);
}

// Random damage to the forum list the program ships: it parses or raises
// WebListError, nothing else. QUELLIN_FUZZ_ITERATIONS and QUELLIN_FUZZ_SEED
// make longer runs.
TEST(ForumTree, DamagedListsParseOrRaise) {
  const auto shipped = platform::ReadFileBytes(QUELLIN_SOURCE_DIR "/data/WebList.xml");
  ASSERT_TRUE(shipped && !shipped->empty());
  const char* n = std::getenv("QUELLIN_FUZZ_ITERATIONS");
  const char* seed = std::getenv("QUELLIN_FUZZ_SEED");
  const int iterations = n ? std::atoi(n) : 2000;
  // With a fixed default seed, a failure comes back on the next run of the same build.
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 26u);
  static const char kBytes[] = "<>/\"='&!?- \n\xff\x80\0";
  // Stays at zero if every damaged list is refused.
  int parsed = 0;
  for (int i = 0; i < iterations; ++i) {
    std::string bad = *shipped;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % bad.size();
      switch (rng() % 3) {
        case 0:
          // sizeof less one drops only the implicit terminator, so the written NUL can still be
          // picked.
          bad[at] = kBytes[rng() % (sizeof kBytes - 1)];
          break;
        case 1:
          bad.erase(at, 1 + rng() % 16);
          break;
        default:
          // substr copies the piece first, so inserting the string into itself is sound.
          bad.insert(at, bad.substr(rng() % bad.size(), 1 + rng() % 32));
          break;
      }
      // The next edit takes a remainder by the size, which must not be zero.
      if (bad.empty()) bad = "<";
    }
    const std::string text = platform::DecodeTextBytes(bad);
    try {
      app::ParseWebList(text);
      ++parsed;
    } catch (const app::WebListError& e) {
      // The line named lies inside the text.
      ASSERT_GE(e.Line(), 1);
      ASSERT_LE(e.Line(), 1 + std::count(text.begin(), text.end(), '\n'));
    }
  }
  if (iterations >= 100) {
    EXPECT_GT(parsed, 0);
  }  // the loop reaches the walker, not only the parser
}

}  // namespace
