// The library bookmark set and gone to, and the topic information dialog's
// edits, over the in-memory folder store.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "MemoryFolderStore.h"
#include "app/FolderTreeModel.h"
#include "app/TopicRowCommands.h"
#include "app/ViewMode.h"

namespace {

using app::FolderRow;

// Stands in for the window: each Ask call adds a line to the log and then gives the answer the
// test prepared. An empty log therefore shows that no question was put and no message given.
class FakeView : public app::TopicRowView {
 public:
  // Left empty, it is the cancelled dialog.
  std::optional<int32_t> bookmark;
  // Runs in place of the dialog, so it can also change the store while the dialog counts as open.
  // Unset, it cancels.
  std::function<std::optional<FolderRow>(const FolderRow&)> edit;
  std::vector<std::string> log;

  std::optional<int32_t> AskBookmark(int32_t current) override {
    log.push_back("ask bookmark " + std::to_string(current));
    return bookmark;
  }
  std::optional<FolderRow> AskTopicInfo(const FolderRow& row) override {
    log.push_back("ask info " + row.Title);
    return edit ? edit(row) : std::nullopt;
  }
  void Tell(const std::string& text) override { log.push_back("tell " + text); }
};

class TopicRowTest : public ::testing::Test {
 protected:
  // The topic is added before the tree is built from the store. The hooks read `selected` at the
  // time of the call, so a test can change the selection later; the page size is fixed at 50.
  TopicRowTest() {
    test_support::EnsureCoreApp();
    FolderRow t;
    t.ParentID = 2;
    t.FolderType = app::kFolderTopic;
    t.IsUpdate = true;
    t.TopicType = 1;
    t.Bookmark = -1;
    t.TotalTopic = 180;
    t.Title = "一个帖子";
    t.Author = "楼主";
    t.Filename = "141214153012345.dat";
    t.Url = "http://forum.example/t/1";
    t.LastUrl = "http://forum.example/t/1?page=4";
    topicId = store.Add(t);
    tree = std::make_unique<app::FolderTreeModel>(store);
    state.Mode = app::ViewMode::kLibraryTopic;
    selected = topicId;
    commands = std::make_unique<app::TopicRowCommands>(
        state, store, *tree, view,
        app::TopicRowCommands::Hooks{[this] { return selected; }, [] { return 50; },
                                     [this](int page) { pages.push_back(page); }});
  }

  test_support::MemoryFolderStore store = test_support::MemoryFolderStore::FirstRun();
  int32_t topicId = 0;
  std::unique_ptr<app::FolderTreeModel> tree;
  app::ViewState state;
  int32_t selected = 0;
  FakeView view;
  std::vector<int> pages;
  // Declared last, so it is destroyed before the state, store, tree and view it was built with.
  std::unique_ptr<app::TopicRowCommands> commands;
};

TEST_F(TopicRowTest, GoingToTheBookmarkShowsThePageThatHoldsIt) {
  struct Case {
    int32_t bookmark;
    int page;
  };
  // With 50 records a page, record 50 still ends page 1 and 51 opens page 2: (51 - 1) / 50 + 1 =
  // 2. The values 0 and -1 hold no record and lead to page 1.
  const std::vector<Case> cases = {{51, 2}, {50, 1}, {1, 1}, {100, 2}, {101, 3}, {0, 1}, {-1, 1}};
  EXPECT_TRUE(commands->Applies());
  for (const Case& c : cases) {
    store.At(topicId).Bookmark = c.bookmark;
    // The bookmark was written straight into the store, behind the tree's back, so the tree has to
    // read it again.
    tree->Reload();
    pages.clear();
    commands->GoBookmark();
    EXPECT_EQ(pages, std::vector<int>{c.page}) << c.bookmark;
  }
}

TEST_F(TopicRowTest, SettingTheBookmarkStartsFromTheStoredOneAndCancelKeepsIt) {
  view.bookmark = 73;
  commands->SetBookmark();
  EXPECT_EQ(store.At(topicId).Bookmark, 73);
  EXPECT_EQ(tree->RowOf(topicId)->Bookmark, 73);
  view.bookmark.reset();
  commands->SetBookmark();
  EXPECT_EQ(store.At(topicId).Bookmark, 73);
  // The second question starts from 73, the value just stored, and not from the -1 of the fixture.
  EXPECT_EQ(view.log, (std::vector<std::string>{"ask bookmark -1", "ask bookmark 73"}));
  commands->GoBookmark();
  EXPECT_EQ(pages, std::vector<int>{2});
}

TEST_F(TopicRowTest, RowCommandsActOnlyOnATopicShownFromTheLibrary) {
  // Both dialogs would answer if asked, so the empty logs at the end mean the commands stopped
  // before asking.
  view.bookmark = 5;
  view.edit = [](FolderRow r) { return r; };
  // Three wrong modes with a good topic, then the right mode with rows that are not topics: a
  // folder, the root and an id without a row.
  const std::vector<std::pair<app::ViewMode, int32_t>> cases = {
      {app::ViewMode::kLibraryList, topicId},  {app::ViewMode::kWebTopic, topicId},
      {app::ViewMode::kWebList, topicId},      {app::ViewMode::kLibraryTopic, 2},
      {app::ViewMode::kLibraryTopic, 1},       {app::ViewMode::kLibraryTopic, 99}};
  for (const auto& [mode, row] : cases) {
    state.Mode = mode;
    selected = row;
    EXPECT_FALSE(commands->Applies());
    commands->SetBookmark();
    commands->GoBookmark();
    commands->TopicInfo();
  }
  EXPECT_TRUE(view.log.empty());
  EXPECT_TRUE(pages.empty());
  EXPECT_TRUE(store.log.empty());
}

TEST_F(TopicRowTest, TopicInformationWritesOnlyWhatWasEditedOverWhatTheStoreHoldsNow) {
  view.edit = [this](FolderRow r) {
    // A download that ends while the dialog is open moves the last page on.
    store.At(topicId).LastUrl = "http://forum.example/t/1?page=5";
    store.At(topicId).TotalTopic = 230;
    // `r` was taken before the download ended and still holds page 4 and 180 records. Writing it
    // back whole would undo the 5 and 230 set above, so only the fields that differ may be stored.
    r.Title = "新标题";
    r.IsUpdate = false;
    r.TopicType = 0;
    return r;
  };
  commands->TopicInfo();
  const FolderRow& now = store.At(topicId);
  EXPECT_EQ(now.Title, "新标题");
  EXPECT_FALSE(now.IsUpdate);
  EXPECT_EQ(now.TopicType, 0);
  EXPECT_EQ(now.LastUrl, "http://forum.example/t/1?page=5");
  EXPECT_EQ(now.TotalTopic, 230);
  EXPECT_EQ(now.Author, "楼主");
  EXPECT_EQ(tree->RowOf(topicId)->Title, "新标题");

  view.edit = [](FolderRow) { return std::nullopt; };  // cancelled
  // Drops the writes of the first edit, so that a cancelled dialog must leave the log empty.
  store.log.clear();
  commands->TopicInfo();
  EXPECT_TRUE(store.log.empty());
}

TEST_F(TopicRowTest, ADataFileNameThatLeavesDataIsRefused) {
  for (const char* bad : {"../Folder.dat", "", "a/b.dat", ".."}) {
    view.edit = [bad](FolderRow r) {
      r.Filename = bad;
      // A good change beside the bad name: the edit is refused as a whole, so the title must stay
      // too.
      r.Title = "changed";
      return r;
    };
    view.log.clear();
    commands->TopicInfo();
    // The question and then the refusal. ASSERT, because the next line reads the second entry.
    ASSERT_EQ(view.log.size(), 2u) << bad;
    EXPECT_EQ(view.log[1], std::string("tell 数据文件名不对: ") + bad);
    EXPECT_EQ(store.At(topicId).Filename, "141214153012345.dat");
    EXPECT_EQ(store.At(topicId).Title, "一个帖子");
  }
  view.edit = [](FolderRow r) {
    r.Filename = "renamed.dat";
    return r;
  };
  commands->TopicInfo();
  EXPECT_EQ(store.At(topicId).Filename, "renamed.dat");
}

}  // namespace
