// Disk tables through their table data: created under the system session and left closed,
// seen at once by another process, opened by cursors under their table locks, dropped with
// every page they owned, table IDs never reused while a table lives, and the library's
// "Folder" and "Topic" tables filled, closed, reopened and read back exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../cursorbase/StubCursor.h"
#include "../diskrecords/DiskTestUtil.h"
#include "../sessionbases/StubSession.h"
#include "../storage/ChildProcess.h"
#include "../storage/FaultIO.h"
#include "../storage/PowerLossIO.h"
#include "../storage/ToolRun.h"
#include "../tablehelpers/ExpectCode.h"
#include "LibraryFixture.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/tables/ACRBTreePage.h"

namespace acr::test {
namespace {

const std::vector<FieldSpec> kFolder = {
    {"FolderID", aftAutoInc, 0},   {"ParentID", aftInteger, 0},  {"NewTopic", aftInteger, 0},
    {"TotalTopic", aftInteger, 0}, {"IsUpdate", aftBoolean, 0},  {"FolderType", aftInteger, 0},
    {"TopicType", aftInteger, 0},  {"Bookmark", aftInteger, 0},  {"Title", aftVarchar, 250},
    {"Author", aftVarchar, 50},    {"Filename", aftVarchar, 50}, {"Url", aftVarchar, 250},
    {"LastUrl", aftVarchar, 250}};
const std::vector<FieldSpec> kTopic = {{"TopicID", aftAutoInc, 0}, {"Type", aftInteger, 0},
                                       {"PostDate", aftDateTime, 0}, {"HasPic", aftBoolean, 0},
                                       {"Author", aftVarchar, 50},   {"Detail", aftMemo, 0}};

TEST(DiskTableData, ASecondProcessSeesATableTheFirstJustCreated) {
  ScratchDir dir;
  const std::string path = dir.File("shared.db");
  Library lib(path);
  ChildProcess child({TABLECHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  EXPECT_EQ(child.Ask("exists Topic"), "no");
  lib.Create("Topic", kTopic);
  EXPECT_EQ(child.Ask("exists Topic"), "yes");
  EXPECT_EQ(child.Ask("id topic"), "1");
  lib.Create("Folder", kFolder);
  EXPECT_EQ(child.Ask("id Folder"), "2");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// Another process saves the table list exactly 256 times (one rename each), which brings the
// list's 8-bit part of the change stamp back where it was: this process still sees the list
// as it stands, and its next create keeps the other's table and gives a new ID.
TEST(DiskTableData, EveryListSaveOfAnotherProcessIsSeen) {
  ScratchDir dir;
  const std::string path = dir.File("renames.db");
  Library lib(path);
  lib.Create("Topic", kTopic);
  TACRTableListEntry topic;
  ASSERT_TRUE(lib.db.FindTableEntry("Topic", topic));
  ChildProcess child({TABLECHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  std::string name = "Topic";
  for (int32_t k = 1; k <= 256; ++k) {
    const std::string next = k == 256 ? "Posts" : "T" + std::to_string(k);
    ASSERT_EQ(child.Ask("rename " + name + " " + next), "ok");
    name = next;
  }
  EXPECT_FALSE(lib.db.TableExists("Topic"));
  EXPECT_TRUE(lib.db.TableExists("Posts"));
  lib.Create("Folder", kFolder);
  TACRTableListEntry posts, folder;
  ASSERT_TRUE(lib.db.FindTableEntry("Posts", posts));
  ASSERT_TRUE(lib.db.FindTableEntry("Folder", folder));
  EXPECT_EQ(posts.TableID, topic.TableID);
  EXPECT_EQ(posts.MetadataFirstPageNo, topic.MetadataFirstPageNo);
  EXPECT_NE(folder.TableID, posts.TableID);
  EXPECT_EQ(child.Ask("id Posts"), std::to_string(topic.TableID));
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// While another process reads the table list (the tables lock byte held shared), a create
// that would replace a table of the same name is refused before the old entry leaves the
// list; once the byte is free the replacement goes through.
// Counts the reads that start at one offset of the database file.
class ReadsAt : public TACRFileIO {
 public:
  explicit ReadsAt(int64_t offset) : offset_(offset) {}
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    if (offset == offset_) ++reads;
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  int reads = 0;

 private:
  int64_t offset_;
};

// A database another process may change reads its table list from the file at every lookup,
// and once for each lookup, not twice.
TEST(DiskTableData, ALookupReadsTheTableListOnce) {
  ScratchDir dir;
  Library lib(dir.File("lookups.db"));
  lib.Create("Topic", kTopic);
  ASSERT_EQ(lib.db.TableList()->PageList().size(), 1u);
  ReadsAt io(lib.db.DiskPageManager()->GetPageOffset(lib.db.TableList()->PageList()[0]));
  SetFileIO(&io);
  struct Restore {
    ~Restore() { SetFileIO(nullptr); }
  } restore;
  TACRTableListEntry entry;
  std::vector<std::string> names;
  const std::vector<std::pair<const char*, std::function<bool()>>> lookups = {
      {"find", [&] { return lib.db.FindTableEntry("Topic", entry) && entry.TableID == 1; }},
      {"exists", [&] { return lib.db.TableExists("Topic"); }},
      {"list", [&] {
         lib.db.GetTablesList(names);
         return names == std::vector<std::string>{"Topic"};
       }}};
  for (const auto& [name, lookup] : lookups) {
    io.reads = 0;
    EXPECT_TRUE(lookup()) << name;
    EXPECT_EQ(io.reads, 1) << name;
  }
}

TEST(DiskTableData, ReplacingATableTakesTheTablesLockByte) {
  ScratchDir dir;
  const std::string path = dir.File("replace.db");
  Library lib(path);
  lib.Create("Topic", kTopic);
  lib.Create("Folder", kFolder);
  ChildProcess child({TABLECHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("id Topic"), "1");
  ASSERT_EQ(child.Ask("locktables s"), "ok");
  StubCursor cursor;
  auto t = lib.Table("Topic", cursor);
  auto defs = MakeFields(kFolder);
  // 10785 also names a table in use: this site says what it could not do.
  const std::string text =
      ExpectCode(10785, [&] { t->CreateTable(cursor, *defs, TACRConstraintDefs(), TACRIndexDefs()); });
  EXPECT_NE(text.find("Error locking Tables in database '"), std::string::npos) << text;
  lib.db.RemoveTableData(t.get());
  ASSERT_EQ(child.Ask("unlocktables s"), "ok");
  EXPECT_EQ(child.Ask("id Topic"), "1");
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  lib.Create("Topic", kFolder);
  EXPECT_EQ(child.Ask("id Topic"), "3");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// A process that looked a table up just before another process dropped it waits for its lock
// behind the drop. Once it gets the lock the table is gone and a new table holds its pages:
// it refuses (as for a table that does not exist) instead of working on the new table's
// pages as the old table's.
TEST(DiskTableData, ALockWaitedForBehindADropFindsTheTableGone) {
  const struct {
    std::string ask, answer;
  } cases[] = {{"cursor T", "error 10797"}, {"locktable T", "no"}, {"drop T", "error 10780"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ask);
    ScratchDir dir;
    const std::string path = dir.File("dropped.db");
    Library lib(path);
    lib.Create("T", kTopic);
    TACRTableListEntry dropped;
    ASSERT_TRUE(lib.db.FindTableEntry("T", dropped));
    ChildProcess dropper({TABLECHILD_PATH}), opener({TABLECHILD_PATH});
    for (ChildProcess* child : {&dropper, &opener}) {
      ASSERT_EQ(child->Ask("open " + path), "ok");
      ASSERT_EQ(child->Ask("tellwait"), "ok");
    }
    // Held shared here, the tables byte stops the drop after it took the table exclusively
    // and before the entry leaves the list; the opener still reads the list beside it.
    lib.db.LockTablesByte(false, 10616);
    ASSERT_EQ(dropper.Ask("drop T"), "waiting");
    ASSERT_EQ(opener.Ask(c.ask), "waiting");
    lib.db.UnlockTablesByte(false, 10617);
    ASSERT_EQ(dropper.Ask("go"), "ok");
    lib.Create("U", kTopic);
    TACRTableListEntry reused;
    ASSERT_TRUE(lib.db.FindTableEntry("U", reused));
    EXPECT_EQ(reused.TableLocksFirstPageNo, dropped.TableLocksFirstPageNo);
    EXPECT_EQ(reused.MetadataFirstPageNo, dropped.MetadataFirstPageNo);
    EXPECT_EQ(opener.Ask("go"), c.answer);
    EXPECT_EQ(opener.Ask("exists U"), "yes");
    for (ChildProcess* child : {&dropper, &opener}) {
      child->Send("quit");
      EXPECT_EQ(child->Wait(), 0);
    }
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
    ExpectAcrcheckPasses(path);
  }
}

// A session that holds a table by its name, without a cursor, keeps another process's drop
// and rename off it for as long as it holds it, whatever the lock's mode.
TEST(DiskTableData, ATableLockedByNameKeepsAnotherProcesssDropAndRenameOff) {
  for (const uint8_t mode : {kLockS, kLockIRW, kLockRW}) {
    SCOPED_TRACE(LockTypeName(mode));
    ScratchDir dir;
    const std::string path = dir.File("held.db");
    Library lib(path);
    lib.Create("T", kTopic);
    ASSERT_TRUE(lib.db.LockTable("T", lib.session.SessionID, mode));
    ChildProcess child({TABLECHILD_PATH});
    ASSERT_EQ(child.Ask("open " + path), "ok");
    EXPECT_EQ(child.Ask("drop T"), "error 10783");
    EXPECT_EQ(child.Ask("rename T U"), "error 10792");
    EXPECT_EQ(child.Ask("exists T"), "yes");
    ASSERT_TRUE(lib.db.UnlockTable("T", lib.session.SessionID));
    EXPECT_EQ(child.Ask("rename T U"), "ok");
    EXPECT_EQ(child.Ask("drop U"), "ok");
    child.Send("quit");
    EXPECT_EQ(child.Wait(), 0);
    ExpectAcrcheckPasses(path);
  }
}

// A definition the stores refuse (two fields of one name) is refused before the table of
// that name is replaced: the stored table keeps its ID and its pages.
TEST(DiskTableData, RefusedDefinitionLeavesTheStoredTableAsItWas) {
  ScratchDir dir;
  Library lib(dir.File("refused.db"));
  lib.Create("Topic", kTopic);
  TACRTableListEntry before;
  ASSERT_TRUE(lib.db.FindTableEntry("Topic", before));
  const int64_t pagesBefore = lib.db.DiskPageManager()->GetPageCount();
  StubCursor cursor;
  auto t = lib.Table("Topic", cursor);
  auto defs = MakeFields({{"Title", aftVarchar, 20}, {"TITLE", aftInteger, 0}});
  EXPECT_EQ(CodeOf([&] { t->CreateTable(cursor, *defs, TACRConstraintDefs(), TACRIndexDefs()); }), 11430);
  lib.db.RemoveTableData(t.get());
  TACRTableListEntry after;
  ASSERT_TRUE(lib.db.FindTableEntry("Topic", after));
  EXPECT_EQ(after.TableID, before.TableID);
  EXPECT_EQ(after.MetadataFirstPageNo, before.MetadataFirstPageNo);
  EXPECT_EQ(lib.db.DiskPageManager()->GetPageCount(), pagesBefore);
  EXPECT_TRUE(CheckDatabase(*lib.db.DiskPageManager()).Ok());
}

// A creation whose write or sync to the file or its journal fails, each in turn, is either
// reported done or not made at all: a table not made is not listed (by the handle that saw the
// failure, nor after a new open) and leaves no page of its files in use (the file checks
// sound), and it can be made afterwards.
TEST(DiskTableData, ACreationFailingAtAnyWriteOrSyncLeavesNoPageBehind) {
  struct Fault {
    const char* Name;
    FaultIO::Kind Kind;
    const char* Suffix;
  };
  const Fault faults[] = {{"db write", FaultIO::kWrite, ".db"},
                          {"db sync", FaultIO::kSync, ".db"},
                          {"journal write", FaultIO::kWrite, "-journal"},
                          {"journal sync", FaultIO::kSync, "-journal"}};
  for (const Fault& f : faults) {
    for (int at = 0;; ++at) {
      SCOPED_TRACE(std::string(f.Name) + " " + std::to_string(at));
      ASSERT_LT(at, 300);
      ScratchDir dir;
      const std::string path = dir.File("create.db");
      Library(path).Create("Folder", kFolder);
      int32_t code = 0;
      {
        Library lib(path, false);
        FaultIO io({f.Kind}, at, EIO, f.Suffix);
        {
          ScopedFileIO scope(io);
          code = CodeOf([&] { lib.Create("Topic", kTopic); });
        }
        if (!io.Failed()) {
          ASSERT_EQ(code, 0);
          break;
        }
        // The handle that saw the failure lists what the file holds; after a failed sync of the
        // file its close fails with that error too (the system reports a lost write-back once).
        EXPECT_EQ(lib.db.TableExists("Topic"), code == 0);
        if (f.Kind == FaultIO::kSync && std::string(f.Suffix) == ".db") {
          EXPECT_EQ(CodeOf([&] { lib.db.DisconnectSession(lib.session); }), 30379);
        }
      }
      Library lib(path, false);
      EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
      EXPECT_TRUE(lib.db.TableExists("Folder"));
      EXPECT_EQ(lib.db.TableExists("Topic"), code == 0);
      lib.Create("Topic", kTopic);
      EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
    }
  }
}

TEST(DiskTableData, TableIDsStayUniqueAfterDeletesAndReplacements) {
  ScratchDir dir;
  const std::string path = dir.File("ids.db");
  Library lib(path);
  for (const char* name : {"A", "B", "C"}) lib.Create(name, kTopic);
  auto drop = [&](const std::string& name) {
    StubCursor cursor;
    auto t = lib.Table(name, cursor);
    t->DeleteTable(&lib.session, false, false);
    lib.db.RemoveTableData(t.get());
  };
  auto id = [&](const std::string& name) {
    TACRTableListEntry e;
    return lib.db.FindTableEntry(name, e) ? e.TableID : -1;
  };
  auto inUse = [&] {
    return lib.db.DiskPageManager()->GetPageCount() - CheckDatabase(*lib.db.DiskPageManager()).FreePages;
  };
  const int64_t usedBefore = inUse();
  drop("B");
  EXPECT_FALSE(lib.db.TableExists("B"));
  EXPECT_LT(inUse(), usedBefore);
  lib.Create("D", kTopic);
  EXPECT_EQ(id("D"), 4);
  // Creating a table whose name exists replaces it under a new ID.
  lib.Create("C", kFolder);
  EXPECT_EQ(id("C"), 5);
  drop("C");
  lib.Create("E", kTopic);
  EXPECT_EQ(id("A"), 1);
  EXPECT_EQ(id("D"), 4);
  EXPECT_EQ(id("E"), 5);  // one above the largest ID alive, never an ID another table holds
  StubCursor cursor;
  auto missing = lib.Table("B", cursor);
  EXPECT_EQ(CodeOf([&] { missing->DeleteTable(&lib.session, false, false); }), 10780);
  lib.db.RemoveTableData(missing.get());
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

TEST(DiskTableData, CursorsOpenTheTableUnderItsLocks) {
  ScratchDir dir;
  Library lib(dir.File("cursors.db"));
  lib.Create("Topic", kTopic);
  StubCursor first, second, missing;
  auto t = lib.Table("Topic", first, true);
  t->OpenCursor(first);
  EXPECT_TRUE(t->IsOpened());
  second.TableName = "Topic";
  second.Session = &lib.session;
  EXPECT_EQ(CodeOf([&] { t->OpenCursor(second); }), 10810);
  // An open table is neither dropped nor created over.
  EXPECT_EQ(CodeOf([&] { t->DeleteTable(&lib.session, false, false); }), 10782);
  t->CloseCursor(first);
  EXPECT_FALSE(t->IsOpened());
  auto none = lib.Table("Nothing", missing);
  EXPECT_EQ(CodeOf([&] { none->OpenCursor(missing); }), 10797);
  StubSession unconnected;
  StubCursor orphan;
  orphan.TableName = "Topic";
  orphan.Session = &unconnected;
  EXPECT_EQ(CodeOf([&] { t->OpenCursor(orphan); }), 10669);
}

// The Topic table in a new file at `path`, holding one record with `memo` as its memo: the
// file offsets of its pages of `pageType`, and the page size.
struct TopicPages {
  std::vector<int64_t> offsets;
  int64_t pageSize = 0;
};
TopicPages TopicFileWithMemo(const std::string& path, const std::string& memo, uint16_t pageType) {
  TopicPages found;
  Library lib(path);
  lib.Create("Topic", kTopic);
  StubCursor tc;
  auto topic = lib.Table("Topic", tc);
  topic->OpenCursor(tc);
  const int32_t sid = lib.session.SessionID;
  const TACRFieldDefs& td = topic->GetFieldDefs();
  std::vector<uint8_t> tb(static_cast<size_t>(topic->GetRecordSize()), 0);
  const int32_t id = 1;
  SetFieldData(0, td, &id, tb.data());
  for (int32_t f : {1, 2, 3, 4}) SetFieldNull(f, tb.data(), true);
  SetBlobSlotValue(tb.data() + td.GetItem(5)->MemoryOffset, MakeBlobValue(memo, caNone, 0));
  TACRRecordID rid;
  topic->DiskRecords().InsertRecord(tb.data(), rid, sid);
  ReleaseRecordBlobs(td, tb.data());
  topic->DiskRecords().SaveMap(sid);
  lib.db.DiskPageManager()->CommitSessionPages(sid, true);
  topic->CloseCursor(tc);
  lib.db.RemoveTableData(topic.get());
  TACRDiskPageManager& pm = *lib.db.DiskPageManager();
  found.pageSize = pm.PageSize;
  const Bytes file = ReadAll(path);
  for (int32_t p = 0; p < pm.GetPageCount(); ++p) {
    const int64_t at = pm.GetPageOffset(p);
    if (at + found.pageSize <= static_cast<int64_t>(file.size()) && ReadDiskPageHeader(file.data() + at).PageType == pageType)
      found.offsets.push_back(at);
  }
  return found;
}

// acrcheck meets a small item page whose first directory entry claims all the room: the
// second entry is refused before its item's bytes, which would lie past the page, are read.
TEST(DiskTableData, CheckRefusesAnItemDirectoryReachingPastThePage) {
  ScratchDir dir;
  const std::string path = dir.File("items.db");
  const TopicPages found = TopicFileWithMemo(path, "a short memo", PageTypeIDTableDataSmall);
  const std::vector<int64_t>& itemPages = found.offsets;
  const int64_t pageSize = found.pageSize;
  ASSERT_EQ(itemPages.size(), 1u);
  Bytes file = ReadAll(path);
  uint8_t* d = file.data() + itemPages[0] + kDiskPageHeaderSize;
  const int64_t pds = pageSize - kDiskPageHeaderSize, room = pds - 2 - 4 * 2;
  PutStored<uint16_t>(d + pds - 2, 2);
  PutStored<uint16_t>(d + pds - 10, 1);  // entry 0: ID 1, all the room
  PutStored<uint16_t>(d + pds - 8, static_cast<uint16_t>(room));
  PutStored<int64_t>(d + 12, room - 20);
  PutStored<uint16_t>(d + pds - 6, 2);  // entry 1: ID 2
  PutStored<uint16_t>(d + pds - 4, 20);
  WriteAll(path, file);
  Library lib(path, false);
  EXPECT_NE(Problems(*lib.db.DiskPageManager()).find("item directory entry 1 is unsound"), std::string::npos);
}

// acrcheck meets a chain of item pages whose stored size is past what any file could hold
// (at the largest a size field can say): the chain is named broken.
TEST(DiskTableData, CheckNamesAChainWhoseStoredSizeNoFileCouldHold) {
  ScratchDir dir;
  const std::string path = dir.File("chain.db");
  std::string memo;
  for (int i = 0; memo.size() < 10000; ++i) memo += std::to_string(i * 7919 % 10007) + " ";
  const TopicPages found = TopicFileWithMemo(path, memo, PageTypeIDTableDataLarge);
  ASSERT_GT(found.offsets.size(), 1u);
  Bytes file = ReadAll(path);
  for (int64_t at : found.offsets)  // each page gets it where a first page keeps its size
    PutStored<int64_t>(file.data() + at + kDiskPageHeaderSize + 12, INT64_MAX);
  WriteAll(path, file);
  Library lib(path, false);
  EXPECT_NE(Problems(*lib.db.DiskPageManager()).find("is broken at page"), std::string::npos);
}

// Table `name` (ID, Note) keyed by ID as "PK_<name>", with the rows 1..count; the root page
// of its key.
int32_t FillKeyedTable(Library& lib, const std::string& name, int32_t count) {
  lib.Create(name, {{"ID", aftInteger, 0}, {"Note", aftVarchar, 20}}, *PrimaryKey("PK_" + name, "ID"));
  StubCursor cursor;
  auto t = lib.Table(name, cursor);
  t->OpenCursor(cursor);
  std::vector<uint8_t> row(static_cast<size_t>(t->GetRecordSize()), 0);
  cursor.CurrentRecordBuffer = row.data();
  for (int32_t id = 1; id <= count; ++id) {
    SetFieldData(0, t->GetFieldDefs(), &id, row.data());
    SetFieldData(1, t->GetFieldDefs(), ("note " + std::to_string(id)).c_str(), row.data());
    t->InsertRecord(cursor);
  }
  const int32_t root = t->GetIndexDefs().GetItem(0)->RootPageNo;
  cursor.CurrentRecordBuffer = nullptr;
  t->CloseCursor(cursor);
  lib.db.RemoveTableData(t.get());
  return root;
}

// A keyed table's index damaged on purpose (bytes of its one leaf changed, its rows left as
// they are): acrcheck names each way the index and the rows disagree, and exits 1.
TEST(DiskTableData, CheckNamesAnIndexThatDisagreesWithItsRows) {
  ScratchDir dir;
  const std::string path = dir.File("keyed.db");
  int32_t root;
  {
    Library lib(path, true, 512);
    root = FillKeyedTable(lib, "Keyed", 5);
  }
  const ToolRun sound = Tool({ACRCHECK_PATH, path});
  ASSERT_EQ(sound.status, 0) << sound.out;
  const Bytes good = ReadAll(path);
  int64_t leaf;
  {
    auto pm = OpenDb(path);
    leaf = pm->GetPageOffset(root);
  }
  ASSERT_EQ(good[static_cast<size_t>(leaf) + 1], 1) << "the root is the only leaf";
  // Entry i: its key (a NULL flag and the integer) and its row's identifier.
  const auto entry = [&](int32_t i) { return static_cast<size_t>(leaf + kBTreePageHeaderSize + i * 11); };
  const std::string index = "table 'Keyed' index 'PK_Keyed': ";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::vector<std::string> named;
  } cases[] = {
      {"a key changed",
       [&](Bytes& b) { PutStored<int32_t>(b.data() + entry(1) + 1, 99); },
       {"entries whose key is not their row's: 1 ("}},
      {"an entry moved to a row that is not there",
       [&](Bytes& b) { PutStored<uint32_t>(b.data() + entry(1) + 5, 9999); },
       {"rows without an entry: 1 (", "entries for rows that are not there: 1 (9999:"}},
      {"an entry moved to another row",
       [&](Bytes& b) { std::memcpy(&b[entry(1) + 5], &b[entry(0) + 5], 6); },
       {"rows without an entry: 1 (", "rows with more than one entry: 1 (",
        "entries whose key is not their row's: 1 ("}},
      {"the last entry cut off",
       [&](Bytes& b) { PutStored<uint16_t>(b.data() + leaf + 14, 4); },
       {"rows without an entry: 1 ("}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = good;
    c.damage(bad);
    WriteAll(path, bad);
    const ToolRun check = Tool({ACRCHECK_PATH, path});
    EXPECT_EQ(check.status, 1) << check.out;
    for (const std::string& named : c.named)
      EXPECT_NE(check.out.find("violation: " + index + named), std::string::npos) << named << "\n"
                                                                                  << check.out;
  }
}

// Keyed tables in files mutated at random: the check of the whole file (index trees walked
// from the roots its most-updated file names, each index read against its rows) gives
// violations or engine errors, never a crash, a hang or a foreign exception.
TEST(DiskTableDataFuzz, CheckOfADamagedKeyedTableGivesViolationsOrEngineErrors) {
  ScratchDir dir;
  // A table whose index has two levels; and a file shared by a table whose index has three, a
  // second keyed table and a table of records that take two pages each.
  std::vector<quellin::fuzz::Bytes> seeds;
  for (const bool shared : {false, true}) {
    const std::string seedPath = dir.File(shared ? "shared.db" : "keyed.db");
    {
      Library lib(seedPath, true, 512);
      FillKeyedTable(lib, "Keyed", shared ? 2500 : 120);
      if (shared) {
        FillKeyedTable(lib, "Second", 40);
        lib.Create("Wide", {{"Text", aftChar, 600}});
        StubCursor cursor;
        auto t = lib.Table("Wide", cursor);
        t->OpenCursor(cursor);
        std::vector<uint8_t> row(static_cast<size_t>(t->GetRecordSize()), 0);
        cursor.CurrentRecordBuffer = row.data();
        for (int32_t k = 0; k < 6; ++k) {
          SetFieldData(0, t->GetFieldDefs(), std::string(590, static_cast<char>('a' + k)).c_str(),
                       row.data());
          t->InsertRecord(cursor);
        }
        cursor.CurrentRecordBuffer = nullptr;
        t->CloseCursor(cursor);
        lib.db.RemoveTableData(t.get());
      }
      ASSERT_EQ(Problems(*lib.db.DiskPageManager()), "");
    }
    seeds.push_back(ReadAll(seedPath));
  }
  const std::string path = dir.File("fuzz.db");
  uint64_t runs = 0, violations = 0;
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const quellin::fuzz::Bytes& input) {
        ++runs;
        WriteAll(path, input);
        auto pm = OpenDb(path);
        violations += !CheckDatabase(*pm).Ok();
      },
      300);
  EXPECT_LT(accepted, runs) << "the mutations must reach the checks";
  EXPECT_GT(violations, 0u) << "the check must find damage";
}

// The library's tables created as the program creates them, filled with a few thousand rows
// with memos of up to 4 KB, closed, reopened and read back exactly; acrcheck passes.
TEST(DiskTableData, LibraryTablesFilledClosedReopenedAndReadBack) {
  const std::string path = DISKTABLES_LIBRARY_DB;
  std::filesystem::remove(path);
  constexpr int32_t kTopics = 2000;
  auto memo = [](int32_t k) { return Text(k % 8 == 0 ? 4096 : 100 + static_cast<size_t>(k * 53 % 2500), k); };
  auto title = [](int32_t k) { return "folder " + std::to_string(k) + " " + Text(static_cast<size_t>(k % 180), k); };
  {
    Library lib(path);
    lib.Create("Folder", kFolder);
    lib.Create("Topic", kTopic);
    StubCursor fc, tc;
    auto folder = lib.Table("Folder", fc);
    auto topic = lib.Table("Topic", tc);
    folder->OpenCursor(fc);
    topic->OpenCursor(tc);
    const int32_t sid = lib.session.SessionID;
    std::vector<uint8_t> fb(static_cast<size_t>(folder->GetRecordSize()), 0);
    std::vector<uint8_t> tb(static_cast<size_t>(topic->GetRecordSize()), 0);
    const TACRFieldDefs& fd = folder->GetFieldDefs();
    const TACRFieldDefs& td = topic->GetFieldDefs();
    for (int32_t k = 0; k < kTopics; ++k) {
      if (k % 10 == 0) {
        std::fill(fb.begin(), fb.end(), 0);
        const int32_t id = k / 10 + 1, type = k == 0 ? 0 : 2;
        SetFieldData(0, fd, &id, fb.data());
        SetFieldData(5, fd, &type, fb.data());
        SetFieldData(8, fd, title(k).c_str(), fb.data());
        SetFieldData(11, fd, ("http://forum.example/t-" + std::to_string(k)).c_str(), fb.data());
        for (int32_t f : {1, 2, 3, 4, 6, 7, 9, 10, 12}) SetFieldNull(f, fb.data(), true);
        TACRRecordID rid;
        folder->DiskRecords().InsertRecord(fb.data(), rid, sid);
      }
      std::fill(tb.begin(), tb.end(), 0);
      const int32_t id = k + 1, type = k % 5;
      SetFieldData(0, td, &id, tb.data());
      SetFieldData(1, td, &type, tb.data());
      const double when = 46000.25 + k;
      SetFieldData(2, td, &when, tb.data());
      SetFieldNull(3, tb.data(), true);
      SetFieldData(4, td, ("poster" + std::to_string(k % 31)).c_str(), tb.data());
      SetBlobSlotValue(tb.data() + td.GetItem(5)->MemoryOffset, MakeBlobValue(memo(k), caNone, 0));
      TACRRecordID rid;
      topic->DiskRecords().InsertRecord(tb.data(), rid, sid);
      if (k % 400 == 399) {
        folder->DiskRecords().SaveMap(sid);
        topic->DiskRecords().SaveMap(sid);
        lib.db.DiskPageManager()->CommitSessionPages(sid, true);
      }
    }
    EXPECT_EQ(topic->InternalGetRecordCount(), kTopics);
    folder->CloseCursor(fc);
    topic->CloseCursor(tc);
    lib.db.RemoveTableData(folder.get());
    lib.db.RemoveTableData(topic.get());
  }
  {
    Library lib(path, false);
    std::vector<std::string> names;
    lib.db.GetTablesList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Folder", "Topic"}));
    StubCursor fc, tc;
    auto folder = lib.Table("Folder", fc);
    auto topic = lib.Table("Topic", tc);
    folder->OpenCursor(fc);
    topic->OpenCursor(tc);
    EXPECT_EQ(folder->GetFieldDefs().GetCount(), 13);
    EXPECT_EQ(folder->InternalGetRecordCount(), kTopics / 10);
    EXPECT_EQ(topic->InternalGetRecordCount(), kTopics);
    const TACRFieldDefs& td = topic->GetFieldDefs();
    EXPECT_EQ(td.GetItem(5)->Name.str(), "Detail");
    std::vector<uint8_t> tb(static_cast<size_t>(topic->GetRecordSize()), 0);
    TACRRecordReadRequest r;
    r.SessionID = lib.session.SessionID;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = tb.data();
    int32_t n = 0;
    for (;; ++n) {
      topic->DiskRecords().ReadRecord(r);
      if (r.Status != rrsRead) break;
      int32_t id = 0, type = 0;
      double when = 0;
      GetFieldData(0, td, &id, tb.data());
      GetFieldData(1, td, &type, tb.data());
      GetFieldData(2, td, &when, tb.data());
      const int32_t k = id - 1;
      ASSERT_EQ(k, n);
      EXPECT_EQ(type, k % 5);
      EXPECT_EQ(when, 46000.25 + k);
      EXPECT_TRUE(IsFieldNull(3, tb.data()));
      EXPECT_STREQ(reinterpret_cast<const char*>(tb.data() + td.GetItem(4)->MemoryOffset),
                   ("poster" + std::to_string(k % 31)).c_str());
      ASSERT_EQ(ReadBlobItem(topic->DiskRecords(), LoadRecordID(tb.data() + td.GetItem(5)->MemoryOffset), caNone, 0),
                memo(k));
    }
    EXPECT_EQ(n, kTopics);
    const TACRFieldDefs& fd = folder->GetFieldDefs();
    std::vector<uint8_t> fb(static_cast<size_t>(folder->GetRecordSize()), 0);
    r = TACRRecordReadRequest();
    r.SessionID = lib.session.SessionID;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = fb.data();
    for (int32_t k = 0;; k += 10) {
      folder->DiskRecords().ReadRecord(r);
      if (r.Status != rrsRead) break;
      EXPECT_STREQ(reinterpret_cast<const char*>(fb.data() + fd.GetItem(8)->MemoryOffset), title(k).c_str());
      EXPECT_TRUE(IsFieldNull(12, fb.data()));
    }
    folder->CloseCursor(fc);
    topic->CloseCursor(tc);
    lib.db.RemoveTableData(folder.get());
    lib.db.RemoveTableData(topic.get());
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  }
  ExpectAcrcheckPasses(path);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

TEST(DiskTableData, EmptyAndRenameWorkOnClosedTables) {
  ScratchDir dir;
  const std::string path = dir.File("rename.db");
  Library lib(path);
  lib.Create("Topic", kTopic);
  lib.Create("Folder", kFolder);
  StubCursor cursor;
  auto topic = lib.Table("Topic", cursor);
  topic->OpenCursor(cursor);
  const TACRFieldDefs& td = topic->GetFieldDefs();
  std::vector<uint8_t> buffer(static_cast<size_t>(topic->GetRecordSize()), 0);
  for (int32_t k = 0; k < 30; ++k) {
    SetFieldData(0, td, &k, buffer.data());
    SetBlobSlotValue(buffer.data() + td.GetItem(5)->MemoryOffset, MakeBlobValue(Text(3000, k), caNone, 0));
    TACRRecordID rid;
    topic->DiskRecords().InsertRecord(buffer.data(), rid, lib.session.SessionID);
  }
  ReleaseRecordBlobs(td, buffer.data());
  topic->DiskRecords().SaveMap(lib.session.SessionID);
  lib.db.DiskPageManager()->CommitSessionPages(lib.session.SessionID);
  // In use: neither emptied nor renamed.
  EXPECT_EQ(CodeOf([&] { topic->EmptyTable(&cursor, false); }), 10785);
  EXPECT_EQ(CodeOf([&] { topic->RenameTable(&cursor, "Posts"); }), 10789);
  // The refusal leaves the table shared: another cursor opens it beside the first.
  StubCursor beside;
  beside.TableName = "Topic";
  beside.Session = &lib.session;
  EXPECT_EQ(CodeOf([&] { topic->OpenCursor(beside); }), 0);
  if (topic->HasCursor(beside)) topic->CloseCursor(beside);
  topic->CloseCursor(cursor);

  // A name taken by another table, in any letter case, is refused.
  EXPECT_EQ(CodeOf([&] { topic->RenameTable(&cursor, "FOLDER"); }), 11490);
  ChildProcess child({TABLECHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  const std::string idBefore = child.Ask("id Topic");
  topic->RenameTable(&cursor, "Posts");
  EXPECT_EQ(child.Ask("exists Topic"), "no");
  EXPECT_EQ(child.Ask("id Posts"), idBefore);
  cursor.TableName = "Posts";
  cursor.Exclusive = false;
  topic->OpenCursor(cursor);
  EXPECT_EQ(topic->InternalGetRecordCount(), 30);
  topic->CloseCursor(cursor);

  // Pages in use (the file may give its free tail back).
  auto inUse = [&] {
    return lib.db.DiskPageManager()->GetPageCount() - CheckDatabase(*lib.db.DiskPageManager()).FreePages;
  };
  const int64_t usedBefore = inUse();
  topic->EmptyTable(&cursor, false);
  EXPECT_LT(inUse(), usedBefore - 20);
  topic->OpenCursor(cursor);
  EXPECT_EQ(topic->InternalGetRecordCount(), 0);
  topic->CloseCursor(cursor);
  lib.db.RemoveTableData(topic.get());
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);

  // A table that another table's foreign key deletes along is emptied only when forced.
  {
    StubCursor c;
    auto referenced = lib.Table("Referenced", c);
    auto defs = MakeFields(kTopic);
    TACRConstraintDefs constraints;
    TACRConstraintDefForeignKeyAction* action = constraints.AddForeignKeyAction();
    action->Name = "FK_Other";
    action->LinkName1 = "Other";
    action->DeleteAction = 0;
    action->Columns.emplace_back();
    action->Columns.back().FieldName = "Type";
    referenced->CreateTable(c, *defs, constraints, TACRIndexDefs());
    EXPECT_EQ(CodeOf([&] { referenced->EmptyTable(&c, false); }), 11493);
    EXPECT_FALSE(referenced->IsOpened());
    referenced->EmptyTable(&c, true);
    lib.db.RemoveTableData(referenced.get());
  }
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

// Reads a table's stored rows in physical order through its record manager (what the cursor
// layer's cursor does for an index build).
class RecordCursor : public StubCursor {
 public:
  RecordCursor(TACRTableData& t, TACRBaseSession* session) : table(t), row(static_cast<size_t>(t.GetRecordSize())) {
    Session = session;
    TableName = t.TableName;
    RecordSize = t.GetRecordSize();
    CurrentRecordBuffer = row.data();
    TableFieldDefs.Assign(t.GetFieldDefs());
    FieldDefs.Assign(t.GetFieldDefs());
  }
  int32_t GetRecord(uint8_t getMode) override {
    TACRRecordReadRequest r;
    r.SessionID = Session->SessionID;
    r.GetMode = getMode;
    r.RecordID = CurrentRecordID;
    r.Buffer = CurrentRecordBuffer;
    r.BOF = BOF;
    r.EOF_ = EOF_;
    table.GetRecordManager().ReadRecord(r);
    if (r.Status == rrsRead) {
      CurrentRecordID = r.RecordID;
      BOF = EOF_ = false;
    }
    return r.Status;
  }
  TACRTableData& table;
  std::vector<uint8_t> row;
};

// Definition changes need the table held exclusively and are written back at once: they are
// there after the table is closed and opened again.
TEST(DiskTableData, DefinitionChangesAreWrittenBack) {
  SetTableCursorOpener([](TACRTableData& t, TACRCursor& like) {
    return std::unique_ptr<TACRCursor>(std::make_unique<RecordCursor>(t, like.Session));
  });
  struct Unregister {
    ~Unregister() { SetTableCursorOpener(nullptr); }
  } unregister;
  ScratchDir dir;
  Library lib(dir.File("defs.db"));
  lib.Create("Topic", kTopic);
  StubCursor shared, exclusive;
  auto t = lib.Table("Topic", shared);
  t->OpenCursor(shared);
  EXPECT_EQ(CodeOf([&] { t->RenameField(&shared, "Author", "Poster"); }), 10804);
  TACRIndexDef def;
  def.Name = "ByType";
  EXPECT_EQ(CodeOf([&] { t->AddIndex(def, &shared); }), 10609);
  EXPECT_EQ(CodeOf([&] { t->DeleteAllIndexes(&shared); }), 10611);
  t->CloseCursor(shared);

  exclusive.TableName = "Topic";
  exclusive.Session = &lib.session;
  exclusive.Exclusive = true;
  t->OpenCursor(exclusive);
  t->RenameField(&exclusive, "Author", "Poster");
  EXPECT_EQ(CodeOf([&] { t->RenameField(&exclusive, "Nothing", "Other"); }), 30343);
  // An index over stored rows: built, and its definition and root kept in the files.
  const TACRFieldDefs& fields = t->GetFieldDefs();
  std::vector<uint8_t> row(static_cast<size_t>(t->GetRecordSize()), 0);
  for (int32_t k = 0; k < 300; ++k) {
    const int32_t type = (k * 7) % 5;
    SetFieldData(0, fields, &k, row.data());
    SetFieldData(1, fields, &type, row.data());
    SetFieldNull(5, row.data(), true);
    TACRRecordID rid;
    t->DiskRecords().InsertRecord(row.data(), rid, lib.session.SessionID);
  }
  t->DiskRecords().SaveMap(lib.session.SessionID);
  lib.db.DiskPageManager()->CommitSessionPages(lib.session.SessionID);
  def.SetColumnCount(1);
  def.GetColumn(0)->FieldName = "Type";
  t->AddIndex(def, &exclusive);
  ASSERT_EQ(t->GetIndexDefs().GetCount(), 1);
  const int32_t root = t->GetIndexDefs().GetItem(0)->RootPageNo;
  EXPECT_GE(root, 0);
  t->CloseCursor(exclusive);
  lib.db.RemoveTableData(t.get());

  StubCursor again;
  auto reopened = lib.Table("Topic", again);
  reopened->OpenCursor(again);
  EXPECT_GE(reopened->GetFieldDefs().FindByName("Poster"), 0);
  EXPECT_LT(reopened->GetFieldDefs().FindByName("Author"), 0);
  ASSERT_EQ(reopened->GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(reopened->GetIndexDefs().GetItem(0)->Name.str(), "ByType");
  EXPECT_EQ(reopened->GetIndexDefs().GetItem(0)->RootPageNo, root);
  reopened->CloseCursor(again);
  again.Exclusive = true;
  reopened->OpenCursor(again);
  reopened->DeleteIndex(reopened->GetIndexDefs().GetItem(0)->ObjectID, &again);
  reopened->CloseCursor(again);
  again.Exclusive = false;
  reopened->OpenCursor(again);
  EXPECT_EQ(reopened->GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(reopened->InternalGetRecordCount(), 300);
  reopened->CloseCursor(again);
  lib.db.RemoveTableData(reopened.get());
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

}  // namespace
}  // namespace acr::test
