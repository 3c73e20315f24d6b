#include "engine/storage/ACRDiskTableData.h"

#include <cstring>
#include <exception>
#include <typeinfo>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/storage/ACRFramed.h"
#include "engine/storage/ACRTableLocksFile.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRFieldManager.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRSequenceManager.h"

namespace acr {

namespace {

// Holds the table's write lock for one operation.
struct TableWriteLock {
  TACRTableData& t;
  explicit TableWriteLock(TACRTableData& table) : t(table) { t.Lock(true); }
  ~TableWriteLock() { t.Unlock(); }
};

}  // namespace

TACRDiskTableData::TACRDiskTableData(TACRDiskDatabaseData& databaseData)
    : TACRTableData(&databaseData), Database(databaseData) {}

TACRDiskTableData::~TACRDiskTableData() { RecordManager.reset(); }

int32_t TACRDiskTableData::CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) {
  if (a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo) return 0;
  const auto pa = static_cast<int32_t>(a.PageNo), pb = static_cast<int32_t>(b.PageNo);
  if (pa != pb) return pa > pb ? 1 : -1;
  return a.PageItemNo > b.PageItemNo ? 1 : -1;
}

// Slot bits: one more than the highest set bit of RPP's low 16 bits (RPP 1 -> 1, 4 -> 3).
static int32_t SlotBits(int32_t rpp) {
  int32_t bits = 0;
  for (uint32_t v = static_cast<uint32_t>(rpp) & 0xFFFFu; v != 0; v >>= 1) ++bits;
  return bits < 1 ? 1 : bits;
}

int64_t TACRDiskTableData::RecordIDToInt64(const TACRRecordID& id) {
  const int32_t b = SlotBits(DiskRecords().RecordsPerPage());
  const uint32_t packed = (static_cast<uint32_t>(id.PageNo) << b) | (id.PageItemNo & ((1u << b) - 1u));
  return static_cast<int32_t>(packed);
}

TACRRecordID TACRDiskTableData::Int64ToRecordID(int64_t value) {
  const int32_t b = SlotBits(DiskRecords().RecordsPerPage());
  return {static_cast<uint32_t>(value >> b), static_cast<uint16_t>(static_cast<uint32_t>(value) & ((1u << b) - 1u))};
}

int64_t TACRDiskTableData::InternalGetRecordCount() {
  if (RecordManager == nullptr) RaiseACR(10560);
  if (MustRefresh()) return RecordManager->GetRecordCount();
  return CachedRecordCount;
}

TACRDiskRecordManager& TACRDiskTableData::CheckedDiskRecords() {
  // An exact type check, no search of the class tree.
  TACRBaseRecordManager* rm = RecordManager.get();
  if (rm == nullptr || typeid(*rm) != typeid(TACRDiskRecordManager)) RaiseACR(11631);
  return static_cast<TACRDiskRecordManager&>(*rm);
}

void TACRDiskTableData::CreateRecordManager() {
  RecordManager.reset();
  TACRDiskPageManager& pm = *Database.DiskPageManager();
  PFSMap = std::make_unique<TACRTablePFSMapFile>(pm, ChangeCheck());
  PFSMap->Open(Entry.PFSMapFirstPageNo, Entry.TableID);
  MapList = std::make_unique<TACRPFSMapFileList>(*PFSMap);
  auto made = std::make_unique<TACRDiskRecordManager>(pm, GetFieldDefs(), Entry.TableID, TableName, *MapList,
                                                      ChangeCheck(), Database.RandomSearchRetryCount);
  MadeRecords = made.get();
  RecordManager = std::move(made);
}

void TACRDiskTableData::Commit(int32_t sessionID) {
  Database.DiskPageManager()->CommitSessionPages(sessionID, true);
}

void TACRDiskTableData::LoadMetadataFile(int32_t sessionID) {
  TACRTableMetadataFile meta(*Database.DiskPageManager());
  TACRMemoryStream stream;
  meta.LoadToStream(sessionID, Entry.MetadataFirstPageNo, Entry.TableID, stream);
  FieldManager()->Version = Database.DiskPageManager()->HeaderVersion();
  FieldManager()->LoadFromStream(stream);
  FieldManager()->FieldDefs.CalcRecordLayout();
  ConstraintManager()->LoadFromStream(stream);
  HasBlobFields = false;
  const TACRFieldDefs& defs = FieldManager()->FieldDefs;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetItem(i)->IsBlob()) HasBlobFields = true;
}

void TACRDiskTableData::SaveMetadataFile(int32_t sessionID) {
  TACRMemoryStream stream;
  FieldManager()->Version = Database.DiskPageManager()->HeaderVersion();
  FieldManager()->SaveToStream(stream);
  ConstraintManager()->SaveToStream(stream);
  TACRTableMetadataFile meta(*Database.DiskPageManager());
  meta.SaveFromStream(sessionID, Entry.MetadataFirstPageNo, Entry.TableID, stream);
}

void TACRDiskTableData::LoadMostUpdated(int32_t sessionID) {
  // Counted before the read: a change made after it is seen by the next check.
  const uint64_t changes = MostUpdatedChanges();
  MostUpdatedReadAt.reset();
  MostUpdated->ReadFile(sessionID);
  TACRInternalDBFile& file = MostUpdated->File();
  TACRMemoryStream stream;
  if (file.Size() > 0) stream.Write(file.Data(), file.Size());
  stream.SetPosition(0);
  LoadSequenceValues(stream);
  IndexManager()->LoadFromStream(stream);
  MostUpdatedReadAt = changes;
}

uint64_t TACRDiskTableData::MostUpdatedChanges() const {
  return Database.DiskPageManager()->OutsideChangeCount() +
         Database.MostUpdatedWrites.load(std::memory_order_acquire);
}

void TACRDiskTableData::RefreshMostUpdated(int32_t sessionID) {
  if (MustRefresh() && MostUpdatedReadAt != MostUpdatedChanges()) LoadMostUpdated(sessionID);
}

void TACRDiskTableData::SaveMostUpdated(int32_t sessionID) {
  TACRMemoryStream stream;
  SaveSequenceValues(stream);
  IndexManager()->SaveToStream(stream);
  if (stream.GetSize() > INT32_MAX) throw ERangeError();
  TACRInternalDBFile& file = MostUpdated->File();
  file.SetSize(static_cast<int32_t>(stream.GetSize()));
  if (stream.GetSize() > 0) std::memcpy(file.Data(), static_cast<TACRMemoryStream&>(stream).Memory(),
                                        static_cast<size_t>(stream.GetSize()));
  MostUpdated->WriteFile(sessionID);
  // This object holds what it wrote: it stays in step with the file when it was before. (A
  // failed commit of the write reads the state again.)
  const bool inStep = MostUpdatedReadAt == MostUpdatedChanges();
  Database.MostUpdatedWrites.fetch_add(1, std::memory_order_acq_rel);
  if (inStep) MostUpdatedReadAt = MostUpdatedChanges();
}

void TACRDiskTableData::SaveMetadata(int32_t sessionID) {
  SaveMetadataFile(sessionID);
  Commit(sessionID);
}

void TACRDiskTableData::LoadFromStream(TACRCursor*, TACRStream&) { RaiseACR(11668); }

void TACRDiskTableData::OpenTableObjects(int32_t sessionID) {
  NoteLocalChange();
  Opened = true;
  ReadNesting = 0;
  NestedReader.store(0, std::memory_order_release);
  try {
    // Held alone, the table trusts the pages it caches from here on, as nobody else writes it;
    // not those cached while others still could (another process's rows would go unread, and
    // their places be given out again).
    TACRDiskPageManager& pm = *Database.DiskPageManager();
    if (Exclusive && !pm.Exclusive) pm.DropChangedPages();
    // Empty managers first; the stored definitions replace their contents with the ObjectIDs
    // they were given when the table was created.
    CreateSequenceManager();
    CreateFieldManager(TACRFieldDefs());
    CreateConstraintManager(TACRConstraintDefs());
    CreateIndexManager(TACRIndexDefs());
    LoadMetadataFile(sessionID);
    MostUpdated = std::make_unique<TACRTableMostUpdatedFile>(*Database.DiskPageManager(), ChangeCheck());
    MostUpdated->Open(Entry.MostUpdatedFirstPageNo, Entry.TableID);
    LoadMostUpdated(sessionID);
    NoteStoredObjectIDs();
    CreateRecordManager();
    DiskRecords().RefreshMap(sessionID);
    // An exclusive table counts from this cache instead of rereading its map.
    CachedRecordCount = DiskRecords().GetRecordCount();
  } catch (...) {
    CloseTableObjects(sessionID);
    throw;
  }
}

void TACRDiskTableData::CloseTableObjects(int32_t) {
  NoteLocalChange();
  // A transaction writing the table keeps its page map and most-updated state in memory until
  // its commit, which a closed table no longer hears of: they go into the transaction's own
  // pages now, and the table leaves the transaction (a cursor opened again inside it enters it
  // anew). Left behind, the commit would publish rows whose map counts were never stored, and
  // the table would take itself for inside a transaction from then on.
  std::exception_ptr failure;
  const int32_t active = ActiveTransactionSessionID.load();
  if (active >= 0 && TransactionCount > 0 && RecordManager != nullptr && MostUpdated != nullptr) {
    try {
      if (!Exclusive && ViewOf(active).State) UsePageMapView(active);
      SaveMostUpdated(active);
      DiskRecords().SaveMap(active);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  ActiveTransactionSessionID = -1;
  TransactionCount = 0;
  ActiveView.State.reset();
  OtherView.State.reset();
  RecordManager.reset();
  MapList.reset();
  PFSMap.reset();
  MostUpdated.reset();
  Opened = false;
  if (failure) std::rethrow_exception(failure);
}

void TACRDiskTableData::LockTableFor(int32_t sessionID, uint8_t mode, int32_t code, bool stampChecks) {
  if (mode != kLockS) NoteLocalChange();  // a write or a change of the table may follow
  TACRTableLockState& counters = SessionLocksOf(sessionID);
  // Another "S" of a session that holds one here is granted at once (no other session or
  // process can refuse it, and the first one checked the journal and holds the stamp): it
  // is counted here alone, and only the first goes to the lock manager and the locks file.
  // Reads nest such locks per record, per index search and per memo.
  if (mode == kLockS && counters.S > 0) {
    HoldChangeStamp();
    ++counters.S;
    return;
  }
  // A read lock's journal check goes with its read of the stamp, which makes it only when the
  // stamp moved since the last one that found the file clean; so does a change's.
  const bool checkNow = mode != kLockS && !(stampChecks && mode == kLockRW);
  if (!Database.TableLocksManager()->LockTable(Entry, TableName, sessionID, mode, &counters, checkNow))
    RaiseACR(code, LockTypeName(mode), TableName, sessionID);
  if (mode != kLockS) return;
  try {
    HoldChangeStamp(true);
  } catch (...) {
    try {
      ReleaseTableLock(sessionID, mode, code, TableName);
    } catch (const EACRException&) {
      // The failure to read the stamp is the one the caller needs.
    }
    throw;
  }
}

void TACRDiskTableData::LockListedTable(int32_t sessionID, uint8_t mode, int32_t code, int32_t goneCode) {
  const auto listed = [&] {
    TACRTableListEntry now;
    return Database.FindTableEntry(TableName, now) && now.SameTable(Entry);
  };
  try {
    LockTableFor(sessionID, mode, code);
  } catch (const EACRException&) {
    bool gone = false;
    try {
      gone = !listed();
    } catch (const EACRException&) {
      // The refusal is the error to pass on.
    }
    if (gone) RaiseACR(goneCode, TableName, Database.Params.DatabaseFileName);
    throw;
  }
  const auto release = [&] {
    try {
      UnlockTableFor(sessionID, mode, code, TableName);
    } catch (const EACRException&) {
      // The table's absence (or the failure to read the list) is what the caller needs.
    }
  };
  bool same;
  try {
    same = listed();
  } catch (...) {
    release();
    throw;
  }
  if (same) return;
  release();
  RaiseACR(goneCode, TableName, Database.Params.DatabaseFileName);
}

void TACRDiskTableData::UnlockTableFor(int32_t sessionID, uint8_t mode, int32_t code, const std::string& name) {
  if (mode != kLockS) NoteLocalChange();  // what was written under it, also if it failed
  // The stamp goes before the lock: it is never held without one.
  if (mode == kLockS) {
    TACRTableLockState* counters = FindSessionLocks(sessionID);
    if (counters != nullptr && counters->S > 0) ReleaseChangeStamp();
    if (counters != nullptr && counters->S > 1) {
      --counters->S;  // a nested one, counted here alone
      return;
    }
    EndNestedReads(sessionID);  // the session's last "S" goes
  }
  ReleaseTableLock(sessionID, mode, code, name);
}

uint64_t TACRDiskTableData::ReaderWord(int32_t sessionID) {
  // A thread's identifier is never 0, so neither is a word.
  return (uint64_t{static_cast<uint32_t>(CurrentThreadID())} << 32) | static_cast<uint32_t>(sessionID);
}

void TACRDiskTableData::EndNestedReads(int32_t sessionID) noexcept {
  uint64_t word = NestedReader.load(std::memory_order_relaxed);
  if (word != 0 && static_cast<uint32_t>(word) == static_cast<uint32_t>(sessionID))
    NestedReader.compare_exchange_strong(word, 0, std::memory_order_release, std::memory_order_relaxed);
}

TACRTableLockState* TACRDiskTableData::FindSessionLocks(int32_t sessionID) const {
  for (SessionLockBlock* b = SessionLocksHead.load(std::memory_order_acquire); b != nullptr; b = b->Next)
    if (b->SessionID == sessionID) return &b->State;
  return nullptr;
}

TACRTableLockState& TACRDiskTableData::SessionLocksOf(int32_t sessionID) {
  if (TACRTableLockState* found = FindSessionLocks(sessionID)) return *found;
  std::lock_guard<std::mutex> guard(SessionLocksAdd);
  SessionLockBlocks.push_back(std::make_unique<SessionLockBlock>());
  SessionLockBlock* block = SessionLockBlocks.back().get();
  block->SessionID = sessionID;
  block->Next = SessionLocksHead.load(std::memory_order_relaxed);
  SessionLocksHead.store(block, std::memory_order_release);
  return block->State;
}

void TACRDiskTableData::ForgetSessionLocks(int32_t sessionID, bool recordToo) {
  if (recordToo) {
    std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
    HeldRecordLocks.erase(sessionID);
  }
  NoteLocalChange();
  EndNestedReads(sessionID);
  TACRTableLockState* counters = FindSessionLocks(sessionID);
  if (counters == nullptr) return;
  for (; counters->S > 0; --counters->S) ReleaseChangeStamp();
}

void TACRDiskTableData::HoldChangeStamp(bool checkJournal) {
  TACRDiskPageManager& pm = *Database.DiskPageManager();
  // The first holder's stamp, read with the journal check when asked for. Another holder here
  // keeps other processes' writers off the table (as the lock manager skips the check beside
  // such a lock). The check may put a journal back and drop cached pages: it is not made under
  // the transaction-state lock, and the holders are looked at again after it.
  uint64_t checked = 0;
  for (;;) {
    LockTransactionState();
    if (!checkJournal || Exclusive || StampHolders > 0 || checked != 0) break;
    UnlockTransactionState();
    checked = kHeldStampBit | pm.CheckedStamp();
  }
  try {
    if (StampHolders == 0 && !Exclusive)
      HeldStamp.store(checked != 0 ? checked : kHeldStampBit | pm.GetChangeStamp(), std::memory_order_release);
    ++StampHolders;
  } catch (...) {
    UnlockTransactionState();
    throw;
  }
  UnlockTransactionState();
}

void TACRDiskTableData::ReleaseChangeStamp() noexcept {
  LockTransactionState();
  if (StampHolders > 0 && --StampHolders == 0) HeldStamp.store(0, std::memory_order_release);
  UnlockTransactionState();
}

void TACRDiskTableData::ReleaseTableLock(int32_t sessionID, uint8_t mode, int32_t code, const std::string& name) {
  TACRTableLockState one;
  one.Count(mode) = 1;
  if (!Database.TableLocksManager()->UnlockTable(name, sessionID, mode, &one, false))
    RaiseACR(code, LockTypeName(mode), name, sessionID);
  TACRTableLockState* counters = FindSessionLocks(sessionID);
  if (counters != nullptr && counters->Count(mode) > 0) --counters->Count(mode);
}

bool TACRDiskTableData::TryTableLock(int32_t sessionID, uint8_t mode) {
  try {
    LockTableFor(sessionID, mode, 10799);
  } catch (const EACRException&) {
    return false;
  }
  return true;
}

bool TACRDiskTableData::TryTableUnlock(int32_t sessionID, uint8_t mode) {
  try {
    UnlockTableFor(sessionID, mode, 10802, TableName);
  } catch (const EACRException&) {
    return false;
  }
  return true;
}

void TACRDiskTableData::CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                                    const TACRConstraintDefs& constraintDefs, const TACRIndexDefs& indexDefs) {
  TableWriteLock write(*this);
  if (fieldDefs.GetCount() == 0) RaiseACR(10025);
  if (Opened) RaiseACR(10779, TableName);
  // Checked before anything is written: a table of the same name is replaced only by a
  // definition that can be built.
  ValidateTableDefinitions(cursor.TableName, fieldDefs, indexDefs, constraintDefs);
  bool foreignKeys = false;
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i)
    foreignKeys = foreignKeys || constraintDefs.GetItem(i)->Kind == ckForeignKey;
  // So are the tables the foreign keys name, against the definitions as built; they are held
  // until the table's unit, which gives them their partners, is in the file.
  TACRHeldTables referenced;
  if (foreignKeys) {
    SetTableName(cursor.TableName);
    BuildManagers(fieldDefs, indexDefs, constraintDefs);
    HoldForeignKeyTables(cursor, referenced);
  }
  TACRTableListEntry existing;
  if (Database.FindTableEntry(cursor.TableName, existing, 11503, 11504)) {
    Entry = existing;
    SetTableName(existing.TableName);
    // The old entry leaves the list under the exclusive tables byte, as every list save does.
    DropTableFiles();
  }
  TACRDiskPageManager& pm = *Database.DiskPageManager();
  // The locks file's pages are written straight into the file as they are taken, in the
  // allocations the unit's commit ends: a commit that fails puts them back with it. When the
  // table is not made and they still stand (the failure came before the commit, or another
  // thread's unit ended those allocations in the file), they are given back.
  TACRTableLocksFile locks(pm, Database.LockParams);
  Database.LockTablesByte(true, 10616);
  try {
    SetTableName(cursor.TableName);
    Entry = TACRTableListEntry();
    Entry.TableName = StoredTableName(cursor.TableName);
    Entry.TableID = Database.TableList()->GetNextTableID();
    TACRTableMetadataFile meta(pm);
    Entry.MetadataFirstPageNo = meta.CreateFile(kSystemSessionID, Entry.TableID);
    TACRTableMostUpdatedFile mostUpdated(pm, nullptr);
    Entry.MostUpdatedFirstPageNo = mostUpdated.CreateFile(kSystemSessionID, Entry.TableID);
    TACRTablePFSMapFile pfs(pm, nullptr);
    Entry.PFSMapFirstPageNo = pfs.CreateFile(Entry.TableID);
    // The list's pages, which the commit overwrites, are saved before the locks file's
    // allocation syncs the journal, so that one sync serves both.
    pm.JournalAhead(Database.TableList()->PageList());
    Entry.TableLocksFirstPageNo = locks.CreateFile(Database.MaxSessionCount, Entry.TableID);
    Database.TableList()->AddTable(Entry);
    // The definitions are written in the entry's unit: a table is listed only whole (a
    // failure leaves no entry whose definitions are missing, which nothing could open or
    // drop). The list is committed before the byte goes, so no other process reads the old
    // list under the new stamp.
    BuildManagers(fieldDefs, indexDefs, constraintDefs);
    // The partners are written in the same unit: a failure leaves neither a key without
    // its partner nor a partner naming a table that is not there.
    if (foreignKeys) {
      AddForeignKeyPartners(referenced);
      for (TACRHeldTable& held : referenced) {
        auto* other = dynamic_cast<TACRDiskTableData*>(held.Table.get());
        if (other == nullptr) RaiseACR(11631);
        TableWriteLock otherWrite(*other);
        other->SaveMetadataFile(kSystemSessionID);
      }
    }
    InitCursorRecordLayout(cursor);
    SaveMetadataFile(kSystemSessionID);
    MostUpdated = std::make_unique<TACRTableMostUpdatedFile>(pm, nullptr);
    MostUpdated->Open(Entry.MostUpdatedFirstPageNo, Entry.TableID);
    SaveMostUpdated(kSystemSessionID);
    Commit(kSystemSessionID);
  } catch (...) {
    if (locks.FirstPageNo() >= 0 && pm.DirectAllocationsStand()) locks.GiveBack();
    pm.RollbackSessionPages(kSystemSessionID);
    MostUpdated.reset();
    pm.UnlockTablesByte(true);
    throw;
  }
  MostUpdated.reset();
  Database.UnlockTablesByte(true, 10617);
}

void TACRDiskTableData::ChangeRelatedTables(TACRBaseSession* session, HeldTables& held,
                                            const std::function<void(TACRDiskTableData&, TACRCursor&)>& change) {
  for (const std::string& name : RelatedTableNames(TableName)) {
    std::shared_ptr<TACRTableData> table;
    held.push_back(OpenRelatedCursor(session, name, true, table));
    auto* related = dynamic_cast<TACRDiskTableData*>(table.get());
    if (related == nullptr) RaiseACR(11631);
    TableWriteLock write(*related);
    change(*related, *held.back());
    related->SaveMetadataFile(kSystemSessionID);
  }
}

void TACRDiskTableData::DropTableFiles(TACRBaseSession* session, bool ignoreForeignKeys) {
  TACRDiskPageManager& pm = *Database.DiskPageManager();
  LockListedTable(kSystemSessionID, kLockX, 10783, 10780);
  HeldTables related;
  try {
    OpenTableObjects(kSystemSessionID);
    // The refusal of a linked table (without Cascade).
    TACRTableData::DeleteTable(nullptr, ignoreForeignKeys, true);
    // The keys' partners in the other tables go in the drop's own unit: a failure leaves no
    // table whose keys have lost their partners.
    if (session != nullptr) {
      ChangeRelatedTables(session, related, [&](TACRDiskTableData& other, TACRCursor& c) {
        const TACRConstraintDefs& defs = GetConstraintDefs();
        for (int32_t i = 0; i < defs.GetCount(); ++i) {
          const TACRConstraintDef& def = *defs.GetItem(i);
          if (IsForeignKeyKind(def) && SameName(def.LinkName1.str(), other.TableName))
            other.TACRTableData::DropConstraint(&c, def.LinkName2, false, true);
        }
      });
    }
    // The entry leaves the list and every page of the table is freed in one unit: a failure
    // leaves the table listed and whole, never gone from the list with its pages in use.
    if (IndexManager() != nullptr && IndexManager()->IndexDefs.GetCount() > 0)
      IndexManager()->DropAllIndexes(kSystemSessionID);
    DiskRecords().RefreshMap(kSystemSessionID);
    DiskRecords().EmptyTable(kSystemSessionID);
    PFSMap->DeleteFile(kSystemSessionID, Entry.PFSMapFirstPageNo);
    CloseTableObjects(kSystemSessionID);
    TACRTableMetadataFile meta(pm);
    meta.DeleteFile(kSystemSessionID, Entry.MetadataFirstPageNo);
    TACRTableMostUpdatedFile mostUpdated(pm, nullptr);
    mostUpdated.DeleteFile(kSystemSessionID, Entry.MostUpdatedFirstPageNo);
    // The X held here is the locks file's mutex: the file is read under it.
    TACRTableLocksFile locks(pm, Database.LockParams);
    if (locks.Open(Entry.TableLocksFirstPageNo, true)) locks.DeleteFile();
    // The table is held until the unit is in the file: whoever waited for its lock with the
    // entry it read before gets the lock only then, and finds the entry gone.
    Database.LockTablesByte(true, 10785);
    try {
      Database.TableList()->Refresh();
      Database.TableList()->DeleteTable(Entry.TableName);
      Commit(kSystemSessionID);
    } catch (...) {
      pm.UnlockTablesByte(true);
      throw;
    }
    Database.UnlockTablesByte(true, 10786);
  } catch (...) {
    CloseTableObjects(kSystemSessionID);
    pm.RollbackSessionPages(kSystemSessionID);
    related.clear();
    try {
      UnlockTableFor(kSystemSessionID, kLockX, 10784, TableName);
    } catch (const EACRException&) {
    }
    throw;
  }
  // The table is gone: a lock that cannot be let go no longer guards anything of it, and
  // the drop, which is in the file, is not reported as failed.
  try {
    UnlockTableFor(kSystemSessionID, kLockX, 10784, TableName);
  } catch (const EACRException&) {
  }
}

void TACRDiskTableData::DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool) {
  TableWriteLock write(*this);
  if (Opened) RaiseACR(10782, TableName);
  TACRTableListEntry entry;
  if (!Database.FindTableEntry(TableName, entry, 10616, 10624))
    RaiseACR(10780, TableName, Database.Params.DatabaseFileName);
  Entry = entry;
  DropTableFiles(session, ignoreForeignKeys);
}

void TACRDiskTableData::EmptyTable(TACRCursor* cursor, bool ignoreActions) {
  TableWriteLock write(*this);
  if (cursor == nullptr) RaiseACR(11506);
  if (Opened) RaiseACR(10785, TableName);
  if (cursor->Session != nullptr && cursor->Session->InTransaction()) RaiseACR(10836);
  OpenCursor(*cursor);
  const int32_t sessionID = cursor->Session->SessionID;
  bool locked = false;
  try {
    // Rows of another table whose foreign key acts on deletes here would be left behind.
    if (!ignoreActions && GetConstraintDefs().HasDeleteActions()) RaiseACR(11493, TableName);
    // Under "RW", as every change of the table's records: the cursor's own lock lets another
    // process read and write the table, whose pages would be freed under its reads and whose
    // rows, map and index pages written meanwhile would be lost or freed while in use. The map
    // and the index roots are read again under it.
    LockTableFor(sessionID, kLockRW, 11308);
    locked = true;
    if (MustRefresh()) {
      DiskRecords().RefreshMap(sessionID);
      LoadMostUpdated(sessionID);
    }
    DiskRecords().EmptyTable(sessionID);
    EmptyAllIndexes(sessionID);
    SaveMostUpdated(sessionID);
    DiskRecords().SaveMap(sessionID);
    Commit(sessionID);
    locked = false;
    UnlockTableFor(sessionID, kLockRW, 11309, TableName);
  } catch (...) {
    Database.DiskPageManager()->RollbackSessionPages(sessionID);
    if (locked) {
      try {
        UnlockTableFor(sessionID, kLockRW, 11309, TableName);
      } catch (const EACRException&) {
        // The failure being raised is the one the caller needs.
      }
    }
    CloseCursor(*cursor);
    throw;
  }
  CloseCursor(*cursor);
}

void TACRDiskTableData::RenameTable(TACRCursor* cursor, const std::string& newName) {
  TableWriteLock write(*this);
  if (cursor == nullptr || cursor->Session == nullptr) RaiseACR(11506);
  const std::string oldName = TableName;
  // Refused before the table is marked exclusive: the cursors that hold it open share it with
  // other sessions and processes, and an exclusive mark would keep every later cursor off and
  // let it trust pages and a page map that others change.
  if (Opened) RaiseACR(10789, TableName);
  Exclusive = true;
  TACRTableListEntry entry;
  if (Database.FindTableEntry(newName, entry, 10790, 10794)) RaiseACR(11490, oldName, newName);
  if (!Database.FindTableEntry(oldName, entry, 10790, 10794))
    RaiseACR(10791, oldName, Database.Params.DatabaseFileName);
  Entry = entry;
  TACRDiskPageManager& pm = *Database.DiskPageManager();
  LockListedTable(kSystemSessionID, kLockX, 10792, 10791);
  HeldTables related;
  try {
    OpenTableObjects(kSystemSessionID);
    if (GetCursorCount() > 0) RaiseACR(10150, TableName);
    // The table's definitions, the other tables' keys and partners that name it and the
    // list's entry are renamed in one unit: a failure leaves every one of them as it was.
    const TACRConstraintDefs& defs = GetConstraintDefs();
    if (defs.HasForeignKeys || defs.HasForeignKeyActions) {
      ChangeRelatedTables(cursor->Session, related, [&](TACRDiskTableData& other, TACRCursor& c) {
        other.TACRTableData::RenameReferencedTable(&c, oldName, newName);
      });
      TACRTableData::RenameReferencedTable(cursor, oldName, newName);
    }
    SetTableName(newName);
    SaveMetadataFile(kSystemSessionID);
    CloseTableObjects(kSystemSessionID);
    Database.LockTablesByte(true, 11507);
    try {
      Database.TableList()->Refresh();
      Database.TableList()->RenameTable(oldName, newName);
      Commit(kSystemSessionID);
    } catch (...) {
      pm.UnlockTablesByte(true);
      throw;
    }
    Database.UnlockTablesByte(true, 11508);
  } catch (...) {
    CloseTableObjects(kSystemSessionID);
    pm.RollbackSessionPages(kSystemSessionID);
    related.clear();
    SetTableName(oldName);
    try {
      UnlockTableFor(kSystemSessionID, kLockX, 10793, oldName);
    } catch (const EACRException&) {
    }
    throw;
  }
  UnlockTableFor(kSystemSessionID, kLockX, 10793, oldName);
  SetTableName(newName);
  Entry.TableName = StoredTableName(newName);
}

int32_t TACRDiskTableData::SessionOf(const TACRCursor* cursor) {
  return cursor != nullptr && cursor->Session != nullptr ? cursor->Session->SessionID : kSystemSessionID;
}

void TACRDiskTableData::RequireExclusive(const TACRCursor* cursor, int32_t code) const {
  if (!Opened || cursor == nullptr || !cursor->Exclusive || !Exclusive) RaiseACR(code, TableName);
}

void TACRDiskTableData::RenameField(TACRCursor* cursor, const std::string& oldName, const std::string& newName) {
  RequireExclusive(cursor, 10804);
  if (cursor->Session != nullptr && cursor->Session->InTransaction()) RaiseACR(10837);
  TACRTableData::RenameField(cursor, oldName, newName);
  SaveMetadataFile(SessionOf(cursor));
  Commit(SessionOf(cursor));
}

void TACRDiskTableData::AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) {
  RequireExclusive(cursor, 10609);
  LockCursorList();
  struct Unlocker {
    TACRTableData& t;
    ~Unlocker() { t.UnlockCursorList(); }
  } unlocker{*this};
  try {
    TACRTableData::AddIndex(indexDef, cursor);
  } catch (...) {
    // A refused build (rows that break the index's key) leaves no page it took behind.
    Database.DiskPageManager()->RollbackSessionPages(SessionOf(cursor));
    throw;
  }
  SaveMostUpdated(SessionOf(cursor));
  SaveMetadataFile(SessionOf(cursor));
  Commit(SessionOf(cursor));
}

void TACRDiskTableData::DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) {
  RequireExclusive(cursor, 10610);
  LockCursorList();
  struct Unlocker {
    TACRTableData& t;
    ~Unlocker() { t.UnlockCursorList(); }
  } unlocker{*this};
  // The index's pages are freed in the unit that writes the table's state and definitions
  // without it: a failure leaves the stored index whole and listed, and the open table
  // takes it back.
  TACRIndexDefs formerIndexes;
  formerIndexes.Assign(GetIndexDefs());
  TACRConstraintDefs formerConstraints;
  formerConstraints.Assign(GetConstraintDefs());
  try {
    DropIndexUncommitted(indexObjectID, cursor);
    SaveMostUpdated(SessionOf(cursor));
    SaveMetadataFile(SessionOf(cursor));
    Commit(SessionOf(cursor));
  } catch (...) {
    Database.DiskPageManager()->RollbackSessionPages(SessionOf(cursor));
    PutBackIndexes(formerIndexes, formerConstraints);
    throw;
  }
}

void TACRDiskTableData::DeleteAllIndexes(TACRCursor* cursor) {
  RequireExclusive(cursor, 10611);
  TACRTableData::DeleteAllIndexes(cursor);
  SaveMostUpdated(SessionOf(cursor));
  Commit(SessionOf(cursor));
}

void TACRDiskTableData::SaveChangedDefinitions(TACRCursor* cursor, TACRTableData* related) {
  const int32_t sessionID = SessionOf(cursor);
  try {
    if (related != nullptr) {
      auto* disk = dynamic_cast<TACRDiskTableData*>(related);
      if (disk == nullptr) RaiseACR(11631);
      disk->SaveMetadataFile(sessionID);
    }
    SaveMetadataFile(sessionID);
    Commit(sessionID);
  } catch (...) {
    Database.DiskPageManager()->RollbackSessionPages(sessionID);
    throw;
  }
}

void TACRDiskTableData::AddForeignKey(TACRCursor& cursor, TACRConstraintDefForeignKey& foreignKey) {
  TableWriteLock write(*this);
  TACRConstraintDefs former;
  former.Assign(GetConstraintDefs());
  try {
    TACRTableData::AddForeignKey(cursor, foreignKey);
  } catch (...) {
    // The referenced table reads its stored definitions again at its next open.
    GetConstraintDefs().Assign(former);
    ConstraintManager()->NoConstraints = former.GetCount() == 0;
    throw;
  }
}

void TACRDiskTableData::DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                                       bool relatedSideDone) {
  TableWriteLock write(*this);
  // A primary key's index is gone in memory once dropped: its definitions cannot be put back.
  const int32_t at = GetConstraintDefs().FindByName(name);
  const bool restorable = at >= 0 && GetConstraintDefs().GetItem(at)->Kind != ckPrimary;
  TACRConstraintDefs former;
  former.Assign(GetConstraintDefs());
  try {
    TACRTableData::DropConstraint(cursor, name, dropReferencing, relatedSideDone);
    // Dropped as the other side of a change elsewhere: stored on its own.
    if (relatedSideDone) SaveMetadata(SessionOf(cursor));
  } catch (...) {
    if (restorable) {
      GetConstraintDefs().Assign(former);
      ConstraintManager()->NoConstraints = former.GetCount() == 0;
    }
    throw;
  }
}

void TACRDiskTableData::RenameReferencedTable(TACRCursor* cursor, const std::string& oldName,
                                              const std::string& newName) {
  TableWriteLock write(*this);
  TACRTableData::RenameReferencedTable(cursor, oldName, newName);
  SaveMetadata(SessionOf(cursor));
}

void TACRDiskTableData::ReplaceForeignKeyDefs(TACRCursor* cursor, const TACRConstraintDefs& keys) {
  TableWriteLock write(*this);
  TACRConstraintDefs former;
  former.Assign(GetConstraintDefs());
  TACRTableData::ReplaceForeignKeyDefs(cursor, keys);
  try {
    SaveMetadata(SessionOf(cursor));
  } catch (...) {
    Database.DiskPageManager()->RollbackSessionPages(SessionOf(cursor));
    GetConstraintDefs().Assign(former);
    ConstraintManager()->NoConstraints = former.GetCount() == 0;
    throw;
  }
}

void TACRDiskTableData::OpenCursor(TACRCursor& cursor) {
  const int32_t sessionID = cursor.Session != nullptr ? cursor.Session->SessionID : -1;
  if (sessionID < 0) RaiseACR(10669, sessionID);
  if (!Opened) {
    TACRTableListEntry entry;
    if (!Database.FindTableEntry(cursor.TableName, entry, 10796, 10798))
      RaiseACR(10797, cursor.TableName, Database.Params.DatabaseFileName);
    // Another session's thread may open or close this table object meanwhile, and reads the
    // entry, the name and the kind of use as it does: they are set under the cursor list's
    // lock, before any cursor is attached, and only where they change (another table under
    // the name, another spelling, another kind of use).
    LockCursorList();
    struct Unlocker {
      TACRTableData& t;
      ~Unlocker() { t.UnlockCursorList(); }
    } unlocker{*this};
    if (!Opened) {
      if (!Entry.SameTable(entry) || Entry.TableName != entry.TableName) Entry = entry;
      if (Exclusive != cursor.Exclusive) Exclusive = cursor.Exclusive;
      if (TableName != cursor.TableName) SetTableName(cursor.TableName);
    }
  } else if (Exclusive) {
    RaiseACR(10810, TableName);
  }
  const uint8_t mode = cursor.Exclusive ? kLockX : kLockIS;
  bool loaded = false;
  // The session's first cursor on the table inside its transaction makes the table take part.
  const bool joins = InTransaction(cursor) && !HasCursorOfSession(sessionID);
  // A table this process has open is held by its cursors: no other process drops it.
  if (Opened)
    LockTableFor(sessionID, mode, cursor.Exclusive ? 10799 : 10800);
  else
    LockListedTable(sessionID, mode, cursor.Exclusive ? 10799 : 10800, 10797);
  try {
    LockCursorList();
    struct Unlocker {
      TACRTableData& t;
      ~Unlocker() { t.UnlockCursorList(); }
    } unlocker{*this};
    if (!Opened) {
      // The table's state is read under "S", as every read of it is: another process's commit
      // moves the file's stamp before it writes the table's pages, so what was read beside it
      // would be taken for current at that stamp, part of it from before the commit.
      const bool shared = !cursor.Exclusive;
      Framed(
          [&] {
            if (shared) LockTableFor(sessionID, kLockS, 10800);
          },
          [&] { OpenTableObjects(sessionID); },
          [&] {
            if (shared) UnlockTableFor(sessionID, kLockS, 10803, TableName);
          });
      loaded = true;
    }
    TACRTableData::OpenCursor(cursor);
  } catch (...) {
    UnlockTableFor(sessionID, mode, cursor.Exclusive ? 10802 : 10803, TableName);
    throw;
  }
  // Opened inside the session's transaction, the table takes part in it as one open at its
  // start does: the transaction's commit and rollback reach it while the cursor stays.
  if (joins || (loaded && InTransaction(cursor))) {
    try {
      StartTransaction(sessionID);
    } catch (...) {
      try {
        CloseCursor(cursor);
      } catch (const EACRException&) {
        // The failure to start is the one the caller needs.
      }
      throw;
    }
  }
}

void TACRDiskTableData::CloseCursor(TACRCursor& cursor) {
  if (!Opened) return;
  const int32_t sessionID = cursor.Session != nullptr ? cursor.Session->SessionID : -1;
  // An edit the cursor leaves pending ends with it: its record lock would keep every other
  // session's edit of the record off until this session ends. The cursor still closes when
  // the release fails; the failure is raised after.
  std::exception_ptr editFailure;
  try {
    EndPendingEdit(cursor, sessionID);
  } catch (...) {
    editFailure = std::current_exception();
  }
  bool leaves = false;
  {
    LockCursorList();
    struct Unlocker {
      TACRTableData& t;
      ~Unlocker() { t.UnlockCursorList(); }
    } unlocker{*this};
    const bool attached = HasCursor(cursor);
    if (attached) TACRTableData::CloseCursor(cursor);
    try {
      if (GetCursorCount() == 0)
        CloseTableObjects(sessionID);
      else
        leaves = attached && InTransaction(cursor) && TransactionCount > 0 && !HasCursorOfSession(sessionID);
    } catch (...) {
      if (!editFailure) editFailure = std::current_exception();
    }
  }
  // The session's last cursor on a table others keep open went inside its transaction, whose
  // end no longer reaches the table: it leaves the transaction now as at a commit (its map and
  // state go into the transaction's own pages, which the transaction's end publishes or drops).
  if (leaves) {
    try {
      CommitTransaction(sessionID);
    } catch (...) {
      if (!editFailure) editFailure = std::current_exception();
    }
  }
  if (sessionID < 0) RaiseACR(10801, sessionID);
  const uint8_t mode = cursor.Exclusive ? kLockX : kLockIS;
  UnlockTableFor(sessionID, mode, cursor.Exclusive ? 10802 : 10803, TableName);
  if (editFailure) std::rethrow_exception(editFailure);
  if (GetCursorCount() == 0 && ReadNesting >= 1) RaiseACR(11246, ReadNesting.load());
}

}  // namespace acr
