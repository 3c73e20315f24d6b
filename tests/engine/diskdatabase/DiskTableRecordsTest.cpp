// Records of a disk table through the table itself: identifiers packed with the table's
// slot bits, inserts/updates/deletes in their lock frames with every failure an engine
// error, the fast delete of all records, counts across processes inside and outside a read
// lock, two processes mixing writes without losing one, and writers killed mid-commit.
// Children run RecordChild over pipes; nothing sleeps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "../../support/FuzzDriver.h"
#include "../storage/ChildProcess.h"
#include "../storage/CommitWatchIO.h"
#include "../storage/FaultIO.h"
#include "../storage/PowerLossIO.h"
#include "../storage/SystemFilesFixture.h"
#include "../tablehelpers/ExpectCode.h"
#include "LibraryFixture.h"
#include "RowMemo.h"
#include "engine/foundation/ACRConst.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRRollbackJournal.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr::test {
namespace {

// Temporary data that must not stay in memory is set process-wide by the first encrypted
// database opened (an earlier test in this process may have left it set): a test that looks at
// what plain temporary data does holds one of these.
struct PlainTempData {
  bool was = SecureTempData.exchange(false);
  ~PlainTempData() { SecureTempData = was; }
};

const std::vector<FieldSpec> kCounter = {
    {"ID", aftAutoInc, 0}, {"Owner", aftInteger, 0}, {"Value", aftInteger, 0}};

int32_t EnvCount(const char* name, int32_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

// A cursor on "Counter" in the library's session with its own record buffer.
struct CounterCursor {
  // In the library's session, or in `session` when given; with `shared`, on the database's
  // one object of the table, as the cursors of an application share it.
  explicit CounterCursor(Library& lib, bool exclusive = false, TACRBaseSession* session = nullptr,
                         bool shared = false)
      : lib(lib) {
    if (shared) {
      cursor.TableName = "Counter";
      cursor.Exclusive = exclusive;
      cursor.Session = &lib.session;
      if (session != nullptr) cursor.Session = session;
      table = std::static_pointer_cast<TACRDiskTableData>(lib.db.GetTableData(cursor));
    } else {
      table = lib.Table("Counter", cursor, exclusive);
      if (session != nullptr) cursor.Session = session;
    }
    table->OpenCursor(cursor);
    buffer.assign(static_cast<size_t>(table->GetRecordSize()), 0);
    cursor.CurrentRecordBuffer = buffer.data();
  }
  ~CounterCursor() {
    cursor.CurrentRecordBuffer = nullptr;
    table->CloseCursor(cursor);
    lib.db.RemoveTableData(table.get());
  }
  TACRRecordID Insert(int32_t owner, int32_t value) {
    std::fill(buffer.begin(), buffer.end(), 0);
    table->SetDefaultValues(&cursor, buffer.data(), true);
    Set(owner, value);
    table->InsertRecord(cursor);
    return cursor.CurrentRecordID;
  }
  // The cursor's fields as the table's, for the table core's calls that find fields by name.
  void TakeFieldDefs() {
    cursor.FieldDefs.Assign(table->GetFieldDefs());
    cursor.TableFieldDefs.Assign(table->GetFieldDefs());
    for (int32_t i = 0; i < cursor.FieldDefs.GetCount(); ++i) cursor.FieldDefs.GetItem(i)->FieldNo = i;
  }
  void Set(int32_t owner, int32_t value) {
    SetFieldData(1, table->GetFieldDefs(), &owner, buffer.data());
    SetFieldData(2, table->GetFieldDefs(), &value, buffer.data());
  }
  int32_t Field(int32_t no, const std::vector<uint8_t>& b) const {
    int32_t v = 0;
    GetFieldData(no, table->GetFieldDefs(), &v, b.data());
    return v;
  }
  // Rows() under a read lock of the cursor's session taken for them alone.
  std::vector<std::array<int32_t, 3>> RowsUnderReadLock() {
    const int32_t sid = cursor.Session->SessionID;
    table->BeginRead(sid);
    auto rows = Rows();
    table->EndRead(sid);
    return rows;
  }
  // Every record in physical order as {ID, Owner, Value}, each with its identifier in `ids`.
  std::vector<std::array<int32_t, 3>> Rows(std::vector<TACRRecordID>* ids = nullptr) {
    std::vector<std::array<int32_t, 3>> rows;
    std::vector<uint8_t> b(buffer.size(), 0);
    TACRRecordReadRequest r;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = b.data();
    for (;;) {
      table->GetRecord(cursor, r);
      if (r.Status != rrsRead) break;
      rows.push_back({Field(0, b), Field(1, b), Field(2, b)});
      if (ids != nullptr) ids->push_back(r.RecordID);
      r.BOF = 0;
    }
    return rows;
  }
  Library& lib;
  StubCursor cursor;
  std::shared_ptr<TACRDiskTableData> table;
  std::vector<uint8_t> buffer;
};

void CreateCounter(Library& lib) { lib.Create("Counter", kCounter); }

// A "Notes" table (an ID and a BLOB) made in a new file and open through one cursor, whose
// record buffer it holds.
struct NotesTable {
  explicit NotesTable(const std::string& path) : lib(path) {
    lib.Create("Notes", {{"ID", aftInteger, 0}, {"Body", aftBLOB, 0}});
    t = lib.Table("Notes", cur);
    t->OpenCursor(cur);
    buf.assign(static_cast<size_t>(t->GetRecordSize()), 0);
    cur.CurrentRecordBuffer = buf.data();
  }
  Library lib;
  StubCursor cur;
  std::shared_ptr<TACRDiskTableData> t;
  std::vector<uint8_t> buf;
};

struct Fault {
  const char* Name;
  FaultIO::Kind Kind;
  const char* Suffix;
};

TEST(DiskTableRecords, IdentifiersPackWithTheSlotBitsOfTheTable) {
  ScratchDir dir;
  Library lib(dir.File("ids.db"));
  // RPP 1 (a record filling a page) gives one slot bit; the small table's RPP its own.
  lib.Create("Wide", {{"Text", aftChar, 3000}});
  CreateCounter(lib);
  StubCursor wc;
  auto wide = lib.Table("Wide", wc);
  wide->OpenCursor(wc);
  ASSERT_EQ(wide->DiskRecords().RecordsPerPage(), 1);
  EXPECT_EQ(wide->RecordIDToInt64({5, 0}), 10);
  EXPECT_EQ(wide->Int64ToRecordID(11), (TACRRecordID{5, 1}));
  CounterCursor counter(lib);
  const int32_t rpp = counter.table->DiskRecords().RecordsPerPage();
  int32_t bits = 0;
  while ((rpp >> bits) != 0) ++bits;
  for (const TACRRecordID id :
       {TACRRecordID{0, 0}, TACRRecordID{7, 3}, TACRRecordID{1000, uint16_t(rpp - 1)}}) {
    const int64_t packed = counter.table->RecordIDToInt64(id);
    EXPECT_EQ(packed, (int64_t{id.PageNo} << bits) | id.PageItemNo);
    EXPECT_EQ(counter.table->Int64ToRecordID(packed), id);
  }
  // Compared by page, then by slot.
  struct Order {
    TACRRecordID a, b;
    int32_t expected;
  };
  for (const Order& o : {Order{{3, 1}, {3, 1}, 0}, Order{{3, 9}, {4, 0}, -1}, Order{{4, 0}, {3, 9}, 1},
                         Order{{3, 2}, {3, 1}, 1}, Order{{3, 1}, {3, 2}, -1}})
    EXPECT_EQ(counter.table->CompareRecordIDs(o.a, o.b), o.expected);
  wide->CloseCursor(wc);
  lib.db.RemoveTableData(wide.get());
}

TEST(DiskTableRecords, InsertUpdateDeleteLandOnNeighboursAndFailuresRaise) {
  ScratchDir dir;
  const std::string path = dir.File("records.db");
  Library lib(path);
  CreateCounter(lib);
  {
    CounterCursor c(lib);
    const TACRRecordID a = c.Insert(1, 10), b = c.Insert(1, 20), last = c.Insert(1, 30);
    EXPECT_EQ(c.table->GetRecordCount(c.cursor), 3);
    // Autoincrement values 1, 2, 3.
    std::vector<std::array<int32_t, 3>> expected = {{1, 1, 10}, {2, 1, 20}, {3, 1, 30}};
    EXPECT_EQ(c.Rows(), expected);
    c.cursor.CurrentRecordID = b;
    c.Set(2, 21);
    c.table->UpdateRecord(c.cursor);
    c.table->DeleteRecord(c.cursor);  // a middle record: lands on the next one
    EXPECT_EQ(c.cursor.CurrentRecordID, last);
    EXPECT_FALSE(c.cursor.BOF);
    // Gone records cannot be updated or deleted: engine errors, not silence.
    c.cursor.CurrentRecordID = b;
    EXPECT_EQ(CodeOf([&] { c.table->UpdateRecord(c.cursor); }), 10847);
    EXPECT_EQ(CodeOf([&] { c.table->DeleteRecord(c.cursor); }), 10847);
    c.cursor.CurrentRecordID = last;
    c.table->DeleteRecord(c.cursor);  // the last in order: lands on the prior one
    EXPECT_EQ(c.cursor.CurrentRecordID, a);
    c.table->DeleteRecord(c.cursor);  // the only one: before the first
    EXPECT_TRUE(c.cursor.BOF);
    EXPECT_EQ(c.table->GetRecordCount(c.cursor), 0);
    void* kept = c.cursor.CurrentRecordBuffer;
    c.cursor.CurrentRecordBuffer = nullptr;
    EXPECT_EQ(CodeOf([&] { c.table->InsertRecord(c.cursor); }), 10532);
    EXPECT_EQ(CodeOf([&] { c.table->UpdateRecord(c.cursor); }), 10557);
    c.cursor.CurrentRecordBuffer = kept;
    // No failure above left a lock behind: the next write goes through and continues the
    // autoincrement sequence.
    c.Insert(3, 40);
    expected = {{4, 3, 40}};
    EXPECT_EQ(c.Rows(), expected);
    EXPECT_EQ(CodeOf([&] { c.table->SetLastAutoinc(1, c.cursor, 5); }), 10584);
    c.table->SetLastAutoinc(0, c.cursor, 100);
    c.Insert(3, 41);
    EXPECT_EQ(c.Rows().back()[0], 101);
  }
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  ExpectAcrcheckPasses(path);
}

// A record another process holds for editing is neither updated nor deleted by a session
// that took no record lock of its own, and nothing of the update is written; once the lock
// goes both go through, and an update that took the lock itself gives it back.
TEST(DiskTableRecords, UpdateAndDeleteRespectAnotherSessionsRecordLock) {
  ScratchDir dir;
  const std::string path = dir.File("recordlock.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  const TACRRecordID first = c.Insert(0, 10);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("lockfirst"), "ok");
  using Rows = std::vector<std::array<int32_t, 3>>;
  c.cursor.CurrentRecordID = first;
  c.Set(0, 11);
  EXPECT_EQ(CodeOf([&] { c.table->UpdateRecord(c.cursor); }), 10583);
  c.cursor.CurrentRecordID = first;
  EXPECT_EQ(CodeOf([&] { c.table->DeleteRecord(c.cursor); }), 10562);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 10}}));
  ASSERT_EQ(child.Ask("unlockfirst"), "ok");
  c.cursor.CurrentRecordID = first;
  c.Set(0, 11);
  c.table->UpdateRecord(c.cursor);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 11}}));
  EXPECT_EQ(child.Ask("lockfirst"), "ok");
  EXPECT_EQ(child.Ask("unlockfirst"), "ok");
  // The session's own edit: its record lock ends with the update.
  c.cursor.CurrentRecordID = first;
  c.table->LockRecord(c.cursor);
  c.Set(0, 12);
  c.table->UpdateRecord(c.cursor);
  EXPECT_EQ(child.Ask("lockfirst"), "ok");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 12}}));
}

// An update of many records refuses, before it writes any, when another process holds one of
// them for editing; records outside its set, and all of them once the lock goes, are updated.
TEST(DiskTableRecords, UpdateAllRespectsAnotherSessionsRecordLock) {
  ScratchDir dir;
  const std::string path = dir.File("updateall.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.TakeFieldDefs();
  c.Insert(0, 10);
  const TACRRecordID second = c.Insert(0, 20);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("lockfirst"), "ok");
  using Rows = std::vector<std::array<int32_t, 3>>;
  TACRVariant seven;
  seven.SetAsInteger(7);
  EXPECT_EQ(CodeOf([&] { c.table->UpdateAllRecords(c.cursor, {"Value"}, {&seven}, false); }), 10583);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 10}, {2, 0, 20}}));
  c.cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(c.table.get());
  c.cursor.RecordBitmap->SetValid(true);
  c.cursor.RecordBitmap->AddRecord(second);
  c.table->UpdateAllRecords(c.cursor, {"Value"}, {&seven}, false);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 10}, {2, 0, 7}}));
  c.cursor.RecordBitmap.reset();
  ASSERT_EQ(child.Ask("unlockfirst"), "ok");
  TACRVariant eight;
  eight.SetAsInteger(8);
  c.table->UpdateAllRecords(c.cursor, {"Value"}, {&eight}, false);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 8}, {2, 0, 8}}));
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// Emptying a table takes "RW" beside its cursor's lock, as every change of its records: while
// another process reads the table it is refused with the rows kept, and goes through once the
// reader is done.
TEST(DiskTableRecords, EmptyingIsRefusedWhileAnotherProcessReads) {
  ScratchDir dir;
  const std::string path = dir.File("empty.db");
  Library lib(path);
  CreateCounter(lib);
  {
    CounterCursor c(lib);
    c.Insert(0, 10);
    c.Insert(0, 20);
  }
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("beginread"), "ok");
  StubCursor cursor;
  auto t = lib.Table("Counter", cursor);
  EXPECT_EQ(CodeOf([&] { t->EmptyTable(&cursor, false); }), 11308);
  EXPECT_FALSE(t->IsOpened());
  EXPECT_EQ(child.Ask("count"), "2");
  ASSERT_EQ(child.Ask("endread"), "ok");
  t->EmptyTable(&cursor, false);
  EXPECT_EQ(child.Ask("count"), "0");
  lib.db.RemoveTableData(t.get());
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// A delete of many records refuses as an update of many does, before it deletes any, while
// another process holds one of them for editing, whether it would empty the table at once or
// go record by record; records outside its set, and all of them once the lock goes, are deleted.
TEST(DiskTableRecords, DeleteAllRespectsAnotherSessionsRecordLock) {
  ScratchDir dir;
  const std::string path = dir.File("deleteall.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.TakeFieldDefs();
  c.Insert(0, 10);
  const TACRRecordID second = c.Insert(0, 20);
  c.Insert(0, 30);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("lockfirst"), "ok");
  using Rows = std::vector<std::array<int32_t, 3>>;
  EXPECT_EQ(CodeOf([&] { c.table->DeleteAllRecords(c.cursor); }), 10562);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 10}, {2, 0, 20}, {3, 0, 30}}));
  c.cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(c.table.get());
  c.cursor.RecordBitmap->SetValid(true);
  c.cursor.RecordBitmap->AddRecord(second);
  c.table->DeleteAllRecords(c.cursor);
  EXPECT_EQ(c.Rows(), (Rows{{1, 0, 10}, {3, 0, 30}}));
  c.cursor.RecordBitmap.reset();
  ASSERT_EQ(child.Ask("unlockfirst"), "ok");
  c.table->DeleteAllRecords(c.cursor);
  EXPECT_EQ(c.Rows(), Rows{});
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// An edit's record lock whose release failed (another process held the table locks file's
// mutex past the wait) stays known to the table: the record is still locked to the other
// process, and a second cancel, the edit's post or its cursor's close lets it go. Once all of
// the session's locks go at once, the table forgets it too: the session's next change of the
// record takes a lock of its own and is refused while the other process holds the record.
TEST(DiskTableRecords, ARecordLockWhoseReleaseFailedIsLetGoByTheEditsNextEnd) {
  enum class End { Cancel, Post, Close, AllLocksGo };
  for (End end : {End::Cancel, End::Post, End::Close, End::AllLocksGo}) {
    SCOPED_TRACE(static_cast<int>(end));
    ScratchDir dir;
    const std::string path = dir.File("release.db");
    FastClockWait fast;  // the release's long wait for the mutex ends at once
    Library lib(path);
    lib.db.DiskPageManager()->Wait = &fast;
    CreateCounter(lib);
    CounterCursor c(lib);
    const TACRRecordID first = c.Insert(0, 10);
    ChildProcess child({RECORDCHILD_PATH});
    ASSERT_EQ(child.Ask("open " + path), "ok");
    c.cursor.CurrentRecordID = first;
    c.table->LockRecord(c.cursor);
    EXPECT_EQ(child.Ask("lockfirst"), "error 10583");
    ASSERT_EQ(child.Ask("holdmutex"), "ok");
    c.cursor.CurrentRecordID = first;
    EXPECT_EQ(CodeOf([&] { c.table->UnlockRecord(c.cursor); }), 10581);
    ASSERT_EQ(child.Ask("freemutex"), "ok");
    EXPECT_EQ(child.Ask("lockfirst"), "error 10583");
    c.cursor.CurrentRecordID = first;
    c.Set(0, 11);
    const int32_t code = CodeOf([&] {
      switch (end) {
        case End::Cancel: c.table->UnlockRecord(c.cursor); break;
        case End::Post: c.table->UpdateRecord(c.cursor); break;
        case End::Close:
          c.table->CloseCursor(c.cursor);
          c.table->OpenCursor(c.cursor);
          break;
        case End::AllLocksGo:
          lib.db.ReleaseSessionLocks(lib.session.SessionID);
          c.table->OpenCursor(c.cursor);  // the cursor's own lock went too
          break;
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(child.Ask("lockfirst"), "ok");
    if (end == End::AllLocksGo) {
      c.cursor.CurrentRecordID = first;
      EXPECT_EQ(CodeOf([&] { c.table->UpdateRecord(c.cursor); }), 10583);
    }
    EXPECT_EQ(child.Ask("unlockfirst"), "ok");
    EXPECT_EQ(c.Rows(), (std::vector<std::array<int32_t, 3>>{{1, 0, end == End::Post ? 11 : 10}}));
    child.Send("quit");
    EXPECT_EQ(child.Wait(), 0);
  }
}

TEST(DiskTableRecords, DeleteAllFreesTheWholeTableOrGoesRecordByRecordForASubset) {
  ScratchDir dir;
  Library lib(dir.File("deleteall.db"));
  CreateCounter(lib);
  CounterCursor c(lib);
  std::vector<TACRRecordID> ids;
  for (int32_t k = 0; k < 900; ++k) ids.push_back(c.Insert(1, k));
  lib.db.DiskPageManager()->CommitSessionPages(lib.session.SessionID, true);
  auto pagesInUse = [&] { return lib.db.DiskPageManager()->GetPageCount() - lib.db.GetFreePageCount(); };
  const int32_t usedBefore = pagesInUse();
  // A subset of three: only those go.
  c.cursor.RecordBitmap = std::make_unique<TACRRecordBitmap>(c.table.get());
  c.cursor.RecordBitmap->SetValid(true);
  for (int32_t k : {5, 450, 850}) c.cursor.RecordBitmap->AddRecord(ids[static_cast<size_t>(k)]);
  c.table->DeleteAllRecords(c.cursor);
  EXPECT_TRUE(c.cursor.BOF);
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 897);
  // A set claiming more records than the table has is refused (made after the table's last
  // removal, it is taken as it stands).
  for (int32_t k = 0; k < 898; ++k) c.cursor.RecordBitmap->AddRecord({static_cast<uint32_t>(k + 1), 0});
  c.cursor.RecordBitmap->RemovalMark = c.table->RecordRemovalMark();
  EXPECT_EQ(CodeOf([&] { c.table->DeleteAllRecords(c.cursor); }), 11311);
  c.cursor.RecordBitmap.reset();
  c.table->DeleteAllRecords(c.cursor);
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 0);
  EXPECT_TRUE(c.Rows().empty());
  std::set<uint32_t> rowPages;
  for (const TACRRecordID& id : ids) rowPages.insert(uint32_t{id.PageNo});
  ASSERT_GT(rowPages.size(), 1u);
  EXPECT_LE(pagesInUse(), usedBefore - static_cast<int32_t>(rowPages.size()));  // row pages back at once
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

TEST(DiskTableRecords, CountsAcrossProcessesInsideAndOutsideAReadLock) {
  ScratchDir dir;
  const std::string path = dir.File("counts.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  for (int32_t k = 0; k < 5; ++k) c.Insert(1, k);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  EXPECT_EQ(child.Ask("count"), "5");
  // The child fills; outside a read lock this process rereads the map and sees it.
  EXPECT_EQ(child.Ask("insert 2 7"), "ok");
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 12);
  // Inside a read lock the count is the one cached at the outermost begin, and writers of
  // other processes are held off with an engine error.
  const int32_t sid = lib.session.SessionID;
  c.table->BeginRead(sid);
  c.table->BeginRead(sid);
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 12);
  EXPECT_EQ(child.Ask("insert 2 1"), "error 10550");  // its autoincrement value is refused first
  EXPECT_EQ(child.Ask("count"), "12");
  c.table->EndRead(sid);
  // The inner lock's end leaves the table read-locked until the outer one ends.
  EXPECT_EQ(child.Ask("insert 2 1"), "error 10550");
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 12);
  c.table->EndRead(sid);
  EXPECT_EQ(c.table->ReadNesting.load(), 0);
  EXPECT_EQ(child.Ask("insert 2 1"), "ok");
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 13);
  // The other way round: the child's read lock holds this process's writes off.
  EXPECT_EQ(child.Ask("beginread"), "ok");
  EXPECT_EQ(CodeOf([&] { c.Insert(1, 99); }), 10550);
  EXPECT_EQ(child.Ask("endread"), "ok");
  c.Insert(1, 99);
  EXPECT_EQ(child.Ask("count"), "14");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// The count a read lock starts from follows every change another process commits between
// this process's read locks, and this process's own changes in between: each step's count
// is the one the read lock gives and the number of records it walks.
TEST(DiskTableRecords, TheCountAtEachReadLockFollowsAnotherProcesssInsertsAndDeletes) {
  ScratchDir dir;
  const std::string path = dir.File("followcount.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  for (int32_t k = 0; k < 5; ++k) c.Insert(1, k);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  const int32_t sid = lib.session.SessionID;
  auto countUnderReadLock = [&] {
    c.table->BeginRead(sid);
    const int64_t count = c.table->GetRecordCount(c.cursor, true);
    EXPECT_EQ(static_cast<int64_t>(c.Rows().size()), count);
    c.table->EndRead(sid);
    return count;
  };
  EXPECT_EQ(countUnderReadLock(), 5);
  struct Step {
    const char* childCommand;  // null: this process inserts a row of owner 3
    const char* answer;
    int64_t count;
  };
  const Step steps[] = {
      {"insert 2 40", "ok", 45}, {"drop 1", "ok 5", 40}, {nullptr, nullptr, 41},
      {"drop 2", "ok 40", 1},    {"drop 3", "ok 1", 0},  {"insert 2 1", "ok", 1},
  };
  for (const Step& step : steps) {
    if (step.childCommand != nullptr) {
      ASSERT_EQ(child.Ask(step.childCommand), step.answer) << step.childCommand;
    } else {
      c.Insert(3, 0);
    }
    EXPECT_EQ(countUnderReadLock(), step.count) << (step.childCommand ? step.childCommand : "own insert");
  }
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// Read locks nested in a thread's own read lock are counted without a lock of their own;
// once the session's "S" goes another way (forgotten with all its locks, released by another
// thread, or by an unlock of its own), the thread's next read lock must take "S" again: it
// holds the change stamp and another process's writer off.
TEST(DiskTableRecords, ANestedReadLockNeverStandsOnALockLetGoAnotherWay) {
  ScratchDir dir;
  const std::string path = dir.File("nested.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.Insert(1, 1);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  const int32_t sid = lib.session.SessionID;
  enum class Outer { Gone, Stands, EndsWithError };
  struct Way {
    const char* name;
    std::function<void()> letGo;
    Outer outer;  // the outer read lock after the way out
  };
  const std::vector<Way> ways = {
      // What the database does before it lets the session's locks go at once.
      {"forgotten with the session's locks", [&] { c.table->ForgetSessionLocks(sid); }, Outer::Stands},
      {"released by another thread", [&] { std::thread([&] { c.table->EndRead(sid); }).join(); },
       Outer::Gone},
      {"unlocked by the session itself", [&] { EXPECT_TRUE(c.table->UnlockTableShared(sid)); },
       Outer::EndsWithError},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    c.table->BeginRead(sid);
    EXPECT_EQ(child.Ask("insert 2 1"), "error 10550");
    way.letGo();
    if (way.outer != Outer::Stands) { EXPECT_EQ(child.Ask("insert 2 1"), "ok"); }
    c.table->BeginRead(sid);
    uint32_t stamp = 0;
    EXPECT_TRUE(c.table->HeldChangeStamp(stamp));
    EXPECT_EQ(child.Ask("insert 2 1"), "error 10550");
    c.table->EndRead(sid);
    if (way.outer == Outer::Stands) {
      EXPECT_EQ(child.Ask("insert 2 1"), "error 10550");
      c.table->EndRead(sid);
    } else if (way.outer == Outer::EndsWithError) {
      // Its "S" went with the unlock.
      EXPECT_NE(CodeOf([&] { c.table->EndRead(sid); }), 0);
    }
    EXPECT_EQ(child.Ask("insert 2 1"), "ok");
    EXPECT_EQ(c.table->ReadNesting.load(), 0);
    EXPECT_FALSE(c.table->HeldChangeStamp(stamp));
  }
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// The table core's reads, scans, counts and record numbers reread the page map under a
// shared lock, so they see another process's rows and stay allowed while that process
// read-locks the table; update-all writes under "RW", which that read lock refuses.
TEST(DiskTableRecords, TableCoreReadsAndUpdateAllTakeTheirLockFrames) {
  ScratchDir dir;
  const std::string path = dir.File("frames.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.TakeFieldDefs();
  for (int32_t v : {10, 20, 30}) c.Insert(1, v);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("insert 2 2"), "ok");
  EXPECT_EQ(c.table->GetRecordCount(c.cursor, false), 5);
  EXPECT_EQ(child.Ask("beginread"), "ok");
  // Reads and scans share the table with the child's read lock.
  auto owners = [&] {
    std::vector<int32_t> seen;
    c.cursor.SetBOF();
    while (c.table->GetRecord(c.cursor, rgmNext) == rrsRead) seen.push_back(c.Field(1, c.buffer));
    return seen;
  };
  EXPECT_EQ(owners(), (std::vector<int32_t>{1, 1, 1, 2, 2}));
  // A backward scan from the end finds the child's last row.
  TACRRecordID last;
  ASSERT_TRUE(
      c.table->ScanByConditions(c.cursor, nullptr, nullptr, true, false, &last, nullptr, false, false));
  c.cursor.CurrentRecordID = last;
  c.cursor.BOF = c.cursor.EOF_ = false;
  ASSERT_EQ(c.table->GetRecord(c.cursor, rgmCurrent), rrsRead);
  EXPECT_EQ(c.Field(0, c.buffer), 5);
  c.table->SetRecNo(c.cursor, 4);
  EXPECT_EQ(c.table->GetRecNo(c.cursor), 4);
  EXPECT_TRUE(c.table->RecordExists(c.cursor));
  ASSERT_EQ(c.table->GetRecord(c.cursor, rgmCurrent), rrsRead);
  EXPECT_EQ(c.Field(1, c.buffer), 2);
  EXPECT_EQ(c.table->ReadNesting.load(), 0);
  // Update-all is a write: refused while the child reads, with nothing changed.
  TACRVariant seven;
  seven.SetAsInteger(7);
  EXPECT_EQ(CodeOf([&] { c.table->UpdateAllRecords(c.cursor, {"Value"}, {&seven}, false); }), 11452);
  EXPECT_EQ(c.table->ReadNesting.load(), 0);
  EXPECT_EQ(child.Ask("endread"), "ok");
  c.table->UpdateAllRecords(c.cursor, {"Value"}, {&seven}, false);
  for (const auto& row : c.Rows()) EXPECT_EQ(row[2], 7);
  EXPECT_EQ(c.Rows().size(), 5u);
  // The child's inserts after the update-all are seen by the next count.
  ASSERT_EQ(child.Ask("insert 2 1"), "ok");
  EXPECT_EQ(c.table->GetRecordCount(c.cursor, false), 6);
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// The last autoincrement value is the session's own, reread from the file: values the other
// process took in between do not change it.
TEST(DiskTableRecords, LastAutoincIsTheSessionsOwn) {
  ScratchDir dir;
  const std::string path = dir.File("lastautoinc.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  const int32_t sid = lib.session.SessionID;
  EXPECT_EQ(CodeOf([&] { c.table->GetLastAutoinc(0, sid); }), 30012);  // none taken yet
  for (int32_t v : {10, 20, 30}) c.Insert(1, v);
  EXPECT_EQ(c.table->GetLastAutoinc(0, sid), 3);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("insert 2 2"), "ok");
  EXPECT_EQ(c.table->GetLastAutoinc(0, sid), 3);
  c.Insert(1, 40);
  EXPECT_EQ(c.table->GetLastAutoinc(0, sid), 6);
  for (int32_t bad : {-1, 1, 3}) EXPECT_EQ(CodeOf([&] { c.table->GetLastAutoinc(bad, sid); }), 10568);
  EXPECT_EQ(CodeOf([&] { c.table->GetLastAutoinc(0, sid + 1); }), 30012);  // not connected here
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// A BLOB written through a stream becomes a stored item when the record goes in; the buffer
// then names the item, and the stream over it reads the item back (several compressed
// blocks over many pages), also after an update and from a fresh read of the record.
TEST(DiskTableRecords, StoredBlobsReadBackThroughStreams) {
  ScratchDir dir;
  const std::string path = dir.File("blobs.db");
  Library lib(path);
  lib.Create("Notes", {{"ID", aftInteger, 0}, {"Body", aftBLOB, 0, caZLIB, 1}});
  StubCursor cur;
  auto t = lib.Table("Notes", cur);
  t->OpenCursor(cur);
  std::vector<uint8_t> buf(static_cast<size_t>(t->GetRecordSize()), 0);
  cur.CurrentRecordBuffer = buf.data();
  const uint8_t* slot = buf.data() + t->GetFieldDefs().GetItem(1)->MemoryOffset;
  auto put = [&](const std::string& text) {
    auto s = t->GetBlobStream(cur, true, 1, bomWrite);
    ASSERT_EQ(s->Write(text.data(), static_cast<int32_t>(text.size())), static_cast<int32_t>(text.size()));
    t->SetBlobFromStream(cur, 1, *s);
  };
  auto get = [&] {
    auto s = t->GetBlobStream(cur, false, 1, bomRead);
    std::string out(static_cast<size_t>(s->GetSize()), '\0');
    EXPECT_EQ(s->Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    return out;
  };
  std::mt19937 rng(7);
  std::string big(300000, ' ');
  for (char& ch : big) ch = static_cast<char>('a' + rng() % 20);
  put(big);
  int32_t id = 1;
  SetFieldData(0, t->GetFieldDefs(), &id, buf.data());
  t->InsertRecord(cur);
  const TACRRecordID first = cur.CurrentRecordID;
  ASSERT_FALSE(IsBlobSlotModified(slot));  // the buffer names the stored item now
  EXPECT_EQ(get(), big);
  // Freeing the buffer's BLOB data leaves a stored reference alone.
  t->FreeBlobData(buf.data(), 1);
  EXPECT_EQ(get(), big);
  // A second record, then the first read again into the buffer: its own item.
  put("second");
  id = 2;
  SetFieldData(0, t->GetFieldDefs(), &id, buf.data());
  t->InsertRecord(cur);
  EXPECT_EQ(get(), "second");
  std::fill(buf.begin(), buf.end(), 0);
  TACRRecordReadRequest r;
  r.RecordID = first;
  r.GetMode = rgmCurrent;
  r.Buffer = buf.data();
  t->GetRecord(cur, r);
  ASSERT_EQ(r.Status, rrsRead);
  cur.CurrentRecordID = first;
  EXPECT_EQ(get(), big);
  // An update replaces the item; the old one is freed with it.
  t->LockRecord(cur);
  put("rewritten");
  t->UpdateRecord(cur);
  EXPECT_EQ(get(), "rewritten");
  t->DeleteRecord(cur);
  t->DeleteRecord(cur);
  EXPECT_EQ(t->GetRecordCount(cur, false), 0);
  cur.CurrentRecordBuffer = nullptr;
  t->CloseCursor(cur);
  lib.db.RemoveTableData(t.get());
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// Inserts a row of a table of (ID, Body memo): its ID and `memo` as its Body.
void InsertNote(TACRDiskTableData& t, StubCursor& cur, std::vector<uint8_t>& buf, int32_t id,
                const std::string& memo) {
  std::fill(buf.begin(), buf.end(), 0);
  auto stream = t.GetBlobStream(cur, true, 1, bomWrite);
  EXPECT_EQ(stream->Write(memo.data(), static_cast<int32_t>(memo.size())), static_cast<int32_t>(memo.size()));
  t.SetBlobFromStream(cur, 1, *stream);
  SetFieldData(0, t.GetFieldDefs(), &id, buf.data());
  t.InsertRecord(cur);
}

// A stored value without compression opened to read only is read straight from the block the
// store read it into: every seek and read of it lands where the general stream over the same
// value (opened to read and write) lands, for a value on a shared page, one over several and
// a short one read into the block the long one left the cursor, and it refuses to change.
// While temporary data is wiped at once the cursor keeps no block.
TEST(DiskTableRecords, AStoredPlainValueReadsAsTheGeneralStreamOverIt) {
  PlainTempData plainTempData;
  ScratchDir dir;
  NotesTable notes(dir.File("plain.db"));
  auto& [lib, cur, t, buf] = notes;
  struct Step {
    int64_t offset;
    uint16_t origin;
    int32_t count;
  };
  const Step steps[] = {{0, soFromBeginning, 100},     {-10, soFromEnd, 20},
                        {7, soFromCurrent, 3},         {-5, soFromBeginning, 8},
                        {-1000000, soFromCurrent, 12}, {1LL << 40, soFromBeginning, 9},
                        {INT64_MAX, soFromCurrent, 4}, {40, 9, 6},
                        {0, soFromBeginning, 1 << 20}};
  for (const size_t size : {size_t{300}, size_t{9000}, size_t{120}}) {
    std::string value(size, ' ');
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + i % 23);
    InsertNote(*t, cur, buf, static_cast<int32_t>(size), value);
    auto plain = t->GetBlobStream(cur, false, 1, bomRead);
    auto general = t->GetBlobStream(cur, false, 1, bomReadWrite);
    ASSERT_NE(dynamic_cast<TACRStoredPlainBlobStream*>(plain.get()), nullptr);
    ASSERT_EQ(dynamic_cast<TACRStoredPlainBlobStream*>(general.get()), nullptr);
    EXPECT_EQ(plain->GetSize(), static_cast<int64_t>(size));
    EXPECT_EQ(general->GetSize(), static_cast<int64_t>(size));
    for (const Step& step : steps) {
      const std::string at = std::to_string(size) + " bytes, seek " + std::to_string(step.offset) + " from " +
                             std::to_string(step.origin);
      EXPECT_EQ(plain->Seek(step.offset, step.origin), general->Seek(step.offset, step.origin)) << at;
      std::string a(static_cast<size_t>(step.count), '\0'), b = a;
      const int32_t got = plain->Read(a.data(), step.count);
      EXPECT_EQ(got, general->Read(b.data(), step.count)) << at;
      EXPECT_EQ(a, b) << at;
      EXPECT_EQ(plain->GetPosition(), general->GetPosition()) << at;
    }
    ExpectCode(10115, [&] { plain->Write("x", 1); });
    ExpectCode(10116, [&] { plain->SetSize(1); });
    EXPECT_FALSE(plain->Modified);
  }
  EXPECT_TRUE(cur.SpareBlobBlock);
  SecureTempData = true;
  t->GetBlobStream(cur, false, 1, bomRead).reset();
  SecureTempData = false;
  EXPECT_FALSE(cur.SpareBlobBlock);
  cur.CurrentRecordBuffer = nullptr;
  t->CloseCursor(cur);
  lib.db.RemoveTableData(t.get());
}

// Reads every row of such a table in physical order with its memo (under the caller's read
// lock), each memo checked against `memoOf` its ID; how many rows were read.
int32_t ReadNotesInTurn(TACRDiskTableData& t, StubCursor& cur, std::vector<uint8_t>& buf,
                        const std::function<std::string(int32_t)>& memoOf) {
  int32_t seen = 0;
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.BOF = 1;
  r.Buffer = buf.data();
  for (;;) {
    t.GetRecord(cur, r);
    if (r.Status != rrsRead) break;
    r.BOF = 0;
    cur.CurrentRecordID = r.RecordID;
    int32_t id = -1;
    GetFieldData(0, t.GetFieldDefs(), &id, buf.data());
    auto stream = t.GetBlobStream(cur, false, 1, bomRead);
    std::string got(static_cast<size_t>(stream->GetSize()), '\0');
    EXPECT_EQ(stream->Read(got.data(), static_cast<int32_t>(got.size())), static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, memoOf(id)) << id;
    ++seen;
  }
  return seen;
}

// A scan reading each record's memo in turn brings the table's own pages that follow a
// missed one along, in one read of the file, and never another table's pages among them; so
// does the next scan.
TEST(DiskTableRecords, MemosReadInTurnBringOnlyTheTablesOwnPagesAlong) {
  ScratchDir dir;
  const std::string path = dir.File("ahead.db");
  Library lib(path);
  struct Side {
    StubCursor cur;
    std::shared_ptr<TACRDiskTableData> t;
    std::vector<uint8_t> buf;
  };
  Side notes, other;
  for (auto [side, name] : {std::pair{&notes, "Notes"}, std::pair{&other, "Other"}}) {
    lib.Create(name, {{"ID", aftInteger, 0}, {"Body", aftBLOB, 0}});
    side->t = lib.Table(name, side->cur);
    side->t->OpenCursor(side->cur);
    side->buf.assign(static_cast<size_t>(side->t->GetRecordSize()), 0);
    side->cur.CurrentRecordBuffer = side->buf.data();
  }
  // A memo fills most of a page, so each takes a page of its own.
  const auto memo = [](int32_t id) {
    std::string m(2048, static_cast<char>('a' + id % 26));
    m.replace(0, std::to_string(id).size(), std::to_string(id));
    return m;
  };
  const auto insert = [&](Side& s, int32_t id) {
    InsertNote(*s.t, s.cur, s.buf, id, memo(id));
    return PageOf(LoadRecordID(s.buf.data() + s.t->GetFieldDefs().GetItem(1)->MemoryOffset));
  };
  // Runs of ten memo pages of each table, one after the other in the file.
  constexpr int32_t kNotes = 200;
  std::set<int32_t> otherPages;
  for (int32_t k = 0; k < kNotes; k += 10) {
    for (int32_t j = k; j < k + 10; ++j) insert(notes, j);
    for (int32_t j = k; j < k + 10; ++j) otherPages.insert(insert(other, j));
  }
  TACRDiskPageManager& pages = *lib.db.DiskPageManager();
  pages.ClearSharedPages();
  FaultIO reads({FaultIO::kRead}, -1, EIO, ".db");
  SetFileIO(&reads);
  const int32_t sid = lib.session.SessionID;
  notes.t->BeginRead(sid);
  const int32_t seen = ReadNotesInTurn(*notes.t, notes.cur, notes.buf, memo);
  notes.t->EndRead(sid);
  SetFileIO(nullptr);
  EXPECT_EQ(seen, kNotes);
  EXPECT_LT(reads.Calls() * 2, kNotes);
  for (int32_t p : otherPages) EXPECT_FALSE(pages.IsShared(p)) << p;
  // A walk that starts again over pages let go since reads them along as the first did: the
  // runs the first walk read prove nothing about the cache now.
  pages.ClearSharedPages();
  FaultIO again({FaultIO::kRead}, -1, EIO, ".db");
  SetFileIO(&again);
  notes.t->BeginRead(sid);
  EXPECT_EQ(ReadNotesInTurn(*notes.t, notes.cur, notes.buf, memo), kNotes);
  notes.t->EndRead(sid);
  SetFileIO(nullptr);
  EXPECT_LT(again.Calls() * 2, kNotes);
  for (Side* side : {&notes, &other}) {
    side->cur.CurrentRecordBuffer = nullptr;
    side->t->CloseCursor(side->cur);
    lib.db.RemoveTableData(side->t.get());
  }
  EXPECT_EQ(Problems(pages), "");
}

// Counts the reads of a database file that start at one offset.
class ReadsFrom : public TACRFileIO {
 public:
  explicit ReadsFrom(int64_t offset) : offset_(offset) {}
  ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
    if (offset == offset_) ++reads;
    return TACRFileIO::PRead(fd, buffer, count, offset);
  }
  int reads = 0;

 private:
  int64_t offset_;
};

// A scan under one read lock that reads its memos in turn, and so reads many runs of pages
// along, reads the database header as the lock needs it, not again for every run, nor for
// every memo that runs over several pages.
TEST(DiskTableRecords, AScanReadingMemosReadsTheHeaderOnlyForItsLock) {
  ScratchDir dir;
  for (const size_t size : {size_t{2048}, size_t{9000}}) {
    SCOPED_TRACE(size);
    NotesTable notes(dir.File("header" + std::to_string(size) + ".db"));
    auto& [lib, cur, t, buf] = notes;
    const auto memo = [size](int32_t id) { return std::string(size, static_cast<char>('a' + id % 26)); };
    constexpr int32_t kNotes = 160;
    for (int32_t id = 0; id < kNotes; ++id) InsertNote(*t, cur, buf, id, memo(id));
    TACRDiskPageManager& pages = *lib.db.DiskPageManager();
    pages.ClearSharedPages();
    ReadsFrom io(pages.HeaderOffset);
    SetFileIO(&io);
    struct Restore {
      ~Restore() { SetFileIO(nullptr); }
    } restore;
    const int32_t sid = lib.session.SessionID;
    t->BeginRead(sid);
    const int lockReads = io.reads;
    const int32_t seen = ReadNotesInTurn(*t, cur, buf, memo);
    EXPECT_EQ(io.reads, lockReads);
    t->EndRead(sid);
    EXPECT_EQ(seen, kNotes);
    EXPECT_GE(lockReads, 1);
    cur.CurrentRecordBuffer = nullptr;
    t->CloseCursor(cur);
    lib.db.RemoveTableData(t.get());
  }
}

// A run of pages read along whose read fails after bringing part of its bytes leaves none of
// its pages behind: each memo is then read from its own page, and every one reads right.
TEST(DiskTableRecords, ARunReadAlongThatFailsPartWayLeavesNothingBehind) {
  // Reads of more than a page bring half of what they ask for, and the read that follows fails.
  class BreakingRuns : public TACRFileIO {
   public:
    int Runs = 0;
    ssize_t PRead(int fd, void* buffer, size_t count, off_t offset) override {
      if (count <= 4096) return TACRFileIO::PRead(fd, buffer, count, offset);
      if (++Runs % 2 == 1) return TACRFileIO::PRead(fd, buffer, count / 2, offset);
      errno = EIO;
      return -1;
    }
  } io;
  ScratchDir dir;
  NotesTable notes(dir.File("broken-runs.db"));
  auto& [lib, cur, t, buf] = notes;
  const auto memo = [](int32_t id) {
    std::string m(2048, static_cast<char>('a' + id % 26));
    m.replace(0, std::to_string(id).size(), std::to_string(id));
    return m;
  };
  constexpr int32_t kNotes = 120;
  for (int32_t id = 0; id < kNotes; ++id) InsertNote(*t, cur, buf, id, memo(id));
  TACRDiskPageManager& pages = *lib.db.DiskPageManager();
  const int32_t sid = lib.session.SessionID;
  // Two walks: the first fills the spare pages' buffers with pages of the table, the second
  // reads its runs into them.
  for (int walk = 0; walk < 2; ++walk) {
    SCOPED_TRACE(walk);
    pages.ClearSharedPages();
    SetFileIO(&io);
    struct Restore {
      ~Restore() { SetFileIO(nullptr); }
    } restore;
    t->BeginRead(sid);
    const int32_t seen = ReadNotesInTurn(*t, cur, buf, memo);
    t->EndRead(sid);
    EXPECT_EQ(seen, kNotes);
  }
  EXPECT_GT(io.Runs, 4);
  cur.CurrentRecordBuffer = nullptr;
  t->CloseCursor(cur);
  lib.db.RemoveTableData(t.get());
  EXPECT_EQ(Problems(pages), "");
}

// Memos read in turn (which read the table's following pages along) from a file mutated at
// random: every memo is read or the engine's error is raised; never a crash, a hang or a
// foreign exception.
TEST(DiskTableRecordsFuzz, MemosReadInTurnFromADamagedFileGiveEngineErrors) {
  ScratchDir dir;
  // Memos on shared item pages; and memos of two pages each, whose chains lie between those
  // of another table's memos inserted in turn with them (a damaged link leads into a chain
  // of either table).
  const auto seed = [&](const std::string& name, bool chained) {
    const std::string seedPath = dir.File(name);
    NotesTable notes(seedPath);
    auto& [lib, cur, t, buf] = notes;
    std::shared_ptr<TACRDiskTableData> others;
    StubCursor otherCur;
    std::vector<uint8_t> otherBuf;
    if (chained) {
      lib.Create("Others", {{"ID", aftInteger, 0}, {"Body", aftBLOB, 0}});
      others = lib.Table("Others", otherCur);
      others->OpenCursor(otherCur);
      otherBuf.assign(static_cast<size_t>(others->GetRecordSize()), 0);
      otherCur.CurrentRecordBuffer = otherBuf.data();
    }
    for (int32_t id = 0; id < 24; ++id) {
      const size_t size = chained ? 4200 + 90 * static_cast<size_t>(id) : 1500 + 40 * static_cast<size_t>(id);
      InsertNote(*t, cur, buf, id, std::string(size, static_cast<char>('a' + id)));
      if (chained)
        InsertNote(*others, otherCur, otherBuf, id, std::string(4500, static_cast<char>('A' + id)));
    }
    if (others) {
      otherCur.CurrentRecordBuffer = nullptr;
      others->CloseCursor(otherCur);
      lib.db.RemoveTableData(others.get());
    }
    cur.CurrentRecordBuffer = nullptr;
    t->CloseCursor(cur);
    lib.db.RemoveTableData(t.get());
    return seedPath;
  };
  const std::vector<quellin::fuzz::Bytes> seeds = {ReadAll(seed("memos.db", false)),
                                                   ReadAll(seed("chained.db", true))};
  const std::string path = dir.File("fuzz.db");
  uint64_t runs = 0, whole = 0, tested = 0;
  const uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      seeds,
      [&](const quellin::fuzz::Bytes& input) {
        ++runs;
        WriteAll(path, input);
        Library lib(path, false);
        StubCursor cur;
        auto t = lib.Table("Notes", cur);
        t->OpenCursor(cur);
        std::vector<uint8_t> buf(static_cast<size_t>(t->GetRecordSize()), 0);
        cur.CurrentRecordBuffer = buf.data();
        struct Close {
          Library& lib;
          StubCursor& cur;
          std::shared_ptr<TACRDiskTableData>& t;
          ~Close() {
            cur.CurrentRecordBuffer = nullptr;
            t->CloseCursor(cur);
            lib.db.RemoveTableData(t.get());
          }
        } close{lib, cur, t};
        const int32_t sid = lib.session.SessionID;
        t->BeginRead(sid);
        struct End {
          std::shared_ptr<TACRDiskTableData>& t;
          int32_t sid;
          ~End() { t->EndRead(sid); }
        } end{t, sid};
        TACRRecordReadRequest r;
        r.GetMode = rgmNext;
        r.BOF = 1;
        r.Buffer = buf.data();
        int32_t read = 0;
        for (;;) {
          t->GetRecord(cur, r);
          if (r.Status != rrsRead) break;
          r.BOF = 0;
          cur.CurrentRecordID = r.RecordID;
          auto stream = t->GetBlobStream(cur, false, 1, bomRead);
          std::string got(static_cast<size_t>(std::min<int64_t>(stream->GetSize(), 1 << 20)), '\0');
          stream->Read(got.data(), static_cast<int32_t>(got.size()));
          ++read;
        }
        if (read == 24) ++whole;
        // The records walked again with a test on their stored ID, which refuses records from
        // their stored bytes without reading them.
        const TACRFieldDef& idDef = *t->GetFieldDefs().GetItem(0);
        TACRIntegerFieldTest below12;
        below12.Field = 0;
        below12.MemoryOffset = idDef.MemoryOffset;
        below12.Type = idDef.BaseFieldType;
        below12.Operator = TACRIntegerFieldTest::Less;
        below12.Value = 12;
        const std::vector<TACRIntegerFieldTest> tests{below12};
        TACRRecordReadRequest walk;
        walk.GetMode = rgmNext;
        walk.BOF = 1;
        walk.Buffer = buf.data();
        walk.Tests = &tests;
        int32_t passed = 0;
        t->ReadRecordsOnward(sid, walk, false, [&] {
          ++passed;
          return false;
        });
        if (passed == 12) ++tested;
      },
      200);
  EXPECT_LT(accepted, runs) << "the mutations must reach the checks";
  EXPECT_GT(whole, 0u) << "some mutations must leave every memo readable";
  EXPECT_GT(tested, 0u) << "some mutations must leave the walk with its test whole";
}

// A cursor on a related table, as the table core opens it for its foreign-key work and as
// the tests open their own: it shares the open table objects and detaches when closed.
struct Related : StubCursor {
  std::shared_ptr<TACRTableData> table;
  Related() = default;
  Related(Library& lib, const std::string& name, TACRBaseSession* session, bool exclusive = false) {
    TableName = name;
    Session = session;
    Exclusive = exclusive;
    table = lib.db.GetTableData(*this);
    table->OpenCursor(*this);
    TableFieldDefs.Assign(table->GetFieldDefs());
    FieldDefs.Assign(table->GetFieldDefs());
    for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) FieldDefs.GetItem(i)->FieldNo = i;
    IndexDefs.Assign(table->GetIndexDefs());
  }
  ~Related() override { Close(); }
  void Close() override {
    CurrentRecordBuffer = nullptr;
    if (table) table->CloseCursor(*this);
    table.reset();
  }
};

// While alive, the table core opens related tables of the library with Related cursors
// (exclusively when it asks); a table that is not listed gets none.
struct RelatedOpener {
  explicit RelatedOpener(Library& lib) {
    SetRelatedCursorOpener([&lib](TACRBaseSession* session, const std::string& name, bool, bool exclusive) {
      if (!lib.db.TableExists(name)) return std::unique_ptr<TACRCursor>();
      return std::unique_ptr<TACRCursor>(std::make_unique<Related>(lib, name, session, exclusive));
    });
  }
  ~RelatedOpener() { SetRelatedCursorOpener(nullptr); }
};

// "Parent" (ID, its primary key) with the constraints given.
void CreateParent(Library& lib, const TACRConstraintDefs& constraints) {
  StubCursor c;
  auto parent = lib.Table("Parent", c);
  auto defs = MakeFields({{"ID", aftInteger, 0}});
  parent->CreateTable(c, *defs, constraints, *PrimaryKey("PK_Parent", "ID"));
  lib.db.RemoveTableData(parent.get());
}

// A parent table whose key the child's "PID" refers to, cascading on delete and update:
// deleting a parent record deletes its children, changing its key moves them along, and
// deleting all parents goes record by record so every child goes too.
TEST(DiskTableRecords, DeleteAndUpdateRunTheForeignKeyActions) {
  ScratchDir dir;
  const std::string path = dir.File("keys.db");
  Library lib(path);
  {
    TACRConstraintDefs constraints;
    TACRConstraintDefForeignKeyAction* action = constraints.AddForeignKeyAction();
    action->Name = "FK_Child_Action";
    action->LinkName1 = "Child";
    action->LinkName2 = "FK_Child";
    action->DeleteAction = 1;
    action->UpdateAction = 1;
    action->Columns.emplace_back();
    action->Columns.back().FieldName = "PID";
    CreateParent(lib, constraints);
  }
  lib.Create("Child", {{"CID", aftInteger, 0}, {"PID", aftInteger, 0}});
  RelatedOpener opener(lib);
  Related pc(lib, "Parent", &lib.session), cc(lib, "Child", &lib.session);
  TACRTableData& parent = *pc.table;
  TACRTableData& child = *cc.table;
  std::vector<uint8_t> pb(static_cast<size_t>(parent.GetRecordSize()), 0);
  std::vector<uint8_t> cb(static_cast<size_t>(child.GetRecordSize()), 0);
  pc.CurrentRecordBuffer = pb.data();
  cc.CurrentRecordBuffer = cb.data();
  std::map<int32_t, TACRRecordID> parents;
  for (int32_t id : {1, 2, 3}) {
    SetFieldData(0, parent.GetFieldDefs(), &id, pb.data());
    parent.InsertRecord(pc);
    parents[id] = pc.CurrentRecordID;
  }
  for (const std::array<int32_t, 2> row : {std::array<int32_t, 2>{10, 1}, {11, 1}, {12, 2}, {13, 3}}) {
    SetFieldData(0, child.GetFieldDefs(), &row[0], cb.data());
    SetFieldData(1, child.GetFieldDefs(), &row[1], cb.data());
    child.InsertRecord(cc);
  }
  auto children = [&] {
    std::map<int32_t, int32_t> rows;  // CID -> PID
    cc.SetBOF();
    while (child.GetRecord(cc, rgmNext) == rrsRead) {
      int32_t cid = 0, pid = 0;
      GetFieldData(0, child.GetFieldDefs(), &cid, cb.data());
      GetFieldData(1, child.GetFieldDefs(), &pid, cb.data());
      rows[cid] = pid;
    }
    return rows;
  };
  pc.CurrentRecordID = parents[1];
  parent.DeleteRecord(pc);
  EXPECT_EQ(children(), (std::map<int32_t, int32_t>{{12, 2}, {13, 3}}));
  // The key of parent 2 becomes 5: its child follows.
  pc.CurrentRecordID = parents[2];
  TACRRecordReadRequest r;
  r.RecordID = parents[2];
  r.GetMode = rgmCurrent;
  r.Buffer = pb.data();
  static_cast<TACRDiskTableData&>(parent).GetRecord(pc, r);
  ASSERT_EQ(r.Status, rrsRead);
  parent.LockRecord(pc);
  const int32_t five = 5;
  SetFieldData(0, parent.GetFieldDefs(), &five, pb.data());
  parent.UpdateRecord(pc);
  EXPECT_EQ(children(), (std::map<int32_t, int32_t>{{12, 5}, {13, 3}}));
  // Delete-all of the parents: record by record, with every child.
  parent.DeleteAllRecords(pc);
  EXPECT_EQ(parent.GetRecordCount(pc, false), 0);
  EXPECT_TRUE(children().empty());
  pc.Close();
  cc.Close();
  lib.db.RemoveTableData(&parent);
  lib.db.RemoveTableData(&child);
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// A new table's foreign key gives the table it names the partner that carries the key's
// action, kept with that table's definitions: deleting a parent row that a child row names
// is refused, also once both tables were closed and read again. A key naming a table that
// is not there is refused before anything is written.
TEST(DiskTableRecords, ANewTablesForeignKeyLinksTheTableItNames) {
  ScratchDir dir;
  Library lib(dir.File("newkeys.db"));
  CreateParent(lib, TACRConstraintDefs());
  RelatedOpener opener(lib);
  auto createChild = [&](const std::string& name, const std::string& parent) {
    StubCursor c;
    auto child = lib.Table(name, c);
    struct Remove {
      Library& lib;
      TACRTableData* t;
      ~Remove() { lib.db.RemoveTableData(t); }
    } remove{lib, child.get()};
    auto defs = MakeFields({{"CID", aftInteger, 0}, {"PID", aftInteger, 0}});
    TACRConstraintDefs constraints;
    TACRConstraintDefForeignKey* key = constraints.AddForeignKey();
    key->Name = "FK_" + name;
    key->LinkName1 = parent;
    key->DeleteAction = 0;
    key->Columns.emplace_back();
    key->Columns.back().FieldName = "PID";
    child->CreateTable(c, *defs, constraints, TACRIndexDefs());
  };
  const int32_t pages = lib.db.DiskPageManager()->GetPageCount();
  EXPECT_EQ(CodeOf([&] { createChild("Orphan", "Nowhere"); }), 11484);
  EXPECT_FALSE(lib.db.TableExists("Orphan"));
  EXPECT_EQ(lib.db.DiskPageManager()->GetPageCount(), pages);
  createChild("Child", "Parent");
  std::map<int32_t, TACRRecordID> parents;
  {
    Related pc(lib, "Parent", &lib.session), cc(lib, "Child", &lib.session);
    std::vector<uint8_t> pb(static_cast<size_t>(pc.table->GetRecordSize()), 0);
    std::vector<uint8_t> cb(static_cast<size_t>(cc.table->GetRecordSize()), 0);
    pc.CurrentRecordBuffer = pb.data();
    cc.CurrentRecordBuffer = cb.data();
    for (int32_t id : {1, 2}) {
      SetFieldData(0, pc.table->GetFieldDefs(), &id, pb.data());
      pc.table->InsertRecord(pc);
      parents[id] = pc.CurrentRecordID;
    }
    const int32_t cid = 10, pid = 1;
    SetFieldData(0, cc.table->GetFieldDefs(), &cid, cb.data());
    SetFieldData(1, cc.table->GetFieldDefs(), &pid, cb.data());
    cc.table->InsertRecord(cc);
    pc.Close();
    cc.Close();
  }
  for (const char* name : {"Parent", "Child"}) {
    StubCursor c;
    c.TableName = name;
    lib.db.RemoveTableData(lib.db.GetTableData(c).get());
  }
  Related pc(lib, "Parent", &lib.session);
  std::vector<uint8_t> pb(static_cast<size_t>(pc.table->GetRecordSize()), 0);
  pc.CurrentRecordBuffer = pb.data();
  pc.CurrentRecordID = parents[1];
  EXPECT_EQ(CodeOf([&] { pc.table->DeleteRecord(pc); }), 11455);
  pc.CurrentRecordID = parents[2];
  pc.table->DeleteRecord(pc);
  EXPECT_EQ(pc.table->GetRecordCount(pc, false), 1);
  pc.Close();
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// A writing transaction: its rows count inside it but nowhere else until it commits; a
// rollback restores the count; a second session's transaction may read but not write.
TEST(DiskTableRecords, RollbackRestoresTheCountAndASecondWriterIsRefused) {
  ScratchDir dir;
  const std::string path = dir.File("transactions.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  for (int32_t k = 0; k < 4; ++k) c.Insert(1, k);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  TACRDiskPageManager& pm = *lib.db.DiskPageManager();
  const int32_t sid = lib.session.SessionID;
  StubSession other;
  other.ConnectParams = lib.params;
  lib.db.ConnectSession(other);
  StubCursor oc;
  oc.TableName = "Counter";
  oc.Session = &other;
  c.table->OpenCursor(oc);
  std::vector<uint8_t> ob(c.buffer.size(), 0);
  oc.CurrentRecordBuffer = ob.data();

  lib.session.inTransaction = true;
  c.table->StartTransaction(sid);
  for (int32_t k = 0; k < 3; ++k) c.Insert(2, k);
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 7);
  EXPECT_EQ(child.Ask("count"), "4");
  // Another session's transaction joins for reading; its first write is refused.
  other.inTransaction = true;
  c.table->StartTransaction(other.SessionID);
  EXPECT_EQ(CodeOf([&] { c.table->InsertRecord(oc); }), 11616);
  c.table->RollbackTransaction(other.SessionID);
  other.inTransaction = false;
  c.table->RollbackTransaction(sid);
  pm.RollbackSessionPages(sid);
  lib.session.inTransaction = false;
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 4);
  EXPECT_EQ(child.Ask("count"), "4");
  EXPECT_EQ(c.table->TransactionCount.load(), 0);

  // Committed, the rows reach the other process.
  lib.session.inTransaction = true;
  c.table->StartTransaction(sid);
  for (int32_t k = 0; k < 2; ++k) c.Insert(3, k);
  c.table->CommitTransaction(sid);
  pm.CommitSessionPages(sid, true);
  lib.session.inTransaction = false;
  EXPECT_EQ(c.table->GetRecordCount(c.cursor), 6);
  EXPECT_EQ(child.Ask("count"), "6");
  oc.CurrentRecordBuffer = nullptr;
  c.table->CloseCursor(oc);
  lib.db.DisconnectSession(other);
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Problems(pm), "");
}

// Cached pages of a table are trusted only while nothing can have changed them: inside a
// read lock or a transaction, against the stamp's table-data part; always on an exclusive table.
TEST(DiskTableRecords, ChangeCheckFollowsReadLocksTransactionsAndExclusiveUse) {
  ScratchDir dir;
  Library lib(dir.File("stamps.db"));
  CreateCounter(lib);
  CounterCursor c(lib);
  const int32_t sid = lib.session.SessionID;
  const uint32_t now = lib.db.DiskPageManager()->GetChangeStamp();
  EXPECT_TRUE(c.table->IsChangedOnDisk(now));  // neither read-locked nor in a transaction
  uint32_t held = 0;
  EXPECT_FALSE(c.table->HeldChangeStamp(held));
  c.table->BeginRead(sid);
  uint32_t read = 0;
  ASSERT_TRUE(c.table->HeldChangeStamp(read));
  EXPECT_EQ(read, now);
  struct Case {
    uint32_t stamp;
    bool changed;
  };
  for (const Case& k : {Case{read, false}, Case{read ^ 0x00FFu, false}, Case{read ^ 0xFF00u, false},
                        Case{read + 0x10000u, true}, Case{read ^ 0x80000000u, true}})
    EXPECT_EQ(c.table->IsChangedOnDisk(k.stamp), k.changed) << std::hex << k.stamp;
  c.table->EndRead(sid);
  EXPECT_FALSE(c.table->HeldChangeStamp(held));
  EXPECT_TRUE(c.table->IsChangedOnDisk(read));
  lib.session.inTransaction = true;
  c.table->StartTransaction(sid);
  ASSERT_TRUE(c.table->HeldChangeStamp(held));
  EXPECT_EQ(held, c.table->TransactionChangeStamp.load());
  EXPECT_FALSE(c.table->IsChangedOnDisk(c.table->TransactionChangeStamp));
  EXPECT_TRUE(c.table->IsChangedOnDisk(c.table->TransactionChangeStamp + 0x10000u));
  c.table->RollbackTransaction(sid);
  lib.session.inTransaction = false;
  c.table->Exclusive = true;
  EXPECT_FALSE(c.table->IsChangedOnDisk(now + 0x10000u));
  c.table->Exclusive = false;
}

// The reads of the database file that `work` makes.
size_t ReadsOfTheFile(const std::function<void()>& work) {
  FaultIO counting({FaultIO::kRead}, -1, EIO, ".db");
  SetFileIO(&counting);
  try {
    work();
  } catch (...) {
    SetFileIO(nullptr);
    throw;
  }
  SetFileIO(nullptr);
  return counting.Calls();
}

// A read lock reads the change stamp once: under it, a second pass over the table's cached
// pages reads nothing from the file, and the next read lock, with nothing changed between,
// reads the stamp and no page.
TEST(DiskTableRecords, AReadLockReadsTheStampOnceAndTrustsCachedPagesUnderIt) {
  ScratchDir dir;
  Library lib(dir.File("once.db"));
  CreateCounter(lib);
  CounterCursor c(lib);
  constexpr size_t kRows = 300;  // some pages, all of them fitting the cache
  for (size_t k = 0; k < kRows; ++k) c.Insert(1, static_cast<int32_t>(k));
  const int32_t sid = lib.session.SessionID;
  c.table->BeginRead(sid);
  ASSERT_EQ(c.Rows().size(), kRows);
  size_t seen = 0;
  EXPECT_EQ(ReadsOfTheFile([&] { seen = c.Rows().size(); }), 0);
  EXPECT_EQ(seen, kRows);
  c.table->EndRead(sid);
  seen = 0;
  EXPECT_EQ(ReadsOfTheFile([&] { seen = c.RowsUnderReadLock().size(); }), 1);
  EXPECT_EQ(seen, kRows);
}

// A change outside a transaction holds the change stamp for its page checks and lets it go
// with the change, also when it fails part-way: another process's commit after it is seen by
// the next read lock (a stamp left held would keep the pages cached before that commit).
TEST(DiskTableRecords, AChangeOutsideATransactionLetsTheStampGoWithIt) {
  ScratchDir dir;
  const std::string path = dir.File("writestamp.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.Insert(0, 0);  // the child's shared row
  const TACRRecordID kept = c.Insert(1, 1);
  const TACRRecordID gone = c.Insert(1, 2);  // deleted: its slot stays free until the insert
  c.cursor.CurrentRecordID = gone;
  c.table->DeleteRecord(c.cursor);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  struct Case {
    const char* what;
    std::function<void()> change;
    int32_t code;  // 0: the change goes through
  };
  const auto update = [&](const TACRRecordID& id) {
    c.cursor.CurrentRecordID = id;
    c.Set(1, 7);
    c.table->UpdateRecord(c.cursor);
  };
  const std::vector<Case> cases = {
      {"an update", [&] { update(kept); }, 0},
      {"an update of a deleted record", [&] { update(gone); }, 10847},
      {"a delete of a deleted record", [&] {
         c.cursor.CurrentRecordID = gone;
         c.table->DeleteRecord(c.cursor);
       }, 10847},
      {"a delete", [&] {
         c.cursor.CurrentRecordID = kept;
         c.table->DeleteRecord(c.cursor);
       }, 0},
      {"an insert", [&] { c.Insert(1, 3); }, 0},
      {"the last autoincrement value set", [&] { c.table->SetLastAutoinc(0, c.cursor, 50); }, 0},
  };
  int32_t bumps = 0;
  for (const Case& k : cases) {
    // The pages this change reads are cached now, under the stamp as it stands.
    c.RowsUnderReadLock();
    EXPECT_EQ(CodeOf(k.change), k.code) << k.what;
    uint32_t held = 0;
    EXPECT_FALSE(c.table->HeldChangeStamp(held)) << k.what;
    ASSERT_EQ(child.Ask("bump"), "ok");
    ++bumps;
    const auto rows = c.RowsUnderReadLock();
    ASSERT_FALSE(rows.empty()) << k.what;
    EXPECT_EQ(rows[0][2], bumps) << k.what;
  }
}

// Two objects of one table on one handle (another's commits through it are not outside
// changes to either): the one that read the table empty puts its key into the roots the other
// made since, and every row is reached through the index.
TEST(DiskTableRecords, AnInsertGoesIntoTheRootsAnotherObjectOfTheTableMade) {
  ScratchDir dir;
  Library lib(dir.File("twoobjects.db"));
  // No autoincrement field: its draw would read the roots again by itself.
  lib.Create("Counter", {{"ID", aftInteger, 0}, {"Owner", aftInteger, 0}, {"Value", aftInteger, 0}},
             *PrimaryKey("ByValue", "Value"));
  CounterCursor late(lib), first(lib);
  ASSERT_NE(late.table.get(), first.table.get());
  first.Insert(1, 1);
  late.Insert(2, 2);
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
}

// This handle's own commits move the change stamp: the table's pages cached before them,
// which nothing but those commits can have changed, are used after them without being read
// again (what a read lock reads after them does not grow with the table), as they are not
// after another process's commit. Pages cached before another process's commit are read
// again after it, though this handle commits after that too.
TEST(DiskTableRecords, OwnCommitsKeepTheCachedPagesAnotherProcesssCommitDoesNot) {
  ScratchDir dir;
  const std::string path = dir.File("carry.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.Insert(0, 0);  // the child's shared row
  for (int32_t k = 1; k < 300; ++k) c.Insert(1, k);  // some pages, all of them fitting the cache
  std::vector<std::array<int32_t, 3>> rows;
  const auto underReadLock = [&] { rows = c.RowsUnderReadLock(); };
  const auto readsAfterOwnCommits = [&] {
    underReadLock();
    c.Insert(2, 1);  // two commits: the autoincrement value's, then the row's
    c.cursor.CurrentRecordID = c.Insert(2, 2);
    c.Set(2, 3);
    c.table->UpdateRecord(c.cursor);
    const size_t reads = ReadsOfTheFile(underReadLock);
    EXPECT_EQ(rows.back()[2], 3);
    return reads;
  };
  const size_t afterOwn = readsAfterOwnCommits();
  for (int32_t k = 0; k < 1500; ++k) c.Insert(3, k);  // six times the rows, still cached
  EXPECT_EQ(readsAfterOwnCommits(), afterOwn);
  ASSERT_EQ(rows.size(), 1804u);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("bump"), "ok");
  const size_t afterOther = ReadsOfTheFile(underReadLock);
  EXPECT_LT(afterOwn, afterOther);
  std::array<int32_t, 3> bumped = {1, 1, 1};  // the child's raise writes its owner too
  EXPECT_EQ(rows.at(0), bumped);
  ASSERT_EQ(child.Ask("bump"), "ok");
  c.Insert(2, 4);
  underReadLock();
  ASSERT_EQ(rows.size(), 1805u);
  bumped[2] = 2;
  EXPECT_EQ(rows[0], bumped);
}

// Another process commits between two read locks of this one: the next lock sees its change,
// also on the pages cached under the last lock.
TEST(DiskTableRecords, AnotherProcesssCommitBetweenReadLocksIsSeenAtTheNext) {
  ScratchDir dir;
  const std::string path = dir.File("relock.db");
  Library lib(path);
  CreateCounter(lib);
  CounterCursor c(lib);
  c.Insert(0, 0);  // the child's shared row
  for (int32_t k = 1; k < 200; ++k) c.Insert(1, k);
  const int32_t sid = lib.session.SessionID;
  using Rows = std::vector<std::array<int32_t, 3>>;
  auto underReadLock = [&] {
    c.table->BeginRead(sid);
    Rows rows = c.Rows();
    EXPECT_EQ(c.Rows(), rows);  // the same twice under one lock
    c.table->EndRead(sid);
    return rows;
  };
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  Rows expected = underReadLock();
  for (int32_t round = 1; round <= 3; ++round) {
    ASSERT_EQ(child.Ask("bump"), "ok");
    ASSERT_EQ(child.Ask("insert 2 1"), "ok");
    expected[0] = {1, 1, round};  // the child's raise writes its owner too
    expected.push_back({200 + round, 2, 0});
    EXPECT_EQ(underReadLock(), expected) << "round " << round;
  }
  // Another session's "S" that goes with all its locks at once (it disconnects) holds the
  // stamp no longer: a change made after it is seen.
  StubSession other;
  other.ConnectParams = lib.params;
  lib.db.ConnectSession(other);
  ASSERT_TRUE(c.table->LockTableShared(other.SessionID));
  EXPECT_EQ(underReadLock(), expected);
  lib.db.DisconnectSession(other);
  uint32_t held = 0;
  EXPECT_FALSE(c.table->HeldChangeStamp(held));
  ASSERT_EQ(child.Ask("bump"), "ok");
  expected[0] = {1, 1, 4};
  EXPECT_EQ(underReadLock(), expected);
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// "Field >= limit" on an integer field, the limit read from a variant as a parameter's is:
// a restriction that is a test through and through, as the SQL layer hands a walk.
class AtLeast : public TACRExpression {
 public:
  AtLeast(const TACRFieldDefs& defs, int32_t field, int32_t limit) : defs(defs), field(field) { Bind(limit); }
  void Bind(int32_t limit) { bound.SetAsInteger(limit); }
  int32_t Limit() const {
    int32_t limit = 0;
    std::memcpy(&limit, bound.Data(), sizeof limit);
    return limit;
  }
  bool IsEmpty() const override { return false; }
  void AssignRecordBuffer(void* b) override { buffer = b; }
  bool GetBooleanResult() override {
    int32_t v = 0;
    return GetFieldData(field, defs, &v, buffer) && v >= Limit();
  }
  bool IsNeverTrue() override { return false; }
  bool CollectRecordFields(std::vector<int32_t>& fields) const override {
    fields.push_back(field);
    return true;
  }
  bool CollectIntegerTests(std::vector<TACRIntegerFieldTest>& tests) override {
    TACRIntegerFieldTest t;
    t.Field = field;
    t.MemoryOffset = defs.GetItem(field)->MemoryOffset;
    t.Type = defs.GetItem(field)->BaseFieldType;
    t.Operator = TACRIntegerFieldTest::GreaterOrEqual;
    t.Value = Limit();
    t.Source = &bound;
    tests.push_back(t);
    return true;
  }
  void AddConjunct(TACRExprNode*) override {}
  void ExtractScanSearchConditions(TACRCursor*, TACRScanSearchConditionArray&,
                                   TACRRemovedNodeList&) override {}
  void BuildReferencedKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    throw EACRException(11392, "not used");
  }
  void BuildReferencingKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    throw EACRException(11392, "not used");
  }

 private:
  const TACRFieldDefs& defs;
  int32_t field;
  TACRVariant bound;
  void* buffer = nullptr;
};

// A cursor that reads its rows once forward, restricted by Value >= limit, stands on its
// tenth row while rows ahead of it (on its row page) change: through another cursor of its
// own session, also inside a read lock of that session (as a statement holds one), through
// another session, through another process, or the limit is bound anew. The rest of the walk
// is what a read of the table gives after the change: every later row in physical order that
// passes, with its values as they are now.
TEST(DiskTableRecords, AWalkReadingOnceSeesEveryChangeMadeBetweenItsSteps) {
  using Row = std::array<int32_t, 3>;
  struct Walk {
    Library& lib;
    CounterCursor& writer;
    std::vector<TACRRecordID>& ids;  // ids[k]: the row with ID k + 1
    AtLeast& limit;
    ChildProcess& child;
  };
  struct Case {
    const char* name;
    bool underReadLock;
    std::function<void(Walk&)> change;
  };
  // The row ids[k] (ID k + 1) rewritten through `cc`.
  auto rewrite = [](CounterCursor& cc, const std::vector<TACRRecordID>& ids, size_t k, int32_t owner,
                    int32_t value) {
    const auto id = static_cast<int32_t>(k + 1);
    SetFieldData(0, cc.table->GetFieldDefs(), &id, cc.buffer.data());
    cc.Set(owner, value);
    cc.cursor.CurrentRecordID = ids.at(k);
    cc.table->UpdateRecord(cc.cursor);
  };
  const Case cases[] = {
      {"own session updates", false,
       [&](Walk& w) {
         rewrite(w.writer, w.ids, 12, 1, -1);  // no longer passes
         rewrite(w.writer, w.ids, 14, 7, 1400);
       }},
      {"own session updates inside its read lock", true,
       [&](Walk& w) { rewrite(w.writer, w.ids, 13, 8, 1300); }},
      {"own session deletes and inserts", false,
       [](Walk& w) {
         w.writer.cursor.CurrentRecordID = w.ids.at(11);
         w.writer.table->DeleteRecord(w.writer.cursor);
         w.writer.Insert(9, 900);
       }},
      {"limit bound anew", false, [](Walk& w) { w.limit.Bind(250); }},
      {"another session updates", false,
       [&](Walk& w) {
         StubSession other;
         other.ConnectParams = w.lib.params;
         w.lib.db.ConnectSession(other);
         {
           CounterCursor oc(w.lib, false, &other, true);
           rewrite(oc, w.ids, 15, 6, 1500);
         }
         w.lib.db.DisconnectSession(other);
       }},
      {"another process deletes and inserts", false,
       [](Walk& w) {
         EXPECT_EQ(w.child.Ask("drop 2").rfind("ok", 0), 0u);
         EXPECT_EQ(w.child.Ask("insert 3 2"), "ok");
       }},
  };
  // Temporary data that must not stay in memory is never read ahead: the walk here runs without it.
  PlainTempData plain;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string path = dir.File("walk.db");
    Library lib(path);
    CreateCounter(lib);
    CounterCursor writer(lib, false, nullptr, true);
    std::vector<TACRRecordID> ids;
    for (int32_t k = 0; k < 60; ++k) ids.push_back(writer.Insert(k % 5 == 4 ? 2 : 1, k));
    ASSERT_EQ(ids.front().PageNo, ids.at(40).PageNo);  // the changes are on the walk's page
    ChildProcess child({RECORDCHILD_PATH});
    ASSERT_EQ(child.Ask("open " + path), "ok");
    CounterCursor walker(lib, false, nullptr, true);
    ASSERT_EQ(walker.table, writer.table);
    AtLeast limit(walker.table->GetFieldDefs(), 2, 0);
    walker.cursor.ConditionExpression = &limit;
    walker.cursor.ReadsForwardOnce = true;
    const int32_t sid = lib.session.SessionID;
    if (c.underReadLock) walker.table->BeginRead(sid);
    auto step = [&](std::vector<Row>& into) {
      if (walker.table->GetRecord(walker.cursor, rgmNext) != rrsRead) return false;
      into.push_back(
          {walker.Field(0, walker.buffer), walker.Field(1, walker.buffer), walker.Field(2, walker.buffer)});
      return true;
    };
    std::vector<Row> first;
    for (int32_t k = 0; k < 10; ++k) ASSERT_TRUE(step(first));
    EXPECT_EQ(first.back(), (Row{10, 2, 9}));
    // The walk has the rest of its page at hand: what follows shows whether it still holds.
    ASSERT_NE(walker.cursor.RecordBitmap, nullptr);
    EXPECT_TRUE(walker.cursor.RecordBitmap->Onward.ReadAhead.Pending());
    const TACRRecordID at = walker.cursor.CurrentRecordID;
    Walk w{lib, writer, ids, limit, child};
    c.change(w);
    std::vector<TACRRecordID> now;
    const std::vector<Row> table = writer.Rows(&now);
    std::vector<Row> expected;
    for (size_t k = 0; k < table.size(); ++k)
      if (walker.table->CompareRecordIDs(now[k], at) > 0 && table[k][2] >= limit.Limit())
        expected.push_back(table[k]);
    std::vector<Row> rest;
    while (step(rest)) {
    }
    EXPECT_EQ(rest, expected);
    EXPECT_TRUE(walker.cursor.EOF_);
    if (c.underReadLock) walker.table->EndRead(sid);
    child.Send("quit");
    EXPECT_EQ(child.Wait(), 0);
  }
}

// Two processes each run mixed inserts, updates and deletes of their own rows and raise a
// shared row under its record lock. The rows left are exactly those both report, and the
// shared value counts every raise. QUELLIN_MIX_STEPS=10000 runs the long form.
// Readers in two processes take read lock after read lock while a third process commits row
// after row: each lock finds one committed state whole (the count and the records agree, the
// writer's rows in order) and never an older one than the lock before. A header read torn by a
// commit, or a stamp read stale, would leave a reader on pages it cached before that commit.
// (The parent asks for each lock: readers that looped on their own would hold the table at
// every try of the writer, which waits for a moment without readers.)
TEST(DiskTableRecords, ReadersOfTwoProcessesFollowAWritersCommitsLockByLock) {
  ScratchDir dir;
  const std::string path = dir.File("follow.db");
  const int32_t rows = EnvCount("QUELLIN_FOLLOW_ROWS", 150);
  Library lib(path);
  CreateCounter(lib);
  ChildProcess writer({RECORDCHILD_PATH}), one({RECORDCHILD_PATH}), two({RECORDCHILD_PATH});
  for (ChildProcess* child : {&writer, &one, &two}) ASSERT_EQ(child->Ask("open " + path), "ok");
  // The writer stops halfway until both readers have found its first half whole, so the readers
  // meet its commits on the way however the processes are scheduled.
  const int32_t half = rows / 2;
  int32_t seen[2] = {0, 0}, states = 0;
  for (const int32_t upTo : {half, rows}) {
    writer.Send("keepfill 1 " + std::to_string(seen[0] + 1) + " " + std::to_string(upTo));
    for (int32_t round = 0; round < 100 * rows && (seen[0] < upTo || seen[1] < upTo); ++round) {
      for (ChildProcess* reader : {&one, &two}) reader->Send("look 1");
      for (int32_t r = 0; r < 2; ++r) {
        const std::string answer = (r == 0 ? one : two).Read();
        const int32_t now =
            answer.find_first_not_of("0123456789") == std::string::npos ? std::stoi(answer) : -1;
        ASSERT_GE(now, seen[r]) << "reader " << r << ": " << answer;
        ASSERT_LE(now, upTo) << "reader " << r << " found rows the writer had not made";
        states += now > seen[r];
        seen[r] = now;
      }
    }
  }
  for (int32_t k = 1; k <= rows; ++k) ASSERT_EQ(writer.Read(), "c " + std::to_string(k));
  EXPECT_GT(states, 2);  // the readers met the writer's commits on the way
  // Once the writer's last commit is reported, every lock finds all of its rows.
  for (ChildProcess* reader : {&one, &two}) EXPECT_EQ(reader->Ask("look 1"), std::to_string(rows));
  for (ChildProcess* child : {&writer, &one, &two}) {
    child->Send("quit");
    EXPECT_EQ(child->Wait(), 0);
  }
}

TEST(DiskTableRecords, TwoProcessesMixingWritesLoseNothing) {
  ScratchDir dir;
  const std::string path = dir.File("mix.db");
  const int32_t steps = EnvCount("QUELLIN_MIX_STEPS", 300);
  Library lib(path);
  CreateCounter(lib);
  {
    CounterCursor c(lib);
    c.Insert(0, 0);
  }
  ChildProcess one({RECORDCHILD_PATH}), two({RECORDCHILD_PATH});
  ASSERT_EQ(one.Ask("open " + path), "ok");
  ASSERT_EQ(two.Ask("open " + path), "ok");
  one.Send("mix 1 " + std::to_string(steps) + " 11");
  two.Send("mix 2 " + std::to_string(steps) + " 22");
  std::map<int32_t, std::array<int64_t, 3>> reported;  // owner -> rows, sum, bumps
  for (auto [owner, child] : {std::pair{1, &one}, std::pair{2, &two}}) {
    const std::string answer = child->Read();
    ASSERT_EQ(answer.rfind("done ", 0), 0u) << answer;
    std::array<int64_t, 3> r{};
    std::sscanf(answer.c_str(), "done %ld %ld %ld", &r[0], &r[1], &r[2]);
    reported[owner] = r;
  }
  one.Send("quit");
  two.Send("quit");
  EXPECT_EQ(one.Wait(), 0);
  EXPECT_EQ(two.Wait(), 0);
  std::map<int32_t, std::array<int64_t, 2>> found;  // owner -> rows, sum
  int64_t shared = -1;
  {
    CounterCursor c(lib);
    for (const auto& row : c.Rows()) {
      if (row[1] == 0) {
        shared = row[2];
        continue;
      }
      found[row[1]][0] += 1;
      found[row[1]][1] += row[2];
    }
    EXPECT_EQ(c.table->GetRecordCount(c.cursor), 1 + reported[1][0] + reported[2][0]);
  }
  for (int32_t owner : {1, 2}) {
    EXPECT_EQ(found[owner][0], reported[owner][0]) << "owner " << owner;
    EXPECT_EQ(found[owner][1], reported[owner][1]) << "owner " << owner;
  }
  EXPECT_EQ(shared, reported[1][2] + reported[2][2]);
  EXPECT_GT(reported[1][2] + reported[2][2], 0);
  EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  ExpectAcrcheckPasses(path);
}

// Two handles on one file, as two processes have it: an index one handle keeps open follows
// what the other did to it. After the other handle emptied the table (its index pages given
// back, the file cut), an insert builds a new tree instead of writing into the page the old
// root was.
TEST(DiskTableRecords, AnIndexOpenInOneHandleFollowsAnotherHandleEmptyingTheTable) {
  ScratchDir dir;
  const std::string path = dir.File("index.db");
  Library a(path);
  a.Create("Counter", kCounter, *PrimaryKey("PK", "ID"));
  Library b(path, false);
  CounterCursor ca(a), cb(b);
  const int32_t pk = ca.table->GetIndexDefs().GetItem(0)->ObjectID;
  auto ids = [&](CounterCursor& c) {
    std::vector<uint8_t> row(c.buffer.size(), 0);
    TACRRecordReadRequest r;
    r.IndexID = pk;
    r.Buffer = row.data();
    r.GetMode = rgmNext;
    r.BOF = 1;
    std::vector<int32_t> all;
    for (c.table->GetRecord(c.cursor, r); r.Status == rrsRead; c.table->GetRecord(c.cursor, r)) {
      all.push_back(c.Field(0, row));
      r.BOF = 0;
    }
    return all;
  };
  for (int32_t k = 0; k < 400; ++k) cb.Insert(1, k);  // more than one leaf
  ca.Insert(1, 400);
  cb.table->DeleteAllRecords(cb.cursor);
  ca.Insert(2, 0);
  cb.Insert(2, 1);
  EXPECT_EQ(ids(ca), (std::vector<int32_t>{402, 403}));
  EXPECT_EQ(ids(cb), (std::vector<int32_t>{402, 403}));
  EXPECT_EQ(Problems(*a.db.DiskPageManager()), "");
  ExpectAcrcheckPasses(path);
}

// A writer killed at a random point while it commits rows: the file stays sound and every
// row it reported committed is there. QUELLIN_KILLS sets the number of kills.
TEST(DiskTableRecords, WritersKilledDuringCommitsLoseNoReportedRow) {
  ScratchDir dir;
  const std::string path = dir.File("kills.db");
  const int32_t kills = EnvCount("QUELLIN_KILLS", 200);
  std::mt19937 rng(2026);
  {
    Library lib(path);
    CreateCounter(lib);
  }
  for (int32_t round = 1; round <= kills; ++round) {
    int32_t reportedUpTo = 0;
    {
      ChildProcess writer({RECORDCHILD_PATH});
      ASSERT_EQ(writer.Ask("open " + path), "ok");
      writer.Send("fill " + std::to_string(round) + " 1000");
      const int32_t wait = static_cast<int32_t>(rng() % 6);
      for (int32_t k = 0; k < wait; ++k) {
        const std::string line = writer.Read();
        ASSERT_EQ(line, "c " + std::to_string(k + 1));
        reportedUpTo = k + 1;
      }
      writer.Kill();
    }
    Library lib(path, false);
    CounterCursor c(lib);
    std::vector<int32_t> values;
    for (const auto& row : c.Rows())
      if (row[1] == round) values.push_back(row[2]);
    std::sort(values.begin(), values.end());
    ASSERT_GE(static_cast<int32_t>(values.size()), reportedUpTo) << "round " << round;
    for (int32_t k = 0; k < static_cast<int32_t>(values.size()); ++k)
      ASSERT_EQ(values[static_cast<size_t>(k)], k + 1);
    if (round % 50 == 0) {
      c.table->DeleteAllRecords(c.cursor);
      ASSERT_EQ(Problems(*lib.db.DiskPageManager()), "") << "round " << round;
    }
  }
  ExpectAcrcheckPasses(path);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

// A writer is stopped at each step of its insert that changes a file (each write, size change,
// sync or deletion) while a second process waits for the table, and is killed there. The
// second process's update of a row and its insert, made after it got the lock, and a reopen
// give a sound file in which the killed writer's row is whole or absent.
TEST(DiskTableRecords, WriterKilledAtEachStepWhileAnotherWaitsLeavesASoundFile) {
  ScratchDir dir;
  const std::string path = dir.File("waiter.db");
  {
    Library lib(path);
    CreateCounter(lib);
    CounterCursor c(lib);
    for (int32_t v = 1; v <= 3; ++v) c.Insert(1, v);
  }
  size_t writerRows = 3, waiterRows = 0;
  bool finished = false;
  for (int32_t step = 0; !finished; ++step) {
    ASSERT_LT(step, 400) << "the insert never finished";
    {
      ChildProcess writer({RECORDCHILD_PATH});
      ChildProcess waiter({RECORDCHILD_PATH});
      ASSERT_EQ(writer.Ask("open " + path), "ok");
      ASSERT_EQ(waiter.Ask("open " + path), "ok");
      ASSERT_EQ(waiter.Ask("tellwait"), "ok");
      ASSERT_EQ(writer.Ask("pauseat " + std::to_string(step)), "ok");
      const std::string stopped = writer.Ask("insert 1 1");
      if (stopped == "ok") {
        finished = true;
        ++writerRows;
      } else {
        ASSERT_EQ(stopped, "paused") << "step " << step;
      }
      waiter.Send("bump");
      std::string line = waiter.Read();
      if (line == "waiting") {
        writer.Kill();
        line = waiter.Ask("go");
      }
      ASSERT_EQ(line, "ok") << "step " << step;
      ASSERT_EQ(waiter.Ask("insert 2 1"), "ok") << "step " << step;
      ++waiterRows;
      waiter.Send("quit");
      EXPECT_EQ(waiter.Wait(), 0);
    }
    Library lib(path, false);
    CounterCursor c(lib);
    size_t mine = 0, theirs = 0;
    std::set<int32_t> ids;
    const auto rows = c.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front()[2], 2 + step) << "a bump was lost or torn, step " << step;
    for (const auto& row : rows) {
      ASSERT_TRUE(ids.insert(row[0]).second) << "ID " << row[0] << " twice, step " << step;
      mine += row[1] == 1;
      theirs += row[1] == 2;
      ASSERT_TRUE(row[1] == 1 || row[1] == 2) << "torn row, step " << step;
    }
    // The killed insert is whole or absent; whole ones count from here on.
    ASSERT_TRUE(mine == writerRows || mine == writerRows + 1) << "step " << step;
    writerRows = mine;
    ASSERT_EQ(theirs, waiterRows) << "step " << step;
    ASSERT_EQ(c.table->GetRecordCount(c.cursor, false), static_cast<int64_t>(mine + theirs));
    ASSERT_EQ(Problems(*lib.db.DiskPageManager()), "") << "step " << step;
  }
  ExpectAcrcheckPasses(path);
}

// A reader that waits for the table while the writer dies mid-commit must see the file as
// it stands once the dead writer's unit is rolled back (what any later opener sees), not the
// writer's half-written pages; it read and cached the table before the writer began.
TEST(DiskTableRecords, ReaderWaitingForADyingWriterSeesNoHalfWrittenCommit) {
  ScratchDir dir;
  const std::string path = dir.File("reader.db");
  {
    Library lib(path);
    CreateCounter(lib);
    CounterCursor c(lib);
    for (int32_t v = 1; v <= 3; ++v) c.Insert(1, v);
  }
  bool finished = false;
  for (int32_t step = 0; !finished; ++step) {
    ASSERT_LT(step, 400) << "the insert never finished";
    std::string seen;
    {
      ChildProcess writer({RECORDCHILD_PATH});
      ChildProcess reader({RECORDCHILD_PATH});
      ASSERT_EQ(writer.Ask("open " + path), "ok");
      ASSERT_EQ(reader.Ask("open " + path), "ok");
      const std::string before = reader.Ask("rows");
      ASSERT_EQ(before.rfind("error", 0), std::string::npos) << before;
      ASSERT_EQ(reader.Ask("tellwait"), "ok");
      ASSERT_EQ(writer.Ask("pauseat " + std::to_string(step)), "ok");
      const std::string stopped = writer.Ask("insert 1 1");
      finished = stopped == "ok";
      if (!finished) {
        ASSERT_EQ(stopped, "paused") << "step " << step;
      }
      reader.Send("rows");
      seen = reader.Read();
      if (seen == "waiting") {
        writer.Kill();
        seen = reader.Ask("go");
      }
      writer.Kill();
      reader.Send("quit");
      EXPECT_EQ(reader.Wait(), 0);
    }
    ChildProcess later({RECORDCHILD_PATH});
    ASSERT_EQ(later.Ask("open " + path), "ok");
    EXPECT_EQ(seen, later.Ask("rows")) << "step " << step;
    later.Send("quit");
    EXPECT_EQ(later.Wait(), 0);
  }
  ExpectAcrcheckPasses(path);
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

// A drawn autoincrement value reaches the file at once, so that another process draws past
// it, but without a journal write or a sync of its own: the insert that uses it is the one
// durable unit and carries it.
TEST(DiskTableRecords, DrawnAutoincValueReachesTheFileWithoutAUnitOfItsOwn) {
  ScratchDir dir;
  const std::string path = dir.File("drawn.db");
  {
    Library lib(path);
    CreateCounter(lib);
    CounterCursor c(lib);
    c.Insert(1, 1);
  }
  RecordingIO io;
  ScopedFileIO scope(io);
  Library lib(path, false);
  CounterCursor c(lib);
  c.Insert(1, 2);  // the journal is there from now on
  const size_t from = io.Count();
  std::fill(c.buffer.begin(), c.buffer.end(), 0);
  c.table->SetDefaultValues(&c.cursor, c.buffer.data(), true);
  const std::vector<FileOp> ops = io.Ops();
  EXPECT_EQ(c.Field(0, c.buffer), 3);
  int32_t dbWrites = 0, journalWrites = 0, syncs = 0;
  for (size_t i = from; i < ops.size(); ++i) {
    syncs += ops[i].Kind == FileOp::kSync || ops[i].Kind == FileOp::kSyncDir;
    dbWrites += ops[i].Kind == FileOp::kWrite && ops[i].Path == path;
    journalWrites += ops[i].Kind == FileOp::kWrite && ops[i].Path == path + "-journal";
  }
  EXPECT_EQ(syncs, 0);
  EXPECT_EQ(journalWrites, 0);
  EXPECT_GT(dbWrites, 0);
  ChildProcess child({RECORDCHILD_PATH});
  ASSERT_EQ(child.Ask("open " + path), "ok");
  ASSERT_EQ(child.Ask("insert 2 1"), "ok");
  c.Set(1, 3);
  c.table->InsertRecord(c.cursor);
  EXPECT_EQ(child.Ask("rows"), "4: 1,1,1 2,1,2 4,2,0 3,1,3");
  child.Send("quit");
  EXPECT_EQ(child.Wait(), 0);
}

// Inserts with an autoincrement value and a memo that takes pages of its own, recorded under
// the database file and its journal; every file a power loss at any point could leave opens,
// passes the checker, holds each insert reported before the cut exactly once (and at most the
// one under way besides), and gives the next insert an ID that no row has.
TEST(DiskTableRecords, AutoincInsertsSurviveEveryPowerLossCut) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string path = dir.File("autoinc.db");
  std::vector<FieldSpec> fields = kCounter;
  fields.push_back({"Note", aftMemo, 0});
  const auto insert = [](CounterCursor& c, int32_t owner, int32_t value) {
    const TACRFieldDefs& f = c.table->GetFieldDefs();
    ReleaseRecordBlobs(f, c.buffer.data());
    std::fill(c.buffer.begin(), c.buffer.end(), 0);
    c.table->SetDefaultValues(&c.cursor, c.buffer.data(), true);
    c.Set(owner, value);
    SetBlobSlotValue(c.buffer.data() + f.GetItem(3)->MemoryOffset,
                     MakeBlobValue(Text(3000, static_cast<uint32_t>(value)), caNone, 0));
    c.table->InsertRecord(c.cursor);
    ReleaseRecordBlobs(f, c.buffer.data());
    return c.Field(0, c.buffer);
  };
  {
    Library lib(path);
    lib.Create("Counter", fields);
    CounterCursor c(lib);
    for (int32_t v = 1; v <= 2; ++v) insert(c, 0, v);
  }
  const bool longRun = PowerLossLongRun();
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    Library lib(path, false);
    CounterCursor c(lib);
    for (int32_t k = 1; k <= (longRun ? 8 : 3); ++k) {
      insert(c, 1, k);
      t.Reported.emplace_back(io.Count(), k);
    }
  }
  t.Ops = io.Ops();
  const auto check = [&](const std::string& image, uint64_t reported) -> std::string {
    try {
      Library lib(image, false);
      const std::string problems = Problems(*lib.db.DiskPageManager());
      if (!problems.empty()) return "check: " + problems;
      CounterCursor c(lib);
      std::set<int32_t> ids, values;
      for (const auto& row : c.Rows()) {
        if (!ids.insert(row[0]).second) return "twice: ID " + std::to_string(row[0]);
        if (row[1] == 1 && !values.insert(row[2]).second) return "twice: insert " + std::to_string(row[2]);
      }
      const uint64_t n = values.size();
      if (n > 0 && (*values.begin() != 1 || *values.rbegin() != static_cast<int32_t>(n))) return "torn rows";
      if (n < reported) return "lost reported insert " + std::to_string(reported);
      if (n > reported + 1) return "future insert " + std::to_string(n);
      const int32_t id = insert(c, 2, 0);
      if (ids.count(id) != 0) return "reused ID " + std::to_string(id);
      return "";
    } catch (const EACRException& e) {
      return "open: " + e.Message();
    }
  };
  const PowerLossVerdict v = CheckPowerLossImages(t, path, dir.File("image.db"), longRun, 0, check);
  EXPECT_GT(v.Images, static_cast<int64_t>(t.Ops.size()));
  EXPECT_EQ(v.Failures, 0) << v.First;
}

// A new database is filled without a journal and made durable, name and all, once whole; its
// first table then commits in a journalled unit. From the moment the creation is reported,
// every file a power loss could leave opens, passes the checker and holds what was reported
// (the database, then its table, then a row); before it, nothing is promised.
TEST(DiskTableRecords, ANewDatabaseAndItsFirstTableSurviveEveryPowerLossCutOnceReported) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string path = dir.File("new.db");
  PowerLossTrace t;
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    Library lib(path);
    t.Reported.emplace_back(io.Count(), 1);
    // The creation wrote no journal: it had nothing to put back.
    for (const FileOp& op : io.Ops()) EXPECT_NE(op.Path, path + "-journal") << op.Kind;
    lib.Create("Counter", kCounter, *PrimaryKey("Key", "ID"));
    // The table's unit syncs its journal before it overwrites anything, once, and its clear.
    const std::vector<FileOp> ops = io.Ops();
    const auto journalSyncs = std::count_if(
        ops.begin() + static_cast<std::ptrdiff_t>(t.Reported.back().first), ops.end(),
        [&](const FileOp& op) { return op.Kind == FileOp::kSync && op.Path == path + "-journal"; });
    EXPECT_EQ(journalSyncs, 2);
    t.Reported.emplace_back(io.Count(), 2);
    CounterCursor c(lib);
    c.Insert(1, 1);
    t.Reported.emplace_back(io.Count(), 3);
  }
  t.Ops = io.Ops();
  const auto check = [&](const std::string& image, uint64_t reported) -> std::string {
    if (reported == 0) return "";
    try {
      Library lib(image, false);
      const std::string problems = Problems(*lib.db.DiskPageManager());
      if (!problems.empty()) return "check: " + problems;
      if (reported < 2) return "";
      CounterCursor c(lib);
      const auto rows = c.Rows();
      if (rows.size() < (reported >= 3 ? 1u : 0u)) return "lost reported row";
      if (rows.size() > 1 || (rows.size() == 1 && rows[0][2] != 1)) return "torn rows";
      return "";
    } catch (const EACRException& e) {
      return "open: " + e.Message();
    }
  };
  const PowerLossVerdict v =
      CheckPowerLossImages(t, path, dir.File("image.db"), PowerLossLongRun(), 0, check);
  EXPECT_GT(v.Images, static_cast<int64_t>(t.Ops.size()));
  EXPECT_EQ(v.Failures, 0) << v.First;
}

// A record change that fails part-way (an I/O error at any read, write, size change or sync
// of the file or its journal) leaves the table as the file holds it, on a shared and on an
// exclusive table: what this handle reads next is what the file holds, and its next change
// carries nothing of the failed one.
TEST(DiskTableRecords, AFailedChangeLeavesTheTableAsTheFileHoldsIt) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string seed = dir.File("seed.db");
  {
    Library lib(seed, true, 512);
    lib.Create("Counter", kCounter, *PrimaryKey("PK", "ID"));
    CounterCursor c(lib);
    for (int32_t i = 0; i < 40; ++i) c.Insert(0, i);
  }
  const Bytes image = ReadAll(seed);
  // The cursor on the first record in physical order, its buffer holding it.
  const auto onFirst = [](CounterCursor& c) {
    TACRRecordReadRequest r;
    r.GetMode = rgmNext;
    r.BOF = 1;
    r.Buffer = c.buffer.data();
    c.table->GetRecord(c.cursor, r);
    ASSERT_EQ(r.Status, rrsRead);
    c.cursor.CurrentRecordID = r.RecordID;
  };
  struct Change {
    const char* Name;
    std::function<void(CounterCursor&)> Run;
  };
  const Change changes[] = {{"insert", [](CounterCursor& c) { c.Insert(1, 1000); }},
                            {"update",
                             [&](CounterCursor& c) {
                               onFirst(c);
                               c.Set(2, 2000);
                               c.table->UpdateRecord(c.cursor);
                             }},
                            {"delete", [&](CounterCursor& c) {
                               onFirst(c);
                               c.table->DeleteRecord(c.cursor);
                             }}};
  const Fault faults[] = {{"db read", FaultIO::kRead, ".db"},
                          {"db write", FaultIO::kWrite, ".db"},
                          {"db size", FaultIO::kTruncate, ".db"},
                          {"db sync", FaultIO::kSync, ".db"},
                          {"journal write", FaultIO::kWrite, "-journal"},
                          {"journal sync", FaultIO::kSync, "-journal"}};
  const std::string path = dir.File("fail.db");
  for (const bool exclusive : {false, true}) {
    for (const Change& change : changes) {
      for (const Fault& f : faults) {
        for (int at = 0;; ++at) {
          const std::string where = std::string(exclusive ? "exclusive " : "shared ") + change.Name + ", " +
                                    f.Name + " " + std::to_string(at);
          SCOPED_TRACE(where);
          ASSERT_LT(at, 500);
          WriteAll(path, image);
          std::filesystem::remove(path + "-journal");
          std::vector<std::array<int32_t, 3>> seen;
          {
            Library lib(path, false);
            // After a failed sync of the file the handle commits nothing more, nor closes
            // cleanly: the system reports a lost write-back once, and no later sync tells it.
            bool fileSyncFailed = false;
            {
              CounterCursor c(lib, exclusive);
              FaultIO io({f.Kind}, at, EIO, f.Suffix);
              {
                ScopedFileIO scope(io);
                CodeOf([&] { change.Run(c); });
              }
              if (!io.Failed()) break;
              fileSyncFailed = f.Kind == FaultIO::kSync && std::string(f.Suffix) == ".db";
              seen = c.Rows();
              ASSERT_EQ(c.table->GetRecordCount(c.cursor), static_cast<int64_t>(seen.size()));
              if (fileSyncFailed) {
                EXPECT_EQ(CodeOf([&] { c.Insert(3, 3000); }), 30379);
              } else {
                const TACRRecordID added = c.Insert(3, 3000);
                seen.push_back({c.Field(0, c.buffer), 3, 3000});
                ASSERT_NE(added.PageNo, 0xFFFFFFFFu);
              }
            }
            if (fileSyncFailed) {
              EXPECT_EQ(CodeOf([&] { lib.db.DisconnectSession(lib.session); }), 30379);
            }
          }
          Library lib(path, false);
          ASSERT_EQ(Problems(*lib.db.DiskPageManager()), "");
          CounterCursor c(lib);
          std::vector<std::array<int32_t, 3>> stored = c.Rows();
          std::sort(stored.begin(), stored.end());
          std::sort(seen.begin(), seen.end());
          ASSERT_EQ(stored, seen);
        }
      }
    }
  }
}

// A file holding rows and pages that were taken but reached by no structure (an allocation
// made durable by a later commit that did not use it); the lost page numbers come back.
std::vector<int32_t> FileWithLostPages(const std::string& path, std::vector<std::array<int32_t, 3>>& rows,
                                       TACRRecordID& lastRow) {
  std::vector<int32_t> lost;
  Library lib(path, true, 512);
  CreateCounter(lib);
  CounterCursor c(lib);
  for (int32_t i = 0; i < 60; ++i) {
    lastRow = c.Insert(i, i);
    if (i % 20 == 0) lost.push_back(lib.db.DiskPageManager()->FreeSpaceManager()->AllocatePage());
  }
  rows = c.Rows();
  return lost;
}

// The next open that holds the file alone and may write gives pages that no structure reaches
// back; a shared or read-only open, or a file that is damaged elsewhere (where a structure the
// walk cannot follow may still use them), keeps them.
TEST(DiskTableRecords, AnExclusiveOpenGivesBackPagesNoStructureReaches) {
  struct Case {
    const char* Name;
    bool Exclusive, ReadOnly, Damaged, GivenBack;
  };
  const Case cases[] = {{"exclusive", true, false, false, true},
                        {"shared", false, false, false, false},
                        {"exclusive read-only", true, true, false, false},
                        {"exclusive, a row page damaged", true, false, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScratchDir dir;
    const std::string path = dir.File("lost.db");
    std::vector<std::array<int32_t, 3>> rows;
    TACRRecordID last{};
    const std::vector<int32_t> lost = FileWithLostPages(path, rows, last);
    ASSERT_EQ(lost.size(), 3u);
    if (k.Damaged) {
      // The last row page is not full; its slot bits now say every slot holds a record.
      int64_t at;
      {
        Library lib(path, false);
        at = lib.db.DiskPageManager()->GetPageOffset(static_cast<int32_t>(last.PageNo)) + kDiskPageHeaderSize;
      }
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(at);
      f.write("\0\0\0\0\0\0\0\0", 8);
    }
    {
      Library lib(path, false, 4096, k.Exclusive, k.ReadOnly);
      const TACRCheckReport report = CheckDatabase(*lib.db.DiskPageManager());
      EXPECT_EQ(report.UnreachedPages, k.GivenBack ? 0 : 3);
      EXPECT_EQ(report.Ok(), k.GivenBack) << Problems(*lib.db.DiskPageManager());
      CounterCursor c(lib);
      if (!k.Damaged) {
        EXPECT_EQ(c.Rows(), rows);
      }
    }
    if (!k.GivenBack) continue;
    // Given back for good: a later shared open finds them free and takes them again.
    Library lib(path, false);
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
    CounterCursor c(lib);
    EXPECT_EQ(c.Rows(), rows);
    std::set<int32_t> taken;
    for (size_t i = 0; i < lost.size(); ++i)
      taken.insert(lib.db.DiskPageManager()->FreeSpaceManager()->AllocatePage());
    for (const int32_t page : lost) EXPECT_EQ(taken.count(page), 1u) << page;
  }
}

// A power loss while an exclusive open gives pages back leaves them all given back or none,
// and every row in place.
TEST(DiskTableRecords, GivingBackLostPagesSurvivesEveryPowerLossCut) {
  ScratchDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                           : std::filesystem::temp_directory_path());
  const std::string path = dir.File("lost.db");
  std::vector<std::array<int32_t, 3>> rows;
  TACRRecordID last{};
  const std::vector<int32_t> lost = FileWithLostPages(path, rows, last);
  PowerLossTrace t;
  t.Initial[path] = ReadAll(path);
  RecordingIO io;
  {
    ScopedFileIO scope(io);
    Library lib(path, false, 4096, true);
    t.Reported.emplace_back(io.Count(), 1);
  }
  t.Ops = io.Ops();
  const auto check = [&](const std::string& image, uint64_t reported) -> std::string {
    try {
      Library lib(image, false);
      const TACRCheckReport r = CheckDatabase(*lib.db.DiskPageManager());
      if (r.UnreachedPages != 0 && (reported != 0 || r.UnreachedPages != static_cast<int64_t>(lost.size())))
        return "unreached " + std::to_string(r.UnreachedPages) + " pages after " + std::to_string(reported);
      if (r.UnreachedPages == 0 && !r.Ok()) return "check: " + Problems(*lib.db.DiskPageManager());
      CounterCursor c(lib);
      if (c.Rows() != rows) return "rows changed";
      return "";
    } catch (const EACRException& e) {
      return "open: " + e.Message();
    }
  };
  const PowerLossVerdict v =
      CheckPowerLossImages(t, path, dir.File("image.db"), PowerLossLongRun(), 0, check);
  EXPECT_GT(v.Images, static_cast<int64_t>(t.Ops.size()));
  EXPECT_EQ(v.Failures, 0) << v.First;
}

}  // namespace
}  // namespace acr::test

namespace acr::test {
namespace {

// Counter with a memo and a primary key on ID.
void CreateNotedCounter(const std::string& path) {
  Library lib(path);
  std::vector<FieldSpec> fields = kCounter;
  fields.push_back({"Note", aftMemo, 0});
  lib.Create("Counter", fields, *PrimaryKey("Key", "ID"));
}

// What a reopened file holds of the noted Counter, each owner's values in order. Every row's
// memo must be whole (`memos`: an owner's memo size, none when missing), and the rows read in
// the key's order must be those read in physical order, by rising ID; a fault goes to `fault`.
std::map<int32_t, std::vector<int32_t>> NotedRows(CounterCursor& c, const std::map<int32_t, size_t>& memos,
                                                  std::string& fault) {
  std::map<int32_t, std::vector<int32_t>> byOwner;
  std::vector<TACRRecordID> ids;
  auto physical = c.Rows(&ids);
  for (size_t i = 0; i < physical.size(); ++i) {
    const auto& row = physical[i];
    byOwner[row[1]].push_back(row[2]);
    TACRRecordReadRequest r;
    r.GetMode = rgmCurrent;
    r.RecordID = ids[i];
    r.Buffer = c.buffer.data();
    c.table->GetRecord(c.cursor, r);
    auto s = c.table->GetBlobStream(c.cursor, false, 3, bomRead);
    std::string memo(static_cast<size_t>(s->GetSize()), '\0');
    if (!memo.empty()) s->Read(memo.data(), static_cast<int32_t>(memo.size()));
    const auto size = memos.find(row[1]);
    if (memo != RowMemo(row[1], row[2], size == memos.end() ? 0 : size->second))
      fault += "torn memo of " + std::to_string(row[1]) + "/" + std::to_string(row[2]) + "; ";
  }
  for (auto& [owner, values] : byOwner) std::sort(values.begin(), values.end());
  std::sort(physical.begin(), physical.end());
  const TACRIndexDefs& defs = c.table->GetIndexDefs();
  if (defs.GetCount() != 1) {
    fault += "indexes: " + std::to_string(defs.GetCount());
    return byOwner;
  }
  std::vector<std::array<int32_t, 3>> inOrder;
  std::vector<uint8_t> b(c.buffer.size(), 0);
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.IndexID = defs.GetItem(0)->ObjectID;
  r.BOF = 1;
  r.Buffer = b.data();
  for (;;) {
    c.table->GetRecord(c.cursor, r);
    if (r.Status != rrsRead) break;
    inOrder.push_back({c.Field(0, b), c.Field(1, b), c.Field(2, b)});
    r.BOF = 0;
  }
  for (size_t k = 1; k < inOrder.size(); ++k)
    if (inOrder[k - 1][0] >= inOrder[k][0]) fault += "key out of order at " + std::to_string(k) + "; ";
  std::sort(inOrder.begin(), inOrder.end());
  if (inOrder != physical)
    fault += "the key holds " + std::to_string(inOrder.size()) + " rows, the table " +
             std::to_string(physical.size()) + "; ";
  return byOwner;
}

// A row of the noted Counter inserted with a NULL memo.
void InsertNoted(CounterCursor& c, int32_t owner, int32_t value) {
  std::fill(c.buffer.begin(), c.buffer.end(), 0);
  c.table->SetDefaultValues(&c.cursor, c.buffer.data(), true);
  c.Set(owner, value);
  ASSERT_TRUE(c.table->SetBlobBytes(c.cursor, 3, nullptr, 0, false));
  c.table->InsertRecord(c.cursor);
}

std::vector<int32_t> OneTo(int32_t n) {
  std::vector<int32_t> v;
  for (int32_t k = 1; k <= n; ++k) v.push_back(k);
  return v;
}

// A writer makes durable single-row commits in its own process and is killed at a point of its
// third: its journal synced and the file untouched, part way through the file's writes, the
// file synced before the journal is marked cleared, or after the commit returned. Small rows
// are commits held whole; rows whose memo takes pages of its own end a unit that their pages'
// allocations opened; a memo past the bound on what a commit holds keeps the three-sync order,
// in which a commit whose journal is not yet cleared is put back. The next opener recovers a
// file in which every reported row is whole, the commit under way is whole where it had
// completed and absent where not, the indexes agree with the table, and its own commit works.
TEST(DiskTableRecords, ACommitterKilledAtEachPointOfACommitLeavesWhatItReportedAndNoHalfRow) {
  ScratchDir dir;
  const std::string path = dir.File("points.db");
  CreateNotedCounter(path);
  struct Case {
    const char* Point;  // "returned": killed after the third commit was reported
    size_t Memo;
    bool Kept;  // the third commit is in the file after the kill
  };
  const Case cases[] = {
      {"journalsynced", 0, false},     {"filewriting", 0, false},      {"filesynced", 0, true},
      {"returned", 0, true},           {"journalsynced", 3000, false}, {"filewriting", 3000, false},
      {"filesynced", 3000, true},      {"returned", 3000, true},       {"journalsynced", 1200000, false},
      {"filewriting", 1200000, false}, {"filesynced", 1200000, false}, {"returned", 1200000, true},
  };
  std::map<int32_t, size_t> memos;
  std::map<int32_t, std::vector<int32_t>> expected;
  int32_t owner = 0;
  for (const Case& k : cases) {
    ++owner;
    SCOPED_TRACE(std::string(k.Point) + ", memo " + std::to_string(k.Memo));
    const bool returned = std::string(k.Point) == "returned";
    {
      ChildProcess writer({RECORDCHILD_PATH});
      ASSERT_EQ(writer.Ask("open " + path), "ok");
      ASSERT_EQ(writer.Ask("memo " + std::to_string(k.Memo)), "ok");
      if (!returned) {
        ASSERT_EQ(writer.Ask(std::string("pauseon ") + k.Point + " 3"), "ok");
      }
      writer.Send("fill " + std::to_string(owner) + " 3");
      ASSERT_EQ(writer.Read(), "c 1");
      ASSERT_EQ(writer.Read(), "c 2");
      ASSERT_EQ(writer.Read(), returned ? "c 3" : "paused");
      writer.Kill();
    }
    // Killed inside its commit, the writer left the journal's header whole.
    EXPECT_EQ(TACRRollbackJournal::IsHot(path + "-journal"), !returned);
    memos[owner] = k.Memo;
    expected[owner] = OneTo(k.Kept ? 3 : 2);
    Library lib(path, false);
    CounterCursor c(lib);
    std::string fault;
    EXPECT_EQ(NotedRows(c, memos, fault), expected);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
    InsertNoted(c, 100 + owner, 1);
    expected[100 + owner] = {1};
    EXPECT_EQ(NotedRows(c, memos, fault), expected);
    EXPECT_EQ(fault, "");
    ASSERT_FALSE(HasFailure());
  }
  ExpectAcrcheckPasses(path);
}

// A change's write lock looks for a journal left hot with its hold of the stamp, once the stamp
// moved since the handle last found the file clean (here at its own commit): a writer killed at
// each call of a single-row insert (its autoincrement value's commit, then the row's, on the
// page that holds the handle's last row) leaves a file on which the handle's next update builds
// only what the killed commit left whole, or the file as it was before it: what a process that
// opens the file then finds.
TEST(DiskTableRecords, AChangeAfterAWriterKilledInItsCommitBuildsOnAWholeFile) {
  bool done = false;
  for (int at = 0; !done; ++at) {
    ASSERT_LT(at, 60);
    SCOPED_TRACE("killed at call " + std::to_string(at));
    ScratchDir dir;
    const std::string path = dir.File("change.db");
    CreateNotedCounter(path);
    Library lib(path, false);
    CounterCursor c(lib);
    for (int32_t k = 1; k <= 40; ++k) InsertNoted(c, 1, k);
    const TACRRecordID last = c.cursor.CurrentRecordID;
    {
      ChildProcess writer({RECORDCHILD_PATH});
      ASSERT_EQ(writer.Ask("open " + path), "ok");
      ASSERT_EQ(writer.Ask("pauseat " + std::to_string(at)), "ok");
      const std::string said = writer.Ask("fill 2 1");
      done = said == "c 1";
      if (!done) {
        ASSERT_EQ(said, "paused");
      }
    }
    const std::string copy = dir.File("copy.db");
    std::filesystem::copy_file(path, copy);
    if (std::filesystem::exists(path + "-journal")) std::filesystem::copy_file(path + "-journal", copy + "-journal");
    std::string fault;
    std::vector<int32_t> kept;
    {
      Library opener(copy, false);
      CounterCursor o(opener);
      kept = NotedRows(o, {}, fault)[2];
    }
    c.cursor.CurrentRecordID = last;
    c.Set(1, 41);
    c.table->UpdateRecord(c.cursor);
    std::map<int32_t, std::vector<int32_t>> rows = NotedRows(c, {}, fault);
    EXPECT_EQ(fault, "");
    std::vector<int32_t> own = OneTo(39);
    own.push_back(41);
    EXPECT_EQ(rows[1], own);
    EXPECT_EQ(rows[2], kept);
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
    ASSERT_FALSE(HasFailure());
  }
}

// A sealed commit's "cleared" mark is not synced when the commit returns; until it is, another
// process must not change the file or delete the journal. A second process that had the file
// open before the mark was made, or that opens it while the mark's writer is alive and idle
// after its commit, syncs the journal before its first write into the file (its autoincrement
// draw) or the journal's deletion; so does the first writer when it meets the second's mark.
// The rows both report are all kept, and the file stays sound.
TEST(DiskTableRecords, AProcessMeetingAnotherProcesssUnsyncedCommitMarkSyncsItBeforeItChangesTheFile) {
  for (const bool opensBefore : {true, false}) {
    SCOPED_TRACE(opensBefore ? "opened before the mark" : "opened after the mark");
    ScratchDir dir;
    const std::string path = dir.File("mark.db");
    CreateNotedCounter(path);
    const auto markOf = [&] {
      const Bytes journal = ReadAll(path + "-journal");
      return std::string(journal.begin(),
                         journal.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(8, journal.size())));
    };
    ChildProcess first({RECORDCHILD_PATH}), second({RECORDCHILD_PATH});
    ASSERT_EQ(first.Ask("record"), "ok");
    ASSERT_EQ(first.Ask("open " + path), "ok");
    ASSERT_EQ(second.Ask("record"), "ok");
    if (opensBefore) {
      ASSERT_EQ(second.Ask("open " + path), "ok");
      ASSERT_NE(second.Ask("ops"), "");  // before the mark: not looked at
    }
    first.Send("fill 1 2");
    ASSERT_EQ(first.Read(), "c 1");
    ASSERT_EQ(first.Read(), "c 2");
    ASSERT_EQ(markOf(), "ACRJRNLC");
    if (!opensBefore) {
      ASSERT_EQ(second.Ask("open " + path), "ok");
    }
    ASSERT_NE(first.Ask("ops"), "");
    ASSERT_EQ(second.Ask("fill 2 1"), "c 1");
    EXPECT_EQ(JournalSyncedBeforeFileChanges(second.Ask("ops")), "") << "the second process";
    ASSERT_EQ(markOf(), "ACRJRNLC");
    ASSERT_EQ(first.Ask("fill 3 1"), "c 1");
    EXPECT_EQ(JournalSyncedBeforeFileChanges(first.Ask("ops")), "") << "the first process";
    ASSERT_EQ(second.Ask("fill 4 1"), "c 1");
    first.Kill();
    second.Kill();
    Library lib(path, false);
    CounterCursor c(lib);
    std::string fault;
    const std::map<int32_t, std::vector<int32_t>> expected = {{1, {1, 2}}, {2, {1}}, {3, {1}}, {4, {1}}};
    EXPECT_EQ(NotedRows(c, {}, fault), expected);
    EXPECT_EQ(fault, "");
    EXPECT_EQ(Problems(*lib.db.DiskPageManager()), "");
  }
}

}  // namespace
}  // namespace acr::test
