// The library side of the main window over the folder and topic stores (the
// in-memory stand-ins, and the engine's over files in a data root of the
// test's own) and the real task queue against the loopback fixture forum: browsing folders and stored topics, queuing downloads (also of URLs
// holding quotes and SQL), updates that keep the rows current, marking read,
// deleting folders with everything below them and topics whose task runs,
// and fetching missing pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "EventLoop.h"
#include "FixtureForum.h"
#include "FixturePatterns.h"
#include "LibraryBackends.h"
#include "app/LibraryController.h"
#include "app/LibraryPaths.h"
#include "app/QtDispatcher.h"
#include "platform/TextFile.h"

namespace {

using test_support::EnsureCoreApp;
using test_support::WaitFor;
namespace fs = std::filesystem;
using app::FolderRow;
using app::TopicRecord;
using app::WebTab;

struct FakeView : app::MainView {
  std::map<WebTab, std::string> pages;
  int writes = 0;
  WebTab front = WebTab::kList;
  int pageBox = -1;
  std::string urlBox, replyCount, author, title;
  std::vector<std::string> failures, messages;
  bool failureShown = false;  // as the window shows it: until cleared

  bool WritePage(WebTab v, const std::string& html) override {
    pages[v] = html;
    ++writes;
    return true;
  }
  void ShowTab(WebTab t) override { front = t; }
  WebTab FrontTab() const override { return front; }
  void SetPageBox(int p) override { pageBox = p; }
  void SetUrlBox(const std::string& u) override { urlBox = u; }
  // The window shows the row's panes in the failure's place.
  void SetStatus(const std::string& r, const std::string& a, const std::string& t) override {
    replyCount = r;
    author = a;
    title = t;
    failureShown = false;
  }
  void SetTabBusy(WebTab, bool) override {}
  void OpenExternal(const std::string&) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowFailure(WebTab, const std::string& text) override {
    failures.push_back(text);
    failureShown = true;
  }
  void ClearFailure() override { failureShown = false; }
};

struct FakeLibraryView : app::LibraryView {
  bool libraryFront = true;
  bool confirm = true;
  int confirmations = 0;
  std::vector<int32_t> selected;
  std::vector<std::string> asked;
  std::optional<std::string> folderName;
  int foldersChanged = 0;
  std::string taskCount, pageCount, pictureCount;
  bool stopPages = false, stopPictures = false;

  void SelectLibraryRow(int32_t id) override { selected.push_back(id); }
  bool LibraryTabInFront() const override { return libraryFront; }
  void ShowLibraryTab() override { libraryFront = true; }
  bool Confirm(const std::string&) override {
    ++confirmations;
    return confirm;
  }
  void AskDownloadOptions(const std::string& url) override { asked.push_back(url); }
  std::optional<std::string> AskFolderName(const std::string&) override { return folderName; }
  void FoldersChanged() override { ++foldersChanged; }
  void SetTaskCount(const std::string& t) override { taskCount = t; }
  void SetPageCount(const std::string& t) override { pageCount = t; }
  void SetPictureCount(const std::string& t) override { pictureCount = t; }
  void EnableStopPages(bool on) override { stopPages = on; }
  void EnableStopPictures(bool on) override { stopPictures = on; }
};

TopicRecord Rec(int type, std::string author, int day, std::string detail, bool pic = false) {
  return {0, type, *forum::EncodeDateTime(2006, 5, day, 10, 0, 0), pic, std::move(author), std::move(detail)};
}

// Page 2 of the fixture's topic 2 with one more reply.
std::string TopicTwoWithANewReply() {
  std::string html = fixture::FixtureForum::TopicPageHtml("gbk", 2, 2);
  html.insert(html.rfind("</table>"),
              "<tr class=\"reply\"><td class=\"info\"><span class=\"floor\">#22</span><span "
              "class=\"author\">王五</span><span class=\"level\">会员</span><img class=\"head\" "
              "src=\"face/22.gif\"><span class=\"date\">发表于 2006-05-13 09:00:00</span></td><td "
              "class=\"detail\">新的回复<span class=\"sig\">——签名档——</span></td></tr>\n");
  return fixture::FixtureForum::ToGbk(html);
}

// Forwards to the store under test and notes what was written to it.
class WatchedFolderStore : public app::FolderStore {
 public:
  explicit WatchedFolderStore(app::FolderStore& store) : s_(store) {}
  int writes = 0;
  std::vector<std::vector<int32_t>> deletes;  // each DeleteRows call

  std::vector<FolderRow> AllRows() override { return s_.AllRows(); }
  std::vector<FolderRow> Children(int32_t parentId) override { return s_.Children(parentId); }
  std::optional<FolderRow> Row(int32_t id) override { return s_.Row(id); }
  bool UrlInLibrary(const std::string& url) override { return s_.UrlInLibrary(url); }
  int32_t AddFolder(int32_t parentId, const std::string& title) override {
    ++writes;
    return s_.AddFolder(parentId, title);
  }
  int32_t InsertTopicRow(const FolderRow& topic) override {
    ++writes;
    return s_.InsertTopicRow(topic);
  }
  void UpdateTopicRow(int32_t id, int32_t newCount, int32_t total, const std::string& lastUrl) override {
    ++writes;
    s_.UpdateTopicRow(id, newCount, total, lastUrl);
  }
  void SetNewTopic(int32_t id, int32_t newTopic) override {
    ++writes;
    s_.SetNewTopic(id, newTopic);
  }
  void SetBookmark(int32_t id, int32_t bookmark) override {
    ++writes;
    s_.SetBookmark(id, bookmark);
  }
  void SetTopicInfo(int32_t id, const FolderRow& info) override {
    ++writes;
    s_.SetTopicInfo(id, info);
  }
  void Rename(int32_t id, const std::string& title) override {
    ++writes;
    s_.Rename(id, title);
  }
  void Move(int32_t id, int32_t parentId) override {
    ++writes;
    s_.Move(id, parentId);
  }
  void DeleteRows(const std::vector<int32_t>& ids) override {
    ++writes;
    deletes.push_back(ids);
    s_.DeleteRows(ids);
  }

 private:
  app::FolderStore& s_;
};

// A data root of its own with "Data" and the list template; removed last.
struct DataRoot {
  DataRoot() {
    fs::remove_all(path);
    fs::create_directories(path + "Data");
    fs::create_directories(path + "PagePatterns");
    fs::copy_file(std::string(QUELLIN_DEFAULT_DATA_DIR) + "PagePatterns/List.html", path + "PagePatterns/List.html");
  }
  ~DataRoot() { fs::remove_all(path); }
  const std::string path =
      (fs::temp_directory_path() / ("quellin-lib-" + std::to_string(::getpid()))).string() + "/";
};

// Runs over the in-memory stores and over the engine's ("Folder.dat" in the
// data root, topic databases in its "Data").
class LibraryTest : public ::testing::TestWithParam<test_support::LibraryBackend> {
 protected:
  LibraryTest() {
    EnsureCoreApp();
    app::TaskQueueSettings qs;
    qs.AppPath = root_;
    qs.TopicPerPage = 3;
    queue = std::make_unique<app::TTaskQueue>(
        topics,
        [this](const std::string& url) {
          return patterns->FindPattern(url.find("/slow") != std::string::npos ? forum.Url("/gbk/") : url);
        },
        app::ForumPageSlots(dispatcher, nullptr, {1, std::chrono::milliseconds(1)}), dispatcher, qs);
    app::LibrarySettings ls;
    ls.AppPath = root_;
    ls.TopicPerPage = 3;
    c = std::make_unique<app::LibraryController>(
        ls, state, view, lib, tree, topics, *queue,
        [this](const std::string& url) { return patterns->FindPagePattern(url); });
    c->now = [] { return std::chrono::system_clock::from_time_t(1700000000); };
  }
  ~LibraryTest() override {
    c.reset();
    queue.reset();
  }

  // A topic database in "Data" holding `rows` (made anew when it exists).
  void PutTopic(const std::string& name, const std::vector<TopicRecord>& rows) {
    fs::remove(root_ + "Data/" + name);
    topics.Create(root_ + "Data/" + name)->Append(rows, true);
  }
  std::vector<int> TypesOf(const std::string& name) {
    auto table = topics.Open(root_ + "Data/" + name);
    std::vector<int> types;
    for (int32_t rec = 1; rec <= table->RecordCount(); ++rec) types.push_back(table->Record(rec).Type);
    return types;
  }
  // A downloaded topic in `parent`: its row, its database with `rows` and a
  // picture folder.
  int32_t StoredTopic(int32_t parent, const std::string& name, const std::vector<TopicRecord>& rows,
                      const std::string& lastUrl = "") {
    PutTopic(name, rows);
    fs::create_directories(*app::PictureFolderPath(root_, name));
    std::ofstream(*app::PictureFolderPath(root_, name) + "1.jpg") << "picture";
    FolderRow r;
    r.ParentID = parent;
    r.FolderType = app::kFolderTopic;
    r.Title = "帖子" + name;
    r.Author = "楼主";
    r.Filename = name;
    r.Url = forum.Url("/gbk/thread.php?tid=2&page=1");
    r.LastUrl = lastUrl;
    r.TotalTopic = static_cast<int32_t>(rows.size());
    r.TopicType = 1;
    const int32_t id = store.InsertTopicRow(r);
    tree.Reload();
    return id;
  }
  FolderRow RowOf(int32_t id) { return store.Row(id).value(); }
  std::optional<FolderRow> RowWithUrl(const std::string& url) {
    for (const FolderRow& r : store.AllRows())
      if (r.Url == url) return r;
    return std::nullopt;
  }
  std::size_t RowCount() { return store.AllRows().size(); }
  bool QueueIdle() const { return !queue->Busy() && queue->Tasks().empty(); }
  // Topic databases still held open: the stand-ins count their stores, the
  // engine's hold descriptors on files in "Data".
  int OpenTopicDatabases() {
    if (auto* memory = dynamic_cast<test_support::MemoryTopicFiles*>(topicFiles_.get())) return memory->openStores;
    int open = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec).string().starts_with(root_ + "Data/")) ++open;
    }
    return open;
  }

  DataRoot dataRoot_;
  const std::string root_ = dataRoot_.path;
  fixture::FixtureForum forum;
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  app::QtDispatcher dispatcher;
  std::unique_ptr<app::FolderStore> folders_ = GetParam().folders(root_ + "Folder.dat");
  std::unique_ptr<app::TopicFiles> topicFiles_ = GetParam().topics();
  WatchedFolderStore store{*folders_};
  app::TopicFiles& topics = *topicFiles_;
  app::FolderTreeModel tree{store};
  std::unique_ptr<app::TTaskQueue> queue;
  app::ViewState state;
  FakeView view;
  FakeLibraryView lib;
  std::unique_ptr<app::LibraryController> c;
};

TEST_P(LibraryTest, BrowsingFoldersAndStoredTopics) {
  const int32_t topic = StoredTopic(2, "100.dat",
                                    {Rec(0, "楼主", 1, "第一帖"), Rec(3, "甲", 2, "甲的回复", true),
                                     Rec(1, "楼主", 3, "楼主又说"), Rec(3, "乙", 4, "乙的回复")});
  c->RowSelected(1);
  EXPECT_EQ(state.Mode, app::ViewMode::kLibraryList);
  EXPECT_NE(view.pages[WebTab::kList].find("<h1>我的文库</h1>"), std::string::npos);
  EXPECT_NE(view.pages[WebTab::kList].find(">游记</a>"), std::string::npos);
  EXPECT_EQ(view.title, "我的文库");
  c->RowSelected(2);
  EXPECT_NE(view.pages[WebTab::kList].find("href=\"folder:" + std::to_string(topic) + "\""), std::string::npos);
  EXPECT_EQ(view.urlBox, "");

  c->RowSelected(topic);
  EXPECT_EQ(state.Mode, app::ViewMode::kLibraryTopic);
  EXPECT_EQ(view.front, WebTab::kPage);
  EXPECT_EQ(view.pageBox, 1);
  EXPECT_EQ(view.replyCount, "4");
  EXPECT_EQ(view.urlBox, forum.Url("/gbk/thread.php?tid=2&page=1"));
  EXPECT_NE(view.pages[WebTab::kPage].find("甲的回复"), std::string::npos);
  EXPECT_EQ(view.pages[WebTab::kPage].find("乙的回复"), std::string::npos);  // three a page
  EXPECT_EQ(c->OpenTopicFile(), root_ + "Data/100.dat");
  // The row shown already: nothing happens.
  const int writes = view.writes;
  c->RowSelected(topic);
  EXPECT_EQ(view.writes, writes);

  // Paging goes on past the last page; back stops at 1.
  c->NextPage();
  EXPECT_NE(view.pages[WebTab::kPage].find("乙的回复"), std::string::npos);
  c->NextPage();
  EXPECT_EQ(c->CurrentTopicPage(), 3);
  c->PreviousPage();
  c->PreviousPage();
  c->PreviousPage();
  EXPECT_EQ(c->CurrentTopicPage(), 1);

  // The filters reopen the topic at page 1.
  state.OnlyAuthor = true;
  c->OnlyAuthorChanged();
  EXPECT_NE(view.pages[WebTab::kPage].find("楼主又说"), std::string::npos);
  EXPECT_EQ(view.pages[WebTab::kPage].find("甲的回复"), std::string::npos);
  state.OnlyAuthor = false;
  c->ToggleOnlyPicture();
  EXPECT_TRUE(state.OnlyPicture);
  EXPECT_NE(view.pages[WebTab::kPage].find("甲的回复"), std::string::npos);
  EXPECT_EQ(view.pages[WebTab::kPage].find("楼主又说"), std::string::npos);
  c->ToggleOnlyPicture();

  // Up goes to the topic's folder.
  c->Up();
  EXPECT_EQ(lib.selected.back(), 2);
  EXPECT_EQ(state.Mode, app::ViewMode::kLibraryList);
  EXPECT_EQ(c->CurrentFolderId(), 2);

  // With the forum tab in front the selection only moves; the library tab
  // coming back shows it.
  lib.libraryFront = false;
  const int before = view.writes;
  c->RowSelected(3);
  EXPECT_EQ(view.writes, before);
  lib.libraryFront = true;
  c->LibraryTabShown();
  EXPECT_EQ(c->CurrentFolderId(), 3);
  EXPECT_GT(view.writes, before);

  // A topic whose file is gone shows an empty page.
  fs::remove(root_ + "Data/100.dat");
  c->RowSelected(topic);
  EXPECT_EQ(view.pages[WebTab::kPage], "");
}

// A topic whose database does not read, or is gone (a row brought back by a
// restore or an import after its files were deleted), shows an empty page and
// says so, naming the file; the row's status shown with it does not cover that.
TEST_P(LibraryTest, ATopicWhoseDatabaseDoesNotReadIsToldNamingTheFile) {
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::string why;
  };
  const Case cases[] = {{"261218000000001.dat", std::string(3000, 'x'), ""},
                        {"261218000000002.dat", std::nullopt, "数据文件不存在"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.bytes) std::ofstream(root_ + "Data/" + k.name) << *k.bytes;
    FolderRow r;
    r.ParentID = 2;
    r.FolderType = app::kFolderTopic;
    r.Title = "坏了的帖子" + k.name;
    r.Filename = k.name;
    r.Url = forum.Url("/gbk/thread.php?tid=2&page=1");
    r.TotalTopic = 4;
    const int32_t id = store.InsertTopicRow(r);
    tree.Reload();
    view.failures.clear();
    c->RowSelected(id);
    EXPECT_EQ(view.pages[WebTab::kPage], "");
    EXPECT_EQ(view.title, r.Title);
    EXPECT_TRUE(view.failureShown);
    ASSERT_EQ(view.failures.size(), 1u);
    EXPECT_EQ(view.failures[0].rfind(root_ + "Data/" + k.name + ": " + k.why, 0), 0u) << view.failures[0];
    EXPECT_EQ(fs::exists(root_ + "Data/" + k.name), k.bytes.has_value());
  }
}

TEST_P(LibraryTest, MarkingReadTurnsUnreadRepliesFromNearTheNewOnesRead) {
  const int32_t topic = StoredTopic(2, "200.dat", {});
  const std::string path = root_ + "Data/200.dat";
  struct Case {
    std::vector<int> types;
    int newTopic;
    std::vector<int> after;
    bool rowWritten;
  } cases[] = {
      {{0, 1, 3, 2, 4, 4}, 0, {0, 1, 3, 2, 4, 4}, false},  // nothing new
      {{0, 2, 4, 2, 4, 4}, 6, {0, 2, 4, 2, 4, 4}, false},  // all new: a first download
      {{0, 1, 3, 2, 4, 4}, 3, {0, 1, 3, 1, 3, 3}, true},
      {{0, 2, 4, 4, 4, 2}, 1, {0, 2, 3, 3, 3, 1}, true},  // from record 6 - 1 - 2 = 3 on
  };
  for (const Case& k : cases) {
    std::vector<TopicRecord> rows;
    for (int t : k.types) rows.push_back(Rec(t, "甲", 1, "x"));
    PutTopic("200.dat", rows);
    store.SetNewTopic(topic, k.newTopic);
    store.writes = 0;
    auto table = topics.Open(path);
    c->MarkTopicRead(*table, topic, k.newTopic);
    table.reset();
    EXPECT_EQ(TypesOf("200.dat"), k.after) << k.newTopic;
    EXPECT_EQ(store.writes, k.rowWritten ? 1 : 0) << k.newTopic;
    EXPECT_EQ(RowOf(topic).NewTopic, k.rowWritten ? 0 : k.newTopic) << k.newTopic;
  }
}

// A topic queued, downloaded into its folder and updated with the reply the
// forum got since; the same URL is never queued twice; URLs holding quotes
// and SQL are taken as they are.
TEST_P(LibraryTest, DownloadsAndUpdatesKeepTheRowsCurrent) {
  const std::string url = forum.Url("/gbk/thread.php?tid=2&page=1");
  c->DownloadUrl(url);
  EXPECT_EQ(lib.asked, std::vector<std::string>{url});
  EXPECT_TRUE(c->AddDownload(url, 3, true));
  EXPECT_FALSE(c->AddDownload(url, 4, true));  // already queued
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && RowWithUrl(url); }));
  EXPECT_FALSE(c->AddDownload(url, 4, true));  // already in the library
  const FolderRow row = *RowWithUrl(url);
  EXPECT_EQ(row.ParentID, 3);
  EXPECT_EQ(row.Title, "秋天的叶");
  EXPECT_EQ(row.Author, "张三");
  EXPECT_EQ(row.TotalTopic, 4);
  EXPECT_EQ(row.NewTopic, 4);
  EXPECT_EQ(row.TopicType, 1);
  EXPECT_EQ(row.Filename, app::NewTopicFileName(c->now()));
  EXPECT_EQ(row.LastUrl, forum.Url("/gbk/thread.php?tid=2&page=2"));
  EXPECT_TRUE(fs::is_regular_file(root_ + "Data/" + row.Filename));
  EXPECT_TRUE(fs::is_directory(*app::PictureFolderPath(root_, row.Filename)));
  EXPECT_NE(tree.IndexOf(row.FolderID), QModelIndex());

  // Quotes and SQL in a URL are looked up, queued and stored as they are;
  // nothing else changes. The statement with its blanks is no address a
  // transfer takes (it fails and is reported); written without blanks it is.
  const std::size_t rowsBefore = RowCount();
  EXPECT_TRUE(c->AddDownload(url + "&x='; delete from Folder; --", 4, false));
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && !view.failures.empty(); }));
  const std::string statement = url + "&x=';delete/**/from/**/Folder;--";
  for (const std::string& odd : {url + "&q=it's", statement}) {
    EXPECT_TRUE(c->AddDownload(odd, 4, false)) << odd;
    ASSERT_TRUE(WaitFor([&] { return QueueIdle() && RowWithUrl(odd); })) << odd;
    EXPECT_FALSE(c->AddDownload(odd, 4, false)) << odd;
  }
  EXPECT_EQ(RowCount(), rowsBefore + 2);
  EXPECT_EQ(RowWithUrl(statement)->ParentID, 4);
  // Three names from the same moment: each took the next free millisecond.
  EXPECT_NE(RowWithUrl(url + "&q=it's")->Filename, row.Filename);

  // The forum has a new reply: the update marks the stored ones read and
  // writes the new one; the row and the page shown follow.
  forum.Serve("/gbk/thread.php?tid=2&page=2", TopicTwoWithANewReply(), "text/html; charset=gbk");
  store.SetNewTopic(row.FolderID, 2);
  tree.Reload();
  c->RowSelected(row.FolderID);
  const int writes = view.writes;
  c->Update();
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && RowOf(row.FolderID).TotalTopic == 5 && view.writes > writes; }));
  const FolderRow updated = RowOf(row.FolderID);
  EXPECT_EQ(updated.NewTopic, 1);
  EXPECT_EQ(updated.LastUrl, forum.Url("/gbk/thread.php?tid=2&page=2"));
  EXPECT_EQ(TypesOf(row.Filename), (std::vector<int>{0, 3, 1, 3, 4}));
  // The page where the new replies begin: 4 stored records, 3 a page.
  EXPECT_EQ(view.pageBox, 2);
  EXPECT_NE(view.pages[WebTab::kPage].find("新的回复"), std::string::npos);
}

// A new topic selected as the queue ends is read afresh then: the page of
// new replies due once the queue is empty is the one shown, and is not
// loaded a second time.
TEST_P(LibraryTest, ATopicShownAsTheQueueEndsIsNotLoadedAgain) {
  const std::string url = forum.Url("/gbk/thread.php?tid=2&page=1");
  int writes = -1;
  queue->OnTasksIdle = [&, idle = queue->OnTasksIdle] {
    idle();
    if (const auto row = RowWithUrl(url)) {
      tree.Reload();
      c->RowSelected(row->FolderID);
      writes = view.writes;
    }
  };
  ASSERT_TRUE(c->AddDownload(url, 3, false));
  ASSERT_TRUE(WaitFor([&] { return writes >= 0; }));
  EXPECT_NE(view.pages[WebTab::kPage].find("秋天的叶"), std::string::npos);
  EXPECT_EQ(view.pageBox, 1);
  WaitFor([] { return false; }, 500);  // well past the moment the new replies are due
  EXPECT_EQ(view.writes, writes);
}

// A folder update queues its own topics that take updates, not those of
// its sub-folders.
TEST_P(LibraryTest, AFolderUpdateQueuesItsDirectTopicsOnly) {
  StoredTopic(2, "300.dat", {Rec(0, "甲", 1, "x")}, forum.Url("/slow?ms=3000&a=1"));
  const int32_t off = StoredTopic(2, "301.dat", {Rec(0, "甲", 1, "x")}, forum.Url("/slow?ms=3000&a=2"));
  FolderRow noUpdates = RowOf(off);
  noUpdates.IsUpdate = false;
  store.SetTopicInfo(off, noUpdates);
  const int32_t sub = store.AddFolder(2, "子目录");
  StoredTopic(sub, "302.dat", {Rec(0, "甲", 1, "x")}, forum.Url("/slow?ms=3000&a=3"));
  tree.Reload();
  c->RowSelected(2);
  c->Update();
  ASSERT_EQ(queue->Tasks().size(), 1u);
  EXPECT_EQ(queue->Tasks()[0].FileName, root_ + "Data/300.dat");
  EXPECT_EQ(queue->Tasks()[0].Kind, app::TTopicTask::kUpdate);
  c->StopPageDownloads();
  EXPECT_TRUE(QueueIdle());
  EXPECT_FALSE(lib.stopPages);
}

// A folder goes with everything below it: rows in one delete, and the
// topics' files and picture folders; a name that is not a plain one in
// "Data" never leads to another file.
TEST_P(LibraryTest, DeletingAFolderTakesItsWholeSubtree) {
  if (!fs::exists(root_ + "Folder.dat")) std::ofstream(root_ + "Folder.dat") << "the library";
  const int32_t a = StoredTopic(2, "400.dat", {Rec(0, "甲", 1, "x")});
  const int32_t sub = store.AddFolder(2, "子目录");
  const int32_t b = StoredTopic(sub, "401.dat", {Rec(0, "甲", 1, "x")});
  FolderRow odd;
  odd.ParentID = sub;
  odd.FolderType = app::kFolderTopic;
  odd.Filename = "../Folder.dat";
  const int32_t hostile = store.InsertTopicRow(odd);
  const int32_t other = StoredTopic(3, "402.dat", {Rec(0, "甲", 1, "x")});
  tree.Reload();

  c->RowSelected(1);
  c->Delete();  // the root is never deleted
  EXPECT_EQ(lib.confirmations, 0);
  c->RowSelected(2);
  lib.confirm = false;
  c->Delete();
  EXPECT_EQ(lib.confirmations, 1);
  EXPECT_TRUE(store.Row(a));
  lib.confirm = true;
  store.deletes.clear();
  c->Delete();
  EXPECT_EQ(store.deletes, (std::vector<std::vector<int32_t>>{{2, a, sub, b, hostile}}));
  for (int32_t id : {2, a, sub, b, hostile}) EXPECT_FALSE(store.Row(id)) << id;
  for (const char* gone : {"Data/400.dat", "Data/400", "Data/401.dat", "Data/401"})
    EXPECT_FALSE(fs::exists(root_ + gone)) << gone;
  EXPECT_TRUE(fs::exists(root_ + "Folder.dat"));
  EXPECT_TRUE(fs::exists(root_ + "Data/402.dat"));
  EXPECT_TRUE(store.Row(other));
  EXPECT_EQ(lib.foldersChanged, 1);
  EXPECT_EQ(lib.selected.back(), 1);
}

// The folder pages are drawn from "PagePatterns/List.html": one that is
// missing or lacks its sections is named, not left to show blank pages.
TEST_P(LibraryTest, AListTemplateThatDoesNotLoadIsNamed) {
  EXPECT_EQ(c->ListTemplateProblem(), "");
  const std::string path = root_ + "PagePatterns/List.html";
  for (const char* content : {"", "<html><!--%%Title Begin%%-->x<!--%%Title End%%--></html>"}) {
    fs::remove(path);
    if (*content) std::ofstream(path) << content;
    app::LibrarySettings ls;
    ls.AppPath = root_;
    app::LibraryController other(ls, state, view, lib, tree, topics, *queue, nullptr);
    EXPECT_NE(other.ListTemplateProblem().find("文库列表模板错误 -- " + path), std::string::npos) << content;
  }
}

// A topic imported into another folder shares the database of the row it was
// exported from: deleting one row (or a folder holding it) leaves the file to
// the other; deleting the last row naming it takes it.
TEST_P(LibraryTest, ADatabaseTwoRowsShareGoesOnlyWithTheLastOfThem) {
  const int32_t first = StoredTopic(2, "450.dat", {Rec(0, "甲", 1, "x")});
  FolderRow imported = RowOf(first);
  imported.ParentID = 3;
  const int32_t second = store.InsertTopicRow(imported);
  tree.Reload();

  c->RowSelected(2);
  c->Delete();
  EXPECT_FALSE(store.Row(first));
  EXPECT_TRUE(fs::exists(root_ + "Data/450.dat"));
  EXPECT_TRUE(fs::exists(root_ + "Data/450/1.jpg"));
  c->RowSelected(second);
  EXPECT_EQ(c->OpenTopicFile(), root_ + "Data/450.dat");
  EXPECT_NE(view.pages[WebTab::kPage], "");

  c->Delete();
  EXPECT_FALSE(store.Row(second));
  EXPECT_FALSE(fs::exists(root_ + "Data/450.dat"));
  EXPECT_FALSE(fs::exists(root_ + "Data/450"));
}

// Deleting a topic while its update runs stops the update, and the topic
// view lets go of the file before it goes.
TEST_P(LibraryTest, DeletingATopicWhileItsTaskRuns) {
  const int32_t topic = StoredTopic(2, "500.dat", {Rec(0, "甲", 1, "x")}, forum.Url("/slow?ms=5000&d=1"));
  c->RowSelected(topic);
  EXPECT_EQ(c->OpenTopicFile(), root_ + "Data/500.dat");
  c->Update();
  ASSERT_TRUE(WaitFor([&] { return forum.CountRequests("/slow?ms=5000&d=1") == 1; }));
  EXPECT_TRUE(queue->Busy());
  EXPECT_GT(OpenTopicDatabases(), 0);
  c->Delete();
  EXPECT_TRUE(QueueIdle());
  EXPECT_EQ(c->OpenTopicFile(), "");
  EXPECT_EQ(OpenTopicDatabases(), 0);
  EXPECT_FALSE(fs::exists(root_ + "Data/500.dat"));
  EXPECT_FALSE(store.Row(topic));
}

// An update that fails on a later page keeps what it wrote: the row gets the
// counts and the last page written, so the next update starts there.
TEST_P(LibraryTest, AFailedUpdateStoresWhatWasWritten) {
  std::string page = fixture::FixtureForum::TopicPageHtml("gbk", 2, 2);
  page.insert(page.find("</div>"), "<a class=\"pg\" href=\"/gbk/thread.php?tid=6&page=3\">3</a>\n");
  page.insert(page.rfind("</table>"),
              "<tr class=\"reply\"><td class=\"info\"><span class=\"floor\">#9</span><span "
              "class=\"author\">王五</span><span class=\"date\">发表于 2006-05-20 09:00:00</span></td><td "
              "class=\"detail\">写下的回复</td></tr>\n");
  forum.Serve("/gbk/thread.php?tid=9&page=2", fixture::FixtureForum::ToGbk(page), "text/html; charset=gbk");
  const std::string start = forum.Url("/gbk/thread.php?tid=9&page=2");
  const int32_t topic = StoredTopic(2, "600.dat", {Rec(0, "甲", 1, "x"), Rec(3, "乙", 2, "y")}, start);
  c->RowSelected(topic);
  c->Update();
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && RowOf(topic).TotalTopic == 5; }));
  const FolderRow row = RowOf(topic);
  EXPECT_EQ(row.NewTopic, 3);  // the page's two replies are later than the stored ones, and the new one
  EXPECT_EQ(row.LastUrl, start);
  ASSERT_FALSE(view.failures.empty());
  EXPECT_NE(view.failures.back().find("503"), std::string::npos) << view.failures.back();
  // The topic's address, then the page that failed.
  EXPECT_TRUE(
      view.failures.back().starts_with(start + ": " + forum.Url("/gbk/thread.php?tid=6&page=3") + ": "))
      << view.failures.back();
  // Updated again: the failure shown goes as the update is queued, and comes
  // back when the page fails again.
  ASSERT_TRUE(view.failureShown);
  c->Update();
  EXPECT_FALSE(view.failureShown);
  EXPECT_TRUE(WaitFor([&] { return QueueIdle() && view.failureShown; }));
}

// A last page whose address the row cannot hold is not stored as the last
// URL: the topic keeps its row with the address its task started from, and
// the next update starts there and takes only the reply it has not got.
TEST_P(LibraryTest, ALastPageAddressTooLongToStoreKeepsTheStartAddress) {
  const std::string url = forum.Url("/gbk/thread.php?tid=2&page=1");
  const std::string longPage = "/gbk/thread.php?tid=2&page=2&pad=" + std::string(app::kUrlFieldSize, 'x');
  std::string first = fixture::FixtureForum::TopicPageHtml("gbk", 2, 1);
  for (std::size_t at; (at = first.find("/gbk/thread.php?tid=2&page=2\"")) != std::string::npos;)
    first.replace(at, std::string("/gbk/thread.php?tid=2&page=2").size(), longPage);
  forum.Serve("/gbk/thread.php?tid=2&page=1", fixture::FixtureForum::ToGbk(first), "text/html; charset=gbk");
  forum.Serve(longPage, fixture::FixtureForum::ToGbk(fixture::FixtureForum::TopicPageHtml("gbk", 2, 2)),
              "text/html; charset=gbk");

  EXPECT_TRUE(c->AddDownload(url, 3, false));
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && forum.CountRequests(longPage) == 1; }));
  EXPECT_EQ(view.messages, std::vector<std::string>{});
  ASSERT_TRUE(RowWithUrl(url));
  const FolderRow row = *RowWithUrl(url);
  EXPECT_EQ(row.TotalTopic, 4);
  EXPECT_EQ(row.LastUrl, url);
  EXPECT_TRUE(fs::is_regular_file(root_ + "Data/" + row.Filename));

  forum.Serve(longPage, TopicTwoWithANewReply(), "text/html; charset=gbk");
  tree.Reload();
  c->RowSelected(row.FolderID);
  c->Update();
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && forum.CountRequests(longPage) == 2; }));
  EXPECT_EQ(view.messages, std::vector<std::string>{});
  const FolderRow updated = RowOf(row.FolderID);
  EXPECT_EQ(updated.TotalTopic, 5);
  EXPECT_EQ(updated.NewTopic, 1);
  EXPECT_EQ(updated.LastUrl, url);
  EXPECT_EQ(TypesOf(row.Filename), (std::vector<int>{0, 3, 1, 3, 4}));
}

// A URL longer than its field holds is refused before anything is asked,
// queued, requested or written; one that just fits is queued.
TEST_P(LibraryTest, AUrlTooLongToStoreIsRefusedBeforeQueuing) {
  const std::string base = forum.Url("/gbk/thread.php?tid=2&page=1&pad=");
  const std::string tooLong = base + std::string(app::kUrlFieldSize + 1 - base.size(), 'x');
  const std::string fits = base + std::string(app::kUrlFieldSize - base.size(), 'x');
  c->DownloadUrl(tooLong);
  EXPECT_TRUE(lib.asked.empty());
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_NE(view.messages[0].find("250"), std::string::npos) << view.messages[0];
  EXPECT_FALSE(c->AddDownload(tooLong, 3, true));
  EXPECT_EQ(view.messages.size(), 2u);
  EXPECT_TRUE(QueueIdle());
  EXPECT_TRUE(fs::is_empty(root_ + "Data"));
  EXPECT_EQ(forum.CountRequests("/gbk/thread.php?tid=2&page=1&pad=" + tooLong.substr(base.size())), 0);

  c->DownloadUrl(fits);
  EXPECT_EQ(lib.asked, std::vector<std::string>{fits});
  EXPECT_TRUE(c->AddDownload(fits, 3, false));
  EXPECT_EQ(view.messages.size(), 2u);
  c->StopPageDownloads();
}

// A new topic's row comes only once its file is durable, and the window's
// loop runs on while the sync lasts; a sync that fails is shown, and leaves
// no row and no file.
// Only the in-memory stand-in can hold a sync, so this one runs on it alone.
class LibraryMemoryTest : public LibraryTest {};

TEST_P(LibraryMemoryTest, ANewTopicsRowComesOnceItsFileIsDurable) {
  auto* memory = dynamic_cast<test_support::MemoryTopicFiles*>(topicFiles_.get());
  ASSERT_NE(memory, nullptr);
  const std::string url = forum.Url("/gbk/thread.php?tid=2&page=1");
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the sync fails" : "the sync ends well");
    std::atomic<bool> syncing{false}, release{false};
    memory->failMakeDurable = fails;
    memory->onMakeDurable = [&] {
      syncing = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!release && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::size_t rows = RowCount();
    view.failures.clear();
    ASSERT_TRUE(c->AddDownload(url, 3, true));
    ASSERT_TRUE(WaitFor([&] { return syncing.load(); }));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(RowCount(), rows);
    EXPECT_TRUE(view.failures.empty());
    release = true;
    ASSERT_TRUE(WaitFor([&] { return QueueIdle() && (RowWithUrl(url) || !view.failures.empty()); }));
    if (fails) {
      EXPECT_EQ(RowCount(), rows);
      ASSERT_EQ(view.failures.size(), 1u);
      EXPECT_NE(view.failures[0].find("sync failed"), std::string::npos) << view.failures[0];
      ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
      EXPECT_TRUE(fs::is_empty(root_ + "Data"));
    } else {
      ASSERT_TRUE(RowWithUrl(url));
      const FolderRow row = *RowWithUrl(url);
      EXPECT_EQ(row.TotalTopic, 4);
      EXPECT_EQ(memory->durableRows[root_ + "Data/" + row.Filename], 4u);
      EXPECT_TRUE(view.failures.empty());
    }
  }
}

// A new download that fails leaves no row and no file.
TEST_P(LibraryTest, AFailedNewDownloadLeavesNothing) {
  const std::string url = forum.Url("/gbk/thread.php?tid=6&page=1");
  const std::size_t rows = RowCount();
  EXPECT_TRUE(c->AddDownload(url, 2, true));
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && !view.failures.empty(); }));
  EXPECT_EQ(RowCount(), rows);
  EXPECT_TRUE(fs::is_empty(root_ + "Data"));
  // The page that failed is the one asked for: its address is given once.
  EXPECT_TRUE(view.failures.back().starts_with(url + ": download failed: ")) << view.failures.back();
  EXPECT_EQ(view.failures.back().find(url, 1), std::string::npos) << view.failures.back();
  // A download that is not queued (no such folder) leaves the failure shown.
  EXPECT_FALSE(c->AddDownload(url, 999, false));
  EXPECT_TRUE(view.failureShown);
}

// A new download that fails after the pictures of its first page loaded
// leaves nothing either: no row, no file, no picture folder.
TEST_P(LibraryTest, ANewDownloadFailingAfterItsPicturesLoadedLeavesNothing) {
  forum.Serve("/gbk/thread.php?tid=63&page=1",
              fixture::FixtureForum::ToGbk(fixture::FixtureForum::LongTopicPageHtml(63, 1, 2, 2, 2)),
              "text/html; charset=gbk");
  // Not a topic page: it fails once the pictures of page 1 are in.
  forum.Serve("/gbk/thread.php?tid=63&page=2", "<html>gone</html>", "text/html", std::chrono::milliseconds(5000));
  forum.Serve("/gbk/pic/1-0.jpg", "page one's first picture", "image/jpeg");
  forum.Serve("/gbk/pic/1-1.jpg", "page one's second picture", "image/jpeg");
  const std::size_t rows = RowCount();
  ASSERT_TRUE(c->AddDownload(forum.Url("/gbk/thread.php?tid=63&page=1"), 2, true));
  ASSERT_EQ(queue->Tasks().size(), 1u);
  const std::string folder = *app::PictureFolderPath(root_, fs::path(queue->Tasks().front().FileName).filename().string());
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    return std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator()) == 2;
  }));
  ASSERT_TRUE(WaitFor([&] { return QueueIdle() && !view.failures.empty(); }));
  EXPECT_EQ(RowCount(), rows);
  ASSERT_TRUE(WaitFor([&] { return queue->PictureDownloader().BusySlots() == 0; }));
  EXPECT_TRUE(fs::is_empty(root_ + "Data"));
}

// Missing pictures of the stored topic are fetched from the address kept in
// their tag; a local name that is not a plain name is never used.
TEST_P(LibraryTest, FetchingMissingPictures) {
  forum.Serve("/gbk/pic/lost.jpg", "the lost picture", "image/jpeg");
  const std::string lost = forum.Url("/gbk/pic/lost.jpg"), evil = forum.Url("/gbk/pic/evil.jpg");
  const int32_t topic = StoredTopic(
      2, "700.dat",
      {Rec(0, "甲", 1,
           "<img src=\"%~~%123.jpg%~~%\" longdesc=\"" + lost + "\"> 和 <img src=\"%~~%../../evil.jpg%~~%\" longdesc=\"" +
               evil + "\"> 还有 <img src=\"%~~%1.jpg%~~%\" longdesc=\"" + evil + "\">",
           true)});
  c->RowSelected(topic);
  int done = 0;
  queue->OnPicturesDone = [&] { ++done; };
  c->FetchMissingPictures();
  ASSERT_TRUE(WaitFor([&] { return done > 0 && queue->PictureDownloader().BusySlots() == 0; }));
  const std::string folder = *app::PictureFolderPath(root_, "700.dat");
  EXPECT_EQ(platform::ReadFileBytes(folder + "123.jpg"), "the lost picture");
  EXPECT_EQ(platform::ReadFileBytes(folder + "1.jpg"), "picture");  // there already
  EXPECT_EQ(forum.CountRequests("/gbk/pic/evil.jpg"), 0);
  EXPECT_FALSE(fs::exists(root_ + "evil.jpg"));

  // With a folder selected (the tree moved while another tab was in front).
  lib.libraryFront = false;
  c->RowSelected(2);
  c->FetchMissingPictures();
  EXPECT_EQ(view.messages, std::vector<std::string>{"请选择一个帖子."});
}

// The folder list on screen follows rows that come into its folder, leave it
// or change in it (an import, a finished download, a move), without taking
// the front from another tab; changes elsewhere and a topic on screen leave
// it alone.
TEST_P(LibraryTest, ShownFolderListFollowsItsRows) {
  const int32_t shown = tree.AddFolder(1, "甲");
  const int32_t other = tree.AddFolder(1, "乙");
  const int32_t topic = StoredTopic(other, "100.dat", {Rec(0, "楼主", 1, "第一帖")});
  c->RowSelected(shown);
  ASSERT_EQ(state.Mode, app::ViewMode::kLibraryList);
  const std::string& list = view.pages[WebTab::kList];
  const std::string link = "href=\"folder:" + std::to_string(topic) + "\"";
  EXPECT_EQ(list.find(link), std::string::npos);

  ASSERT_TRUE(tree.Move(topic, shown));
  EXPECT_NE(list.find(link), std::string::npos);
  FolderRow imported = RowOf(topic);
  imported.Title = "导入的帖子";
  const int32_t copy = tree.AddTopic(imported);
  EXPECT_NE(list.find("导入的帖子"), std::string::npos);
  tree.UpdateTopic(copy, 7, 8, "");
  EXPECT_NE(list.find(" 7</td>"), std::string::npos);
  view.front = WebTab::kPage;
  ASSERT_TRUE(tree.Move(topic, other));
  EXPECT_EQ(list.find(link), std::string::npos);
  EXPECT_EQ(view.front, WebTab::kPage);

  const int writes = view.writes;
  tree.AddFolder(other, "丙");
  imported.ParentID = other;
  tree.AddTopic(imported);
  EXPECT_EQ(view.writes, writes);
  c->RowSelected(copy);
  ASSERT_EQ(state.Mode, app::ViewMode::kLibraryTopic);
  const int topicWrites = view.writes;
  imported.ParentID = shown;
  tree.AddTopic(imported);
  EXPECT_EQ(view.writes, topicWrites);
}

INSTANTIATE_TEST_SUITE_P(Stores, LibraryTest,
                         ::testing::Values(test_support::kMemoryLibrary, test_support::kEngineLibrary),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Stores, LibraryMemoryTest, ::testing::Values(test_support::kMemoryLibrary),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
