/*
 * Puts the framework's dataset on top of one engine cursor. Opening attaches to a database,
 * creates or reuses the cursor, loads the definitions from it, binds the fields and allocates key
 * buffers; closing frees the buffers through the cursor before the cursor and the attachment go.
 * Fetches, bookmarks, record numbers and refreshes all share the cursor's single current buffer,
 * record identifier and BOF/EOF flags. GetRecord therefore returns the cursor to the window's last
 * fetched record before it reads on, unless CursorPositioned says that the cursor was placed on
 * purpose.
 */
#include "engine/components/ACRDataSet.h"

#include <climits>
#include <cstring>

#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRFieldValueFormat.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRMain.h"
#include "engine/components/ACRSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "platform/dataset/DBError.h"

namespace acr {

namespace {

constexpr int32_t kTrailer = 7;  // record identifier and bookmark flag
constexpr const char* SDatabaseAttached = "Cannot perform this operation on an open database";

// The cause's own text, without the " - Native error: " ending its message carries.
std::string CauseText(const EACRException& e) {
  const std::string& m = e.Message();
  // The search runs from the end, so only the last such ending is cut: "Disk full - Native error:
  // 12" gives "Disk full".
  size_t at = m.rfind(" - Native error: ");
  return at == std::string::npos ? m : m.substr(0, at);
}

// "Cannot open database" with the cause's code and text when there is one.
[[noreturn]] void RaiseOpenFailure(const std::string& name, const std::exception_ptr& failure) {
  std::string text = ACRFormat("Cannot open database '%s'", {name});
  if (failure == nullptr) throw EACRException(11245, text);
  try {
    // An exception_ptr shows its type only when rethrown. An engine error keeps its own native
    // code; any other standard exception is reported under 11245 with its text appended.
    std::rethrow_exception(failure);
  } catch (const EACRException& e) {
    throw EACRException(e.NativeError(), text + ": " + CauseText(e));
  } catch (const std::exception& e) {
    throw EACRException(11245, text + ": " + e.what());
  }
}

// The cursor counts in 64 bits, the framework in 32. A value of 2147483648 raises here instead of
// wrapping to a negative number.
int32_t Narrow(int64_t value) {
  if (value > INT32_MAX || value < INT32_MIN) throw ERangeError();
  return static_cast<int32_t>(value);
}

}  // namespace

// --- Life and properties -------------------------------------------------------------------------

TACRDataSet::TACRDataSet(db::TComponent* owner, std::string name) : db::TDataSet(std::move(name), owner) {
  // A session of the same owner that names itself also names this dataset's session.
  if (owner != nullptr)
    for (db::TComponent* c : owner->Components())
      if (auto* s = dynamic_cast<TACRSession*>(c); s != nullptr && s->AutoSessionName())
        SessionName_ = s->SessionName();
  AddToDataSetList(*this);
}

TACRDataSet::~TACRDataSet() {
  try {
    // Closing runs here because it calls this class's own overrides, which can no longer be
    // reached once the base destructor is running.
    Close();
  } catch (...) {
    // Closing gives the database back and closes the cursor; nothing can be reported from here.
  }
  if (OldRecordBuffer_ != nullptr) ACRMemoryManager().FreeAndNillMem(OldRecordBuffer_);
  RemoveFromDataSetList(*this);
}

std::string TACRDataSet::CurrentVersion() { return "4.97 "; }

void TACRDataSet::SetSessionName(const std::string& value) {
  CheckInactive();
  SessionName_ = value;
  DataEvent(db::dePropertyChange);
}

void TACRDataSet::SetDatabaseName(const std::string& value) {
  // An unchanged name is accepted even while the dataset is open. A new one needs it closed and
  // also detached, since a flag left in DBFlags_ keeps Database_ set after the cursor has gone.
  if (value == DatabaseName_) return;
  CheckInactive();
  if (Database_ != nullptr) db::DatabaseError(SDatabaseAttached, Name);
  DatabaseName_ = value;
  InMemory_ = InMemoryDatabaseExists(value);
  DataEvent(db::dePropertyChange);
}

// Turning this on also replaces the database name; turning it off leaves whatever name is there.
void TACRDataSet::SetInMemory(bool value) {
  CheckInactive();
  InMemory_ = value;
  if (value) DatabaseName_ = "MEMORY";
}

// Callers pass different codes, so the number in the error tells which operation found no cursor.
TACRCursor& TACRDataSet::CheckCursor(int32_t code) const {
  if (Cursor_ == nullptr) RaiseACR(code);
  return *Cursor_;
}

// The trailer is the tail of the cursor's record: with a RecordSize of 107 the result is 100, the
// identifier starts at 100 and the bookmark flag is byte 106. Calculated fields start at 107.
int32_t TACRDataSet::RecordDataSize() const { return Cursor_->RecordSize - kTrailer; }

// --- Attachment --------------------------------------------------------------------------------

void TACRDataSet::Disconnect() { Close(); }

// DBFlags_ is a set of reasons to stay attached. The first bit set opens the database and the last
// one cleared closes it; changes in between touch only the set. With flags 0 and 2 set the value
// is 5, and clearing flag 0 leaves 4, so the database stays. The bit is recorded only after
// attaching succeeds, so after a failure the next call tries again from the start.
void TACRDataSet::SetDBFlag(TACRDBFlag flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((DBFlags_ & bit) != 0) return;
    if (DBFlags_ == 0) {
      // A database component of the default session with this name moves to
      // the named session when that session has none of its own.
      if (!SessionName_.empty() && !DatabaseName_.empty()) {
        TACRSession* named = Sessions().FindSession(SessionName_);
        if (named != nullptr && named->DoFindDatabase(DatabaseName_) == nullptr)
          if (TACRDatabase* d = DefaultSession().DoFindDatabase(DatabaseName_); d != nullptr && named != d->Session()) {
            d->StoreSessionName(SessionName_);
            d->CheckSessionName(false);
          }
      }
      TACRSession& session = Sessions().GetSession(SessionName_);
      std::exception_ptr failure;
      TACRDatabase* database = session.OpenDatabase(DatabaseName_, Owner(), &failure);
      if (database == nullptr) RaiseOpenFailure(DatabaseName_, failure);
      database->AddDataSet(*this);
      Database_ = database;
    }
    DBFlags_ |= bit;
    return;
  }
  if ((DBFlags_ & bit) == 0) return;
  DBFlags_ &= static_cast<uint16_t>(~bit);
  if (DBFlags_ != 0 || Database_ == nullptr) return;
  TACRDatabase* database = Database_;
  // The bit and the pointer are cleared before the database is told, so a nested request to clear
  // the same flag returns at once instead of detaching twice.
  Database_ = nullptr;
  database->RemoveDataSet(*this);
  if (TACRSession* session = database->Session()) session->CloseDatabase(database);
}

// --- Opening and closing ---------------------------------------------------------------------------

void TACRDataSet::SetActive(bool value) {
  // Closing in the middle of an edit undoes it without the cancel events.
  if (!value && (State() == db::dsEdit || State() == db::dsInsert)) InternalCancel();
  db::TDataSet::SetActive(value);
}

void TACRDataSet::OpenCursor(bool infoQuery) {
  CursorPositioned = false;
  SetDBFlag(dbfOpened, true);
  if (Database_->ReadOnly) ReadOnly = true;
  // A cursor kept over a reopen by SetProjection is still here and is used again, with the
  // projection it was given.
  if (Cursor_ == nullptr) {
    Cursor_ = CreateHandle();
    if (Cursor_ == nullptr) RaiseACR(20001);
  }
  db::TDataSet::OpenCursor(infoQuery);
}

// The base class closes first, while Cursor_ still exists to free the record and key buffers; then
// the cursor goes, and the attachment last. The failure path takes the same two last steps before
// passing the error on. KeepCursor holds back both of them.
void TACRDataSet::CloseCursor() {
  CursorPositioned = false;
  try {
    db::TDataSet::CloseCursor();
  } catch (...) {
    if (Cursor_ != nullptr) DestroyHandle();
    if (!KeepCursor) SetDBFlag(dbfOpened, false);
    throw;
  }
  if (Cursor_ != nullptr) DestroyHandle();
  if (!KeepCursor) SetDBFlag(dbfOpened, false);
  AdvFieldDefs.Clear();
  EngineIndexDefs.Clear();
}

void TACRDataSet::DestroyHandle() {
  if (KeepCursor || Cursor_ == nullptr) return;
  // Ownership moves to a local, so Cursor_ is already null if Close raises and a second call finds
  // nothing left to do.
  std::unique_ptr<TACRCursor> cursor = std::move(Cursor_);
  if (auto* local = dynamic_cast<TACRLocalCursor*>(cursor.get())) local->ExternalFieldList = false;
  cursor->DataSet = nullptr;
  cursor->Close();  // a failure to close is reported; the cursor goes either way
}

// Runs once OpenCursor has made sure of the cursor. A failure in the first block takes down both
// the fields and the cursor, a failure while allocating key buffers only the buffers; both pass
// the error on.
void TACRDataSet::InternalOpen() {
  if (Cursor_ == nullptr) return;
  BookmarkSize = 7;
  try {
    InternalInitFieldDefs();
    BuildIndexFieldMap();
    if (OldRecordBuffer_ != nullptr) ACRMemoryManager().FreeAndNillMem(OldRecordBuffer_);
    CreateFields();
    // Binding comes before the next two steps because LimitIntegerFields finds a column's
    // definition through the field's FieldNo, which counts from 1.
    BindFields(true);
    LimitIntegerFields();
    PlanFieldReads();
  } catch (...) {
    DestroyFields();
    DestroyHandle();
    throw;
  }
  Cursor_->DataSet = this;
  try {
    // The list is filled with nulls first, so if the fourth allocation fails, FreeKeyBuffers frees
    // three buffers and skips the rest.
    KeyBuffers.resize(6, nullptr);
    for (void*& key : KeyBuffers) {
      key = Cursor_->AllocDataSetBuffer();
      Cursor_->InitDataSetBuffer(key);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
  KeyBuffer = KeyBuffers[0];
  // The key buffers are new: a range the cursor still holds (a cursor kept over a reopen)
  // points into the ones just freed. A condition the SQL layer pushed down stays.
  if (Cursor_->ConditionExpression == nullptr &&
      (Cursor_->RangeStart != nullptr || Cursor_->RangeEnd != nullptr))
    Cursor_->CancelRange();
  CheckMasterRange();
  RecordInCursorBuffer = false;
  // Comes after the range is settled, so that the first fetch starts from the beginning of the
  // records the range leaves.
  Cursor_->SetBOF();
}

// A framework integer wider than the column takes only what the column can hold.
void TACRDataSet::LimitIntegerFields() {
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    auto* f = dynamic_cast<db::TIntegerField*>(&Fields()[i]);
    if (f == nullptr || f->FieldKind != db::fkData || f->FieldNo() < 1) continue;
    int64_t lo, hi;
    if (FrameworkValueRange(AdvFieldDefs.GetItem(f->FieldNo() - 1)->FieldType, lo, hi)) {
      // TACRAppendRun::SetInteger tests a value against these limits and then casts it to the
      // narrower type without a further check, so limits wider than the column would let a value
      // be cut silently.
      f->MinValue = lo;
      f->MaxValue = hi;
    }
  }
}

// KeyBuffer points to one of the buffers freed here, so it is cleared with them. Cursor_ must
// still be set if any buffer is left.
void TACRDataSet::FreeKeyBuffers() {
  for (void*& key : KeyBuffers)
    if (key != nullptr) Cursor_->FreeRecordBuffer(key);
  KeyBuffers.clear();
  KeyBuffer = nullptr;
}

// Depends on being called before DestroyHandle: the cursor is what frees the old record buffer and
// the key buffers.
void TACRDataSet::InternalClose() {
  OldValues.clear();
  NewValues.clear();
  if (Cursor_ != nullptr) {
    if (OldRecordBuffer_ != nullptr) Cursor_->FreeRecordBuffer(OldRecordBuffer_);
    FreeKeyBuffers();
  }
  BindFields(false);
  DestroyFields();
  FieldReads.clear();
  FieldReadsCursor = nullptr;
  IndexFieldCount = 0;
  IndexFieldNos.clear();
  KeySize = 0;
}

void TACRDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (Cursor_ == nullptr) return;
  LoadDefsFromCursor();
  OldValues.clear();
  NewValues.clear();
  // One empty entry for each column keeps both lists in step with AdvFieldDefs, by the same index.
  for (int32_t i = 0; i < AdvFieldDefs.GetCount(); ++i) {
    OldValues.emplace_back();
    NewValues.emplace_back();
  }
}

void TACRDataSet::LoadDefsFromCursor() {
  TACRCursor& c = *Cursor_;
  EngineFieldDefs.Assign(c.FieldDefs);
  EngineFieldDefsToVCLFieldDefs(EngineFieldDefs, c.ConstraintDefs, FieldDefs());
  FieldDefsToAdvFieldDefs(c.FieldDefs, c.TableFieldDefs, c.ConstraintDefs, AdvFieldDefs);
  RefreshIndexDefs(c);
  EngineToForeignKeyDefs(c.ConstraintDefs, ForeignKeyDefs);
  ConstraintDefs.Assign(c.ConstraintDefs);
  // The Restructure lists start equal to the current definitions. They are copied after
  // AdvFieldDefs and ForeignKeyDefs are filled; any earlier they would take over what the previous
  // load left.
  RestructureAdvFieldDefs.Assign(AdvFieldDefs);
  RestructureForeignKeyDefs.Assign(ForeignKeyDefs);
  FieldDefs().Updated = true;
  IndexDefs.Updated = true;
}

void TACRDataSet::RefreshIndexDefs(TACRCursor& cursor) {
  EngineIndexDefs.Assign(cursor.GetIndexDefs());
  EngineIndexDefsToVCL(EngineIndexDefs, IndexDefs);
  RestructureIndexDefs.Assign(IndexDefs);
  IndexDefs.Updated = true;
}

// Maps the active index to the dataset's fields. For columns Id, Name, City and an index on City,
// Name, the field numbers are 3, 2, and KeySize is the sum of those two fields' memory sizes.
// Without an active index everything stays empty and zero, which InternalRefresh takes as a sign
// to search by position.
void TACRDataSet::BuildIndexFieldMap() {
  IndexFieldCount = 0;
  IndexFieldNos.clear();
  KeySize = 0;
  if (Cursor_ == nullptr || Cursor_->IndexName.empty()) return;
  const TACRIndexDef* def = Cursor_->GetIndexDefs().ByName(Cursor_->IndexName);
  if (def == nullptr) RaiseACR(10325, Cursor_->IndexName);
  for (int32_t i = 0; i < def->GetColumnCount(); ++i) {
    int32_t pos = Cursor_->FieldDefs.FindByName(def->GetColumn(i)->FieldName.str());
    if (pos < 0) continue;  // a column the projection does not show
    IndexFieldNos.push_back(static_cast<int16_t>(pos + 1));
    KeySize += Cursor_->FieldDefs.GetItem(pos)->MemoryDataSize;
  }
  IndexFieldCount = static_cast<int32_t>(IndexFieldNos.size());
}

// --- Record buffers ---------------------------------------------------------------------------------

db::TRecordBuffer TACRDataSet::AllocRecordBuffer() {
  TACRCursor& c = CheckCursor(10052);
  // The calculated-field area follows the cursor's record buffer.
  auto size = static_cast<size_t>(c.RecordSize + CalcFieldsSize());
  void* b = ACRMemoryManager().AllocMem(static_cast<int32_t>(size));
  // InternalInitRecord looks for BLOB values to release before it initializes a buffer, so
  // leftover bytes in a fresh one could pass for values that it owns.
  std::memset(b, 0, size);
  return static_cast<db::TRecordBuffer>(b);
}

void TACRDataSet::FreeRecordBuffer(db::TRecordBuffer& buffer) {
  TACRCursor& c = CheckCursor(10053);
  // The cursor must not go on pointing at memory that is about to be freed.
  if (c.CurrentRecordBuffer == buffer) c.CurrentRecordBuffer = nullptr;
  void* b = buffer;
  c.FreeRecordBuffer(b);
  buffer = nullptr;
}

void TACRDataSet::InternalInitRecord(db::TRecordBuffer buffer) {
  TACRCursor& c = CheckCursor(10054);
  // Released first, because initializing the buffer overwrites the slots and with them the only
  // pointers to the values.
  ReleaseRecordBlobs(c.TableFieldDefs, buffer);
  c.InitRecordBuffer(buffer, true);
}

void TACRDataSet::InitRecord(db::TRecordBuffer buffer) {
  db::TDataSet::InitRecord(buffer);
  // A record not stored yet has no place in the table, so its identifier is all ones.
  // TACRAppendRun::NewRecord writes the same mark.
  TACRRecordID none;
  none.PageNo = 0xFFFFFFFF;
  none.PageItemNo = 0xFFFF;
  StoreRecordID(none, buffer + RecordDataSize());
}

void TACRDataSet::ClearCalcFields(db::TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseACR(10039);
  TACRCursor& c = CheckCursor(10040);
  if (CalcFieldsSize() > 0) std::memset(buffer + c.RecordSize, 0, static_cast<size_t>(CalcFieldsSize()));
}

// --- Reading records ------------------------------------------------------------------------------------

db::TGetResult TACRDataSet::GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) {
  // The cursor answers 0 for a record, 1 for the beginning, 2 for the end; anything else is an
  // error, and 3 stands for one until a read succeeds. Errors raise when doCheck is set and are
  // returned as grError otherwise.
  TACRCursor& c = CheckCursor(10041);
  const int32_t r = RecordDataSize();
  int32_t result = 3;
  bool copied = false;
  if (RecordInCursorBuffer && mode == db::gmCurrent && c.CurrentRecordBuffer != nullptr) {
    // The record just posted is still in the cursor's buffer: no read.
    if (c.CurrentRecordBuffer != buffer) {
      // Only the cursor's part is copied; the calculated fields behind it are cleared and computed
      // again below.
      std::memcpy(buffer, c.CurrentRecordBuffer, static_cast<size_t>(c.RecordSize));
      // The copy takes over the BLOB values the posted buffer owned.
      for (int32_t i = 0; i < c.TableFieldDefs.GetCount(); ++i) {
        const TACRFieldDef& f = *c.TableFieldDefs.GetItem(i);
        if (f.IsBlob())
          SetBlobSlotModified(static_cast<uint8_t*>(c.CurrentRecordBuffer) + f.MemoryOffset, false);
      }
    }
    result = 0;
    copied = true;
  }
  // Reads of field values and record numbers move the cursor to the active record; before
  // it moves on, the cursor goes back to the record the window last fetched.
  if (!copied && !CursorPositioned && !c.BOF && !c.EOF_ && db::TDataSet::Active() && CurrentRecord() >= 0 &&
      CurrentRecord() < BufferedRecordCount()) {
    db::TRecordBuffer fetched = Buffer(CurrentRecord());
    // Only a buffer flagged bfCurrent holds the place of a stored record. A row that is just being
    // inserted carries the all-ones identifier, from which no reading could go on.
    if (fetched[r + 6] == db::bfCurrent) c.CurrentRecordID = LoadRecordID(fetched + r);
  }
  c.CurrentRecordBuffer = buffer;
  // Both flags hold for one fetch only. From the next one on, the window's last fetched record is
  // the starting point again.
  RecordInCursorBuffer = false;
  CursorPositioned = false;
  if (!copied) {
    try {
      // The mode goes over as a number, so TGetMode must keep the cursor's order: 0 current, 1
      // next, 2 prior, as InternalRefresh uses them directly.
      result = c.GetRecord(static_cast<uint8_t>(mode));
    } catch (...) {
      // With the check the cursor's own error says why; without it the caller tries elsewhere.
      if (doCheck) throw;
      result = 3;
    }
  }
  switch (result) {
    case 0:
      // Cleared before computing, so that a calculated field left unset does not show the value of
      // the record this buffer held before.
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      StoreRecordID(c.CurrentRecordID, buffer + r);
      buffer[r + 6] = db::bfCurrent;
      return db::grOK;
    case 1:
      return db::grBOF;
    case 2:
      return db::grEOF;
    default:
      if (doCheck) RaiseACR(10026);
      return db::grError;
  }
}

// Reads the active record afresh into the caller's buffer by lending that buffer to the cursor for
// one read. A failing read gives false instead of an error, and the cursor gets its own buffer
// back either way.
bool TACRDataSet::GetCurrentRecord(db::TRecordBuffer buffer) {
  if (Cursor_ == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != db::bfCurrent) return false;
  UpdateCursorPos();
  TACRCursor& c = *Cursor_;
  void* saved = c.CurrentRecordBuffer;
  c.CurrentRecordBuffer = buffer;
  bool ok = false;
  try {
    ok = c.GetRecord(0) == 0;
  } catch (...) {
    ok = false;
  }
  c.CurrentRecordBuffer = saved;
  return ok;
}

// --- Navigation and bookmarks -------------------------------------------------------------------------------

void TACRDataSet::InternalFirst() { CheckCursor(10044).SetBOF(); }

void TACRDataSet::InternalLast() { CheckCursor(10045).SetEOF(); }

void TACRDataSet::InternalSetToRecord(db::TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseACR(10047);
  CheckCursor(10046);
  InternalGotoBookmark(buffer + RecordDataSize());
}

// Only notes the place and reads nothing. Both end flags are cleared so that the next fetch goes
// by the identifier, not by an end of the table that the cursor stood at before.
void TACRDataSet::InternalGotoBookmark(const uint8_t* bookmark) {
  if (bookmark == nullptr) RaiseACR(10037);
  TACRCursor& c = CheckCursor(10038);
  c.CurrentRecordID = LoadRecordID(bookmark);
  c.BOF = false;
  c.EOF_ = false;
}

void TACRDataSet::GetBookmarkData(db::TRecordBuffer buffer, uint8_t* data) {
  if (buffer == nullptr) RaiseACR(10034);
  if (data == nullptr) RaiseACR(10035);
  CheckCursor(10036);
  // Only the identifier moves here; the flag behind it has accessors of its own.
  std::memcpy(data, buffer + RecordDataSize(), sizeof(TACRRecordID));
}

void TACRDataSet::SetBookmarkData(db::TRecordBuffer buffer, const uint8_t* data) {
  if (buffer == nullptr) RaiseACR(10061);
  CheckCursor(10058);
  // Null data is accepted and leaves the buffer's identifier as it was.
  if (data != nullptr) std::memcpy(buffer + RecordDataSize(), data, sizeof(TACRRecordID));
}

db::TBookmarkFlag TACRDataSet::GetBookmarkFlag(db::TRecordBuffer buffer) {
  if (buffer == nullptr) RaiseACR(10059);
  CheckCursor(10060);
  return static_cast<db::TBookmarkFlag>(buffer[RecordDataSize() + 6]);
}

void TACRDataSet::SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag value) {
  CheckCursor(10057);
  buffer[RecordDataSize() + 6] = value;
}

bool TACRDataSet::BookmarkValid(const db::TBookmark& bookmark) {
  // Checked first because LoadRecordID reads a whole identifier, which an empty or short bookmark
  // does not have.
  if (bookmark.size() < sizeof(TACRRecordID)) return false;
  return CheckCursor(10064).RecordExists(LoadRecordID(bookmark.data()));
}

// Compares by record number in the cursor's present order: bookmarks to records 3 and 8 give -1.
// An empty bookmark comes after any other, and two empty ones are equal. A bookmark whose record
// is gone counts as number -1, so it comes before those that still exist and equals another such
// one.
int32_t TACRDataSet::CompareBookmarks(const db::TBookmark& b1, const db::TBookmark& b2) {
  TACRCursor& c = CheckCursor(10063);
  if (b1.empty() || b2.empty()) return b1.empty() == b2.empty() ? 0 : (b1.empty() ? 1 : -1);
  TACRSavedPosition position(c);
  void* savedBuffer = c.CurrentRecordBuffer;
  // Counting may read records, so the cursor works in a scratch buffer and the window's buffers
  // stay untouched.
  void* scratch = c.AllocRecordBuffer();
  c.CurrentRecordBuffer = scratch;
  auto numberOf = [&](const db::TBookmark& b) -> int64_t {
    if (!BookmarkValid(b)) return -1;
    c.CurrentRecordID = LoadRecordID(b.data());
    c.BOF = c.EOF_ = false;
    return c.GetRecNo();
  };
  int64_t n1 = -1, n2 = -1;
  try {
    n1 = numberOf(b1);
    n2 = numberOf(b2);
  } catch (...) {
    position.Restore();
    c.CurrentRecordBuffer = savedBuffer;
    c.FreeRecordBuffer(scratch);
    throw;
  }
  position.Restore();
  // The cursor leaves the scratch buffer before that is freed, here as on the failure path.
  c.CurrentRecordBuffer = savedBuffer;
  c.FreeRecordBuffer(scratch);
  return n1 == n2 ? 0 : (n1 > n2 ? 1 : -1);
}

int32_t TACRDataSet::GetRecordCount() {
  if (!db::TDataSet::Active()) return 0;
  return Narrow(CheckCursor(10056).GetRecordCount());
}

int32_t TACRDataSet::GetRecNo() {
  TACRCursor& c = CheckCursor(10043);
  db::TRecordBuffer active = GetActiveRecordBuffer();
  if (State() == db::dsInsert || active == nullptr) return -1;
  // The cursor is left on the active record. CursorPositioned stays unset, so the next GetRecord
  // first goes back to the record the window last fetched.
  c.CurrentRecordBuffer = active;
  c.BOF = c.EOF_ = false;
  c.CurrentRecordID = LoadRecordID(active + RecordDataSize());
  return Narrow(c.GetRecNo());
}

void TACRDataSet::SetRecNo(int32_t value) {
  TACRCursor& c = CheckCursor(10042);
  if (value < 1) RaiseACR(11622, value);
  CheckBrowseMode();
  DoBeforeScroll();
  c.SetRecNo(value);
  // Must be set between the move and Resync. Without it GetRecord would put the cursor back on the
  // window's old record and the move would be lost.
  CursorPositioned = true;
  Resync(db::rmCenter);
  DoAfterScroll();
}

void TACRDataSet::InternalRefresh() {
  CursorPositioned = false;
  RecordInCursorBuffer = false;
  if (!db::TDataSet::Active()) return;
  DataEvent(db::deDataSetChange);
  // The cursor builds its record set again; the window then follows the
  // current record, else the next, else the prior one.
  DeactivateFilter();
  // Switching the filter off and on again, not just leaving it on, is what makes the cursor build
  // its set anew.
  if (Filtered()) ActivateFilter(Filter(), FilterOptions());
  db::TRecordBuffer active = IsEmpty() ? nullptr : ActiveBuffer();
  if (active == nullptr || GetBookmarkFlag(active) != db::bfCurrent) return;
  // The record may have gone meanwhile: the one that now follows its key takes its place.
  TACRCursor& c = *Cursor_;
  void* savedBuffer = c.CurrentRecordBuffer;
  // The probing reads go to a scratch buffer because the active one must keep the old record: its
  // values are the search key below.
  void* scratch = c.AllocRecordBuffer();
  c.CurrentRecordBuffer = scratch;
  c.CurrentRecordID = LoadRecordID(active + RecordDataSize());
  c.BOF = c.EOF_ = false;
  auto stillThere = [&] {
    try {
      return c.GetRecord(0) == 0;
    } catch (const EACRException&) {
      return false;  // some stores say so with an error
    }
  };
  try {
    if (!stillThere()) {
      // With an index, the old record's own field values are looked up, and the cursor goes to the
      // end if nothing is found. Without one, the next record is tried, then the prior one; if
      // neither exists the cursor goes to the beginning.
      if (IndexFieldCount > 0) {
        c.SearchKey = active;
        c.KeyFieldCount = IndexFieldCount;
        bool found = c.FindKey(false);
        c.SearchKey = nullptr;
        if (!found) c.SetEOF();
      } else if (c.GetRecord(1) != 0 && c.GetRecord(2) != 0) {
        c.SetBOF();
      }
    }
  } catch (...) {
    // SearchKey points into a window buffer that will be refilled, so it must not outlive this
    // search.
    c.SearchKey = nullptr;
    c.CurrentRecordBuffer = savedBuffer;
    c.FreeRecordBuffer(scratch);
    throw;
  }
  c.CurrentRecordBuffer = savedBuffer;
  c.FreeRecordBuffer(scratch);
  // As in SetRecNo, this keeps the place just found through the next fetch.
  CursorPositioned = true;
}

// --- For the SQL layer ---------------------------------------------------------------------------------------

TACRRecordID TACRDataSet::GetCurrentRecordID() const { return CheckCursor(11352).CurrentRecordID; }

void TACRDataSet::SetConditionExpression(TACRExpression* expression) {
  CheckCursor(10300).SetFilterExpression(expression);
}

void TACRDataSet::SetProjection(const std::vector<std::string>& fields, const std::vector<std::string>& names) {
  if (auto* local = dynamic_cast<TACRLocalCursor*>(Cursor_.get())) local->ExternalFieldList = false;
  if (static_cast<int32_t>(fields.size()) == AdvFieldDefs.GetCount()) {
    bool same = true;
    for (size_t i = 0; i < fields.size() && same; ++i) {
      // A column shows under its new name if one is given, else under its field name: fields Id,
      // Name with names "", Title show as Id, Title. If this matches the present columns in
      // number, order and spelling, no reopen is needed.
      const std::string& shown = i < names.size() && !names[i].empty() ? names[i] : fields[i];
      same = shown == AdvFieldDefs.GetItem(static_cast<int32_t>(i))->Name;
    }
    if (same) return;
  }
  TACRCursor& c = CheckCursor(10320);
  c.SetProjection(fields, names);
  auto* local = dynamic_cast<TACRLocalCursor*>(&c);
  if (local != nullptr) local->ExternalFieldList = true;
  // Makes Close leave the cursor and the database attachment alone, so Open loads its definitions
  // from the same cursor with the new projection. It has to be reset on both ways out, or a later
  // Close would release neither.
  KeepCursor = true;
  try {
    Close();
    Open();
  } catch (...) {
    KeepCursor = false;
    if (local != nullptr && Cursor_ != nullptr) local->ExternalFieldList = false;
    throw;
  }
  if (local != nullptr) local->ExternalFieldList = false;
  KeepCursor = false;
}

void TACRDataSet::BeginRead() {
  // Raises on a closed dataset before Cursor_ is used, as it may be null then.
  CheckActive();
  Cursor_->BeginRead();
}

// Like BeginRead this needs an open dataset, so a read that was begun has to be ended before
// closing.
void TACRDataSet::EndRead() {
  CheckActive();
  Cursor_->EndRead();
}

}  // namespace acr
