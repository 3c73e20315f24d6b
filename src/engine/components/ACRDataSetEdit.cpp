// Changing records through the dataset: insert, edit, cancel, post, append
// and delete on the cursor, wrapped in the database component's record
// events; the batch changes of the SQL layer; the cursor's filters; find,
// locate and lookup.
#include <cstring>
#include <optional>

#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBlobSlot.h"
#include "platform/dataset/DBError.h"

namespace acr {

namespace {

constexpr const char* SInsertBlocked = "Insert record is blocked by database event";
constexpr const char* SUpdateBlocked = "Update record is blocked by database event";
constexpr const char* SDeleteBlocked = "Delete record is blocked by database event";
constexpr const char* SUpdateTemporary = "Cannot update record in temporary mode";
constexpr const char* SDeleteTemporary = "Cannot delete record in temporary mode";

// Gives true as -1, the form in which the append error of InternalAddRecord shows the cursor's
// flags.
const char* FlagText(bool value) { return value ? "-1" : "0"; }

// The cursor's exception as the dataset reports it: `prefix` and its message.
template <class Op>
void Reporting(const char* prefix, Op op) {
  // Framework errors and aborts are caught first and passed on untouched, so their type and text
  // reach the caller. Only other standard exceptions are turned into a database error that carries
  // the prefix.
  try {
    op();
  } catch (const db::EDatabaseError&) {
    throw;
  } catch (const db::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    db::DatabaseError(std::string(prefix) + e.what());
  }
}

}  // namespace

// --- Record values for the events ----------------------------------------------------------------

bool TACRDataSet::InsertEventsAssigned() const {
  // Either handler is reason enough to collect the record's values, since the before and the after
  // event are both given them.
  return IsBeforeInsertRecordAssigned() || IsAfterInsertRecordAssigned();
}

bool TACRDataSet::UpdateEventsAssigned() const {
  return IsBeforeUpdateRecordAssigned() || IsAfterUpdateRecordAssigned();
}

bool TACRDataSet::DeleteEventsAssigned() const {
  return IsBeforeDeleteRecordAssigned() || IsAfterDeleteRecordAssigned();
}

void TACRDataSet::ReadRecordValues(TACRArrayOfTACRVariant& values) {
  // Cleared with every snapshot, so that the posting methods can tell later whether a field was
  // written since and the values have to be read again.
  FieldWritten = false;
  // The length of the array decides how many fields are read; an empty array reads none.
  for (size_t i = 0; i < values.size(); ++i) GetFieldValue(values[i], static_cast<int32_t>(i));
}

void TACRDataSet::ClearValues(TACRArrayOfTACRVariant& values) {
  // Empties the values but keeps the array's length, which ReadRecordValues relies on for the
  // field count.
  for (TACRVariant& v : values) v.Clear(bftUnknown);
}

// --- Editing ------------------------------------------------------------------------------------------

void TACRDataSet::InternalInsert() {
  // A read-only dataset or a missing cursor is passed over without an error here; InternalPost
  // raises for both.
  if (!ReadOnly && Cursor_ != nullptr) Cursor_->PrepareInsert();
}

void TACRDataSet::InternalEdit() {
  if (ReadOnly) return;
  TACRCursor& c = CheckCursor(10065);
  db::TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) RaiseACR(10067);
  // The cursor works on whichever buffer this pointer names, so it has to be set before the lock
  // is requested.
  c.CurrentRecordBuffer = active;
  Reporting("Error editing record: ", [&] { c.LockRecordForEdit(); });
  if (c.Status == -9) db::DatabaseError(SUpdateTemporary);
  if (c.Status != 0) return;
  // A snapshot left from an earlier edit is released before a new one takes its place.
  if (OldRecordBuffer_ != nullptr) c.FreeRecordBuffer(OldRecordBuffer_);
  OldRecordBuffer_ = c.AllocRecordBuffer();
  // The snapshot has to be taken before any field is changed: InternalPost lends it to the cursor
  // as the old state of the record.
  std::memcpy(OldRecordBuffer_, active, static_cast<size_t>(c.RecordSize));
  // The copy names the edited record's BLOB values without owning them.
  for (int32_t i = 0; i < c.TableFieldDefs.GetCount(); ++i)
    if (const TACRFieldDef& f = *c.TableFieldDefs.GetItem(i); f.IsBlob())
      SetBlobSlotModified(static_cast<uint8_t*>(OldRecordBuffer_) + f.MemoryOffset, false);
  // The buffer still holds the stored values at this point, so this is the moment to read what the
  // update handlers later receive as old values.
  if (UpdateEventsAssigned()) ReadRecordValues(OldValues);
}

void TACRDataSet::InternalCancel() {
  const bool inserting = State() == db::dsInsert;
  // Old values are collected only by an edit with update handlers, so an insert has none to drop.
  if (State() == db::dsEdit && UpdateEventsAssigned()) ClearValues(OldValues);
  TACRCursor& c = CheckCursor(10066);
  if (OldRecordBuffer_ != nullptr) c.FreeRecordBuffer(OldRecordBuffer_);
  c.CurrentRecordBuffer = ActiveBuffer();
  c.CancelEdit(inserting);
}

// A failure can arrive in two ways: an exception, reported with the prefix, or a nonzero Status
// after a normal return, reported with the cursor's message alone.
void TACRDataSet::PostCursorRecord(TACRCursor& c, bool inserting) {
  Reporting(inserting ? "Error inserting record: " : "Error updating record: ", [&] { c.PostRecord(inserting); });
  if (c.Status != 0) db::DatabaseError(c.StatusMessage);
}

void TACRDataSet::InternalPost() {
  if (!db::TDataSet::Active()) RaiseACR(10029);
  if (State() != db::dsInsert && State() != db::dsEdit) RaiseACR(10030);
  if (ReadOnly) RaiseACR(10032);
  TACRCursor& c = CheckCursor(10048);
  const bool inserting = State() == db::dsInsert;
  c.CurrentRecordBuffer = ActiveBuffer();
  // The snapshot is only lent for the length of the post. The pointer is reset on success before
  // the buffer is freed, and in the catch block on failure, so the cursor does not keep it.
  if (!inserting) c.OldRecordBuffer = OldRecordBuffer_;
  // Decided once, so that reading the values and clearing them at the end agree even if a handler
  // changes the assignments meanwhile.
  const bool events = inserting ? InsertEventsAssigned() : UpdateEventsAssigned();
  try {
    if (events) ReadRecordValues(NewValues);
    const std::string table = c.TableName;
    bool abort = false;
    if (inserting && IsBeforeInsertRecordAssigned()) {
      Database_->DoBeforeInsertRecord(*this, table, NewValues, abort);
      // Raised before the cursor is asked to store anything, so a blocked insert leaves the table
      // as it was; the catch block still empties the collected values.
      if (abort) db::DatabaseError(SInsertBlocked, Name);
    } else if (!inserting && IsBeforeUpdateRecordAssigned()) {
      Database_->DoBeforeUpdateRecord(*this, table, OldValues, NewValues, abort);
      if (abort) db::DatabaseError(SUpdateBlocked, Name);
    }
    PostCursorRecord(c, inserting);
    c.OldRecordBuffer = nullptr;
    if (!inserting && OldRecordBuffer_ != nullptr) c.FreeRecordBuffer(OldRecordBuffer_);
    RecordInCursorBuffer = true;
    if (inserting && IsAfterInsertRecordAssigned()) {
      // The first snapshot dates from before the before handler ran. If a field has been written
      // since, the after handler would be shown outdated values without this second read.
      if (FieldWritten) ReadRecordValues(NewValues);
      Database_->DoAfterInsertRecord(*this, table, NewValues);
    } else if (!inserting && IsAfterUpdateRecordAssigned()) {
      if (FieldWritten) ReadRecordValues(NewValues);
      Database_->DoAfterUpdateRecord(*this, table, OldValues, NewValues);
    }
  } catch (...) {
    // This also runs when an after handler throws. The record is stored by then, and nothing here
    // takes it back; only the event values and the lent pointer are cleaned up.
    c.OldRecordBuffer = nullptr;
    if (events) {
      ClearValues(NewValues);
      if (!inserting) ClearValues(OldValues);
    }
    throw;
  }
  if (events) {
    ClearValues(NewValues);
    if (!inserting) ClearValues(OldValues);
  }
}

void TACRDataSet::InternalAddRecord(db::TRecordBuffer buffer, bool) {
  if (!db::TDataSet::Active()) RaiseACR(10075);
  if (State() != db::dsInsert) RaiseACR(10076);
  if (ReadOnly) RaiseACR(10077);
  TACRCursor& c = CheckCursor(10078);
  // The record comes from the caller's buffer, where InternalPost takes the active one.
  c.CurrentRecordBuffer = buffer;
  const bool events = InsertEventsAssigned();
  try {
    if (events) ReadRecordValues(NewValues);
    const std::string table = c.TableName;
    if (IsBeforeInsertRecordAssigned()) {
      bool abort = false;
      Database_->DoBeforeInsertRecord(*this, table, NewValues, abort);
      if (abort) db::DatabaseError(SInsertBlocked, Name);
    }
    // PostCursorRecord is not used here because Status -1 gets its own message with the table's
    // name and flags: an in-memory, non-temporary table reads "InMemory = -1, Temporary = 0".
    Reporting("Error inserting record: ", [&] { c.PostRecord(true); });
    if (c.Status == -1) {
      db::DatabaseError(ACRFormat("Error adding record, table name = %s, InMemory = %s, Temporary = %s",
                                  {c.TableName, FlagText(c.InMemory), FlagText(c.Temporary)}));
    }
    // Any other refusal (a constraint) says why in the cursor's own words.
    if (c.Status != 0) db::DatabaseError(c.StatusMessage);
    RecordInCursorBuffer = true;
    if (IsAfterInsertRecordAssigned()) {
      if (FieldWritten) ReadRecordValues(NewValues);
      Database_->DoAfterInsertRecord(*this, table, NewValues);
    }
  } catch (...) {
    if (events) ClearValues(NewValues);
    throw;
  }
  if (events) ClearValues(NewValues);
}

void TACRDataSet::InternalDelete() {
  if (!db::TDataSet::Active()) RaiseACR(10068);
  if (ReadOnly) RaiseACR(10069);
  TACRCursor& c = CheckCursor(10070);
  if (ActiveBuffer() == nullptr) RaiseACR(10071);
  // Deleting during an edit deletes the stored record, not the edited one.
  if (State() == db::dsEdit) Cancel();
  // Asked for again because the Cancel above may have changed the active record.
  db::TRecordBuffer active = ActiveBuffer();
  const bool events = DeleteEventsAssigned();
  try {
    c.CurrentRecordBuffer = active;
    // The values must be read while the record exists; the after handler gets this same set once
    // it is gone.
    if (events) ReadRecordValues(OldValues);
    const std::string table = c.TableName;
    if (IsBeforeDeleteRecordAssigned()) {
      bool abort = false;
      Database_->DoBeforeDeleteRecord(*this, table, OldValues, abort);
      if (abort) db::DatabaseError(SDeleteBlocked, Name);
    }
    // Must come before the delete, since the search steps away from the record itself and needs it
    // still in place.
    const std::optional<TACRRecordID> neighbour = NeighbourOf(active);
    // NeighbourOf puts back whatever buffer it found, which a before handler may have changed, so
    // the record to delete is named again directly before the call.
    c.CurrentRecordBuffer = active;
    Reporting("Error deleting record: ", [&] { c.DeleteRecord(); });
    if (c.Status == -10) db::DatabaseError(SDeleteTemporary);
    if (c.Status != 0) db::DatabaseError("Error deleting record: " + c.StatusMessage);
    // The cursor stands on the record that followed the deleted one in its own order.
    if (neighbour) {
      c.CurrentRecordID = *neighbour;
      c.BOF = c.EOF_ = false;
    } else {
      // Neither direction had a record, so there is none left to stand on and the cursor goes
      // before the first.
      c.SetBOF();
    }
    CursorPositioned = true;
    if (IsAfterDeleteRecordAssigned()) Database_->DoAfterDeleteRecord(*this, table, OldValues);
  } catch (...) {
    if (events) ClearValues(OldValues);
    throw;
  }
  if (events) ClearValues(OldValues);
}

// Reads one step forward from the record and, if that gives nothing, one step back. With A, B, C
// in order, B yields C, C yields B, and a lone record yields an empty result. The cursor's
// position and buffer are put back on both the normal and the failing path.
std::optional<TACRRecordID> TACRDataSet::NeighbourOf(db::TRecordBuffer record) {
  TACRCursor& c = *Cursor_;
  // The identifier sits right behind the record data: with R = 40 it is read from bytes 40 to 45.
  const TACRRecordID id = LoadRecordID(record + RecordDataSize());
  TACRSavedPosition saved(c);
  void* savedBuffer = c.CurrentRecordBuffer;
  // The cursor reads into its current buffer, so a scratch one keeps the trial reads from
  // overwriting the active record.
  void* scratch = c.AllocRecordBuffer();
  c.CurrentRecordBuffer = scratch;
  std::optional<TACRRecordID> found;
  try {
    for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
      // Set anew for each direction, because the failed forward step may have moved the cursor or
      // set its end flag.
      c.CurrentRecordID = id;
      c.BOF = c.EOF_ = false;
      if (c.GetRecord(mode) == 0) {
        found = c.CurrentRecordID;
        break;
      }
    }
  } catch (...) {
    c.CurrentRecordBuffer = savedBuffer;
    c.FreeRecordBuffer(scratch);
    saved.Restore();
    throw;
  }
  c.CurrentRecordBuffer = savedBuffer;
  c.FreeRecordBuffer(scratch);
  saved.Restore();
  return found;
}

void TACRDataSet::DeleteAllRecords() {
  if (!db::TDataSet::Active()) RaiseACR(11304);
  if (ReadOnly) RaiseACR(11305);
  TACRCursor& c = CheckCursor(11306);
  First();
  // Taken after First, since moving can change which buffer is active.
  c.CurrentRecordBuffer = ActiveBuffer();
  c.DeleteAllRecords();
}

void TACRDataSet::UpdateAllRecords(const std::vector<std::string>& fields, const std::vector<TACRVariant*>& values) {
  if (!db::TDataSet::Active()) RaiseACR(11463);
  if (ReadOnly) RaiseACR(11464);
  TACRCursor& c = CheckCursor(11465);
  First();
  c.CurrentRecordBuffer = ActiveBuffer();
  c.UpdateAllRecords(fields, values, false);
}

// --- Filters ---------------------------------------------------------------------------------------------

bool TACRDataSet::AcceptRecord(const void* buffer) {
  // Filtered is tested on each call, so the callback can stay installed while filtering is
  // switched off.
  if (!Filtered() || !OnFilterRecord()) return true;
  // While the handler runs, the dataset is in the filter state with FilterBuffer_ on the candidate
  // record. The previous state and buffer are saved, not assumed empty, because LocateRecord may
  // already have set both around the scan that leads here.
  db::TDataSetState old = SetTempState(db::dsFilter);
  db::TRecordBuffer oldBuffer = FilterBuffer_;
  FilterBuffer_ = static_cast<db::TRecordBuffer>(const_cast<void*>(buffer));
  // Starts as true, so a handler that throws before giving an answer lets the record through.
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    // A failing handler cannot stop the cursor's scan: the record keeps the answer it had.
  }
  FilterBuffer_ = oldBuffer;
  RestoreState(old);
  return accept;
}

void TACRDataSet::InstallFilterCallback() {
  if (OnFilterRecord())
    Cursor_->FilterCallback = [this](const void* buffer, TACRCursorOwner*) { return AcceptRecord(buffer); };
  else
    Cursor_->FilterCallback = nullptr;
}

void TACRDataSet::ActivateFilter(const std::string& text, db::TFilterOptions options) {
  TACRCursor& c = CheckCursor(10269);
  // The cursor's last argument says whether partial comparison is allowed, the reverse of the
  // framework's option, hence the test for zero.
  if (!text.empty())
    c.SetFilter(text, (options & db::foCaseInsensitive) != 0, (options & db::foNoPartialCompare) == 0);
  else
    c.ClearFilter();
  InstallFilterCallback();
  // Comes last, so that the record set is rebuilt under both the new filter text and the new
  // callback.
  c.ResetRecordMap();
}

void TACRDataSet::DeactivateFilter() {
  // Only the text filter goes; the callback stays and accepts every record once Filtered is off.
  CheckCursor(10270).ClearFilter();
  Cursor_->ResetRecordMap();
}

void TACRDataSet::SetFiltered(bool value) {
  // An open dataset must have its cursor before the framework acts on the new value; a closed one
  // just stores it.
  if (db::TDataSet::Active()) CheckCursor(10267);
  db::TDataSet::SetFiltered(value);
}

void TACRDataSet::SetFilterText(const std::string& text) {
  if (db::TDataSet::Active()) CheckCursor(10266);
  db::TDataSet::SetFilterText(text);
}

void TACRDataSet::SetFilterOptions(db::TFilterOptions options) {
  if (db::TDataSet::Active()) CheckCursor(10266);
  db::TDataSet::SetFilterOptions(options);
}

void TACRDataSet::SetOnFilterRecord(db::TFilterRecordEvent handler) {
  // With the dataset closed there is no record set to rebuild, so the handler is only stored.
  if (!db::TDataSet::Active()) {
    db::TDataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  TACRCursor& c = CheckCursor(10275);
  CheckBrowseMode();
  // The cursor's record set holds the answers of the handler it was built with: any other
  // handler (or none) has it built again, before the framework moves to the first record.
  if (handler)
    c.FilterCallback = [this](const void* buffer, TACRCursorOwner*) { return AcceptRecord(buffer); };
  else
    c.FilterCallback = nullptr;
  // The callback does not hold the handler but looks it up when called, so it can be installed
  // before the handler is stored below. The handler has to be tested before that, as the store
  // moves it away.
  c.ResetRecordMap();
  db::TDataSet::SetOnFilterRecord(std::move(handler));  // stores it; moves to the first record when filtered
}

// --- Find, locate, lookup -----------------------------------------------------------------------------------

bool TACRDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  CheckCursor(10268);
  // Brings the cursor to the active record, from which a search without restart sets out.
  UpdateCursorPos();
  CursorPosChanged();
  // Unfiltered, the search applies the filter text (the callback accepts every record then).
  if (!Filtered()) ActivateFilter(Filter(), FilterOptions());
  bool found = false;
  // The search reads into a buffer of its own, so the dataset's record buffers stay as they are
  // unless a match is found.
  db::TRecordBuffer scratch = AllocRecordBuffer();
  try {
    // A restart goes to the edge opposite the direction of travel. If only records 2 and 4 of 5
    // match and 4 is active, forward finds nothing, forward with restart finds 2, and backward
    // finds 2.
    if (restart) goForward ? InternalFirst() : InternalLast();
    found = GetRecord(scratch, goForward ? db::gmNext : db::gmPrior, false) == db::grOK;
  } catch (...) {
    FreeRecordBuffer(scratch);
    // The temporary text filter must not outlive a failed search, or the unfiltered dataset would
    // go on hiding records.
    if (!Filtered()) DeactivateFilter();
    throw;
  }
  FreeRecordBuffer(scratch);
  if (!Filtered()) DeactivateFilter();
  if (found) {
    // Runs after the filter is lifted, so the buffers around the match fill with unfiltered
    // neighbours too.
    Resync(db::rmExact | db::rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

bool TACRDataSet::LocateRecord(std::string_view keyFields, const db::TDBValues& keyValues,
                               db::TLocateOptions options) {
  TACRCursor& c = CheckCursor(10271);
  CheckBrowseMode();
  CursorPosChanged();
  // The values are converted before the state is switched, so a failing conversion leaves nothing
  // to restore.
  std::vector<TACRVarValue> values;
  values.reserve(keyValues.size());
  for (const db::TDBValue& v : keyValues) values.push_back(FrameworkValueToVarValue(v));
  db::TDataSetState old = SetTempState(db::dsFilter);
  db::TRecordBuffer oldBuffer = FilterBuffer_;
  // The cursor reads candidates into the temporary buffer, and FilterBuffer_ names the same one,
  // which leaves the active record untouched by the search.
  FilterBuffer_ = TempBuffer();
  c.CurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = c.LocateRecord(std::string(keyFields), values, (options & db::loCaseInsensitive) != 0,
                           (options & db::loPartialKey) != 0);
  } catch (...) {
    FilterBuffer_ = oldBuffer;
    RestoreState(old);
    throw;
  }
  FilterBuffer_ = oldBuffer;
  RestoreState(old);
  if (found) {
    // The located record is in the temporary buffer: its identifier and flag follow it.
    StoreRecordID(c.CurrentRecordID, TempBuffer() + RecordDataSize());
    // Marks the buffer as holding an ordinary record; with R = 40 this is byte 46, right behind
    // the identifier. After a miss neither is written.
    TempBuffer()[RecordDataSize() + 6] = db::bfCurrent;
  }
  return found;
}

}  // namespace acr
