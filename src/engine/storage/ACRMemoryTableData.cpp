/*
 * Runs tables that live in memory and the "MEMORY" database that holds them, and saves and loads
 * both as streams. Public operations take the table's write lock, call the base class or the
 * record manager, and then commit the index pages of the session, since index keys live in pages
 * while records live in a slot array. Inserts, updates and deletes follow a fixed order so that
 * records, keys and BLOB ownership stay in step. A saved table is a head followed by sequences,
 * fields, constraints, indexes and records, and loading reads these parts in the same order. The
 * database numbers sessions and works through its tables under its own lock.
 */
#include "engine/storage/ACRMemoryTableData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/storage/ACRBlobEntryHead.h"
#include "engine/storage/ACRMemoryRecordManager.h"
#include "engine/storage/ACRMemoryTableStream.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRFieldManager.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRSequenceManager.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr {

namespace {

// Holds the table's write lock for a scope.
class WriteLock {
 public:
  // Locks nest on one thread: DeleteAllRecords calls EmptyAllIndexes and LoadFromStream calls
  // LoadTable with the lock already held. The table lock therefore has to stay re-entrant.
  explicit WriteLock(TACRTableData& t) : table(t) { table.Lock(true); }
  ~WriteLock() { table.Unlock(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  TACRTableData& table;
};

constexpr int32_t kBlobEntryHeadSize = TACRBlobEntryHead::kSize;

}  // namespace

// Identifiers are {slot, 0}, so the page number alone orders them, which is what
// CompareRecordIDsByPageNo states.
TACRMemoryTableData::TACRMemoryTableData(TACRDatabaseData* databaseData, int32_t allocBy)
    : TACRTableData(databaseData), MemoryTableAllocBy(allocBy) {
  InMemory = true;
  Temporary = false;
  CompareRecordIDsByPageNo = true;
}

TACRMemoryTableData::~TACRMemoryTableData() {
  try {
    // Records go first because their BLOB values are found through the field definitions and the
    // slot array. The base version of DeleteAllIndexes is named explicitly, since the override
    // would ask for the session of a cursor that does not exist here.
    if (RecordManager) ReleaseAllRecords();
    if (IndexManager() != nullptr) TACRTableData::DeleteAllIndexes(nullptr);
    PageManager.CommitSessionPages(-2);
  } catch (...) {
    // A destructor reports nothing; the pages go with the page manager.
  }
}

// The downcast holds because CreateRecordManager is where this class makes its record manager.
// Callers check RecordManager before they come here.
TACRMemoryRecordManager& TACRMemoryTableData::Records() const {
  return static_cast<TACRMemoryRecordManager&>(GetRecordManager());
}

// The record size is fixed when the manager is made, so the field layout must be final by now.
// Replacing a manager frees its slots but not the BLOB values in them, which ReleaseAllRecords has
// to do beforehand.
void TACRMemoryTableData::CreateRecordManager() {
  RecordManager.reset();
  RecordManager = std::make_unique<TACRMemoryRecordManager>(this, GetRecordSize(), MemoryTableAllocBy);
}

// Compares as signed numbers, so a page number of 0xFFFFFFFF counts as -1 and sorts before slot 0.
int32_t TACRMemoryTableData::CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) {
  const auto x = static_cast<int32_t>(a.PageNo);
  const auto y = static_cast<int32_t>(b.PageNo);
  return x == y ? 0 : (x > y ? 1 : -1);
}

// Slots are signed 32-bit numbers, so values from 0 to 2147483647 convert and others raise a range
// error.
TACRRecordID TACRMemoryTableData::Int64ToRecordID(int64_t value) {
  if (value < 0 || value > std::numeric_limits<int32_t>::max()) throw ERangeError();
  return {static_cast<uint32_t>(value), 0};
}

int64_t TACRMemoryTableData::InternalGetRecordCount() {
  if (!RecordManager) RaiseACR(10009);
  return RecordManager->GetRecordCount();
}

// Definitions are validated before any manager is built from them, and the record manager comes
// after the managers because it needs the record size. HasBlobFields is kept on the table since
// the record paths test it for each record.
void TACRMemoryTableData::CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                                      const TACRIndexDefs& indexDefs,
                                      const TACRConstraintDefs& constraintDefs) {
  if (fieldDefs.GetCount() == 0) RaiseACR(10025);
  SetTableName(cursor.TableName);
  ValidateTableDefinitions(TableName, fieldDefs, indexDefs, constraintDefs);
  BuildManagers(fieldDefs, indexDefs, constraintDefs);
  HasBlobFields = GetFieldDefs().HasBlobFields;
  if (GetConstraintDefs().HasForeignKeys) CheckForeignKeyDefs(cursor);
  CreateRecordManager();
  InitCursorRecordLayout(cursor);
}

void TACRMemoryTableData::ReleaseAllRecords() {
  TACRMemoryRecordManager& records = Records();
  if (HasBlobFields) {
    const TACRFieldDefs& fields = GetFieldDefs();
    // The RecordCount test guards the empty table: there FirstSlot and LastSlot are both 0 and the
    // bitmap may have no bytes, so IsDeleted(0) must not be reached. Values are freed before
    // EmptyTable drops the handles to them.
    for (int32_t s = records.FirstSlot; records.RecordCount > 0 && s <= records.LastSlot; ++s)
      if (!records.IsDeleted(s)) FreeStoredRecordBlobs(fields, records.SlotData(s));
  }
  records.EmptyTable(-2);
  NoteRecordsRemoved();
}

void TACRMemoryTableData::EmptyTable(TACRCursor* cursor, bool ignoreActions) {
  WriteLock lock(*this);
  // Emptying in one go runs no foreign key actions, so a table that has delete actions is refused
  // unless the caller says to ignore them.
  if (!ignoreActions && ConstraintManager() != nullptr && GetConstraintDefs().HasDeleteActions())
    RaiseACR(11494, TableName);
  TACRTableData::EmptyTable(cursor, ignoreActions);
  if (RecordManager) ReleaseAllRecords();
  PageManager.CommitSessionPages(-2);
  if (cursor != nullptr) PageManager.CommitSessionPages(CursorSessionID(cursor));
}

void TACRMemoryTableData::RenameTable(TACRCursor* cursor, const std::string& newName) {
  // The name is checked before the base class changes anything. A table without a database has no
  // neighbours to collide with and skips the check.
  if (DatabaseData != nullptr && DatabaseData->TableExists(newName)) RaiseACR(11491, TableName, newName);
  TACRTableData::RenameTable(cursor, newName);
}

// The cursor list stays locked while the base class opens the cursor, and the lock is released on
// failure too. AddIndex and DeleteIndex hold the same lock, so no cursor opens or closes through
// these methods while indexes change.
void TACRMemoryTableData::OpenCursor(TACRCursor& cursor) {
  SetTableName(cursor.TableName);
  LockCursorList();
  try {
    TACRTableData::OpenCursor(cursor);
  } catch (...) {
    UnlockCursorList();
    throw;
  }
  UnlockCursorList();
}

void TACRMemoryTableData::CloseCursor(TACRCursor& cursor) {
  LockCursorList();
  try {
    TACRTableData::CloseCursor(cursor);
  } catch (...) {
    UnlockCursorList();
    throw;
  }
  UnlockCursorList();
}

namespace {

// Holds the table's cursor-list lock for a scope.
class CursorListLock {
 public:
  explicit CursorListLock(TACRTableData& t) : table(t) { table.LockCursorList(); }
  ~CursorListLock() { table.UnlockCursorList(); }
  CursorListLock(const CursorListLock&) = delete;
  CursorListLock& operator=(const CursorListLock&) = delete;

 private:
  TACRTableData& table;
};

}  // namespace

// The write lock is taken before the cursor-list lock, here and in DeleteIndex, and released in
// reverse. Keep that order in new code, or two threads could wait for each other. The commit is
// reached only if the base class did not raise.
void TACRMemoryTableData::AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) {
  WriteLock lock(*this);
  CursorListLock cursors(*this);
  TACRTableData::AddIndex(indexDef, cursor);
  PageManager.CommitSessionPages(CursorSessionID(cursor));
}

void TACRMemoryTableData::DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) {
  WriteLock lock(*this);
  CursorListLock cursors(*this);
  TACRTableData::DeleteIndex(indexObjectID, cursor);
  PageManager.CommitSessionPages(CursorSessionID(cursor));
}

void TACRMemoryTableData::EmptyIndex(int32_t indexObjectID, int32_t sessionID) {
  WriteLock lock(*this);
  TACRTableData::EmptyIndex(indexObjectID, sessionID);
  PageManager.CommitSessionPages(sessionID);
}

void TACRMemoryTableData::DeleteAllIndexes(TACRCursor* cursor) {
  WriteLock lock(*this);
  TACRTableData::DeleteAllIndexes(cursor);
  PageManager.CommitSessionPages(CursorSessionID(cursor));
}

// Also called by DeleteAllRecords inside its own write lock, after the records are gone. The pages
// are committed here for the session passed in, so the caller need not have a cursor.
void TACRMemoryTableData::EmptyAllIndexes(int32_t sessionID) {
  WriteLock lock(*this);
  TACRTableData::EmptyAllIndexes(sessionID);
  PageManager.CommitSessionPages(sessionID);
}

void TACRMemoryTableData::DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                                         bool relatedSideDone) {
  WriteLock lock(*this);
  TACRTableData::DropConstraint(cursor, name, dropReferencing, relatedSideDone);
  PageManager.CommitSessionPages(CursorSessionID(cursor));
}

// Sets the sequence behind the field directly, whichever session asks. The index is range-checked
// first, so GetItem is reached with valid numbers only; a field that is not autoincrement raises
// the same code as a bad number.
void TACRMemoryTableData::SetLastAutoinc(int32_t fieldNo, TACRCursor&, int64_t value) {
  WriteLock lock(*this);
  const TACRFieldDefs& fields = GetFieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() || !fields.GetItem(fieldNo)->IsAutoinc() ||
      SequenceManager() == nullptr)
    RaiseACR(10575, fieldNo);
  SequenceManager()->GetSequenceDef(fields.GetItem(fieldNo)->SequenceObjectID).CurrentValue = value;
}

// The base step runs under the transaction-state lock; the table's write lock is not taken here.
void TACRMemoryTableData::BeginRead(int32_t sessionID) {
  LockTransactionState();
  TACRTableData::BeginRead(sessionID);
  UnlockTransactionState();
}

void TACRMemoryTableData::EndRead(int32_t sessionID) {
  LockTransactionState();
  TACRTableData::EndRead(sessionID);
  UnlockTransactionState();
}

// The base class is told the table is locked in both branches, because by then it is: either the
// caller holds the lock or this method has just taken it.
bool TACRMemoryTableData::ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                                           const TACRScanSearchCondition* extraCondition, bool restart,
                                           bool forward, TACRRecordID* outRecordID, TACRRecordBitmap* bitmap,
                                           bool alreadyLocked, bool anyOne) {
  if (alreadyLocked)
    return TACRTableData::ScanByConditions(cursor, expression, extraCondition, restart, forward, outRecordID,
                                           bitmap, true, anyOne);
  WriteLock lock(*this);
  return TACRTableData::ScanByConditions(cursor, expression, extraCondition, restart, forward, outRecordID,
                                         bitmap, true, anyOne);
}

bool TACRMemoryTableData::RecordExists(TACRCursor& cursor) {
  WriteLock lock(*this);
  return TACRTableData::RecordExists(cursor);
}

// Reading takes the exclusive lock as well. The record is copied straight out of the slot array,
// which an insert may replace while growing and a delete may free.
uint8_t TACRMemoryTableData::GetRecord(TACRCursor& cursor, uint8_t getMode) {
  WriteLock lock(*this);
  return TACRTableData::GetRecord(cursor, getMode);
}

// The lock covers the whole probe, so the keys and the record it reads belong to the same state of
// the table.
bool TACRMemoryTableData::ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status) {
  WriteLock lock(*this);
  return TACRTableData::ReadKeyProbe(cursor, probe, first, status);
}

void TACRMemoryTableData::CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer,
                                           void* oldBuffer, bool isInsert, const TACRRecordID& recordID,
                                           bool skipForeignKeys) {
  WriteLock lock(*this);
  TACRTableData::CheckConstraints(cursor, sessionID, newBuffer, oldBuffer, isInsert, recordID,
                                  skipForeignKeys);
}

void TACRMemoryTableData::SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc) {
  WriteLock lock(*this);
  TACRTableData::SetDefaultValues(cursor, buffer, applyAutoinc);
}

// A record read from the table carries its BLOB handles with the not-modified marker. For the
// length of the call the marker is set so that the base class can reach the value. A slot already
// marked modified belongs to the buffer and is left alone, since clearing its marker would lose
// the ownership.
std::unique_ptr<TACRTableBlobStream> TACRMemoryTableData::GetBlobStream(TACRCursor& cursor, bool truncate,
                                                                        int32_t fieldNo, uint8_t openMode) {
  WriteLock lock(*this);
  const TACRFieldDefs& fields = GetFieldDefs();
  auto* buffer = static_cast<uint8_t*>(cursor.CurrentRecordBuffer);
  uint8_t* slot = nullptr;
  // The tests run from cheap to dependent: the field must exist and be a BLOB before its NULL flag
  // and its slot may be looked at.
  if (buffer != nullptr && fieldNo >= 0 && fieldNo < fields.GetCount() && fields.GetItem(fieldNo)->IsBlob() &&
      !IsFieldNull(fieldNo, buffer) && !IsBlobSlotModified(buffer + fields.GetItem(fieldNo)->MemoryOffset))
    slot = buffer + fields.GetItem(fieldNo)->MemoryOffset;
  // The value is copied into the stream: the slot is the table's again on every way out.
  struct Lend {
    // Declared after the write lock, so its destructor runs first and the marker is restored while
    // the table is still locked.
    uint8_t* slot;
    ~Lend() {
      if (slot != nullptr) SetBlobSlotModified(slot, false);
    }
  } lend{slot};
  if (slot != nullptr) SetBlobSlotModified(slot, true);
  return TACRTableData::GetBlobStream(cursor, truncate, fieldNo, openMode);
}

int64_t TACRMemoryTableData::LockedGetRecordCount(TACRCursor& cursor, bool alreadyLocked) {
  WriteLock lock(*this);
  return TACRTableData::GetRecordCount(cursor, alreadyLocked);
}

void TACRMemoryTableData::LockedSetRecNo(TACRCursor& cursor, int64_t recNo) {
  WriteLock lock(*this);
  TACRTableData::SetRecNo(cursor, recNo);
}

int64_t TACRMemoryTableData::LockedGetRecNo(TACRCursor& cursor) {
  WriteLock lock(*this);
  return TACRTableData::GetRecNo(cursor);
}

// The answer belongs to the session, not to the sequence as a whole, so the session has to be
// found first. A table without a database has no sessions and ends in the same error as an unknown
// one.
int64_t TACRMemoryTableData::GetLastAutoinc(int32_t fieldNo, int32_t sessionID) {
  WriteLock lock(*this);
  const TACRFieldDefs& fields = GetFieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.GetCount() || !fields.GetItem(fieldNo)->IsAutoinc() ||
      SequenceManager() == nullptr)
    RaiseACR(30335, fieldNo);
  TACRBaseSession* session = DatabaseData != nullptr ? DatabaseData->FindSession(sessionID) : nullptr;
  const int32_t sequence = fields.GetItem(fieldNo)->SequenceObjectID;
  // A session that is not connected here took no value from the sequence.
  if (session == nullptr) RaiseACR(30012, SequenceManager()->GetSequenceDef(sequence).Name.str());
  return SequenceManager()->GetCurrentValue(*session, sequence);
}

// Stores the record, then adds its keys, then commits the pages. A failure in either of the first
// two steps puts the cursor's buffer back in charge of its BLOB values, so the caller can correct
// the record and try again.
void TACRMemoryTableData::InsertRecord(TACRCursor& cursor) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(10010);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10018);
  const int32_t session = CursorSessionID(&cursor);
  // The stored copy owns the BLOB values from now on, not the cursor's buffer.
  SetBlobsModified(false, cursor);
  // Taken before CurrentRecordID changes; a restricted cursor needs the old position to place the
  // new record in its set.
  TACRSavedPosition saved(cursor);
  TACRRecordID id;
  try {
    RecordManager->InsertRecord(cursor.CurrentRecordBuffer, id, session);
  } catch (...) {
    SetBlobsModified(true, cursor);
    throw;
  }
  const TACRRecordID before = cursor.CurrentRecordID;
  // InsertRecordKeys gets nothing but the cursor, so the new identifier must be in it before the
  // keys are built.
  cursor.CurrentRecordID = id;
  if (GetIndexDefs().GetCount() > 0) {
    try {
      IndexManager()->InsertRecordKeys(cursor);
    } catch (...) {
      // The record manager's delete does not free BLOB values, which is what is needed here: the
      // buffer takes them back two steps later.
      RecordManager->DeleteRecord(id, session);
      cursor.CurrentRecordID = before;
      SetBlobsModified(true, cursor);
      throw;
    }
    PageManager.CommitSessionPages(session);
  }
  cursor.BOF = false;
  cursor.EOF_ = false;
  // Placed once the keys are in: the record set takes its place in index order from them.
  if (cursor.IsRestricted()) RepositionAfterInsert(cursor, saved.Get());
}

void TACRMemoryTableData::DeleteRecord(TACRCursor& cursor) {
  WriteLock lock(*this);
  RemoveRecord(cursor, true);
}

// The caller must hold the write lock; DeleteRecord and DeleteAllRecords both do. With
// `moveToNeighbour` false, or when there is no neighbour, the cursor ends at BOF.
void TACRMemoryTableData::RemoveRecord(TACRCursor& cursor, bool moveToNeighbour) {
  if (!RecordManager) RaiseACR(10013);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10013);
  const int32_t session = CursorSessionID(&cursor);
  const TACRRecordID id = cursor.CurrentRecordID;
  if (!RecordManager->RecordExists(id, session)) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
  // The actions and the keys work from the record as stored; a value the cursor's buffer
  // owned is the abandoned edit's.
  FreeModifiedBlobs(cursor);
  // The buffer is filled again from the store, since an edit may have changed it and the keys to
  // remove are those of the stored record.
  TACRRecordReadRequest read;
  read.GetMode = rgmCurrent;
  read.RecordID = id;
  read.Buffer = cursor.CurrentRecordBuffer;
  ReadRecordByRequest(session, read);
  if (read.Status != rrsRead) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
  if (ConstraintManager() != nullptr && GetConstraintDefs().HasDeleteActions())
    ApplyForeignKeyActions(cursor, false);
  // The neighbour is looked up while the record and its keys are still in place, but after the
  // actions, which may have removed other records.
  const std::optional<TACRRecordID> neighbour = moveToNeighbour ? FindNeighbour(cursor) : std::nullopt;
  // A copy is needed to find the BLOB handles afterwards: deleting the last live record frees the
  // whole slot array.
  std::vector<uint8_t> stored(Records().SlotData(static_cast<int32_t>(id.PageNo)),
                              Records().SlotData(static_cast<int32_t>(id.PageNo)) + Records().RecordSize);
  if (GetIndexDefs().GetCount() > 0) IndexManager()->DeleteRecordKeys(cursor);
  if (!RecordManager->DeleteRecord(id, session)) RaiseACR(10847, static_cast<int64_t>(id.PageNo));
  NoteRecordsRemoved();
  // The record is gone: only now may its BLOB values go.
  if (HasBlobFields) FreeStoredRecordBlobs(GetFieldDefs(), stored.data());
  if (GetIndexDefs().GetCount() > 0) PageManager.CommitSessionPages(session);
  // A valid record set that contains the record has to lose it as well, or its numbering would
  // still count a record that is gone.
  if (cursor.RecordBitmap && cursor.RecordBitmap->IsValid() && cursor.RecordBitmap->GetRecNo(id) > 0)
    cursor.RecordBitmap->DeleteRecord(id);
  if (!neighbour) {
    cursor.SetBOF();
    return;
  }
  cursor.CurrentRecordID = *neighbour;
  cursor.BOF = false;
  cursor.EOF_ = false;
}

// Order matters here: the actions and the keys need both the old and the new record, so the stored
// bytes are overwritten last. A cursor without an OldRecordBuffer borrows a copy of the stored
// record for that time.
void TACRMemoryTableData::UpdateRecord(TACRCursor& cursor) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(10014);
  if (cursor.CurrentRecordBuffer == nullptr) RaiseACR(10017);
  const int32_t session = CursorSessionID(&cursor);
  if (!RecordManager->RecordExists(cursor.CurrentRecordID, session))
    RaiseACR(10847, static_cast<int64_t>(cursor.CurrentRecordID.PageNo));
  // The actions and the keys move from the record as stored; a cursor that did not keep it
  // gets the stored copy for the call.
  const auto slot = static_cast<int32_t>(cursor.CurrentRecordID.PageNo);
  std::vector<uint8_t> stored(Records().SlotData(slot), Records().SlotData(slot) + Records().RecordSize);
  // The borrowed pointer leads into a local vector, so it must be taken out of the cursor on
  // exceptions too. A buffer the cursor already had is not touched.
  struct LendOld {
    TACRCursor& cursor;
    bool lent;
    ~LendOld() {
      if (lent) cursor.OldRecordBuffer = nullptr;
    }
  } lend{cursor, cursor.OldRecordBuffer == nullptr};
  if (lend.lent) cursor.OldRecordBuffer = stored.data();
  if (ConstraintManager() != nullptr && GetConstraintDefs().HasUpdateActions())
    ApplyForeignKeyActions(cursor, true);
  if (GetIndexDefs().GetCount() > 0) IndexManager()->UpdateRecordKeys(cursor);
  if (!RecordManager->UpdateRecord(cursor.CurrentRecordBuffer, cursor.CurrentRecordID, session))
    RaiseACR(10847, static_cast<int64_t>(cursor.CurrentRecordID.PageNo));
  // Ownership moves to the table once the record is stored. If an earlier step raises, the new
  // BLOB values still belong to the cursor's buffer.
  SetBlobsModified(false, cursor);
  if (GetIndexDefs().GetCount() > 0) PageManager.CommitSessionPages(session);
  if (cursor.IsRestricted()) RepositionAfterUpdate(cursor);
}

void TACRMemoryTableData::DeleteAllRecords(TACRCursor& cursor) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(11312);
  const int64_t count = RecordManager->GetRecordCount();
  // The records the cursor sees are its record set; a restricted cursor without one gets it
  // built now (else it would empty the whole table). The set is spent afterwards.
  if (cursor.IsRestricted()) UsesRecordSet(cursor);
  // Stays null when the cursor sees the whole table, and then `seen` is the full record count.
  TACRRecordBitmap* set =
      cursor.RecordBitmap != nullptr && cursor.RecordBitmap->IsValid() && !cursor.RecordBitmap->WholeTable
          ? cursor.RecordBitmap.get()
          : nullptr;
  const int64_t seen = set != nullptr ? DropGoneRecords(cursor, false) : count;
  if (seen > count) RaiseACR(11311, seen, count);
  const bool deleteActions = ConstraintManager() != nullptr && GetConstraintDefs().HasDeleteActions();
  // Dropping everything at once is possible only if the set covers the whole table and no delete
  // action has to run. With 10 records, a set of 10 takes this way, while a set of 4 is removed
  // one by one.
  if (seen > 0 && seen == count && !deleteActions) {
    ReleaseAllRecords();
    EmptyAllIndexes(CursorSessionID(&cursor));
  } else if (seen > 0) {
    // The identifiers are collected first, because RemoveRecord takes records out of the same set
    // and moves FirstSlot and LastSlot during the loop.
    std::vector<TACRRecordID> ids;
    if (set != nullptr) {
      for (int64_t n = 1; n <= seen; ++n) set->GetRecordID(ids.emplace_back(), n);
    } else {
      for (int32_t s = Records().FirstSlot; s <= Records().LastSlot; ++s)
        if (!Records().IsDeleted(s)) ids.push_back({static_cast<uint32_t>(s), 0});
    }
    // A cascade of an earlier record (a key on this table itself) may have taken a later
    // one already.
    for (const TACRRecordID& id : ids) {
      if (!RecordManager->RecordExists(id, CursorSessionID(&cursor))) continue;
      cursor.CurrentRecordID = id;
      RemoveRecord(cursor, false);
    }
  }
  // Its records are deleted, so a later use has to build the set again.
  if (cursor.RecordBitmap != nullptr) cursor.RecordBitmap->SetValid(false);
  if (GetIndexDefs().GetCount() > 0) PageManager.CommitSessionPages(CursorSessionID(&cursor));
  cursor.SetBOF();
}

void TACRMemoryTableData::UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                                           const std::vector<TACRVariant*>& values, bool skipForeignKeys) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(11450);
  TACRTableData::UpdateAllRecords(cursor, fieldNames, values, skipForeignKeys);
  if (GetIndexDefs().GetCount() > 0) PageManager.CommitSessionPages(CursorSessionID(&cursor));
}

// Record numbers start at 1 and RecNoToSlot at 0, so number 1 asks for live record 0. A number
// outside the table gives -1 and leaves the cursor where it is.
void TACRMemoryTableData::InternalSetRecNo(TACRCursor& cursor, int64_t recNo) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(10074);
  const int32_t slot = Records().RecNoToSlot(recNo - 1);
  if (slot >= 0) cursor.CurrentRecordID = {static_cast<uint32_t>(slot), 0};
}

int64_t TACRMemoryTableData::InternalGetRecNo(TACRCursor& cursor) {
  WriteLock lock(*this);
  if (!RecordManager) RaiseACR(10033);
  // Such a page number is no slot; it is answered with -1 before the cast could make it negative.
  if (cursor.CurrentRecordID.PageNo > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return -1;
  return Records().SlotToRecNo(static_cast<int32_t>(cursor.CurrentRecordID.PageNo));
}

// --- "ACS1" ---

namespace {

// Written twice per table, the second time over the first, so the same name must be passed both
// times to keep the length equal.
void WriteHead(TACRStream& stream, const TACS1Header& header, const std::string& name, int64_t objectIDs) {
  uint8_t bytes[kACS1HeaderSize];
  header.Encode(bytes);
  WriteStreamChecked(bytes, kACS1HeaderSize, stream, 10156);
  if (!name.empty()) WriteStreamChecked(name.data(), static_cast<int32_t>(name.size()), stream, 10157);
  WriteValueChecked<int64_t>(stream, objectIDs, 10416);
}

}  // namespace

// Writes a provisional head, then the payload, and finally goes back to write the head with the
// sizes that are known by then. The stream must therefore allow seeking, and it is left behind the
// payload so that another table can follow.
void TACRMemoryTableData::SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                       int32_t blockSize, bool ignoreOpenCursors) {
  WriteLock lock(*this);
  TACRTableData::SaveToStream(stream, algorithm, mode, blockSize, ignoreOpenCursors);
  // The name's length byte cannot hold it: the name is a write that does not fit.
  if (TableName.size() > 255)
    RaiseACR(10157, stream.GetPosition(), stream.GetSize(), static_cast<int64_t>(TableName.size()), 0);
  if (algorithm > caPPM) RaiseACR(10085, int32_t{algorithm}, int32_t{mode}, 0, 0);
  TACS1Header header;
  header.CompressionAlgorithm = algorithm;
  // Mode 0 is stored as 1, and the same value is handed to the compressor.
  header.CompressionMode = mode == 0 ? 1 : mode;
  // Without compression the head keeps the block size here; with compression the packed size
  // replaces it below.
  header.PayloadSize = blockSize;
  header.RecordCount = RecordManager ? RecordManager->GetRecordCount() : 0;
  header.NameLength = static_cast<uint8_t>(TableName.size());
  const int64_t objectIDs = DatabaseData != nullptr ? DatabaseData->CurrentObjectID() : 0;
  const int64_t start = stream.GetPosition();
  WriteHead(stream, header, TableName, objectIDs);
  if (algorithm == caNone) {
    SavePayload(stream);
  } else {
    // Packing needs the whole payload in memory first. Its size is limited to a signed 32-bit
    // number both before and after compression.
    TACRMemoryStream payload;
    SavePayload(payload);
    const int64_t size = payload.GetSize();
    std::vector<uint8_t> packed;
    if (size > std::numeric_limits<int32_t>::max() ||
        !CompressBuffer(algorithm, header.CompressionMode, payload.Memory(), static_cast<int32_t>(size),
                        packed) ||
        packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      RaiseACR(10085, int32_t{algorithm}, int32_t{header.CompressionMode}, size,
               static_cast<int64_t>(packed.size()));
    header.PayloadSize = static_cast<int32_t>(packed.size());
    header.UncompressedSize = size;
    WriteStreamChecked(packed.data(), header.PayloadSize, stream, 10158);
  }
  const int64_t end = stream.GetPosition();
  SeekStreamChecked(stream, 10155, start);
  WriteHead(stream, header, TableName, objectIDs);
  SeekStreamChecked(stream, 10155, end);
}

// The order of the parts is the format: LoadPayload reads them back in the same sequence. An empty
// table writes no layout and no records, and the loader learns this from the record count in the
// head.
void TACRMemoryTableData::SavePayload(TACRStream& payload) {
  SaveSequenceValues(payload);
  FieldManager()->SaveToStream(payload);
  ConstraintManager()->SaveToStream(payload);
  IndexManager()->SaveToStream(payload);
  if (!RecordManager || RecordManager->GetRecordCount() == 0) return;
  TACRMemoryRecordManager& records = Records();
  records.SaveToStream(payload);
  const TACRFieldDefs& fields = GetFieldDefs();
  const int32_t size = records.RecordSize;
  std::vector<uint8_t> image(static_cast<size_t>(size));
  std::vector<const uint8_t*> values;
  for (int32_t s = records.FirstSlot; s <= records.LastSlot; ++s) {
    if (records.IsDeleted(s)) continue;
    std::memcpy(image.data(), records.SlotData(s), static_cast<size_t>(size));
    values.clear();
    if (HasBlobFields) {
      // Each image is followed by its BLOB entries, so the first one starts right behind the
      // image. With the image at 1000 and a size of 64 it lies at 1064, and after 100 data bytes
      // the next lies at 1064 + kBlobEntryHeadSize + 100. Positions count from the start of the
      // stream written to, so an uncompressed table has to be read back at the offset it was
      // written at.
      int64_t position = payload.GetPosition() + size;
      for (int32_t i = 0; i < fields.GetCount(); ++i) {
        const TACRFieldDef& f = *fields.GetItem(i);
        if (!f.IsBlob() || IsFieldNull(i, image.data())) continue;
        // The handle is fetched before the position overwrites it. Both happen in the copy, so the
        // stored record keeps its handle.
        const auto* value = static_cast<const uint8_t*>(StoredBlobValue(image.data() + f.MemoryOffset));
        if (value == nullptr) RaiseACR(10196);
        // The length of a value is not stored with it but taken from the size of its memory block,
        // so blocks must be allocated with exactly header plus data.
        const int64_t valueSize = ACRMemoryManager().GetMemSize(value);
        if (valueSize < kInMemoryBlobHeaderSize) RaiseACR(10196);
        std::memcpy(image.data() + f.MemoryOffset, &position, sizeof position);
        values.push_back(value);
        position += kBlobEntryHeadSize + valueSize - kInMemoryBlobHeaderSize;
      }
    }
    WriteStreamChecked(image.data(), size, payload, HasBlobFields ? 10197 : 10200);
    // The entries follow in the order in which their positions were worked out; changing one loop
    // without the other would break the positions.
    for (const uint8_t* value : values) {
      const int64_t dataSize = ACRMemoryManager().GetMemSize(value) - kInMemoryBlobHeaderSize;
      TACRBlobEntryHead entry{GetStored<int32_t>(value), GetStored<int64_t>(value + 4), dataSize};
      uint8_t head[kBlobEntryHeadSize];
      entry.Encode(head);
      WriteStreamChecked(head, kBlobEntryHeadSize, payload, 10198);
      if (dataSize > 0)
        WriteStreamChecked(value + kInMemoryBlobHeaderSize, static_cast<int32_t>(dataSize), payload, 10199);
    }
  }
}

// The cursor's table name is the one the table falls back to if the head of the stream cannot be
// read.
void TACRMemoryTableData::LoadFromStream(TACRCursor* cursor, TACRStream& stream) {
  if (cursor == nullptr) RaiseACR(11607);
  WriteLock lock(*this);
  TACRTableData::LoadFromStream(cursor, stream);
  LoadTable(stream, cursor->TableName);
}

void TACRMemoryTableData::LoadTable(TACRStream& stream, const std::string& fallbackName) {
  WriteLock lock(*this);
  // Must come before the managers are replaced, since finding the BLOB values needs the old field
  // definitions.
  if (RecordManager) ReleaseAllRecords();
  std::unique_ptr<TACRMemoryStream> unpacked;
  TACRStream* payload = &stream;
  try {
    uint8_t bytes[kACS1HeaderSize];
    ReadStreamChecked(bytes, kACS1HeaderSize, stream, 10160);
    const TACS1Header header = TACS1Header::Decode(bytes);
    // The head is checked before its lengths are used to size buffers.
    header.Check(stream);
    std::string name(header.NameLength, '\0');
    if (!name.empty()) ReadStreamChecked(name.data(), header.NameLength, stream, 10163);
    SetTableName(name);
    // Stored in 64 bits, but object numbers are 32-bit here, so larger or negative values are
    // refused.
    const auto objectIDs = ReadValueChecked<int64_t>(stream, 10417);
    if (objectIDs < 0 || objectIDs > std::numeric_limits<int32_t>::max())
      RaiseBadStreamItem(stream, 10417, objectIDs);
    if (DatabaseData != nullptr) DatabaseData->NoteObjectID(static_cast<int32_t>(objectIDs));
    LoadedRecordCount = static_cast<int32_t>(header.RecordCount);
    if (header.CompressionAlgorithm != caNone) {
      std::vector<uint8_t> packed(static_cast<size_t>(header.PayloadSize));
      ReadStreamChecked(packed.data(), header.PayloadSize, stream, 10160);
      std::vector<uint8_t> plain;
      const auto expected = static_cast<int32_t>(header.UncompressedSize);
      if (!DecompressBuffer(header.CompressionAlgorithm, packed.data(), header.PayloadSize, plain, expected))
        RaiseACR(10087, int32_t{header.CompressionAlgorithm}, header.PayloadSize, expected);
      if (plain.size() != static_cast<size_t>(expected))
        RaiseACR(10088, static_cast<int64_t>(plain.size()), header.UncompressedSize);
      // The BLOB positions of a compressed table count from the start of the unpacked payload, so
      // it becomes a stream of its own. Writing leaves the position at its end, hence the step
      // back to 0.
      unpacked = std::make_unique<TACRMemoryStream>();
      unpacked->Write(plain.data(), static_cast<int32_t>(plain.size()));
      unpacked->SetPosition(0);
      payload = unpacked.get();
    }
  } catch (...) {
    SetTableName(fallbackName);
    throw;
  }
  LoadPayload(*payload);
}

// Starts from empty managers that the stream then fills. The record layout is computed once the
// fields are in, and the record manager is created after that because it takes the record size.
// With no records in the head, nothing more is read.
void TACRMemoryTableData::LoadPayload(TACRStream& payload) {
  CreateSequenceManager();
  CreateFieldManager(TACRFieldDefs{});
  CreateConstraintManager(TACRConstraintDefs{});
  CreateIndexManager(TACRIndexDefs{});
  RecordManager.reset();
  LoadSequenceValues(payload);
  FieldManager()->LoadFromStream(payload);
  FieldManager()->FieldDefs.CalcRecordLayout();
  if (GetFieldDefs().GetCount() == 0 || GetRecordSize() <= 0) RaiseBadStreamItem(payload, 10201, 0);
  HasBlobFields = GetFieldDefs().HasBlobFields;
  ConstraintManager()->LoadFromStream(payload);
  IndexManager()->LoadFromStream(payload);
  NoteStoredObjectIDs();
  CreateRecordManager();
  if (LoadedRecordCount > 0) LoadRecords(payload);
}

void TACRMemoryTableData::LoadRecords(TACRStream& payload) {
  TACRMemoryRecordManager& records = Records();
  // The layout part does not hold the count; the record manager checks the live bits against this
  // number.
  records.ExpectedRecords = LoadedRecordCount;
  records.LoadFromStream(payload);
  const TACRFieldDefs& fields = GetFieldDefs();
  const int32_t size = records.RecordSize;
  std::vector<uint8_t> image(static_cast<size_t>(size));
  try {
    for (int32_t n = 0; n < LoadedRecordCount; ++n) {
      ReadStreamChecked(image.data(), size, payload, 10201);
      // Becomes the furthest point reached by this record. With an image ending at 1064 and one
      // entry of 100 data bytes there, it ends at 1164 + kBlobEntryHeadSize.
      int64_t next = payload.GetPosition();
      try {
        for (int32_t i = 0; i < fields.GetCount() && HasBlobFields; ++i) {
          const TACRFieldDef& f = *fields.GetItem(i);
          if (!f.IsBlob()) continue;
          uint8_t* slot = image.data() + f.MemoryOffset;
          if (IsFieldNull(i, image.data())) {
            std::memset(slot, 0, kBlobSlotSize);
            continue;
          }
          int64_t position;
          std::memcpy(&position, slot, sizeof position);
          std::memset(slot, 0, kBlobSlotSize);  // no stored bytes may pass for a handle
          const int64_t total = payload.GetSize();
          // The whole entry head must fit before the end: subtracting its size from the total
          // avoids an overflow that adding it to a huge position could cause.
          if (position < 0 || position > total - kBlobEntryHeadSize)
            RaiseBadStreamItem(payload, 10202, position);
          SeekStreamChecked(payload, 10202, position);
          uint8_t head[kBlobEntryHeadSize];
          ReadStreamChecked(head, kBlobEntryHeadSize, payload, 10203);
          const TACRBlobEntryHead entry = TACRBlobEntryHead::Decode(head);
          const int64_t dataSize = entry.DataSize;
          // The length is compared with what is left in the stream before memory is requested for
          // it, and it must fit a 32-bit read together with the header.
          if (!entry.IsSane() || dataSize > total - payload.GetPosition() ||
              dataSize > std::numeric_limits<int32_t>::max() - kInMemoryBlobHeaderSize)
            RaiseBadStreamItem(payload, 10203, dataSize);
          void* value = ACRMemoryManager().GetMem(kInMemoryBlobHeaderSize + dataSize);
          // The entry head begins with the same bytes as the header of a value in memory, so that
          // part is copied as it is.
          std::memcpy(value, head, kInMemoryBlobHeaderSize);
          // The slot does not refer to the value yet, so a failed read has to free it here.
          try {
            if (dataSize > 0)
              ReadStreamChecked(static_cast<uint8_t*>(value) + kInMemoryBlobHeaderSize,
                                static_cast<int32_t>(dataSize), payload, 10204);
          } catch (...) {
            ACRMemoryManager().FreeAndNillMem(value);
            throw;
          }
          SetBlobSlotValue(slot, value);
          SetBlobSlotModified(slot, false);
          next = std::max(next, payload.GetPosition());
        }
        // From here on the slot holds the handles. The seek that follows stands outside the inner
        // try, so if it fails the values are freed once, through the slots.
        records.AppendRecord(image.data());
      } catch (...) {
        FreeStoredRecordBlobs(fields, image.data());
        throw;
      }
      // Moves behind the BLOB entries to the next image. After the last record this is the end of
      // the table, where the next table of a database stream begins.
      SeekStreamChecked(payload, 10202, next);
    }
  } catch (...) {
    // A damaged stream leaves an empty table, not one with part of the records.
    if (HasBlobFields) {
      // Only slots already appended hold values; the walk released nothing else.
      for (int32_t s = records.FirstSlot; s <= records.LastSlot && s < records.Capacity; ++s) {
        if (records.IsDeleted(s)) continue;
        uint8_t* rec = records.SlotData(s);
        // The test for a null value matters because the live range also covers slots the load had
        // not filled yet, whose bytes are still zero.
        for (int32_t i = 0; i < fields.GetCount(); ++i) {
          const TACRFieldDef& f = *fields.GetItem(i);
          if (f.IsBlob() && !IsFieldNull(i, rec) && StoredBlobValue(rec + f.MemoryOffset) != nullptr)
            FreeStoredBlob(rec + f.MemoryOffset);
        }
      }
    }
    records.EmptyTable(-2);
    throw;
  }
}

// --- The "MEMORY" database ---

TACRMemoryDatabaseData::TACRMemoryDatabaseData() {
  InMemory = true;
  Temporary = false;
  DatabaseName = "MEMORY";
}

// Numbers run upwards and are not reused: from -1 the first session gets 0, the next 1. The number
// counts as used even if AddSession raises, and at the 32-bit maximum no further session is
// accepted.
void TACRMemoryDatabaseData::ConnectSession(TACRBaseSession& session) {
  Lock(true);
  try {
    if (LastSessionID == std::numeric_limits<int32_t>::max()) throw ERangeError();
    LastSessionID = LastSessionID == -1 ? 0 : LastSessionID + 1;
    session.SessionID = LastSessionID;
    AddSession(session);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// The name is set before the table joins the list, so the list does not hold it without one. The
// list and the caller share ownership.
std::shared_ptr<TACRTableData> TACRMemoryDatabaseData::CreateTableData(TACRCursor& cursor) {
  auto table = std::make_shared<TACRMemoryTableData>(this, cursor.MemoryTableAllocBy);
  table->SetTableName(cursor.TableName);
  AddTableData(table);
  return table;
}

void TACRMemoryDatabaseData::SaveToStream(TACRStream& stream) { SaveToStream(stream, caNone, 0, 0); }

// Writes the number of tables and then the tables one after another, with the database locked so
// that the count stays true. Open cursors do not stop the save, as the last argument asks to
// ignore them.
void TACRMemoryDatabaseData::SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                          int32_t blockSize) {
  Lock(true);
  try {
    const auto tables = GetTables();
    WriteValueChecked<int32_t>(stream, static_cast<int32_t>(tables.size()), 11759);
    for (const auto& table : tables) table->SaveToStream(stream, algorithm, mode, blockSize, true);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TACRMemoryDatabaseData::LoadFromStream(TACRStream& stream) {
  // The name is looked at ahead of the load so that a duplicate is refused before a table is
  // built. The table joins the database after it has loaded completely; if it fails it is dropped,
  // while tables loaded before it stay.
  LoadFromStream(stream, [this](TACRStream& s) {
    const std::string name = ReadMemoryTableName(s);
    if (TableExists(name)) RaiseACR(11491, name, name);
    auto table = std::make_shared<TACRMemoryTableData>(this, 1000);
    table->LoadTable(s, name);
    AddTableData(table);
  });
}

// The callback runs under the database lock and must consume exactly one table stream, since the
// next call continues where it stopped. A count of 0 is valid and loads nothing.
void TACRMemoryDatabaseData::LoadFromStream(TACRStream& stream,
                                            const std::function<void(TACRStream&)>& loadTable) {
  Lock(true);
  try {
    const auto count = ReadValueChecked<int32_t>(stream, 11760);
    // Each table stream takes at least its header.
    if (count < 0 || int64_t{count} * kACS1HeaderSize > stream.GetSize() - stream.GetPosition())
      RaiseBadStreamItem(stream, 11760, count);
    for (int32_t i = 0; i < count; ++i) loadTable(stream);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

}  // namespace acr
