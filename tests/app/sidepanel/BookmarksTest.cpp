// Web bookmarks: the file read back as it was written, the tree's folder and
// drop rules, the menu, and a file that does not load kept aside.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <memory>
#include <pugixml.hpp>

#include "TempFolder.h"
#include "app/Bookmarks.h"

namespace {

using app::BookmarkMenuEntry;
using app::BookmarkModel;
using Id = app::ItemTreeModel::Id;
using sidepanel_test::TempFolder;

// The tree as text: "caption|title|url|image" per node, children in brackets.
std::string Shape(const BookmarkModel& m, Id parent = 0) {
  std::string out;
  for (Id id : m.ChildrenOf(parent)) {
    const app::TreeItem& i = *m.Item(id);
    out += i.Caption + "|" + i.Title + "|" + i.Url + "|" + std::to_string(i.Image);
    if (!m.ChildrenOf(id).empty()) out += "[" + Shape(m, id) + "]";
    out += ";";
  }
  return out;
}

std::string MenuShape(const std::vector<BookmarkMenuEntry>& entries) {
  std::string out;
  for (const BookmarkMenuEntry& e : entries) {
    out += e.Caption;
    if (!e.Children.empty()) out += "[" + MenuShape(e.Children) + "]";
    out += ";";
  }
  return out;
}

TEST(Bookmarks, NestedFoldersAndEditedLabelsComeBackAfterARestart) {
  TempFolder dir;
  const std::string file = dir.File("Bookmark.xml");
  BookmarkModel m;
  EXPECT_EQ(m.Load(file), "");  // no file yet: empty, nothing to tell
  EXPECT_EQ(m.rowCount(), 0);
  const Id top = m.AddBookmark(0, "http://a.example/t1", "话题一");
  const Id outer = m.AddFolder(top, "外层");
  const Id inner = m.AddFolder(outer, "内层");  // at the top level: it is dragged in
  ASSERT_TRUE(m.MoveTo(inner, outer));
  m.AddBookmark(outer, "http://a.example/t2?x=1&y=\"2\"", "T2 <b>");
  m.AddBookmark(inner, "http://a.example/t3", "T3");
  // A label edited in the tree is saved; the menu keeps the stored title.
  ASSERT_TRUE(m.setData(m.IndexOf(top), QStringLiteral("改名"), Qt::EditRole));
  EXPECT_EQ(MenuShape(m.MenuEntries()), "话题一;外层[内层[T3;];T2 <b>;];");
  ASSERT_TRUE(m.Save(file));

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(file.c_str()));
  const pugi::xml_node root = doc.child("root");
  EXPECT_STREQ(root.attribute("Title").value(), "我的书签");
  EXPECT_STREQ(root.first_attribute().name(), "Title");
  const pugi::xml_node first = root.first_child();
  EXPECT_STREQ(first.name(), "Item");
  EXPECT_STREQ(first.first_attribute().name(), "NodeType");
  EXPECT_STREQ(first.first_attribute().next_attribute().name(), "Title");
  EXPECT_STREQ(first.last_attribute().name(), "Url");
  EXPECT_STREQ(first.attribute("Title").value(), "改名");
  EXPECT_STREQ(first.next_sibling().name(), "Folder");
  EXPECT_STREQ(first.next_sibling().attribute("Url").value(), "");

  BookmarkModel again;
  EXPECT_EQ(again.Load(file), "");
  EXPECT_EQ(Shape(again),
            "改名|改名|http://a.example/t1|2;"
            "外层|外层||1[内层|内层||1[T3|T3|http://a.example/t3|2;];"
            "T2 <b>|T2 <b>|http://a.example/t2?x=1&y=\"2\"|2;];");
  EXPECT_EQ(MenuShape(again.MenuEntries()), "改名;外层[内层[T3;];T2 <b>;];");
}

TEST(Bookmarks, WithoutAFileOnlyTheRootIsWritten) {
  TempFolder dir;
  BookmarkModel m;
  ASSERT_EQ(m.Load(dir.File("Bookmark.xml")), "");
  ASSERT_TRUE(m.Save(dir.File("Bookmark.xml")));
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(dir.File("Bookmark.xml").c_str()));
  const pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "root");
  EXPECT_STREQ(root.attribute("Title").value(), "我的书签");
  EXPECT_STREQ(root.attribute("NodeType").value(), "0");
  EXPECT_TRUE(root.attribute("Url"));
  EXPECT_FALSE(root.first_child());
}

// The file is read like the forum list: element names are not looked at, the
// URL only of links, and a GBK file is read as well.
TEST(Bookmarks, ReadsAnyElementNameAndTheUrlOnlyOfLinks) {
  TempFolder dir;
  dir.Write("Bookmark.xml",
            "<root><x NodeType=\"1\" Title=\"F\" Url=\"ignored\"><y NodeType=\"2\" Title=\"L\" Url=\"http://u\"/>"
            "</x><z Title=\"\xb0\xa1\" NodeType=\"2\" Url=\"http://g\"/></root>");
  BookmarkModel m;
  EXPECT_EQ(m.Load(dir.File("Bookmark.xml")), "");
  EXPECT_EQ(Shape(m), "F|F||1[L|L|http://u|2;];啊|啊|http://g|2;");
}

TEST(Bookmarks, AFileThatDoesNotLoadIsKeptAsideAndTheTreeStartsEmpty) {
  const std::string cases[] = {
      "<root><Item NodeType=\"2\" Title=\"a\"",  // cut off
      "<other/>",                                // no "root"
      std::string("\0\1\2", 3),
  };
  for (const std::string& bytes : cases) {
    TempFolder dir;
    dir.Write("Bookmark.xml", bytes);
    BookmarkModel m;
    EXPECT_EQ(m.Load(dir.File("Bookmark.xml")), "书签文件错误，已另存为 -- Bookmark.xml.bad\n本次从空白开始。");
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(dir.Read("Bookmark.xml.bad"), bytes);
    m.AddBookmark(0, "http://n", "N");
    ASSERT_TRUE(m.Save(dir.File("Bookmark.xml")));
    BookmarkModel again;
    EXPECT_EQ(again.Load(dir.File("Bookmark.xml")), "");
    EXPECT_EQ(Shape(again), "N|N|http://n|2;");
    EXPECT_EQ(dir.Read("Bookmark.xml.bad"), bytes);
  }
}

// When the broken file cannot be moved away it is never written over.
TEST(Bookmarks, ABrokenFileThatCannotBeMovedIsNotOverwritten) {
  TempFolder dir;
  dir.Write("Bookmark.xml", "<broken");
  dir.Write("Bookmark.xml.bad", "");
  for (int i = 1; i < 100; ++i) dir.Write("Bookmark.xml.bad" + std::to_string(i), "");
  BookmarkModel m;
  EXPECT_EQ(m.Load(dir.File("Bookmark.xml")), "书签文件错误，无法读取 -- Bookmark.xml\n本次运行不会改写该文件。");
  m.AddBookmark(0, "http://n", "N");
  EXPECT_FALSE(m.Save(dir.File("Bookmark.xml")));
  EXPECT_EQ(dir.Read("Bookmark.xml"), "<broken");
}

// "新目录": inside a folder that is not at the top level; at the top level
// when a top-level node is selected; not at all from a link inside a folder.
TEST(Bookmarks, NewFolderGoesWhereTheSelectedNodeSays) {
  BookmarkModel m;
  const Id topFolder = m.AddFolder(m.AddBookmark(0, "http://t", "t"), "top");
  const Id topLink = m.ChildrenOf(0).front();
  const Id inner = m.AddFolder(topFolder, "inner");
  ASSERT_EQ(m.ParentOf(inner), 0) << "a top-level node makes a top-level folder";
  const Id nested = m.Add(topFolder, app::TreeItem{BookmarkModel::kFolderNode, "n", "n", "", 0});
  const Id nestedLink = m.AddBookmark(topFolder, "http://l", "l");
  struct Case {
    Id selected;
    bool allowed;
    Id parent;
  } cases[] = {{topLink, true, 0}, {topFolder, true, 0}, {nested, true, nested}, {nestedLink, false, 0}, {0, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(m.CanAddFolder(c.selected), c.allowed) << c.selected;
    const Id made = m.AddFolder(c.selected, "new");
    EXPECT_EQ(made != 0, c.allowed) << c.selected;
    if (made) {
      EXPECT_EQ(m.ParentOf(made), c.parent) << c.selected;
      EXPECT_EQ(m.ChildrenOf(c.parent).back(), made);
      EXPECT_EQ(m.Item(made)->Image, BookmarkModel::kFolderNode);
    }
  }
}

TEST(Bookmarks, DropsOnlyOnAFolderOrEmptySpaceAndNeverBelowItself) {
  BookmarkModel m;
  const Id a = m.AddFolder(m.AddBookmark(0, "http://x", "x"), "a");
  const Id link = m.ChildrenOf(0).front();
  const Id b = m.Add(a, app::TreeItem{BookmarkModel::kFolderNode, "b", "b", "", 0});
  const Id group = m.Add(0, app::TreeItem{0, "g", "g", "", 0});
  const Id inB = m.AddBookmark(b, "http://y", "y");
  struct Case {
    Id dragged, target;
    bool allowed;
  } cases[] = {
      {link, a, true},   {link, group, true}, {link, 0, true},     {inB, 0, true},
      {link, inB, false}, {a, a, false},      {a, b, false},       {b, a, true},
  };
  for (const Case& c : cases) EXPECT_EQ(m.CanDrop(c.dragged, c.target), c.allowed) << c.dragged << "->" << c.target;

  // Through the model's drop, as the tree view does it: the node goes last.
  std::unique_ptr<QMimeData> drag(m.mimeData({m.IndexOf(link)}));
  EXPECT_FALSE(m.canDropMimeData(drag.get(), Qt::MoveAction, -1, 0, m.IndexOf(inB)));
  ASSERT_TRUE(m.dropMimeData(drag.get(), Qt::MoveAction, 0, 0, m.IndexOf(b)));
  EXPECT_EQ(m.ChildrenOf(b), (std::vector<Id>{inB, link}));
  std::unique_ptr<QMimeData> dragA(m.mimeData({m.IndexOf(a)}));
  EXPECT_FALSE(m.dropMimeData(dragA.get(), Qt::MoveAction, -1, 0, m.IndexOf(b)));
  EXPECT_EQ(m.ParentOf(a), 0);
  ASSERT_TRUE(m.dropMimeData(dragA.get(), Qt::MoveAction, -1, 0, m.IndexOf(group)));
  EXPECT_EQ(m.ParentOf(a), group);
  EXPECT_EQ(MenuShape(m.MenuEntries()), "g[a[b[y;x;];];];");
}

TEST(Bookmarks, OnlyLinksOpenAndDeleteTakesTheSubtree) {
  BookmarkModel m;
  const Id f = m.AddFolder(m.AddBookmark(0, "http://x", "x"), "f");
  const Id inner = m.Add(f, app::TreeItem{BookmarkModel::kFolderNode, "i", "i", "", 0});
  const Id deep = m.AddBookmark(inner, "http://deep", "d");
  EXPECT_EQ(m.LinkUrl(deep), "http://deep");
  EXPECT_EQ(m.LinkUrl(f), std::nullopt);
  m.Remove(f);
  EXPECT_EQ(m.Item(deep), nullptr);
  EXPECT_EQ(m.Item(inner), nullptr);
  EXPECT_EQ(MenuShape(m.MenuEntries()), "x;");
}

// The page that holds a bookmarked reply.
TEST(Bookmarks, CeilDivGivesThePageOfAReply) {
  struct Case {
    int reply, perPage, page;
  } cases[] = {{51, 50, 2}, {50, 50, 1}, {1, 50, 1}, {101, 50, 3}, {0, 50, 0}, {-1, 50, 0}, {7, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(app::CeilDiv(c.reply, c.perPage), c.page) << c.reply << "/" << c.perPage;
}

}  // namespace
