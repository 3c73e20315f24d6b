// A topic exported to its information file and imported into another folder,
// the refusals of an import, the topic list, and restore's order and
// refusals, over the in-memory folder store; the information file reader
// under mutation.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../sidepanel/TempFolder.h"
#include "EventLoop.h"
#include "MemoryFolderStore.h"
#include "app/FolderTreeModel.h"
#include "app/LibraryTransfer.h"
#include "app/ViewMode.h"

namespace {

using app::FolderRow;
using sidepanel_test::TempFolder;

// The window's side: answers given in advance, what was told kept in order.
class FakeView : public app::TransferView {
 public:
  // Empty means the file dialog was cancelled; the same holds for listFile.
  std::optional<std::string> importFile;
  std::optional<std::string> listFile;
  bool confirm = true;
  // Questions, messages, closing and ending share one list, so a test can check their order
  // against each other.
  std::vector<std::string> log;

  std::optional<std::string> AskImportFile(const std::string& folder) override {
    log.push_back("ask import in " + folder);
    return importFile;
  }
  std::optional<std::string> AskTopicListFile() override {
    log.push_back("ask list");
    return listFile;
  }
  bool Confirm(const std::string& question) override {
    log.push_back("confirm " + question);
    return confirm;
  }
  void Tell(const std::string& text) override { log.push_back("tell " + text); }
  void CloseLibrary() override { log.push_back("close library"); }
  void EndProgram() override { log.push_back("end"); }
};

// Copies plainly; the engine's locked copy is tested on its own.
class PlainFiles : public app::LibraryFiles {
 public:
  // Overwriting must be asked for, or copy_file would fail on a target that exists, as on a second
  // backup. A missing source makes it throw.
  void CopyDatabase(const std::string& source, const std::string& target) override {
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  }
  // A library here is a file whose first two bytes are "DB": "DB then" passes, "not a database"
  // does not. A file that cannot be read counts as empty and is refused as well.
  std::string LibraryProblem(const std::string& path) override {
    return platform::ReadFileBytes(path).value_or("").rfind("DB", 0) == 0 ? "" : "no DB";
  }
};

class TransferTest : public ::testing::Test {
 protected:
  // The Data folder has to exist before an export writes into it. `topic` stays as a member so
  // that tests can compare an imported row with what was stored; `selected` is 0 until a test
  // picks a row.
  TransferTest() {
    test_support::EnsureCoreApp();
    std::filesystem::create_directories(dir.File("Data"));
    topic.ParentID = 2;
    topic.FolderType = app::kFolderTopic;
    topic.NewTopic = 3;
    topic.TotalTopic = 120;
    topic.IsUpdate = false;
    topic.TopicType = 1;
    topic.Bookmark = 57;
    // Holds the characters an information file could trip over: an equals sign, brackets, a
    // semicolon, quotes and a percent sign. The title has to come back unchanged.
    topic.Title = "游记 = [第一篇]; \"引号\" 100%";
    topic.Author = "作者甲";
    topic.Filename = "201412141530123.dat";
    topic.Url = "http://forum.example/viewthread.php?tid=7&page=1";
    topic.LastUrl = "http://forum.example/viewthread.php?tid=7&page=3";
    topicId = store.Add(topic);
    tree = std::make_unique<app::FolderTreeModel>(store);
    transfer = std::make_unique<app::LibraryTransfer>(dir.File(""), state, [this] { return selected; }, store,
                                                      *tree, view, files);
  }

  TempFolder dir;
  test_support::MemoryFolderStore store = test_support::MemoryFolderStore::FirstRun();
  FolderRow topic;
  int32_t topicId = 0;
  app::ViewState state;
  int32_t selected = 0;
  FakeView view;
  PlainFiles files;
  std::unique_ptr<app::FolderTreeModel> tree;
  // Last in the class and so destroyed first, while the tree, view, store and files it was given
  // still exist.
  std::unique_ptr<app::LibraryTransfer> transfer;
};

TEST(TopicInfoPathTest, TheDatabaseNameLosesItsLastFourCharactersAndStaysInData) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
  };
  // Four characters go whatever they are: "topic.data" loses "data", keeps its dot and becomes
  // "topic..txt". "a.db" and ".dat" have nothing left after the cut and "abc" is too short, so
  // they give no path. Names with a slash or a backslash give none either.
  const std::vector<Case> cases = {
      {"201412141530123.dat", "/lib/Data/201412141530123.txt"},
      {"x.dat", "/lib/Data/x.txt"},
      {"a.db", std::nullopt},
      {"topic.data", "/lib/Data/topic..txt"},
      {".dat", std::nullopt},
      {"abc", std::nullopt},
      {"../Folder.dat", std::nullopt},
      {"sub/x.dat", std::nullopt},
      {"..\\x.dat", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(app::TopicInfoPath("/lib/", c.name), c.path) << c.name;
}

TEST_F(TransferTest, ExportThenImportIntoAnotherFolderMakesASecondRowForTheSameDatabase) {
  selected = topicId;
  state.Mode = app::ViewMode::kLibraryTopic;
  transfer->ExportTopic();
  ASSERT_TRUE(view.log.empty()) << view.log.front();
  const std::string info = dir.File("Data/201412141530123.txt");
  // The whole file is compared, so the order of the keys, the CRLF line ends and the 0 written for
  // a false IsUpdate are fixed here.
  EXPECT_EQ(dir.Read("Data/201412141530123.txt"),
            "[Info]\r\nTitle=游记 = [第一篇]; \"引号\" 100%\r\nAuthor=作者甲\r\nDataFilename=201412141530123.dat\r\n"
            "Url=http://forum.example/viewthread.php?tid=7&page=1\r\n"
            "LastUrl=http://forum.example/viewthread.php?tid=7&page=3\r\nTopicAmount=120\r\nTopicType=1\r\n"
            "BookMark=57\r\nUpdate=0\r\n");

  selected = 3;  // the folder "游记"
  view.importFile = info;
  transfer->ImportTopic();
  // The dialog starts where the export went.
  EXPECT_EQ(view.log, std::vector<std::string>{"ask import in " + dir.File("Data/")});
  // The fixture starts with six rows, five from the first run and the topic; the import adds one
  // and leaves the exported row in place.
  ASSERT_EQ(store.rows.size(), 7u);
  const FolderRow& copy = store.rows.back();
  EXPECT_EQ(copy.ParentID, 3);
  EXPECT_EQ(copy.FolderType, app::kFolderTopic);
  EXPECT_EQ(copy.Title, topic.Title);
  EXPECT_EQ(copy.Author, topic.Author);
  EXPECT_EQ(copy.Filename, topic.Filename);
  EXPECT_EQ(copy.Url, topic.Url);
  EXPECT_EQ(copy.LastUrl, topic.LastUrl);
  EXPECT_EQ(copy.TopicType, 1);
  EXPECT_EQ(copy.TotalTopic, 120);
  // All 120 records count as new in the copy, although the exported row had 3.
  EXPECT_EQ(copy.NewTopic, 120);
  // The file says Update=0 and BookMark=57, but an import takes neither: the new row is marked for
  // updating and has no bookmark.
  EXPECT_TRUE(copy.IsUpdate);
  EXPECT_EQ(copy.Bookmark, -1);
  // The test does not reload the tree, so the import itself must have made the new row known to
  // it, under folder 3.
  EXPECT_TRUE(tree->IndexOf(copy.FolderID).isValid());
  EXPECT_EQ(tree->FolderIdAt(tree->IndexOf(copy.FolderID).parent()), 3);
}

TEST_F(TransferTest, ExportKeepsTheOtherKeysOfTheFileAndActsOnlyOnAShownTopic) {
  // An older file with LF line ends, a key and a section the export does not write. The same text
  // is compared below to show that the refused exports did not touch it.
  dir.Write("Data/201412141530123.txt", "[Info]\nTitle=old\nNote=kept\n[Other]\nA=1\n");
  selected = topicId;
  for (app::ViewMode mode : {app::ViewMode::kLibraryList, app::ViewMode::kWebList, app::ViewMode::kWebTopic}) {
    state.Mode = mode;
    EXPECT_FALSE(transfer->CanExportTopic());
    transfer->ExportTopic();
  }
  state.Mode = app::ViewMode::kLibraryTopic;
  // The mode is right now and only the row is wrong, so the two conditions are tested apart.
  selected = 2;  // a folder
  EXPECT_FALSE(transfer->CanExportTopic());
  transfer->ExportTopic();
  EXPECT_EQ(dir.Read("Data/201412141530123.txt"), "[Info]\nTitle=old\nNote=kept\n[Other]\nA=1\n");

  selected = topicId;
  EXPECT_TRUE(transfer->CanExportTopic());
  transfer->ExportTopic();
  // The old title gives way to the topic's, while Note and the section Other survive. The line
  // ends of the kept lines become CRLF too.
  const std::string text = dir.Read("Data/201412141530123.txt");
  EXPECT_NE(text.find("Title=游记 = [第一篇]"), std::string::npos) << text;
  EXPECT_NE(text.find("Note=kept"), std::string::npos) << text;
  EXPECT_NE(text.find("[Other]\r\nA=1"), std::string::npos) << text;
  EXPECT_TRUE(view.log.empty());
}

TEST_F(TransferTest, ExportOfARowWhoseFileNameLeavesDataWritesNothingAndSaysSo) {
  // Set in the store directly, as a damaged or foreign row would have it; the reload brings it
  // into the tree.
  store.At(topicId).Filename = "../../Folder.dat";
  tree->Reload();
  selected = topicId;
  state.Mode = app::ViewMode::kLibraryTopic;
  transfer->ExportTopic();
  ASSERT_EQ(view.log.size(), 1u);
  EXPECT_EQ(view.log[0], "tell 导出帖子错误 -- 数据文件名不对: ../../Folder.dat");
  EXPECT_FALSE(dir.Exists("Folder.txt"));
  // From Data, "../.." leads to the folder that holds the temporary one. The first parent_path
  // only drops the trailing separator, the second goes up to that folder, so this is where a stray
  // file would land.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.File("")).parent_path().parent_path() / "Folder.txt"));
}

TEST_F(TransferTest, ImportRefusesFilesWithoutInformationOrWithABadDataFileName) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string told;
  };
  // A missing [Info] section is reported before the file name is looked at: the first two cases
  // have a good name and still get the section message. A missing DataFilename key is treated as
  // an empty name.
  const std::vector<Case> cases = {
      {"no section", "Title=x\nDataFilename=a.dat\n", "没有帖子信息 [Info]"},
      {"another section", "[Topic]\nTitle=x\nDataFilename=a.dat\n", "没有帖子信息 [Info]"},
      {"empty file", "", "没有帖子信息 [Info]"},
      {"parent folder", "[Info]\nTitle=x\nDataFilename=../Folder.dat\n", "数据文件名不对: ../Folder.dat"},
      {"sub folder", "[Info]\nDataFilename=pics/a.dat\n", "数据文件名不对: pics/a.dat"},
      {"no name", "[Info]\nTitle=x\n", "数据文件名不对: "},
      {"dot dot", "[Info]\nDataFilename=..\n", "数据文件名不对: .."},
  };
  selected = 2;
  for (const Case& c : cases) {
    dir.Write("in.txt", c.bytes);
    view.importFile = dir.File("in.txt");
    // Each case must leave just its own two entries, the question and the refusal.
    view.log.clear();
    transfer->ImportTopic();
    ASSERT_EQ(view.log.size(), 2u) << c.what;
    EXPECT_EQ(view.log[1], "tell 导入帖子错误 -- " + dir.File("in.txt") + ": " + c.told) << c.what;
  }
  view.log.clear();
  view.importFile = dir.File("missing.txt");
  transfer->ImportTopic();
  EXPECT_EQ(view.log.back(), "tell 导入帖子错误 -- " + dir.File("missing.txt") + ": 不能读取文件");
  // None of the refused files added a row; six is the count the fixture starts with.
  EXPECT_EQ(store.rows.size(), 6u);
}

TEST_F(TransferTest, ImportReadsAGbkFileAndMissingCountsAsZeroOnlyIntoAFolder) {
  // "[Info]\nTitle=中文\nDataFilename=a.dat\n" with the title in GBK.
  dir.Write("gbk.txt", "[Info]\r\nTitle=\xd6\xd0\xce\xc4\r\nDataFilename=a.dat\r\n");
  view.importFile = dir.File("gbk.txt");
  // The import file is ready during this loop, so the empty log afterwards shows that the command
  // stopped at the selection, before the file dialog.
  for (int32_t notAFolder : {1, topicId, 99}) {  // the root, a topic, no row
    selected = notAFolder;
    EXPECT_FALSE(transfer->CanImportTopic());
    transfer->ImportTopic();
  }
  EXPECT_TRUE(view.log.empty());
  selected = 5;
  EXPECT_TRUE(transfer->CanImportTopic());
  view.importFile = dir.File("gbk.txt");
  transfer->ImportTopic();
  ASSERT_EQ(store.rows.size(), 7u);
  // The title's first bytes, d6 d0, cannot be UTF-8, because the byte after a lead byte d6 has to
  // lie between 80 and bf. The reader must therefore decode the file as GBK.
  EXPECT_EQ(store.rows.back().Title, "中文");
  EXPECT_EQ(store.rows.back().Filename, "a.dat");
  // The file has no TopicAmount, TopicType or Url key: the numbers become 0 and the text stays
  // empty, without an error.
  EXPECT_EQ(store.rows.back().TotalTopic, 0);
  EXPECT_EQ(store.rows.back().TopicType, 0);
  EXPECT_EQ(store.rows.back().Url, "");

  view.importFile.reset();  // cancelled
  transfer->ImportTopic();
  EXPECT_EQ(store.rows.size(), 7u);
}

TEST_F(TransferTest, TopicListHasTitleUrlAndAnEmptyLinePerTopic) {
  FolderRow second = topic;
  second.Title = "第二篇";
  second.Url = "http://forum.example/t/2";
  store.Add(second);
  // A folder among the topics: it must add no lines to the list.
  store.AddFolder(2, "一个目录");
  view.listFile = dir.File("list.txt");
  transfer->ExportTopicList();
  // Three lines a topic, the last one empty, including after the final topic.
  EXPECT_EQ(dir.Read("list.txt"), topic.Title + "\r\n" + topic.Url + "\r\n\r\n第二篇\r\nhttp://forum.example/t/2\r\n\r\n");

  test_support::MemoryFolderStore empty = test_support::MemoryFolderStore::FirstRun();
  // A first-run library has folders but no topics, so the text is empty, without even a line end.
  EXPECT_EQ(app::TopicListText(empty.AllRows()), "");

  // The parent folder does not exist, so the file cannot be written, and the message names the
  // path.
  view.listFile = dir.File("no-such-folder/list.txt");
  transfer->ExportTopicList();
  EXPECT_EQ(view.log.back(), "tell 导出帖子列表错误 -- " + dir.File("no-such-folder/list.txt"));
}

TEST_F(TransferTest, RestoreRefusesWithoutAUsableBackupAndOtherwiseAsksReplacesAndEnds) {
  dir.Write("Folder.dat", "DB now");
  transfer->Restore();
  // The message is the only entry: without a backup the user is not asked to confirm, and the
  // library is not closed.
  EXPECT_EQ(view.log, std::vector<std::string>{"tell 没有备份数据，不能恢复 -- " + dir.File("Folder.bak")});

  // A backup that does not read as a library is refused before anything is
  // asked, and its staged copy goes.
  dir.Write("Folder.bak", "not a database");
  view.log.clear();
  transfer->Restore();
  // The message ends with the text LibraryProblem returned, here "no DB", on a line of its own.
  EXPECT_EQ(view.log, std::vector<std::string>{"tell 备份数据不是文库数据，不能恢复 -- " +
                                               dir.File("Folder.bak") + "\nno DB"});
  EXPECT_FALSE(dir.Exists("Folder.restore"));
  EXPECT_EQ(dir.Read("Folder.dat"), "DB now");

  dir.Write("Folder.bak", "DB then");
  view.log.clear();
  view.confirm = false;
  transfer->Restore();
  // Only the question was logged. After a no the library stays open, the current file stays as it
  // was and the staged copy is removed.
  ASSERT_EQ(view.log.size(), 1u);
  // Only the start is compared, so the wording of the question can change without breaking the
  // test.
  EXPECT_EQ(view.log[0].rfind("confirm ", 0), 0u);
  EXPECT_EQ(dir.Read("Folder.dat"), "DB now");
  EXPECT_FALSE(dir.Exists("Folder.restore"));

  view.log.clear();
  view.confirm = true;
  transfer->Restore();
  // The question comes first, then closing the library, the closing message and the end of the
  // program. The library has to be closed before its file is replaced, and the message has to come
  // before the program ends.
  ASSERT_EQ(view.log.size(), 4u);
  EXPECT_EQ(view.log[1], "close library");
  EXPECT_EQ(view.log[2], "tell 恢复数据结束，需要重新打开软件。");
  EXPECT_EQ(view.log[3], "end");
  EXPECT_EQ(dir.Read("Folder.dat"), "DB then");
  // The backup is copied, not moved, so it can be used for another restore.
  EXPECT_EQ(dir.Read("Folder.bak"), "DB then");
  EXPECT_FALSE(dir.Exists("Folder.restore"));
}

// With a library that did not open, restore is what the user has left: the
// file that is there is kept aside, never overwritten; without one the
// backup simply takes its place.
TEST_F(TransferTest, RestoreWithoutAnOpenLibraryKeepsTheFileThatIsThereAside) {
  dir.Write("Folder.bak", "DB then");
  dir.Write("Folder.dat", "damaged");
  // The first name for a file kept aside is taken, so the damaged library has to go to
  // "Folder.dat.bad1" and this one must keep its contents.
  dir.Write("Folder.dat.bad", "an earlier one");
  // A journal no open played back: it goes with the damaged file, not over
  // the restored one.
  dir.Write("Folder.dat-journal", "hot");
  // The last argument says that the library is not open. The view is still told to close it, and
  // the order of the entries is the same as in a normal restore.
  app::RestoreLibrary(dir.File(""), view, files, false);
  EXPECT_FALSE(dir.Exists("Folder.dat-journal"));
  // The journal gets a name of its own: its ".bad" is free, so it carries no number although the
  // database became ".bad1".
  EXPECT_EQ(dir.Read("Folder.dat-journal.bad"), "hot");
  ASSERT_EQ(view.log.size(), 4u);
  EXPECT_EQ(view.log[1], "close library");
  EXPECT_EQ(view.log[2], "tell 恢复数据结束，需要重新打开软件。\n原来的文库已另存为 -- Folder.dat.bad1");
  EXPECT_EQ(view.log[3], "end");
  EXPECT_EQ(dir.Read("Folder.dat"), "DB then");
  EXPECT_EQ(dir.Read("Folder.dat.bad1"), "damaged");
  EXPECT_EQ(dir.Read("Folder.dat.bad"), "an earlier one");

  // With no library file there is nothing to keep aside, so the message loses its second line and
  // no "Folder.dat.bad2" appears.
  std::filesystem::remove(dir.File("Folder.dat"));
  view.log.clear();
  app::RestoreLibrary(dir.File(""), view, files, false);
  ASSERT_EQ(view.log.size(), 4u);
  EXPECT_EQ(view.log[2], "tell 恢复数据结束，需要重新打开软件。");
  EXPECT_EQ(dir.Read("Folder.dat"), "DB then");
  EXPECT_FALSE(dir.Exists("Folder.dat.bad2"));
}

TEST_F(TransferTest, BackupFailureIsToldAndSuccessIsQuiet) {
  // There is no Folder.dat yet, so the copy has no source. The failure must be told and must not
  // leave an empty backup behind.
  transfer->Backup();
  ASSERT_EQ(view.log.size(), 1u);
  EXPECT_EQ(view.log[0].rfind("tell 备份数据错误 -- ", 0), 0u) << view.log[0];
  EXPECT_FALSE(dir.Exists("Folder.bak"));
  dir.Write("Folder.dat", "DB library");
  view.log.clear();
  transfer->Backup();
  EXPECT_TRUE(view.log.empty());
  EXPECT_EQ(dir.Read("Folder.bak"), "DB library");
}

TEST(TopicInfoReader, MutatedFilesNeverThrowAndTakeOnlyPlainNames) {
  TempFolder dir;
  FolderRow row;
  row.Title = "标题";
  row.Author = "作者";
  row.Filename = "201412141530123.dat";
  row.Url = "http://forum.example/t/1";
  row.LastUrl = "http://forum.example/t/1?page=9";
  row.TotalTopic = 77;
  ASSERT_TRUE(app::WriteTopicInfo(dir.File("seed.txt"), row));
  const std::string seed = dir.Read("seed.txt");
  // The unchanged seed has to parse first: mutations of a file that is refused anyway would test
  // little.
  const app::TopicInfoRead back = app::ParseTopicInfo(seed);
  ASSERT_TRUE(back.info.has_value()) << back.error;
  EXPECT_EQ(back.info->TopicAmount, 77);
  const uint64_t accepted = quellin::fuzz::Loop<quellin::fuzz::NothingAllowed>(
      {quellin::fuzz::Bytes(seed.begin(), seed.end())},
      [](const quellin::fuzz::Bytes& bytes) {
        const app::TopicInfoRead read =
            app::ParseTopicInfo(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (read.info) {
          // A plain name of up to four characters, such as "a.db", is accepted by the reader
          // although TopicInfoPath finds no path for it, hence the second condition.
          EXPECT_TRUE(app::TopicInfoPath("/lib/", read.info->DataFilename).has_value() ||
                      read.info->DataFilename.size() <= 4)
              << read.info->DataFilename;
          // Needed besides the check above, which would let a short name such as "../a" through on
          // its length alone.
          EXPECT_EQ(read.info->DataFilename.find('/'), std::string::npos);
        } else {
          // A refusal must give its reason, because the import shows that text to the user.
          EXPECT_FALSE(read.error.empty());
        }
      },
      2000);
  // Some inputs must have been accepted, or the checks on accepted names would never have run.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
