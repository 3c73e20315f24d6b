#include <gtest/gtest.h>

#include <fstream>

#include "app/ForumTree.h"

namespace {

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
  ASSERT_EQ(top[0].children.size(), 2u);
  const auto& board = top[0].children[0].children.at(0);
  EXPECT_EQ(board.item.Title, "灌水");
  EXPECT_TRUE(board.item.IsBoard());
  EXPECT_EQ(board.item.Url, "http://bbs.test/forum-2-1.html");
  EXPECT_EQ(top[0].children[1].item.Url, "http://bbs.test/forum-3-1.html");
  EXPECT_EQ(top[1].item.Url, "");  // only boards carry a URL
}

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
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(n->children.size(), 1u);
    n = &n->children[0];
  }
  EXPECT_EQ(n->item.Url, "http://deep.test/");
}

TEST(ForumTree, GbkFileIsRead) {
  const std::string path = ::testing::TempDir() + "WebList-gbk.xml";
  // "灌水" in GBK, in a file that declares gb2312.
  std::ofstream(path, std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"gb2312\"?>"
      << "<root><b Title=\"\xB9\xE0\xCB\xAE\" NodeType=\"2\" Url=\"http://x/\"/></root>";
  const auto top = app::LoadWebList(path);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].item.Title, "灌水");
}

TEST(ForumTree, BrokenFilesRaise) {
  EXPECT_THROW(app::ParseWebList("<root><a Title=\"x\"></root>"), app::WebListError);
  EXPECT_THROW(app::ParseWebList("<list><a/></list>"), app::WebListError);
  EXPECT_THROW(app::LoadWebList("/nonexistent/WebList.xml"), app::WebListError);
  EXPECT_TRUE(app::ParseWebList("<root/>").empty());
}

}  // namespace
