// A download killed with SIGKILL part-way (a child process running the task
// queue over the engine stores) leaves a sound library: "Folder.dat" and the
// topic database open and pass the checker, the topic table holds whole pages
// of the topic in order, the topic's row is as it was before the task, and the
// next update fetches the rest, each reply once, and brings the row up to date.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"
#include "FixtureForum.h"
#include "StorageTestUtil.h"
#include "app/EngineLibrary.h"
#include "app/TopicDownloader.h"

namespace {

namespace fs = std::filesystem;
using acr::test::ChildProcess;

constexpr int kReplies = 50;  // a page

std::string Target(int tid, int page) {
  return "/gbk/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page);
}

// The topic `tid` as having `pages` pages now (every page bar links them all).
void ServeTopic(fixture::FixtureForum& forum, int tid, int pages, int replies = kReplies) {
  for (int p = 1; p <= pages; ++p)
    forum.Serve(Target(tid, p),
                fixture::FixtureForum::ToGbk(fixture::FixtureForum::LongTopicPageHtml(tid, p, pages, replies, 0)),
                "application/xhtml+xml; charset=gbk");
}

// acrcheck's exit status and output for a database file.
std::pair<int, std::string> Check(const std::string& path) {
  std::string out;
  FILE* p = ::popen((std::string(ACRCHECK_PATH) + " '" + path + "' 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen"};
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class LibraryCrash : public ::testing::Test {
 protected:
  LibraryCrash() {
    root_ = (fs::temp_directory_path() / ("quellin-crash-" + std::to_string(::getpid()))).string() + "/";
    fs::remove_all(root_);
    fs::create_directories(root_ + "Data");
    for (const app::FolderRow& row : app::OpenFolderStore(root_ + "Folder.dat")->AllRows())
      if (row.FolderType == app::kFolderFolder) {
        folder_ = row.FolderID;
        break;
      }
  }
  ~LibraryCrash() override { fs::remove_all(root_); }

  std::vector<std::string> Args(std::vector<std::string> rest) {
    std::vector<std::string> a{LIBRARYTASKCHILD_PATH, root_};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
  }
  static bool StepLine(const std::string& line) {
    return line.rfind("stored ", 0) == 0 || line == "created" || line == "durable";
  }
  // Runs the task to its end; the child's last line. The child waits after
  // each step it says until it is told to go on.
  std::string RunToEnd(const std::vector<std::string>& args) {
    ChildProcess child(args);
    std::string line;
    while (StepLine(line = child.Read())) child.Send("go");
    child.Wait();
    return line;
  }
  // Runs the task until it has said `count` lines starting with `word`
  // ("created", "stored" or "durable"), then kills it where it waits after
  // the last of them.
  void KillAfter(const std::vector<std::string>& args, const std::string& word, int count) {
    ChildProcess child(args);
    for (int seen = 0;;) {
      const std::string line = child.Read();
      ASSERT_TRUE(StepLine(line)) << line;
      if (line.rfind(word, 0) == 0 && ++seen == count) break;
      child.Send("go");
    }
    child.Kill();
  }
  std::optional<app::FolderRow> TopicRow(const std::string& url) {
    for (const app::FolderRow& row : app::OpenFolderStore(root_ + "Folder.dat")->AllRows())
      if (row.FolderType == app::kFolderTopic && row.Url == url) return row;
    return std::nullopt;
  }
  // The topic table's records are replies 1, 2, ... of the topic, each once
  // and in order; their count.
  int CheckRepliesInOrder(const std::string& file) {
    std::unique_ptr<app::TopicStore> t = app::EngineTopicFiles()->Open(root_ + "Data/" + file);
    const int count = t->RecordCount();
    for (int i = 1; i <= count; ++i) {
      const std::string floor = "第" + std::to_string(i) + "楼：";
      EXPECT_NE(t->Record(i).Detail.find(floor), std::string::npos) << "record " << i;
      if (t->Record(i).Detail.find(floor) == std::string::npos) break;
    }
    return count;
  }
  void ExpectSound(const std::string& path) {
    const auto [status, out] = Check(path);
    EXPECT_EQ(status, 0) << path << "\n" << out;
  }

  fixture::FixtureForum forum_;
  std::string root_;
  int32_t folder_ = 0;
};

TEST_F(LibraryCrash, AKilledUpdateLeavesASoundLibraryAndTheNextUpdateFetchesTheRest) {
  // Short pages: the topic below needs many of them.
  constexpr int kPerPage = 10;
  ServeTopic(forum_, 60, 2, kPerPage);
  const std::string url = forum_.Url(Target(60, 1));
  ASSERT_EQ(RunToEnd(Args({"new", url, "t.dat", std::to_string(folder_)})), "done 1 20 20");
  const std::optional<app::FolderRow> before = TopicRow(url);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->LastUrl, forum_.Url(Target(60, 2)));

  // A unit of work holds at most the pages of the slots and those held out of
  // them for their turn: the runs below commit four units at most, so each
  // commits at least once more, and pages are left for the last one.
  constexpr int kUnit = app::TTopicData::kSlotCount + static_cast<int>(app::TTopicData::kHeldPages);
  constexpr int kPages = 2 + 4 * kUnit + 1;
  ServeTopic(forum_, 60, kPages, kPerPage);
  int stored = 2 * kPerPage;
  for (int commits : {1, 2, 1}) {
    SCOPED_TRACE("killed after " + std::to_string(commits) + " commits");
    KillAfter(Args({"update", std::to_string(before->FolderID)}), "stored", commits);
    // Opening the stores first: a journal the child left is applied.
    const std::optional<app::FolderRow> row = TopicRow(url);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->TotalTopic, before->TotalTopic);
    EXPECT_EQ(row->LastUrl, before->LastUrl);
    const int count = CheckRepliesInOrder("t.dat");
    EXPECT_GT(count, stored);  // each run stored something before it was killed
    EXPECT_EQ(count % kPerPage, 0) << "whole pages only";
    stored = count;
    ExpectSound(root_ + "Folder.dat");
    ExpectSound(root_ + "Data/t.dat");
  }

  forum_.ClearRequests();
  const std::string done = RunToEnd(Args({"update", std::to_string(before->FolderID)}));
  EXPECT_EQ(done, "done 1 " + std::to_string(kPages * kPerPage - stored) + " " + std::to_string(kPages * kPerPage));
  EXPECT_EQ(CheckRepliesInOrder("t.dat"), kPages * kPerPage);
  const std::optional<app::FolderRow> after = TopicRow(url);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->TotalTopic, kPages * kPerPage);
  EXPECT_EQ(after->LastUrl, forum_.Url(Target(60, kPages)));
  // The update started again where the row says, page 2; page 1 was not fetched.
  EXPECT_EQ(forum_.CountRequests(Target(60, 1)), 0);
  EXPECT_EQ(forum_.CountRequests(Target(60, 2)), 1);
  EXPECT_EQ(forum_.CountRequests(Target(60, kPages)), 1);
  ExpectSound(root_ + "Folder.dat");
  ExpectSound(root_ + "Data/t.dat");
}

// A new download killed part-way, at each step of its file's life (made with
// its empty table, after units were stored, once made durable), leaves a
// sound library: a row only with the whole topic in its file; a file without
// a row is a sound database of whole pages, and the library takes the topic
// again under another name.
TEST_F(LibraryCrash, AKilledNewDownloadLeavesNoRowAndASoundLibrary) {
  constexpr int kPages = 20;
  int tid = 61;
  // Killed after the first stored unit, whatever it holds: the batches that
  // wait for the writer are stored together, so a loaded machine may store
  // the whole topic as one unit and no second one ever comes.
  for (const std::string word : {"created", "stored", "durable"}) {
    SCOPED_TRACE("killed after " + word);
    ServeTopic(forum_, tid, kPages);
    const std::string url = forum_.Url(Target(tid, 1));
    const std::string name = "n" + std::to_string(tid) + ".dat";
    KillAfter(Args({"new", url, name, std::to_string(folder_)}), word, 1);
    // Opening the stores first: a journal the child left is applied. Even a
    // file made durable has no row yet: that comes after.
    EXPECT_FALSE(TopicRow(url).has_value());
    ExpectSound(root_ + "Folder.dat");
    const int count = CheckRepliesInOrder(name);
    EXPECT_EQ(count % kReplies, 0);
    ExpectSound(root_ + "Data/" + name);
    if (word == "stored") { EXPECT_GT(count, 0); }
    if (word == "durable") { EXPECT_EQ(count, kPages * kReplies); }
    const std::string again = "m" + std::to_string(tid) + ".dat";
    EXPECT_EQ(RunToEnd(Args({"new", url, again, std::to_string(folder_)})),
              "done 1 " + std::to_string(kPages * kReplies) + " " + std::to_string(kPages * kReplies));
    const std::optional<app::FolderRow> row = TopicRow(url);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Filename, again);
    EXPECT_EQ(row->TotalTopic, kPages * kReplies);
    EXPECT_EQ(CheckRepliesInOrder(again), kPages * kReplies);
    ++tid;
  }
}

// While its download runs, a new topic's file is its store's alone: another
// program cannot open it (it waits for the share lock and gives up), and it
// opens, whole, once the store is closed.
TEST(LibraryFiles, AnotherProgramOpensANewTopicFileOnlyOnceItsStoreIsClosed) {
  acr::test::ScratchDir dir(fs::temp_directory_path());
  const std::string path = dir.File("topic.dat");
  auto files = app::EngineTopicFiles();
  const std::vector<app::TopicRecord> page = {{0, 0, 38844, false, "楼主", "第一楼"},
                                              {0, 3, 38845, true, "张三", "第二楼"}};
  auto store = files->Create(path);
  store->Append(page, false);
  EXPECT_NE(Check(path).first, 0);
  store->Append(page, false);  // the refused open left it as it was
  store->MakeDurable();
  store.reset();
  const auto [status, out] = Check(path);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(files->Open(path)->RecordCount(), 4);
}

}  // namespace
