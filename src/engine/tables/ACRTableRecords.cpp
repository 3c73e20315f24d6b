// Record operations of a cursor over its table: navigation with or without a record set,
// record numbers, locating and key searches, keeping the record set right after an insert or
// update, and deleting or updating all records of a cursor.
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

// True only when a valid set that covers less than the whole table is already there. Unlike
// UsesRecordSet it builds nothing, so it can be asked in the middle of a change.
bool TACRTableData::HasBuiltRecordSet(const TACRCursor& cursor) {
  return cursor.RecordBitmap != nullptr && cursor.RecordBitmap->IsValid() && !cursor.RecordBitmap->WholeTable;
}

namespace {

// A record-sized block of the memory manager, freed on every way out.
struct TempRecord {
  explicit TempRecord(int32_t size) : block(TACRMemoryBlock::Alloc(size)) {}
  void* get() const { return block.get(); }
  TACRMemoryBlock block;
};

// Reads the record by identifier into `buffer` (status as the read's).
uint8_t ReadByID(TACRTableData& table, int32_t sessionID, const TACRRecordID& id, void* buffer,
                 const std::vector<uint8_t>* fields = nullptr) {
  TACRRecordReadRequest r;
  r.GetMode = rgmCurrent;
  r.RecordID = id;
  r.Buffer = buffer;
  r.Fields = fields;
  table.ReadRecordByRequest(sessionID, r);
  return r.Status;
}

// Takes the record `move` found out of the set and turns `move` into the step that goes on
// past it in the same direction; false (and an end status) when none is left that way.
bool DropFromRecordSet(TACRRecordBitmap& set, TACRRecordReadRequest& move) {
  const int64_t at = set.GetRecNo(move.RecordID);  // 1-based
  if (at < 1) {
    move.Status = rrsError;
    return false;
  }
  set.DeleteRecord(move.RecordID);
  const int64_t left = set.GetCount();
  move.BOF = move.EOF_ = 0;
  // The step resumes from the neighbour on the side the move came from. In a set A B C where a
  // next move found B, at is 2; after the delete the set is A C, position 1 gives A, and the next
  // step from A reaches C.
  if (move.GetMode == rgmNext) {
    if (at == 1)
      move.BOF = 1;  // the next one is now the first
    else
      set.GetRecordID(move.RecordID, at - 1);
  } else {
    // Going back, the record that followed the dropped one has slid into its position. With A B C
    // and B dropped, position 2 is now C and the prior step from it reaches A; with C dropped, at
    // is 3, left is 2 and the end flag stands in for it.
    if (at > left)
      move.EOF_ = 1;  // the prior one is now the last
    else
      set.GetRecordID(move.RecordID, at);
  }
  return true;
}

}  // namespace

// May build the set as a side effect, so even a plain question can cost a table scan and change
// the cursor. A set that turned out to cover the whole table counts as no set, and the callers
// then take the cheaper unrestricted paths.
bool TACRTableData::UsesRecordSet(TACRCursor& cursor) {
  if (!cursor.IsRestricted()) return false;
  if (cursor.RecordBitmap == nullptr || !cursor.RecordBitmap->IsValid()) BuildRecordSet(cursor);
  return !cursor.RecordBitmap->WholeTable;
}

// The three single-record changes do nothing here but raise 11392, whereas the bulk methods
// further down do their work through the record manager.
void TACRTableData::InsertRecord(TACRCursor&) { RaiseACR(11392); }
void TACRTableData::DeleteRecord(TACRCursor&) { RaiseACR(11392); }
void TACRTableData::UpdateRecord(TACRCursor&) { RaiseACR(11392); }

bool TACRTableData::RecordExists(TACRCursor& cursor) {
  return GetRecordManager().RecordExists(cursor.CurrentRecordID, CursorSessionID(&cursor));
}

// Chooses between reading onward without a set, reading the table directly and moving through the
// record set. An empty table returns rrsEOF at once and leaves the cursor's own BOF and EOF_ flags
// as they were.
uint8_t TACRTableData::GetRecord(TACRCursor& cursor, uint8_t getMode) {
  if (InternalGetRecordCount() == 0) return rrsEOF;
  if (getMode == rgmNext && ReadsQualifyingOnward(cursor)) return ReadNextQualifying(cursor);
  if (!UsesRecordSet(cursor)) return ReadVisibleRecord(cursor, getMode, nullptr);
  // The move works on a copy of the position, so the cursor's identifier and end flags stay put
  // until a record has been accepted or an end reached.
  TACRRecordReadRequest move;
  move.GetMode = getMode;
  move.RecordID = cursor.CurrentRecordID;
  move.BOF = cursor.BOF ? 1 : 0;
  move.EOF_ = cursor.EOF_ ? 1 : 0;
  for (;;) {
    cursor.RecordBitmap->GetRecord(move);
    // The set could not step from the current record. When the cursor follows no index, order is
    // physical, so the table itself can be walked to the nearest listed record instead.
    if (move.Status == rrsError && getMode != rgmCurrent && !move.BOF && !move.EOF_ &&
        cursor.CurrentIndexID == -1)
      StepToListedRecord(cursor, move);
    if (move.Status != rrsRead) break;
    const int32_t sessionID = CursorSessionID(&cursor);
    std::vector<uint8_t> merged;
    uint8_t status = rrsError;
    try {
      status = ReadByID(*this, sessionID, move.RecordID, cursor.CurrentRecordBuffer,
                        CursorReadFields(cursor, merged));
    } catch (const EACRException&) {
      // A failed read of a record that is gone is swallowed for a move: status stays rrsError and
      // the drop below takes over. For rgmCurrent, or when the record still exists, the failure is
      // real and goes on to the caller.
      if (getMode == rgmCurrent || GetRecordManager().RecordExists(move.RecordID, sessionID)) throw;
    }
    // A record deleted since the set was built (through another cursor, session or process)
    // leaves the set; a move goes on past it in the same direction.
    if (status != rrsRead && getMode != rgmCurrent &&
        !GetRecordManager().RecordExists(move.RecordID, sessionID)) {
      // A false result leaves rrsError in move.Status, which the switch after the loop hands back.
      // Otherwise the set is one record shorter and the move is tried again.
      if (!DropFromRecordSet(*cursor.RecordBitmap, move)) break;
      continue;
    }
    // The position is taken over even if status is not rrsRead, as when an existing record could
    // not be read, so callers must look at the status before using the buffer.
    cursor.CurrentRecordID = move.RecordID;
    cursor.BOF = cursor.EOF_ = false;
    return status;
  }
  switch (move.Status) {
    case rrsEOF:
      cursor.SetEOF();
      return rrsEOF;
    case rrsBOF:
      cursor.SetBOF();
      return rrsBOF;
    default:
      return move.Status;
  }
}

void TACRTableData::CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer, void* oldBuffer,
                                     bool isInsert, const TACRRecordID& recordID, bool skipForeignKeys) {
  if (ConstraintManager_ == nullptr || ConstraintManager_->ConstraintDefs.GetCount() == 0) return;
  // The manager takes the old buffer before the new one, the reverse of this method's own
  // parameters.
  ConstraintManager_->CheckRecordConstraints(&cursor, sessionID, skipForeignKeys, recordID, isInsert,
                                             oldBuffer, newBuffer);
}

void TACRTableData::UnlockRecord(TACRCursor& cursor) {
  // The BLOB values the current buffer owns are the edit's: they go with the lock.
  FreeModifiedBlobs(cursor);
}

// Walks the table in physical order from move.RecordID, in the direction of the move, until it
// meets a record the set lists. It reads into a scratch block so that passed-over records never
// land in the cursor's buffer. If the walk ends first, its end status becomes the status of the
// move.
void TACRTableData::StepToListedRecord(TACRCursor& cursor, TACRRecordReadRequest& move) {
  TempRecord scratch(GetRecordSize());
  TACRRecordReadRequest r;
  r.GetMode = move.GetMode;
  r.IndexID = -1;
  r.RecordID = move.RecordID;
  r.Buffer = scratch.get();
  for (;;) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) {
      move.Status = r.Status;
      return;
    }
    if (cursor.RecordBitmap->GetRecNo(r.RecordID) > 0) {
      move.RecordID = r.RecordID;
      move.Status = rrsRead;
      return;
    }
  }
}

// Removes identifiers of records that no longer exist and returns how many live ones the set has.
// With keepCurrent, a gone record under the cursor stays listed, so that a later move still has a
// place to start from, but it is not counted. For example, five identifiers with two gone, one of
// them current, leave four in the set and return 3.
int64_t TACRTableData::DropGoneRecords(TACRCursor& cursor, bool keepCurrent) {
  TACRRecordBitmap& set = *cursor.RecordBitmap;
  const uint64_t mark = RecordRemovalMark();
  // Checking each identifier is costly, so the sweep runs only if the removal mark has changed
  // since the last one, or if a gone record kept earlier must now leave too.
  if (mark != set.RemovalMark || (set.KeepsGoneRecord && !keepCurrent)) {
    const int32_t sessionID = CursorSessionID(&cursor);
    const bool onRecord = keepCurrent && !cursor.BOF && !cursor.EOF_;
    TACRRecordIDArray& ids = set.RecordIDs;
    bool keptGone = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < ids.ItemCount; ++i) {
      const TACRRecordID id = ids.Items[static_cast<size_t>(i)];
      if (!GetRecordManager().RecordExists(id, sessionID)) {
        if (!onRecord || id != cursor.CurrentRecordID) continue;
        keptGone = true;
      }
      // Survivors are moved down in place. The write position never passes the read position, so
      // nothing unread is overwritten and the order of the set is kept.
      ids.Items[static_cast<size_t>(kept++)] = id;
    }
    ids.SetSize(kept);
    set.KeepsGoneRecord = keptGone;
    set.GoneRecord = cursor.CurrentRecordID;
    set.RemovalMark = mark;
  }
  int64_t count = set.GetCount();
  if (set.KeepsGoneRecord) {
    if (set.GetRecNo(set.GoneRecord) > 0)
      --count;
    else
      set.KeepsGoneRecord = false;  // a move passed over it and dropped it
  }
  return count;
}

// Returns a copy of the identifiers, so the bulk methods can change records and the set while they
// go through it.
std::vector<TACRRecordID> TACRTableData::CollectCursorRecords(TACRCursor& cursor) {
  std::vector<TACRRecordID> ids;
  if (HasBuiltRecordSet(cursor)) {
    // No move starts from the cursor here, so a gone current record is dropped as well; kept in
    // the list, it would make the bulk methods fail when they read it.
    DropGoneRecords(cursor, false);
    const TACRRecordIDArray& set = cursor.RecordBitmap->RecordIDs;
    ids.assign(set.Items.begin(), set.Items.begin() + set.ItemCount);
    return ids;
  }
  // Every record, in physical order, identified before any of them changes: a change that
  // moves a record never brings it round a second time.
  TempRecord scratch(GetRecordSize());
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.IndexID = -1;
  r.Buffer = scratch.get();
  // BOF makes the first read start at the first record; once it is cleared, each read goes on from
  // the identifier the previous one left in r.
  r.BOF = 1;
  const int64_t count = InternalGetRecordCount();
  for (int64_t i = 0; i < count; ++i) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) break;
    ids.push_back(r.RecordID);
    r.BOF = 0;
  }
  return ids;
}

void TACRTableData::DeleteAllRecords(TACRCursor& cursor) {
  const int32_t sessionID = CursorSessionID(&cursor);
  cursor.BOF = cursor.EOF_ = false;
  const std::vector<TACRRecordID> ids = CollectCursorRecords(cursor);
  // The destructor notes the removals even when an exception ends the loop early, since some
  // records may have been deleted by then.
  struct NoteRemovals {
    TACRTableData& table;
    ~NoteRemovals() { table.NoteRecordsRemoved(); }
  } noteRemovals{*this};
  const bool deleteActions =
      ConstraintManager_ != nullptr && ConstraintManager_->ConstraintDefs.HasDeleteActions();
  for (const TACRRecordID& id : ids) {
    // A cascade of an earlier record of this table (a key on the table itself) may have
    // taken this one already.
    if (deleteActions && !GetRecordManager().RecordExists(id, sessionID)) continue;
    if (ReadByID(*this, sessionID, id, cursor.CurrentRecordBuffer) != rrsRead)
      RaiseACR(11466, id.PageNo, id.PageItemNo, TableName);
    // The steps below take the cursor, so its buffer and its current identifier must both belong
    // to this record before they run.
    cursor.CurrentRecordID = id;
    // Foreign key actions come first: if they raise, the keys, BLOB values and row of this record
    // are still in place.
    if (deleteActions) ApplyForeignKeyActions(cursor, false);
    if (IndexManager_ != nullptr && IndexManager_->IndexDefs.GetCount() > 0)
      IndexManager_->DeleteRecordKeys(cursor);
    FreeRecordBlobs(cursor.CurrentRecordBuffer);
    GetRecordManager().DeleteRecord(id, sessionID);
  }
  // The set is only marked invalid; the next use that needs it builds it anew.
  if (cursor.RecordBitmap != nullptr) cursor.RecordBitmap->SetValid(false);
  cursor.SetBOF();
}

// Sets the named fields in the records collected for the cursor. An empty values list sets every
// named field to null, and so does a null pointer at a single place in it. Otherwise the two lists
// must be of equal length: two names with three values raise 11448.
void TACRTableData::UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                                     const std::vector<TACRVariant*>& values, bool skipForeignKeys) {
  if (!values.empty() && values.size() != fieldNames.size())
    RaiseACR(11448, static_cast<int32_t>(values.size()), static_cast<int32_t>(fieldNames.size()));
  // All names are resolved before the first record is touched, so an unknown one raises with
  // nothing changed.
  std::vector<int32_t> fieldNos;
  for (const std::string& name : fieldNames) {
    const int32_t no = cursor.FieldDefs.FindByName(name);
    if (no < 0) RaiseACR(11447, name, TableName);
    fieldNos.push_back(no);
  }
  TACRVariant null;
  null.SetNull();
  const int32_t sessionID = CursorSessionID(&cursor);
  cursor.BOF = cursor.EOF_ = false;
  // The list is fixed up front, so an update that makes a record fail the cursor's restriction
  // does not affect which records follow.
  const std::vector<TACRRecordID> ids = CollectCursorRecords(cursor);
  const bool updateActions =
      ConstraintManager_ != nullptr && ConstraintManager_->ConstraintDefs.HasUpdateActions();
  const bool hasIndexes = IndexManager_ != nullptr && IndexManager_->IndexDefs.GetCount() > 0;
  // The cursor's old record buffer lives for this call only.
  TempRecord old(GetRecordSize());
  void* const previousOld = cursor.OldRecordBuffer;
  cursor.OldRecordBuffer = old.get();
  // Declared after the old block, so it is destroyed first: the cursor gets its former pointer
  // back before the block is freed.
  struct RestoreOld {
    TACRCursor& cursor;
    void* previous;
    ~RestoreOld() { cursor.OldRecordBuffer = previous; }
  } restoreOld{cursor, previousOld};
  for (const TACRRecordID& id : ids) {
    if (ReadByID(*this, sessionID, id, cursor.CurrentRecordBuffer) != rrsRead)
      RaiseACR(11449, id.PageNo, id.PageItemNo, TableName);
    cursor.CurrentRecordID = id;
    // The copy must be taken before the fields are set, because the constraint check and the index
    // update need the values before and after the change.
    std::memcpy(cursor.OldRecordBuffer, cursor.CurrentRecordBuffer, static_cast<size_t>(GetRecordSize()));
    for (size_t i = 0; i < fieldNos.size(); ++i) {
      const TACRVariant* value = values.empty() ? nullptr : values[i];
      cursor.SetFieldFromVariant(fieldNos[i], value != nullptr ? *value : null, cursor.CurrentRecordBuffer,
                                 false);
    }
    // The check precedes every write for this record, so a violation leaves it unchanged, though
    // records earlier in the list have been written by then.
    CheckConstraints(cursor, sessionID, cursor.CurrentRecordBuffer, cursor.OldRecordBuffer, false, id,
                     skipForeignKeys);
    if (updateActions) ApplyForeignKeyActions(cursor, true);
    if (hasIndexes) IndexManager_->UpdateRecordKeys(cursor);
    GetRecordManager().UpdateRecord(cursor.CurrentRecordBuffer, id, sessionID);
  }
  // The new values may change which records qualify and in what order, so the set is built again
  // on demand.
  if (cursor.RecordBitmap != nullptr) cursor.RecordBitmap->SetValid(false);
}

// With a record set this is more than a lookup: it may build the set and sweep gone records out of
// it.
int64_t TACRTableData::GetRecordCount(TACRCursor& cursor, bool) {
  if (UsesRecordSet(cursor)) return DropGoneRecords(cursor, true);
  return InternalGetRecordCount();
}

// Moves to a record number counted from 1 in the cursor's current order. Numbers out of range are
// clamped: with 10 records, 15 becomes 10 and 0 becomes 1. An empty result leaves the cursor
// alone. Only the identifier is set here; the record buffer is not loaded.
void TACRTableData::SetRecNo(TACRCursor& cursor, int64_t recNo) {
  const int64_t count = GetRecordCount(cursor, true);
  if (count == 0) return;
  if (recNo >= count) recNo = count;
  if (recNo < 1) recNo = 1;
  cursor.BOF = cursor.EOF_ = false;
  if (UsesRecordSet(cursor)) {
    cursor.RecordBitmap->GetRecordID(cursor.CurrentRecordID, recNo);
  } else if (cursor.CurrentIndexID != -1) {
    IndexManager_->GetIndex(cursor.CurrentIndexID)
        ->GetRecordByRecNo(CursorSessionID(&cursor), nullptr, cursor.CurrentRecordID, recNo);
  } else {
    InternalSetRecNo(cursor, recNo);
  }
}

// Counterpart of SetRecNo, with the same choice of set, index or physical order. Gives -1 at
// either end, on an empty result, or if the current record cannot be read for the index lookup.
int64_t TACRTableData::GetRecNo(TACRCursor& cursor) {
  if (cursor.BOF || cursor.EOF_ || GetRecordCount(cursor, true) == 0) return -1;
  if (UsesRecordSet(cursor)) return cursor.RecordBitmap->GetRecNo(cursor.CurrentRecordID);
  if (cursor.CurrentIndexID != -1) {
    // The index is handed the record's contents along with its identifier, so they are read into a
    // scratch block and an edit in the cursor's buffer stays untouched.
    TempRecord scratch(GetRecordSize());
    const int32_t sessionID = CursorSessionID(&cursor);
    if (ReadByID(*this, sessionID, cursor.CurrentRecordID, scratch.get()) != rrsRead) return -1;
    return IndexManager_->GetIndex(cursor.CurrentIndexID)
        ->GetRecNo(sessionID, cursor.CurrentRecordID, nullptr, scratch.get());
  }
  return InternalGetRecNo(cursor);
}

// Reads forward from the first record, so the cost grows with recNo. It must be at least 1, which
// SetRecNo ensures; if the records run out first, the current identifier stays as it was.
void TACRTableData::InternalSetRecNo(TACRCursor& cursor, int64_t recNo) {
  TempRecord scratch(GetRecordSize());
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.Buffer = scratch.get();
  r.BOF = 1;
  for (int64_t i = 0; i < recNo; ++i) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) return;
    r.BOF = 0;
  }
  cursor.CurrentRecordID = r.RecordID;
}

int64_t TACRTableData::InternalGetRecNo(TACRCursor& cursor) {
  TempRecord scratch(GetRecordSize());
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.Buffer = scratch.get();
  r.BOF = 1;
  // Counts visited records from 1 until the current one comes by; a record the walk never meets
  // gives -1.
  for (int64_t n = 1;; ++n) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) return -1;
    if (r.RecordID == cursor.CurrentRecordID) return n;
    r.BOF = 0;
  }
}

// Searches for a record that meets the expression and loads it into the cursor's buffer. On a miss
// the cursor returns to where it stood; a null expression raises 11375.
bool TACRTableData::LocateRecord(TACRCursor& cursor, TACRExpression* expression) {
  if (expression == nullptr) RaiseACR(11375);
  void* saved = cursor.SavePosition();
  // Frees the saved position on every way out, and only after RestorePosition has used it on a
  // miss.
  struct FreeSaved {
    TACRCursor& cursor;
    void*& block;
    ~FreeSaved() { cursor.FreePosition(block); }
  } freeSaved{cursor, saved};
  TACRRecordID id;
  if (ScanByConditions(cursor, expression, nullptr, true, true, &id, nullptr, false, false)) {
    cursor.BOF = cursor.EOF_ = false;
    cursor.CurrentRecordID = id;
    GetRecord(cursor, rgmCurrent);
    return true;
  }
  cursor.RestorePosition(saved);
  return false;
}

// Searches by the cursor's search key in its current index. Unlike LocateRecord, it neither saves
// the position nor reads the found record itself: on success it sets just the identifier and the
// end flags.
bool TACRTableData::FindKey(TACRCursor& cursor, uint8_t op) {
  TACRScanSearchCondition condition;
  condition.Operator = op;
  condition.KeyBuffer = cursor.SearchKey;
  condition.KeyFieldCount = cursor.KeyFieldCount;
  condition.IndexID = cursor.CurrentIndexID;
  TACRRecordID id;
  if (!ScanByConditions(cursor, nullptr, &condition, true, true, &id, nullptr, false, false)) return false;
  cursor.BOF = cursor.EOF_ = false;
  cursor.CurrentRecordID = id;
  return true;
}

// Puts the current record into the set at its place in index order. The set must be built and must
// not list the record yet, and the cursor's buffer must hold its contents.
void TACRTableData::PlaceRecordInRecordSet(TACRCursor& cursor) {
  TACRRecordBitmap& set = *cursor.RecordBitmap;
  const TACRRecordID placed = cursor.CurrentRecordID;
  TempRecord spare(GetRecordSize());
  std::memcpy(spare.get(), cursor.CurrentRecordBuffer, static_cast<size_t>(GetRecordSize()));
  // The walk reads into the cursor's own buffer, because IsRecordVisible is given only the cursor.
  // The contents of the placed record are copied back however the walk ends.
  struct CopyBack {
    TACRCursor& cursor;
    void* spare;
    int32_t size;
    ~CopyBack() { std::memcpy(cursor.CurrentRecordBuffer, spare, static_cast<size_t>(size)); }
  } copyBack{cursor, spare.get(), GetRecordSize()};
  // The nearest visible record before it in the cursor's index order.
  TACRRecordReadRequest r;
  r.GetMode = rgmPrior;
  r.IndexID = cursor.CurrentIndexID;
  r.RecordID = placed;
  r.Buffer = cursor.CurrentRecordBuffer;
  bool found = false;
  for (;;) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) break;
    r.BOF = r.EOF_ = 0;
    // Neighbours in the index that the cursor does not show are passed over. With keys 10, 20 and
    // a new 25, where 20 is filtered out, the walk goes on to 10 and the new record is placed
    // after it.
    if (r.RecordID != placed && IsRecordVisible(cursor) && set.GetRecNo(r.RecordID) > 0) {
      found = true;
      break;
    }
  }
  // If the walk found nothing, r.RecordID names no usable neighbour, and the last argument says
  // so.
  set.InsertRecord(placed, r.RecordID, false, !found);
}

// Finds the record the cursor would go to if it left the current one, the next or else the prior,
// without moving it. An empty result means there is neither.
std::optional<TACRRecordID> TACRTableData::FindNeighbour(TACRCursor& cursor) {
  TempRecord scratch(GetRecordSize());
  TACRSavedPosition saved(cursor);
  struct Restore {
    TACRCursor& cursor;
    void* buffer;
    TACRSavedPosition& saved;
    ~Restore() {
      // The buffer pointer goes back first, so the cursor no longer refers to the scratch block
      // when that is freed.
      cursor.CurrentRecordBuffer = buffer;
      saved.Restore();
    }
  } restore{cursor, cursor.CurrentRecordBuffer, saved};
  cursor.CurrentRecordBuffer = scratch.get();
  for (uint8_t mode : {rgmNext, rgmPrior}) {
    // The attempt to go forward may have left the cursor at the end, so the backward one must
    // start again from the saved place.
    saved.Restore();
    // The qualified name runs this class's version of GetRecord even where a derived class
    // overrides it.
    if (TACRTableData::GetRecord(cursor, mode) == rrsRead) return cursor.CurrentRecordID;
  }
  return std::nullopt;
}

// Expects the cursor on the new record. If the cursor's restriction hides that record, the cursor
// returns to the saved position and loads the record there again.
void TACRTableData::RepositionAfterInsert(TACRCursor& cursor, const void* savedPosition) {
  if (!IsRecordVisible(cursor)) {
    cursor.RestorePosition(savedPosition);
    if (!cursor.BOF && !cursor.EOF_) GetRecord(cursor, rgmCurrent);
    return;
  }
  if (!HasBuiltRecordSet(cursor)) return;  // built on demand, with the new record
  // Without an index no neighbour has to be named; with one, the place depends on the key and must
  // be searched for.
  if (cursor.CurrentIndexID == -1)
    cursor.RecordBitmap->InsertRecord(cursor.CurrentRecordID, {}, true, false);
  else
    PlaceRecordInRecordSet(cursor);
}

// Keeps a built set in step with an updated record: left in place if its order is unchanged, moved
// if its key changed, removed if it no longer qualifies.
void TACRTableData::RepositionAfterUpdate(TACRCursor& cursor) {
  if (!HasBuiltRecordSet(cursor)) return;
  const TACRRecordID updated = cursor.CurrentRecordID;
  if (IsRecordVisible(cursor)) {
    if (cursor.CurrentIndexID == -1) return;
    // Equal keys mean an unchanged place. Without an old buffer there is nothing to compare, so
    // the record is placed anew.
    if (cursor.OldRecordBuffer != nullptr &&
        IndexManager_->CompareRecordKeys(cursor.CurrentIndexID, cursor.OldRecordBuffer, 0,
                                         cursor.CurrentRecordBuffer) == 0)
      return;
    // It must leave its old place first, or the set would list it twice.
    cursor.RecordBitmap->DeleteRecord(updated);
    PlaceRecordInRecordSet(cursor);
    return;
  }
  // The move comes before the delete because it starts from the record's place in the set. In A B
  // C with B no longer visible, the cursor goes to C and then B is removed; if C was the updated
  // one, it goes back to B.
  if (GetRecord(cursor, rgmNext) != rrsRead) GetRecord(cursor, rgmPrior);
  cursor.RecordBitmap->DeleteRecord(updated);
}

}  // namespace acr
