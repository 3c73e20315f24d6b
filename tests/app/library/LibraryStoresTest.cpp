// The library's stores, the engine's and the in-memory stand-ins the other
// tests use, held to the same behaviour: the first rows, rows written and
// read back field by field, children in FolderID order, exact URL lookups
// (quotes and SQL text are only text), moves, renames and subtree deletes;
// topic databases created once, appended, retyped, reopened and read through
// the author and picture filters; a URL too long to store whole is refused.
// The engine's stores also keep everything across a reopen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "DamagedDatabase.h"
#include "LibraryBackends.h"
#include "PowerLossIO.h"
#include "app/EngineLibrary.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRMemory.h"
#include "platform/TextFile.h"

// link() as the file system answers it; a test sets an error to stand for a
// file system without hard links (FAT). Defined here, it is the one the
// library code linked into this program calls.
static std::atomic<int> gLinkRefused{0};
extern "C" int link(const char* from, const char* to) {
  if (const int refused = gLinkRefused.load()) {
    errno = refused;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}

namespace {

namespace fs = std::filesystem;
using app::FolderRow;
using app::TopicRecord;

std::vector<std::string> Titles(const std::vector<FolderRow>& rows) {
  std::vector<std::string> t;
  for (const FolderRow& r : rows) t.push_back(r.Title);
  return t;
}

FolderRow Topic(int32_t parent, const std::string& url) {
  FolderRow r;
  r.ParentID = parent;
  r.FolderType = app::kFolderTopic;
  r.Title = "秋天的叶 it's";
  r.Author = "张三";
  r.Filename = "261214221152086.dat";
  r.Url = url;
  r.LastUrl = url + "&page=2";
  r.TotalTopic = 4;
  r.NewTopic = 4;
  r.TopicType = 1;
  return r;
}

class LibraryStores : public ::testing::TestWithParam<test_support::LibraryBackend> {
 protected:
  LibraryStores() {
    dir_ = (fs::temp_directory_path() / ("quellin-stores-" + std::to_string(::getpid()))).string() + "/";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~LibraryStores() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_P(LibraryStores, FirstRowsAndRowsWrittenAndReadBack) {
  auto store = GetParam().folders(dir_ + "Folder.dat");
  const auto first = store->AllRows();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].FolderID, 1);
  EXPECT_EQ(first[0].ParentID, 0);
  EXPECT_EQ(first[0].FolderType, app::kFolderRoot);
  EXPECT_FALSE(first[0].IsUpdate);
  EXPECT_EQ(Titles(store->Children(1)), (std::vector<std::string>{"讨论", "游记", "贴图", "其他"}));
  for (const FolderRow& f : store->Children(1)) {
    EXPECT_EQ(f.FolderType, app::kFolderFolder);
    EXPECT_TRUE(f.IsUpdate);
    EXPECT_EQ(f.Url, "");
  }

  const int32_t sub = store->AddFolder(2, "子目录");
  EXPECT_EQ(sub, 6);
  const int32_t topic = store->InsertTopicRow(Topic(2, "http://bbs.test/t?id=1"));
  EXPECT_EQ(topic, 7);
  const FolderRow t = *store->Row(topic);
  EXPECT_EQ(t.FolderType, app::kFolderTopic);
  EXPECT_TRUE(t.IsUpdate);
  EXPECT_EQ(t.Bookmark, -1);
  EXPECT_EQ(t.ParentID, 2);
  EXPECT_EQ(t.Title, "秋天的叶 it's");
  EXPECT_EQ(t.Author, "张三");
  EXPECT_EQ(t.Filename, "261214221152086.dat");
  EXPECT_EQ(t.Url, "http://bbs.test/t?id=1");
  EXPECT_EQ(t.LastUrl, "http://bbs.test/t?id=1&page=2");
  EXPECT_EQ(t.TotalTopic, 4);
  EXPECT_EQ(t.NewTopic, 4);
  EXPECT_EQ(t.TopicType, 1);
  EXPECT_EQ(Titles(store->Children(2)), (std::vector<std::string>{"子目录", "秋天的叶 it's"}));
  EXPECT_FALSE(store->Row(42).has_value());

  store->UpdateTopicRow(topic, 1, 5, "http://bbs.test/t?id=1&page=3");
  store->Rename(sub, "改名");
  store->Move(topic, sub);
  store->SetNewTopic(topic, 0);
  store->SetBookmark(topic, 3);
  const FolderRow u = *store->Row(topic);
  EXPECT_EQ(u.Bookmark, 3);
  EXPECT_EQ(u.TotalTopic, 5);
  EXPECT_EQ(u.NewTopic, 0);
  EXPECT_EQ(u.LastUrl, "http://bbs.test/t?id=1&page=3");
  EXPECT_EQ(u.ParentID, sub);
  EXPECT_EQ(store->Row(sub)->Title, "改名");

  FolderRow info = u;
  info.Title = "新标题";
  info.Author = "李四";
  info.Filename = "261214221152087.dat";
  info.Url = "http://bbs.test/t?id=2";
  info.LastUrl = "http://bbs.test/t?id=2&page=9";
  info.IsUpdate = false;
  info.TopicType = 0;
  info.TotalTopic = 99;  // not what the information edits
  store->SetTopicInfo(topic, info);
  const FolderRow edited = *store->Row(topic);
  EXPECT_EQ(edited.Title, "新标题");
  EXPECT_EQ(edited.Author, "李四");
  EXPECT_EQ(edited.Filename, "261214221152087.dat");
  EXPECT_EQ(edited.Url, "http://bbs.test/t?id=2");
  EXPECT_EQ(edited.LastUrl, "http://bbs.test/t?id=2&page=9");
  EXPECT_FALSE(edited.IsUpdate);
  EXPECT_EQ(edited.TopicType, 0);
  EXPECT_EQ(edited.TotalTopic, 5);
  EXPECT_EQ(edited.Bookmark, 3);

  store->DeleteRows({sub, topic});
  EXPECT_FALSE(store->Row(sub).has_value());
  EXPECT_FALSE(store->Row(topic).has_value());
  EXPECT_EQ(store->AllRows().size(), 5u);
  // Keys are not given again after a delete.
  EXPECT_EQ(store->AddFolder(1, "新"), 8);
}

TEST_P(LibraryStores, UrlsAreLookedUpExactlyAndStoredAsTheyAre) {
  auto store = GetParam().folders(dir_ + "Folder.dat");
  const std::vector<std::string> urls = {
      "http://bbs.test/t?id=1&x='; delete from Folder; --",
      "http://bbs.test/t?id=2&x=';delete/**/from/**/Folder;--",
      "http://bbs.test/t?q=it's",
      "http://bbs.test/t?q=\"%'_*",
  };
  for (const std::string& url : urls) {
    EXPECT_FALSE(store->UrlInLibrary(url)) << url;
    store->InsertTopicRow(Topic(3, url));
    EXPECT_TRUE(store->UrlInLibrary(url)) << url;
  }
  EXPECT_EQ(store->AllRows().size(), 5u + urls.size());
  for (const std::string other : {"http://bbs.test/t?q=IT'S", "http://bbs.test/t?q=it", "", "%"})
    EXPECT_FALSE(store->UrlInLibrary(other)) << other;
  for (const FolderRow& r : store->Children(3)) EXPECT_EQ(std::count(urls.begin(), urls.end(), r.Url), 1) << r.Url;

  // A URL longer than its field is refused whole, never cut; one that just
  // fits is kept as it is.
  const std::string base = "http://bbs.test/t?id=";
  const std::string fits = base + std::string(app::kUrlFieldSize - base.size(), '7');
  const std::string tooLong = fits + "7";
  FolderRow fitting = Topic(4, fits), longUrl = Topic(4, tooLong), longLastUrl = Topic(4, base + "5");
  fitting.LastUrl = fits;
  longUrl.LastUrl = base + "5";
  longLastUrl.LastUrl = tooLong;
  const int32_t topic = store->InsertTopicRow(fitting);
  for (const FolderRow& refused : {longUrl, longLastUrl})
    EXPECT_THROW(store->InsertTopicRow(refused), std::exception) << refused.Url;
  EXPECT_THROW(store->UpdateTopicRow(topic, 0, 9, tooLong), std::exception);
  FolderRow info = *store->Row(topic);
  info.LastUrl = tooLong;
  EXPECT_THROW(store->SetTopicInfo(topic, info), std::exception);
  EXPECT_EQ(store->AllRows().size(), 6u + urls.size());  // nothing half-written
  EXPECT_EQ(store->Row(topic)->Url, fits);
  EXPECT_EQ(store->Row(topic)->LastUrl, fits);
  EXPECT_EQ(store->Row(topic)->TotalTopic, 4);
  EXPECT_FALSE(store->UrlInLibrary(tooLong));
}

TEST_P(LibraryStores, TopicDatabasesAreCreatedOnceAppendedAndReadThroughTheFilters) {
  auto files = GetParam().topics();
  const std::string path = dir_ + "100.dat";
  {
    auto store = files->Create(path);
    const std::vector<TopicRecord> page = {{0, 0, 38843.5, false, "楼主", "第一帖"},
                                           {0, 3, 38844.25, true, "it's me", "<img src=\"%~~%1.jpg%~~%\">"},
                                           {0, 1, 38845, true, "楼主", "楼主又说"}};
    store->Append(page, true);
    store->Append(std::span(page).first(1), true);
    EXPECT_EQ(store->RecordCount(), 4);
    store->SetType(2, 4);
    const TopicRecord r = store->Record(2);
    EXPECT_EQ(r.TopicID, 2);
    EXPECT_EQ(r.Type, 4);
    EXPECT_DOUBLE_EQ(r.PostDate, 38844.25);
    EXPECT_TRUE(r.HasPic);
    EXPECT_EQ(r.Author, "it's me");
    EXPECT_EQ(r.Detail, "<img src=\"%~~%1.jpg%~~%\">");
    EXPECT_EQ(store->Record(4).TopicID, 4);
  }
  EXPECT_THROW(files->Create(path), std::exception);  // never over an existing file
  EXPECT_EQ(files->Open(path)->RecordCount(), 4);
  EXPECT_THROW(files->Open(dir_ + "none.dat"), std::exception);

  struct Case {
    app::TopicFilter filter;
    std::vector<int32_t> ids;
  } cases[] = {
      {{}, {1, 2, 3, 4}},
      {{true, "楼主", false}, {1, 3, 4}},
      {{true, "it's me", false}, {2}},
      {{true, "' or '1'='1", false}, {}},
      {{false, "", true}, {2, 3}},
      {{true, "楼主", true}, {3}},
  };
  for (const Case& c : cases) {
    auto reader = files->OpenForReading(path, c.filter);
    std::vector<int32_t> ids;
    for (reader->First(); !reader->Eof(); reader->Next()) ids.push_back(reader->FieldAsInteger("TopicID"));
    EXPECT_EQ(ids, c.ids) << c.filter.Author << " " << c.filter.OnlyPictures;
    EXPECT_EQ(reader->RecordCount(), static_cast<int32_t>(c.ids.size()));
    if (c.ids.size() < 2) continue;
    reader->SetRecNo(2);  // the second record the filter keeps
    EXPECT_EQ(reader->FieldAsInteger("TopicID"), c.ids[1]);
    EXPECT_EQ(reader->FieldAsString("Author"), files->Open(path)->Record(c.ids[1]).Author);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, LibraryStores, ::testing::Values(test_support::kMemoryLibrary, test_support::kEngineLibrary),
                         [](const auto& info) { return std::string(info.param.name); });

class EngineLibraryTest : public LibraryStores {};

TEST_F(EngineLibraryTest, RowsOutliveTheStore) {
  const std::string path = dir_ + "Folder.dat";
  int32_t topic = 0;
  {
    auto store = app::OpenFolderStore(path);
    topic = store->InsertTopicRow(Topic(4, "http://bbs.test/t?id=9"));
    store->Rename(5, "其它");
  }
  EXPECT_TRUE(fs::is_regular_file(path));
  auto store = app::OpenFolderStore(path);
  const auto rows = store->AllRows();
  ASSERT_EQ(rows.size(), 6u);  // the first rows were not made again
  EXPECT_EQ(store->Row(5)->Title, "其它");
  EXPECT_EQ(store->Row(topic)->Url, "http://bbs.test/t?id=9");
  EXPECT_EQ(store->Row(topic)->LastUrl, "http://bbs.test/t?id=9&page=2");
  // A second store on the same file sees what the first wrote.
  auto second = app::OpenFolderStore(path);
  store->SetNewTopic(topic, 2);
  EXPECT_EQ(second->Row(topic)->NewTopic, 2);
}

// A library that is there but damaged is reported, never made over into an
// empty one: the file keeps its bytes, also where the engine reads no table
// or no rows in it.
TEST_F(EngineLibraryTest, ADamagedLibraryThrowsAndKeepsItsBytes) {
  const std::string path = dir_ + "Folder.dat";
  {
    auto store = app::OpenFolderStore(path);
    for (int i = 0; i < 20; ++i) store->InsertTopicRow(Topic(2, "http://bbs.test/t?id=" + std::to_string(i)));
  }
  const std::string good = platform::ReadFileBytes(path).value();
  auto zeroPages = [](uint16_t type) {
    return [type](const std::string& b) { return test_support::ZeroPages(b, type); };
  };
  const struct {
    const char* name;
    std::function<std::string(std::string)> damage;
  } cases[] = {
      {"table list zeroed", zeroPages(acr::PageTypeIDTableList)},
      {"table page map zeroed", zeroPages(acr::PageTypeIDTablePFSMap)},
      {"cut mid-page", [](std::string b) { return b.substr(0, b.size() - 1000); }},
      {"signature flipped",
       [](std::string b) {
         b[1] ^= 0x20;
         return b;
       }},
      {"empty", [](std::string) { return std::string(); }},
  };
  for (const auto& c : cases) {
    const std::string damaged = c.damage(good);
    ASSERT_NE(damaged, good) << c.name;
    ASSERT_TRUE(platform::WriteFileAtomic(path, damaged));
    EXPECT_ANY_THROW(app::OpenFolderStore(path)) << c.name;
    EXPECT_TRUE(platform::ReadFileBytes(path).value_or("") == damaged) << c.name << ": the file was changed";
    EXPECT_FALSE(fs::exists(path + ".new")) << c.name;
  }
}

// A library is made under another name and takes its own once whole: what
// a killed first run left there does not stand in the way.
TEST_F(EngineLibraryTest, ANewLibraryIsMadeWholeBeforeItTakesItsName) {
  const std::string path = dir_ + "Folder.dat";
  ASSERT_TRUE(platform::WriteFileAtomic(path + ".new", "half made"));
  ASSERT_TRUE(platform::WriteFileAtomic(path + ".new-journal", "half made"));
  auto store = app::OpenFolderStore(path);
  EXPECT_EQ(Titles(store->AllRows()), (std::vector<std::string>{"我的文库", "讨论", "游记", "贴图", "其他"}));
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_FALSE(fs::exists(path + ".new-journal"));
}

// Where the file system has no hard links the whole library takes its name
// by a rename.
TEST_F(EngineLibraryTest, ANewLibraryIsMadeWhereTheFileSystemHasNoHardLinks) {
  const std::string path = dir_ + "Folder.dat";
  gLinkRefused = EPERM;
  std::unique_ptr<app::FolderStore> store;
  EXPECT_NO_THROW(store = app::OpenFolderStore(path));
  gLinkRefused = 0;
  ASSERT_TRUE(store);
  EXPECT_EQ(store->AllRows().size(), 5u);
  EXPECT_FALSE(fs::exists(path + ".new"));
}

// A new topic's store only appends: while its download runs it does not keep
// every page it wrote in memory, and what it wrote reads back whole, the
// first replies too, once their pages have left its cache.
TEST_F(EngineLibraryTest, ANewTopicsStoreKeepsFewOfTheReplyPagesItWroteInMemory) {
  auto files = app::EngineTopicFiles();
  std::vector<TopicRecord> page;
  for (int k = 0; k < 50; ++k)
    page.push_back({0, 3, 40000.0 + k, k % 7 == 0, "作者" + std::to_string(k),
                    std::string(1200 + 10 * static_cast<std::size_t>(k), static_cast<char>('a' + k % 26))});
  constexpr int kPages = 10;  // nearly a megabyte of pages
  const int64_t before = acr::ACRMemoryManager().UsedMemory();
  auto store = files->Create(dir_ + "topic.dat");
  for (int p = 0; p < kPages; ++p) store->Append(page, false);
  const int64_t held = acr::ACRMemoryManager().UsedMemory() - before;
  EXPECT_LT(held, 512 * 1024) << "bytes held by the store";
  ASSERT_EQ(store->RecordCount(), kPages * 50);
  for (const int32_t recNo : {1, 2, 50, 51, 251, kPages * 50}) {
    const TopicRecord got = store->Record(recNo);
    const TopicRecord& want = page[static_cast<std::size_t>(recNo - 1) % page.size()];
    EXPECT_EQ(got.Detail, want.Detail) << recNo;
    EXPECT_EQ(got.Author, want.Author) << recNo;
    EXPECT_EQ(got.HasPic, want.HasPic) << recNo;
  }
}

// A new topic's unit that outgrows half a megabyte (the replies that piled up
// behind a slow page) writes its pages ahead of its commit: their way to the
// disk starts while the unit goes on. A unit that fails midway leaves the
// replies stored before it, and a whole one reads back in order.
TEST_F(EngineLibraryTest, ANewTopicsLongUnitWritesItsPagesAheadOfItsCommit) {
  std::vector<TopicRecord> replies;
  for (int k = 0; k < 550; ++k)
    replies.push_back({0, 3, 40000.0 + k, k % 5 == 0, "作者" + std::to_string(k % 9),
                       std::string(1500 + static_cast<std::size_t>(k % 7), static_cast<char>('a' + k % 26))});
  const std::span<const TopicRecord> all(replies);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the unit fails" : "the unit commits");
    const std::string path = dir_ + (fails ? "failed.dat" : "whole.dat");
    auto files = app::EngineTopicFiles();
    auto store = files->Create(path);
    store->Append(all.first(50), false);
    const std::uintmax_t before = fs::file_size(path);
    std::uintmax_t during = 0;
    // Asked once the unit's 500 replies (about 750 KB) are in it, before it ends.
    const auto more = [&]() -> std::span<const TopicRecord> {
      during = fs::file_size(path);
      if (fails) throw std::runtime_error("the download stopped");
      return {};
    };
    if (fails)
      EXPECT_THROW(store->AppendJoining(all.subspan(50), false, more), std::runtime_error);
    else
      store->AppendJoining(all.subspan(50), false, more);
    EXPECT_GE(during, before + 256 * 1024) << "the unit's pages waited for its commit";
    store->MakeDurable();
    store.reset();
    store = files->Open(path);
    const int32_t stored = fails ? 50 : 550;
    ASSERT_EQ(store->RecordCount(), stored);
    for (const int32_t recNo : {1, 50, 51, 300, 550}) {
      if (recNo > stored) continue;
      const TopicRecord got = store->Record(recNo);
      EXPECT_EQ(got.Author, replies[static_cast<std::size_t>(recNo - 1)].Author) << recNo;
      EXPECT_EQ(got.Detail, replies[static_cast<std::size_t>(recNo - 1)].Detail) << recNo;
    }
  }
}

// A new topic's pages are appended without a sync each, then MakeDurable:
// whatever a power loss leaves once it has returned (each cut after it, with
// the unsynced sectors of the file and of its journal kept or lost, and the
// folder's entries kept or lost) opens with every record whole. Before it,
// no row of the library names the file: those cuts are not checked. Recorded from an existing file's reopening, and from the
// file's creation on: then nothing at all is synced before MakeDurable, not
// even a unit asked to be durable.
TEST_F(EngineLibraryTest, RecordsAppendedWithoutASyncSurviveAPowerLossOnceMadeDurable) {
  for (const bool fromCreation : {false, true}) {
    SCOPED_TRACE(fromCreation ? "recorded from the creation" : "recorded from a reopening");
    acr::test::ScratchDir dir(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    const std::string path = dir.File("topic.dat");
    auto files = app::EngineTopicFiles();
    if (!fromCreation) files->Create(path).reset();
    std::vector<std::vector<TopicRecord>> pages(3);
    for (std::size_t p = 0; p < pages.size(); ++p)
      for (int k = 0; k < 12; ++k)
        pages[p].push_back({0, 3, 40000.0 + static_cast<double>(p), k % 3 == 0, "作者" + std::to_string(k),
                            std::string(300 + 40 * static_cast<std::size_t>(k), static_cast<char>('a' + p))});

    acr::test::PowerLossTrace trace;
    if (!fromCreation) trace.Initial[path] = acr::test::ReadAll(path);
    acr::test::RecordingIO io;
    std::size_t beforeDurable = 0;
    {
      acr::test::ScopedFileIO scope(io);
      auto store = fromCreation ? files->Create(path) : files->Open(path);
      for (std::size_t p = 0; p < pages.size(); ++p) store->Append(pages[p], fromCreation && p == 1);
      beforeDurable = io.Count();
      store->MakeDurable();
      trace.Reported.emplace_back(io.Count(), 1);
      store.reset();  // its close comes before the report: nothing left to write or sync
    }
    trace.Ops = io.Ops();
    for (std::size_t i = trace.Reported.back().first; i < trace.Ops.size(); ++i)
      EXPECT_TRUE(trace.Ops[i].Kind == acr::test::FileOp::kUnlink) << "the close's operation " << i << " on "
                                                                     << trace.Ops[i].Path;
    if (fromCreation) {
      for (std::size_t i = 0; i < beforeDurable; ++i)
        EXPECT_TRUE(trace.Ops[i].Kind != acr::test::FileOp::kSync && trace.Ops[i].Kind != acr::test::FileOp::kSyncDir)
            << "operation " << i << " syncs " << trace.Ops[i].Path;
    }
    const auto check = [&](const std::string& image, uint64_t reported) -> std::string {
      if (reported == 0) return "";
      try {
        auto store = files->Open(image);
        const int32_t want = static_cast<int32_t>(pages.size() * pages[0].size());
        if (store->RecordCount() != want) return "lost records: " + std::to_string(store->RecordCount());
        for (int32_t i = 0; i < want; ++i) {
          const TopicRecord& r =
              pages[static_cast<std::size_t>(i) / pages[0].size()][static_cast<std::size_t>(i) % pages[0].size()];
          const TopicRecord got = store->Record(i + 1);
          if (got.Author != r.Author || got.Detail != r.Detail || got.HasPic != r.HasPic)
            return "torn record " + std::to_string(i + 1);
        }
        return "";
      } catch (const std::exception& e) {
        return std::string("open: ") + e.what();
      }
    };
    const acr::test::PowerLossVerdict v = acr::test::CheckPowerLossImages(
        trace, path, dir.File("image.dat"), acr::test::PowerLossLongRun(), 0, check);
    EXPECT_GT(v.Images, 0);
    EXPECT_EQ(v.Failures, 0) << v.First;
  }
}

// The store appends a unit's replies in one run of records built at once. The
// file it writes is the file of the same download written a field at a time
// through the table's Append and Post, as the store wrote it before: byte for
// byte, for a new topic's units (durable or not) and for an update's units
// appended to a reopened file.
TEST_F(EngineLibraryTest, RepliesAppendedInARunMakeTheFileTheFieldSettersMake) {
  // The same units, the field setters' way: the store's own settings, then a
  // record at a time through Append, the fields and Post.
  const auto fieldByField = [](const std::string& path, const std::vector<std::vector<TopicRecord>>& units,
                               std::size_t created) {
    for (const bool reopened : {false, true}) {
      acr::TACRDatabase db;
      acr::TACRTable table;
      static int serial = 0;
      const std::string name = "FieldByField" + std::to_string(++serial);
      db.SetDatabaseName(name);
      db.SetDatabaseFileName(path);
      table.SetDatabaseName(name);
      table.SetTableName("Topic");
      if (!reopened) {
        db.DeferDurability = true;
        db.CreateDatabase();
        db.Exclusive = true;
        db.Open();
        db::TFieldDefs& defs = table.FieldDefs();
        defs.Clear();
        defs.Add("TopicID", db::ftAutoInc);
        defs.Add("Type", db::ftInteger);
        defs.Add("PostDate", db::ftDateTime);
        defs.Add("HasPic", db::ftBoolean);
        defs.Add("Author", db::ftString, 50);
        defs.Add("Detail", db::ftMemo);
        table.IndexDefs.Clear();
        table.CreateTable();
      } else {
        db.Open();
      }
      table.Open();
      for (std::size_t u = reopened ? created : 0; u < (reopened ? units.size() : created); ++u) {
        db.StartTransaction();
        for (const TopicRecord& r : units[u]) {
          table.Append();
          table.FieldByName("Type").AsInteger(r.Type);
          table.FieldByName("PostDate").AsFloat(r.PostDate);
          table.FieldByName("HasPic").AsBoolean(r.HasPic);
          table.FieldByName("Author").AsString(r.Author);
          table.FieldByName("Detail").AsString(r.Detail);
          table.Post();
        }
        db.Commit(reopened || u % 2 == 1);
      }
      if (!reopened) db.Handle()->FlushBuffers();
      table.Close();
      db.Close();
    }
  };
  std::vector<std::vector<TopicRecord>> units(5);
  const std::string longName(60, 'n');  // cut to the field's 50 bytes
  const std::string longChinese = "作者的名字很长很长很长很长很长很长很长";  // 57 bytes: cut before a character
  for (std::size_t u = 0; u < units.size(); ++u)
    for (int k = 0; k < 7 + 40 * static_cast<int>(u % 3); ++k) {
      TopicRecord r;
      r.Type = u == 0 && k == 0 ? app::kTypeFirstRecord : (k % 5 == 0 ? app::kTypeStarter : app::kTypeOther);
      if (u >= 3) r.Type += 1;  // the update's replies are unread
      r.PostDate = 40000.0 + static_cast<double>(u) + k / 1440.0 + 1e-9 * k;
      r.HasPic = k % 3 == 0;
      const std::string authors[] = {"楼主", "", longName, longChinese, "it's me"};
      r.Author = authors[static_cast<std::size_t>(k) % 5];
      const std::string texts[] = {"", "短", std::string(70000, static_cast<char>('a' + k % 26)),
                                   "第" + std::to_string(k) + "楼<br>" + std::string(900, 'x')};
      r.Detail = texts[static_cast<std::size_t>(k) % 4];
      units[u].push_back(r);
    }
  constexpr std::size_t kCreated = 3;  // units of the first download; the rest update it
  const std::string ours = dir_ + "ours.dat", theirs = dir_ + "theirs.dat";
  auto files = app::EngineTopicFiles();
  {
    auto store = files->Create(ours);
    for (std::size_t u = 0; u < kCreated; ++u) store->Append(units[u], u % 2 == 1);
    store->MakeDurable();
  }
  {
    auto store = files->Open(ours);
    for (std::size_t u = kCreated; u < units.size(); ++u) store->Append(units[u], true);
  }
  fieldByField(theirs, units, kCreated);
  const auto a = acr::test::ReadAll(ours), b = acr::test::ReadAll(theirs);
  ASSERT_GT(a.size(), 70000u * 10);
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "the files differ";
  // And the records read back as appended, the cut names cut.
  auto store = files->Open(ours);
  std::size_t count = 0;
  for (const auto& unit : units) count += unit.size();
  ASSERT_EQ(store->RecordCount(), static_cast<int32_t>(count));
  const TopicRecord last = store->Record(static_cast<int32_t>(count));
  EXPECT_EQ(last.TopicID, static_cast<int32_t>(count));
  EXPECT_EQ(last.Detail, units.back().back().Detail);
  EXPECT_EQ(store->Record(3).Author, std::string(50, 'n'));
  EXPECT_EQ(store->Record(4).Author, longChinese.substr(0, 48));

  // Each unit once more, begun with its first record and joined by the rest
  // in two parts: one unit each all the same, so the same file.
  const std::string joined = dir_ + "joined.dat";
  const auto appendJoining = [](app::TopicStore& to, const std::vector<TopicRecord>& unit, bool durable) {
    const std::span<const TopicRecord> all(unit);
    const std::size_t half = unit.size() / 2;
    std::vector<std::span<const TopicRecord>> parts = {all.subspan(1, half - 1), all.subspan(half)};
    std::size_t asked = 0;
    to.AppendJoining(all.first(1), durable, [&] {
      ++asked;
      return asked <= parts.size() ? parts[asked - 1] : std::span<const TopicRecord>();
    });
    EXPECT_EQ(asked, parts.size() + 1);
  };
  {
    auto created = files->Create(joined);
    for (std::size_t u = 0; u < kCreated; ++u) appendJoining(*created, units[u], u % 2 == 1);
    created->MakeDurable();
  }
  {
    auto reopened = files->Open(joined);
    for (std::size_t u = kCreated; u < units.size(); ++u) appendJoining(*reopened, units[u], true);
  }
  EXPECT_TRUE(acr::test::ReadAll(joined) == b) << "a unit joined in parts differs";
}

}  // namespace
