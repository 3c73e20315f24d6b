// The library tree over the "Folder" rows: its shape (checked by Qt's model
// tester through every change), the drag and drop rules, and deleting a
// folder with everything below it.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtTest/QAbstractItemModelTester>
#include <memory>

#include "EventLoop.h"
#include "MemoryFolderStore.h"
#include "app/FolderTreeModel.h"

namespace {

using test_support::EnsureCoreApp;
using app::FolderRow;
using app::FolderTreeModel;

FolderRow Topic(int32_t parent, std::string title, std::string file) {
  FolderRow r;
  r.ParentID = parent;
  r.FolderType = app::kFolderTopic;
  r.Title = std::move(title);
  r.Filename = std::move(file);
  r.Url = "http://bbs.test/" + r.Filename;
  return r;
}

// Titles of the tree, depth first, indented by level.
std::string Shape(const FolderTreeModel& m, const QModelIndex& parent = {}, int depth = 0) {
  std::string text;
  for (int i = 0; i < m.rowCount(parent); ++i) {
    const QModelIndex at = m.index(i, 0, parent);
    text += std::string(static_cast<std::size_t>(depth) * 2, ' ') + m.data(at).toString().toStdString() + "\n";
    text += Shape(m, at, depth + 1);
  }
  return text;
}

class FolderTreeTest : public ::testing::Test {
 protected:
  FolderTreeTest() {
    EnsureCoreApp();
    // 1 我的文库, 2 讨论, 3 游记, 4 贴图, 5 其他; 6 a topic in 讨论; 7 a
    // folder in 讨论 with 8 a topic in it.
    store.Add(Topic(2, "帖子甲", "a.dat"));
    store.nextId = 7;
    store.AddFolder(2, "子目录");
    store.Add(Topic(7, "帖子乙", "b.dat"));
    store.log.clear();
    model = std::make_unique<FolderTreeModel>(store);
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
  }

  test_support::MemoryFolderStore store = test_support::MemoryFolderStore::FirstRun();
  std::unique_ptr<FolderTreeModel> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(FolderTreeTest, RowsHangUnderTheirParentsInFolderIdOrder) {
  EXPECT_EQ(Shape(*model), "我的文库\n  讨论\n    帖子甲\n    子目录\n      帖子乙\n  游记\n  贴图\n  其他\n");
  const QModelIndex topic = model->IndexOf(8);
  EXPECT_EQ(model->data(topic, FolderTreeModel::kFolderTypeRole).toInt(), app::kFolderTopic);
  EXPECT_EQ(model->FolderIdAt(model->parent(topic)), 7);
  EXPECT_EQ(model->Subtree(2), (std::vector<int32_t>{2, 6, 7, 8}));
}

// A row whose parent is gone (left by a delete of an older version), and
// rows whose parents point at each other, still show, at the top.
TEST_F(FolderTreeTest, OrphansAndLoopsShowAtTheTop) {
  store.Add(Topic(99, "孤儿", "c.dat"));
  FolderRow a;
  a.Title = "环甲";
  a.ParentID = 11;
  store.Add(a);  // 10
  a.Title = "环乙";
  a.ParentID = 10;
  store.Add(a);  // 11
  model->Reload();
  EXPECT_EQ(Shape(*model),
            "我的文库\n  讨论\n    帖子甲\n    子目录\n      帖子乙\n  游记\n  贴图\n  其他\n孤儿\n环甲\n  环乙\n");
}

TEST_F(FolderTreeTest, DropsOnlyOnAFolderThatIsNotBelowTheDraggedRow) {
  struct Case {
    int32_t dragged, target;
    bool allowed;
  } cases[] = {
      {6, 3, true},   // a topic into another folder
      {7, 3, true},   // a folder with its contents
      {6, 7, true},   // a topic into a sub-folder
      {6, 1, false},  // onto the root
      {6, 8, false},  // onto a topic
      {7, 7, false},  // onto itself
      {2, 7, false},  // onto a folder below it
      {1, 3, false},  // the root moves nowhere
      {6, 42, false}, // a row that is not there
  };
  for (const Case& c : cases) {
    EXPECT_EQ(model->CanDrop(c.dragged, c.target), c.allowed) << c.dragged << " onto " << c.target;
    std::unique_ptr<QMimeData> data(model->mimeData({model->IndexOf(c.dragged)}));
    if (!data) continue;
    EXPECT_EQ(model->canDropMimeData(data.get(), Qt::MoveAction, -1, -1, model->IndexOf(c.target)), c.allowed);
    // Between two rows of a folder is not onto the folder (a view that drops
    // beside a topic it may not drop on offers that place instead).
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, 0, 0, model->IndexOf(c.target)));
  }
  EXPECT_FALSE(model->flags(model->IndexOf(1)) & Qt::ItemIsDragEnabled);
  EXPECT_TRUE(model->flags(model->IndexOf(3)) & Qt::ItemIsDropEnabled);
  EXPECT_FALSE(model->flags(model->IndexOf(6)) & Qt::ItemIsDropEnabled);
  EXPECT_TRUE(store.log.empty());
}

TEST_F(FolderTreeTest, ADropMovesTheRowWithItsSubtree) {
  std::unique_ptr<QMimeData> data(model->mimeData({model->IndexOf(7)}));
  EXPECT_TRUE(model->dropMimeData(data.get(), Qt::MoveAction, -1, -1, model->IndexOf(4)));
  EXPECT_EQ(Shape(*model), "我的文库\n  讨论\n    帖子甲\n  游记\n  贴图\n    子目录\n      帖子乙\n  其他\n");
  EXPECT_EQ(store.log, std::vector<std::string>{"move 7 to 4"});
  EXPECT_EQ(store.At(7).ParentID, 4);
  // A refused drop changes nothing.
  std::unique_ptr<QMimeData> root(model->mimeData({model->IndexOf(4)}));
  EXPECT_FALSE(model->dropMimeData(root.get(), Qt::MoveAction, -1, -1, model->IndexOf(7)));
  EXPECT_EQ(store.log.size(), 1u);
}

TEST_F(FolderTreeTest, AddRenameAndDeleteASubtree) {
  const int32_t id = model->AddFolder(3, "新目录");
  model->Rename(id, "改名");
  model->AddTopic(Topic(id, "帖子丙", "d.dat"));
  EXPECT_EQ(Shape(*model),
            "我的文库\n  讨论\n    帖子甲\n    子目录\n      帖子乙\n  游记\n    改名\n      帖子丙\n  贴图\n  其他\n");
  const std::vector<FolderRow> gone = model->Delete(2);
  std::vector<std::string> files;
  for (const FolderRow& r : gone) files.push_back(r.Filename);
  EXPECT_EQ(files, (std::vector<std::string>{"", "a.dat", "", "b.dat"}));
  EXPECT_EQ(store.log.back(), "delete 2 6 7 8");
  EXPECT_EQ(Shape(*model), "我的文库\n  游记\n    改名\n      帖子丙\n  贴图\n  其他\n");
  EXPECT_EQ(store.rows.size(), 6u);
}

}  // namespace
