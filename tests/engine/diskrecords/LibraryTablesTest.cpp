// The library's two tables ("Folder" and "Topic") stored in one database file through the
// record manager, with the table list, metadata and page-map files a disk table keeps: a few
// thousand rows with memos of up to 4 KB, closed, reopened and read back exactly; the checker
// (and the acrcheck tool) find the maps, row pages and item pages in agreement. The file is
// left in the build folder for acrcheck. Damaged maps are reported.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "DiskTestUtil.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRSystemDirectory.h"
#include "engine/storage/ACRTableFiles.h"
#include "engine/storage/ACRTableListFile.h"
#include "engine/storage/ACRTableLocksFile.h"
#include "engine/tables/ACRConstraintDefs.h"

namespace acr::test {
namespace {

// The system directory and table list of an open database.
struct OpenSystemFilesForTest {
  // Load has to run before FindFile, which looks up the page where the table list starts. OpenFile
  // then gets that page, and Refresh reads the list so that GetTableEntry can answer.
  explicit OpenSystemFilesForTest(TACRDiskPageManager& pm) : Directory(pm) {
    Directory.Load();
    Tables = std::make_unique<TACRTableListFile>(pm);
    Tables->OpenFile(Directory.FindFile(kSystemFileTableList));
    Tables->Refresh();
  }
  TACRSystemDirectory Directory;
  std::unique_ptr<TACRTableListFile> Tables;
};

// The fill and check code addresses fields by position in this list (0 is FolderID, 8 is Title, 12
// is LastUrl), so inserting or moving a field means renumbering those calls. The last number is
// the size of a text field and is 0 for the other types.
const std::vector<FieldSpec> kFolderFields = {
    {"FolderID", aftAutoInc, 0},    {"ParentID", aftInteger, 0},  {"NewTopic", aftInteger, 0},
    {"TotalTopic", aftInteger, 0},  {"IsUpdate", aftBoolean, 0},  {"FolderType", aftInteger, 0},
    {"TopicType", aftInteger, 0},   {"Bookmark", aftInteger, 0},  {"Title", aftVarchar, 250},
    {"Author", aftVarchar, 50},     {"Filename", aftVarchar, 50}, {"Url", aftVarchar, 250},
    {"LastUrl", aftVarchar, 250}};
const std::vector<FieldSpec> kTopicFields = {{"TopicID", aftAutoInc, 0}, {"Type", aftInteger, 0},
                                             {"PostDate", aftDateTime, 0}, {"HasPic", aftBoolean, 0},
                                             {"Author", aftVarchar, 50},   {"Detail", aftMemo, 0}};

// A table as a disk table keeps it: listed, with metadata, most-updated, page-map and locks
// files, and its records through the record manager.
struct StoredTable {
  // Creates the table. Each file's first page number goes into Entry as the file is made, and
  // AddTable comes after them all because it stores the finished entry. The commit precedes Open,
  // so the table is opened from pages already committed.
  StoredTable(TACRDiskPageManager& pm, TACRTableListFile& list, const std::string& name,
              const std::vector<FieldSpec>& fields)
      : Defs(MakeFields(fields)) {
    Entry.TableName = name;
    Entry.TableID = list.GetNextTableID();
    TACRTableMetadataFile meta(pm);
    Entry.MetadataFirstPageNo = meta.CreateFile(kSid, Entry.TableID);
    TACRMemoryStream stream;
    // The metadata stream holds the field definitions followed directly by the constraint
    // definitions; the constraint part is written even though this table has none.
    Defs->SaveToStream(stream);
    TACRConstraintDefs constraints;
    constraints.SaveToStream(stream);
    meta.SaveFromStream(kSid, Entry.MetadataFirstPageNo, Entry.TableID, stream);
    TACRTableMostUpdatedFile mostUpdated(pm, {});
    Entry.MostUpdatedFirstPageNo = mostUpdated.CreateFile(kSid, Entry.TableID);
    TACRTablePFSMapFile pfs(pm, {});
    Entry.PFSMapFirstPageNo = pfs.CreateFile(Entry.TableID);
    TACRTableLocksFile locks(pm, pm.LockParams);
    Entry.TableLocksFirstPageNo = locks.CreateFile(3, Entry.TableID);
    list.AddTable(Entry);
    pm.CommitSessionPages(kSid, true);
    Open(pm);
  }
  // Opens a table that already exists and creates nothing. The field definitions are rebuilt from
  // the caller's list and not read from the metadata file, so the list must equal the one used at
  // creation.
  StoredTable(TACRDiskPageManager& pm, const TACRTableListEntry& entry, const std::vector<FieldSpec>& fields)
      : Entry(entry), Defs(MakeFields(fields)) {
    Open(pm);
  }
  // Each object is built on the one before: List wraps Pfs, and Rm takes references to Defs and
  // List. The members are declared in that same order, so destruction runs backwards and Rm goes
  // before what it refers to.
  void Open(TACRDiskPageManager& pm) {
    Pfs = std::make_unique<TACRTablePFSMapFile>(pm, nullptr);
    Pfs->Open(Entry.PFSMapFirstPageNo, Entry.TableID);
    List = std::make_unique<TACRPFSMapFileList>(*Pfs);
    Rm = std::make_unique<TACRDiskRecordManager>(pm, *Defs, Entry.TableID, Entry.TableName, *List, nullptr, 1000);
    Rm->RefreshMap(kSid);
    Buffer.assign(static_cast<size_t>(GetRecordSize(*Defs)), 0);
  }
  // Uses just Defs and Buffer, both still alive while the destructor body runs, so it works after
  // a test has reset Rm and closed the database.
  ~StoredTable() { ReleaseRecordBlobs(*Defs, Buffer.data()); }
  uint8_t* Field(int32_t i) { return Buffer.data() + Defs->GetItem(i)->MemoryOffset; }
  // Copied with memcpy because a field's offset in the record need not be aligned for an int32_t.
  void SetInt(int32_t i, int32_t v) { std::memcpy(Field(i), &v, 4); }
  int32_t GetInt(int32_t i) {
    int32_t v;
    std::memcpy(&v, Field(i), 4);
    return v;
  }
  void SetText(int32_t i, const std::string& s) { SetFieldData(i, *Defs, s.c_str(), Buffer.data()); }
  std::string GetText(int32_t i) { return IsFieldNull(i, Buffer.data()) ? "<null>" : reinterpret_cast<char*>(Field(i)); }
  // The blob values are released before the zeroing, since wiping the slots first would lose the
  // way to them.
  void Clear() {
    ReleaseRecordBlobs(*Defs, Buffer.data());
    std::fill(Buffer.begin(), Buffer.end(), 0);
  }

  TACRTableListEntry Entry;
  std::unique_ptr<TACRFieldDefs> Defs;
  std::unique_ptr<TACRTablePFSMapFile> Pfs;
  std::unique_ptr<TACRPFSMapFileList> List;
  std::unique_ptr<TACRDiskRecordManager> Rm;
  std::vector<uint8_t> Buffer;
};

constexpr int32_t kFolders = 400;
constexpr int32_t kTopics = 2600;

// The row depends on k alone, so a reader can rebuild it from its FolderID. For k = 23 the ID is
// 24, the parent is 1 + 23 / 10 = 3 and the author is "author23". Row 0 is the root with parent 0;
// each later row has a parent with a lower ID than its own.
void FillFolder(StoredTable& t, int32_t k) {
  t.Clear();
  t.SetInt(0, k + 1);
  t.SetInt(1, k == 0 ? 0 : 1 + k / 10);
  t.SetInt(2, k % 7);
  t.SetInt(3, k * 3);
  t.Field(4)[0] = k > 0;
  t.SetInt(5, k == 0 ? 0 : 1 + k % 2);
  t.SetInt(6, k % 2);
  t.SetInt(7, k % 5 == 0 ? -1 : k);
  // The prefix is multi-byte UTF-8, so lengths count in bytes: 6 for it, 8 for " folder ", up to 3
  // digits and a space make 18. With at most 199 asked of Text, the title stays below the field's
  // 250.
  t.SetText(8, "\xe8\xae\xba\xe5\x9d\x9b folder " + std::to_string(k) + " " + Text(static_cast<size_t>(k % 200), k));
  // Even rows have a null author and odd rows a text, so both states of the null flag go through
  // storage.
  if (k % 2 == 0) {
    SetFieldNull(9, t.Buffer.data(), true);
  } else {
    t.SetText(9, "author" + std::to_string(k));
  }
  t.SetText(10, std::to_string(20260000 + k) + ".dat");
  t.SetText(11, "http://forum.example/thread-" + std::to_string(k) + "-1-1.html");
  t.SetText(12, "http://forum.example/thread-" + std::to_string(k) + "-" + std::to_string(k % 40) + "-1.html");
}

// Every tenth memo asks for 4096 bytes, as much as a whole page of the library file, so it cannot
// fit in one page beside the header. The others run from 50 to 3049: k = 7 gives 50 + 259 = 309,
// and k = 81 gives 50 + 2997 = 3047.
std::string Memo(int32_t k) { return Text(k % 10 == 0 ? 4096 : 50 + static_cast<size_t>(k * 37 % 3000), k); }

void FillTopic(StoredTable& t, int32_t k) {
  t.Clear();
  t.SetInt(0, k + 1);
  t.SetInt(1, k % 5);
  // These values are whole numbers and a half, which a double holds exactly, so the read-back can
  // compare with plain equality.
  const double when = 46000.5 + k;
  std::memcpy(t.Field(2), &when, sizeof when);
  t.Field(3)[0] = k % 3 == 0;
  t.SetText(4, "poster" + std::to_string(k % 97));
  // The slot then refers to a blob value that the next Clear, or the destructor, releases. The
  // caNone and 0 given here are repeated when the memo is read back.
  SetBlobSlotValue(t.Field(5), MakeBlobValue(Memo(k), caNone, 0));
}

std::string LibraryPath() {
#ifdef DISKRECORDS_LIBRARY_DB
  return DISKRECORDS_LIBRARY_DB;
#else
  return (std::filesystem::temp_directory_path() / "library.db").string();
#endif
}

TEST(LibraryTables, FilledClosedReopenedAndReadBackExactly) {
  const std::string path = LibraryPath();
  std::filesystem::remove(path);
  // A journal left by an earlier run would belong to the file just removed, so it goes too.
  // Removing a file that does not exist is not an error.
  std::filesystem::remove(path + "-journal");
  TACRTableListEntry folderEntry, topicEntry;
  std::vector<TACRRecordID> folderIDs, topicIDs;
  {
    auto pm = CreateDb(path, 4096, 8);
    const int32_t listPage = CreateSystemFiles(*pm, 3);
    pm->CommitSessionPages(kSid, true);
    TACRTableListFile list(*pm);
    list.OpenFile(listPage);
    list.Refresh();
    StoredTable folder(*pm, list, "Folder", kFolderFields);
    StoredTable topic(*pm, list, "Topic", kTopicFields);
    // The entries are copied out of this block because their page numbers are needed to open both
    // tables again.
    folderEntry = folder.Entry;
    topicEntry = topic.Entry;
    // Interleaved, as a library grows; committed in batches.
    for (int32_t k = 0; k < kTopics; ++k) {
      if (k < kFolders) {
        FillFolder(folder, k);
        folderIDs.emplace_back();
        folder.Rm->InsertRecord(folder.Buffer.data(), folderIDs.back(), kSid);
      }
      FillTopic(topic, k);
      topicIDs.emplace_back();
      topic.Rm->InsertRecord(topic.Buffer.data(), topicIDs.back(), kSid);
      // Batches end at k = 499, 999, 1499, 1999 and 2499, and the last, shorter one at 2599. Both
      // maps are saved before the commit so that the map changes are committed together with the
      // rows they describe.
      if (k % 500 == 499 || k == kTopics - 1) {
        folder.Rm->SaveMap(kSid);
        topic.Rm->SaveMap(kSid);
        pm->CommitSessionPages(kSid, k == kTopics - 1);
      }
    }
    EXPECT_EQ(Problems(*pm), "");
    folder.Rm.reset();
    topic.Rm.reset();
    pm->CloseDatabaseFile();
  }

  auto pm = OpenDb(path);
  OpenSystemFilesForTest files(*pm);
  TACRTableListEntry found;
  ASSERT_TRUE(files.Tables->GetTableEntry("Folder", found));
  EXPECT_EQ(found.TableID, folderEntry.TableID);
  StoredTable folder(*pm, folderEntry, kFolderFields);
  StoredTable topic(*pm, topicEntry, kTopicFields);
  EXPECT_EQ(folder.Rm->GetRecordCount(), kFolders);
  EXPECT_EQ(topic.Rm->GetRecordCount(), kTopics);

  // Every row in physical order, field by field against what was written.
  StoredTable expected(*pm, folderEntry, kFolderFields);
  // Starts before the first row (BOF with rgmNext) and reuses one request, which carries the
  // position from read to read. Any status other than rrsRead ends the loop, so a scan that stops
  // early shows up in the returned count.
  auto scan = [](StoredTable& t, const std::function<void(int32_t k)>& check) {
    TACRRecordReadRequest r;
    r.SessionID = kSid;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = t.Buffer.data();
    int32_t n = 0;
    for (;;) {
      t.Clear();
      t.Rm->ReadRecord(r);
      if (r.Status != rrsRead) break;
      check(n++);
      // A failed ASSERT inside check returns from that lambda alone, so the loop has to look for
      // the failure itself.
      if (::testing::Test::HasFatalFailure()) return n;
    }
    return n;
  };
  const int32_t folders = scan(folder, [&](int32_t k) {
    ASSERT_EQ(folder.Buffer.size(), expected.Buffer.size());
    // The expected row is rebuilt from the ID that was read, so no row order is assumed. The
    // comparison covers the whole record, null flags and bytes after each text included; it can,
    // because both buffers are zeroed before filling and Folder has no memo field.
    FillFolder(expected, folder.GetInt(0) - 1);
    ASSERT_EQ(std::memcmp(folder.Buffer.data(), expected.Buffer.data(), folder.Buffer.size()), 0)
        << "folder row " << k << " " << folder.GetText(8);
  });
  EXPECT_EQ(folders, kFolders);
  const int32_t topics = scan(topic, [&](int32_t k) {
    const int32_t id = topic.GetInt(0) - 1;
    ASSERT_EQ(id, k);  // one table alone on its pages keeps insertion order here
    EXPECT_EQ(topic.GetInt(1), id % 5);
    double when;
    std::memcpy(&when, topic.Field(2), sizeof when);
    EXPECT_EQ(when, 46000.5 + id);
    EXPECT_EQ(topic.Field(3)[0], id % 3 == 0 ? 1 : 0);
    EXPECT_EQ(topic.GetText(4), "poster" + std::to_string(id % 97));
    // After a read the memo slot holds the record ID of the stored item, not the text, so the memo
    // is fetched separately and this table is checked field by field.
    ASSERT_EQ(ReadBlobItem(*topic.Rm, LoadRecordID(topic.Field(5)), caNone, 0), Memo(id)) << "topic " << id;
  });
  EXPECT_EQ(topics, kTopics);
  const TACRCheckReport report = CheckDatabase(*pm);
  EXPECT_TRUE(report.Ok()) << Problems(*pm);
  folder.Rm.reset();
  topic.Rm.reset();
  expected.Rm.reset();
  pm->CloseDatabaseFile();
#ifdef ACRCHECK_PATH
  // The tool runs after the file is closed here. The quotes keep a path with spaces in one piece
  // for the shell.
  const std::string command = std::string(ACRCHECK_PATH) + " '" + path + "' > /dev/null";
  const int status = std::system(command.c_str());
  // The exit code has meaning just when the tool ended normally; one killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Maps that disagree with the pages are reported by the checker, one case at a time.
TEST(LibraryTables, TheCheckerFindsMapsThatDisagreeWithThePages) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::function<void(TACRDiskPageManager&, StoredTable&, const std::vector<TACRRecordID>&)> damage;
    const char* expect;
  };
  // Entries are 16-bit values indexed by page number, so page 7 is at byte 14 of the map page's
  // data. Only the first map page is addressed, which suits the few pages of these small
  // databases.
  auto setValue = [](TACRDiskPageManager& pm, StoredTable& t, int32_t page, uint16_t v) {
    // Written straight into the map page, as a damaged file would hold it.
    const int32_t mapPage = t.Rm->PageMap().MapPairs().at(0).PageNo;
    TACRPage* p = pm.GetPage(kSid, mapPage);
    PutStored<uint16_t>(p->GetData() + 2 * page, v);
    p->Dirty = true;
    pm.ReleasePage(p);
  };
  const std::vector<Case> cases = {
      {"row count", [&](TACRDiskPageManager& pm, StoredTable& t, const std::vector<TACRRecordID>& ids) {
         setValue(pm, t, PageOf(ids[0]), 2);
       }, "records; the map says"},
      {"map page record count", [&](TACRDiskPageManager&, StoredTable& t, const std::vector<TACRRecordID>&) {
         // The stored list says one more than the map page's entries hold.
         t.Rm->SaveMap(kSid);
         // Raised in the stored list and not through the record manager, so the entries in the map
         // page keep the true count.
         t.Pfs->Pairs.at(0).RecordCount += 1;
         t.Pfs->Save(kSid);
       }, "records; its entries"},
      {"item free bytes", [&](TACRDiskPageManager& pm, StoredTable& t, const std::vector<TACRRecordID>&) {
         for (uint32_t p = 0; p < t.Rm->PageMap().EntryCount; ++p) {
           uint16_t v;
           uint8_t k;
           t.Rm->PageMap().GetPageInfo(kSid, static_cast<int32_t>(p), v, k);
           // Takes the first varchar item page in use. If there were none, nothing would be
           // damaged and the case would fail for lack of the expected message.
           if (k == pmkVarcharItems && v != kPageMapUnused) {
             setValue(pm, t, static_cast<int32_t>(p), static_cast<uint16_t>(v - 1));
             return;
           }
         }
       }, "free bytes; the map says"},
      {"page outside the map's table", [&](TACRDiskPageManager& pm, StoredTable&, const std::vector<TACRRecordID>& ids) {
         TACRPage* p = pm.GetPage(kSid, PageOf(ids[0]));
         // The number just has to differ from the table's own ID; the expected text repeats it.
         SetOwnerID(p->GetBuffer(), 99);
         p->Dirty = true;
         pm.ReleasePage(p);
       }, "owner 99"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file, so one kind of damage cannot show up in another's report.
    const std::string path = dir.File("damaged" + std::to_string(n++) + ".db");
    auto pm = CreateDb(path, 1024, 4);
    const int32_t listPage = CreateSystemFiles(*pm, 3);
    pm->CommitSessionPages(kSid, true);
    TACRTableListFile list(*pm);
    list.OpenFile(listPage);
    list.Refresh();
    StoredTable topic(*pm, list, "Topic", kTopicFields);
    std::vector<TACRRecordID> ids(3);
    for (int32_t k = 0; k < 3; ++k) {
      FillTopic(topic, k);
      topic.Rm->InsertRecord(topic.Buffer.data(), ids[static_cast<size_t>(k)], kSid);
    }
    topic.Rm->SaveMap(kSid);
    pm->CommitSessionPages(kSid);
    // The checker must be silent before the damage, so that the message found afterwards comes
    // from the damage.
    ASSERT_EQ(Problems(*pm), "") << c.what;
    c.damage(*pm, topic, ids);
    pm->CommitSessionPages(kSid);
    EXPECT_NE(Problems(*pm).find(c.expect), std::string::npos) << c.what << ": " << Problems(*pm);
  }
}

}  // namespace
}  // namespace acr::test
