// Opening, closing, record layout, navigation, projection and the transaction state of the
// local cursor.
#include "engine/components/ACRLocalCursor.h"

#include <cstring>

#include "engine/components/ACRLocalBLOBStream.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRStoreTables.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordReadRequest.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

namespace {
// A cursor asked to work while it has no table.
constexpr int32_t kClosedCode = 10041;
// Bytes after the record data: the identifier (6) and the bookmark flag (1).
constexpr int32_t kTrailerSize = 7;
}  // namespace

TACRLocalCursor::TACRLocalCursor() { RegisterLocalCursorOpeners(); }

TACRLocalCursor::~TACRLocalCursor() {
  try {
    Close();
  } catch (...) {
    // Reported only by an explicit close.
  }
  FreeSavedState();
}

TACRLocalSession* TACRLocalCursor::LocalSession() const { return dynamic_cast<TACRLocalSession*>(Session); }

// Raises the caller's code with the table name in three cases alike: no session, a session that is
// not a TACRLocalSession (the cast gives null), and a session without a database.
std::shared_ptr<TACRDatabaseData> TACRLocalCursor::SessionDatabase(int32_t code) {
  TACRLocalSession* session = LocalSession();
  std::shared_ptr<TACRDatabaseData> database = session != nullptr ? session->GetDatabaseData() : nullptr;
  if (database == nullptr) RaiseACR(code, TableName);
  return database;
}

TACRTableData& TACRLocalCursor::Table() const {
  if (TableData == nullptr) RaiseACR(kClosedCode);
  return *TableData;
}

int32_t TACRLocalCursor::SessionNumber() const { return CursorSessionID(this); }

bool TACRLocalCursor::SessionInTransaction() const { return Session != nullptr && Session->InTransaction(); }

// Allocates a zeroed buffer on first use and hands out the same one afterwards. The pointer is
// good until Close, or until InitRecordLayout meets a different record size; both free the buffer.
void* TACRLocalCursor::UseOwnRecordBuffer() {
  if (OwnRecordBuffer == nullptr) {
    OwnRecordBuffer = ACRMemoryManager().AllocMem(RecordSize);
    std::memset(OwnRecordBuffer, 0, static_cast<size_t>(RecordSize));
  }
  CurrentRecordBuffer = OwnRecordBuffer;
  return OwnRecordBuffer;
}

// --- Opening and closing ---

void TACRLocalCursor::Open(const TACRFieldDefs* fieldDefs, const TACRIndexDefs* indexDefs,
                           const TACRConstraintDefs* constraintDefs) {
  FreeSavedState();
  // Opening an open cursor keeps its table and position; only the saved transaction state is
  // dropped.
  if (Opened && TableData != nullptr) return;
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10028);
  std::shared_ptr<TACRTableData> table =
      InMemory || Temporary ? database->FindTableData(*this) : database->GetTableData(*this);
  if (table == nullptr) {
    // Only an in-memory table can be created on the fly, and only when field definitions were
    // passed; in every other case a table that was not found is an error.
    if (!InMemory || fieldDefs == nullptr) RaiseACR(10028, TableName);
    table = database->CreateTableData(*this);
    const TACRIndexDefs noIndexes;
    const TACRConstraintDefs noConstraints;
    try {
      CreateStoreTable(*table, *this, *fieldDefs, indexDefs != nullptr ? *indexDefs : noIndexes,
                       constraintDefs != nullptr ? *constraintDefs : noConstraints);
    } catch (...) {
      // Takes the half-built table out of the database again, so that a later open does not find
      // it.
      database->RemoveTableData(table.get());
      throw;
    }
  }
  // Set before attaching, because ReloadDefs returns at once while the cursor has no table. If
  // attaching fails, both pointers are cleared again and the cursor stays closed.
  TableData = table;
  DatabaseData = database;
  try {
    // Attaching reloads the definitions and lays the record out (ReloadDefs).
    table->OpenCursor(*this);
  } catch (...) {
    TableData.reset();
    DatabaseData.reset();
    Opened = false;
    throw;
  }
  SetBOF();
  OpenBlobs.clear();
  RecordBitmap = std::make_unique<TACRRecordBitmap>(table.get());
  Opened = true;
  AttachedDirectly = false;
  if (TACRLocalSession* session = LocalSession()) {
    session->AttachCursor(*this);
    // Remembered separately so that Close detaches from the session that was attached here, even
    // if Session has been changed since.
    AttachedSession = session;
  }
}

// Attaches without telling the table or the session: OpenCursor is not called, so the definitions
// and the record layout are set up here. The shared pointer has no owner behind it, so resetting
// it never deletes the table, and AttachedDirectly makes Close skip the table's CloseCursor.
void TACRLocalCursor::OpenForTableData(TACRTableData& tableData) {
  FreeSavedState();
  // Not owned: the table object is the caller's, which outlives this cursor.
  TableData = std::shared_ptr<TACRTableData>(std::shared_ptr<void>(), &tableData);
  SetBOF();
  InMemory = tableData.InMemory;
  Temporary = tableData.Temporary;
  RefreshDefs();
  OpenBlobs.clear();
  InitRecordLayout();
  RecordBitmap = std::make_unique<TACRRecordBitmap>(&tableData);
  Opened = true;
  AttachedDirectly = true;
}

void TACRLocalCursor::ReloadDefs() {
  if (!Opened || TableData == nullptr) return;
  RefreshDefs();
  InitRecordLayout();
}

void TACRLocalCursor::RefreshDefs() {
  IndexDefs.Assign(TableData->GetIndexDefs());
  ConstraintDefs.Assign(TableData->GetConstraintDefs());
  // The index is selected again by name, since the list of definitions has just been replaced.
  if (!IndexName.empty()) SetIndexName(IndexName);
}

void TACRLocalCursor::InitRecordLayout() {
  TACRTableData& table = Table();
  TableFieldDefs.Assign(table.GetFieldDefs());
  TableFieldDefs.CalcRecordLayout();
  const int32_t r = GetRecordSize(TableFieldDefs);
  const int32_t previous = RecordSize;
  // With r = 100 the data takes bytes 0 to 99, the identifier 100 to 105 and the flag byte 106.
  // RecordSize is then 107, and DataSetBufferSize, at 106, leaves out the flag.
  RecordSize = r + kTrailerSize;
  DataSetBufferSize = r + kTrailerSize - 1;
  // Relies on the table having at least one field.
  FirstFieldOffset = TableFieldDefs.GetItem(0)->MemoryOffset;
  // A buffer of the old size cannot serve the new layout.
  if (OwnRecordBuffer != nullptr && previous != RecordSize) {
    // Must be compared before the buffer is freed; otherwise CurrentRecordBuffer would go on
    // pointing at released memory.
    if (CurrentRecordBuffer == OwnRecordBuffer) CurrentRecordBuffer = nullptr;
    FreeRecordBuffer(OwnRecordBuffer);
  }
  if (!ExternalFieldList) {
    FieldDefs.Assign(TableFieldDefs);
    // All table fields are visible here, so a field's place in the list is also its physical
    // number. This also undoes an earlier SetProjection, unless ExternalFieldList is set.
    for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) FieldDefs.GetItem(i)->FieldNo = i;
  }
  ConstraintDefs.Assign(table.GetConstraintDefs());
}

// An error from the table's CloseCursor is held back until the expressions, definitions, session
// and database have been let go, and is then rethrown. The cursor therefore ends up closed even
// when the caller sees an exception.
void TACRLocalCursor::Close() {
  FreeSavedState();
  if (CurrentRecordBuffer == OwnRecordBuffer) CurrentRecordBuffer = nullptr;
  FreeRecordBuffer(OwnRecordBuffer);
  // Streams go before the table is let go: they may read the table's own values.
  FreeBlobs(false);
  OpenBlobs.clear();
  SpareBlobBlock = TACRMemoryBlock();
  SpareBlobRoom = 0;
  std::exception_ptr failure;
  if (TableData != nullptr) {
    // Moving the pointer out leaves the cursor without a table while CloseCursor runs, and the
    // local copy keeps the table object alive until that call has returned.
    std::shared_ptr<TACRTableData> table = std::move(TableData);
    if (!AttachedDirectly && table->HasCursor(*this)) {
      try {
        table->CloseCursor(*this);
      } catch (...) {
        failure = std::current_exception();
      }
    }
  }
  RecordBitmap.reset();
  Filter.reset();
  FilterExpression = nullptr;
  // The cursor owns ConditionExpression and deletes it; FilterExpression, RangeStart and RangeEnd
  // are only cleared here.
  delete ConditionExpression;
  ConditionExpression = nullptr;
  RangeStart = RangeEnd = nullptr;
  if (!ExternalFieldList) FieldDefs.Clear();
  IndexDefs.Clear();
  ConstraintDefs.Clear();
  Opened = false;
  AttachedDirectly = false;
  if (AttachedSession != nullptr) {
    AttachedSession->DetachCursor(*this);
    AttachedSession = nullptr;
  }
  // The database goes after the cursor's reference to the table, which ended with the block above.
  DatabaseData.reset();
  if (failure) std::rethrow_exception(failure);
}

void TACRLocalCursor::InitRecordBuffer(void* buffer, bool setDefaults) {
  const int32_t fields = TableFieldDefs.GetCount();
  // The record starts with one flag bit per field, rounded up to whole bytes: 10 fields give (10 +
  // 7) / 8 = 2 bytes. Only these are set; the field data behind them keeps what the buffer held,
  // unless defaults are written next.
  std::memset(buffer, 0xFF, static_cast<size_t>((fields + 7) / 8));
  if (setDefaults && TableData != nullptr && !TableData->Temporary) TableData->SetDefaultValues(this, buffer, true);
}

TACRIndexDefs& TACRLocalCursor::GetIndexDefs() {
  // Asked once per scan: copied only when the table's definitions changed.
  if (TableData != nullptr && !IndexDefs.SameDefs(TableData->GetIndexDefs())) IndexDefs.Assign(TableData->GetIndexDefs());
  return IndexDefs;
}

// --- Navigation and counting ---

bool TACRLocalCursor::IsTemporary() { return TableData != nullptr && TableData->Temporary; }
bool TACRLocalCursor::IsInMemory() { return TableData != nullptr && TableData->InMemory; }

// Stamps the buffer with the record it holds: the identifier goes into the first 6 trailer bytes,
// the flag into the seventh. Does nothing without a current buffer or before a layout has given
// RecordSize a value.
void TACRLocalCursor::MarkCurrentRecord(uint8_t flag) {
  if (CurrentRecordBuffer == nullptr || RecordSize < kTrailerSize) return;
  auto* trailer = static_cast<uint8_t*>(CurrentRecordBuffer) + RecordDataSize();
  StoreRecordID(CurrentRecordID, trailer);
  trailer[6] = flag;
}

bool TACRLocalCursor::RecordExists(const TACRRecordID& recordID) {
  TACRTableData& table = Table();
  const TACRRecordID current = CurrentRecordID;
  CurrentRecordID = recordID;
  // The table takes the identifier to look for from the cursor itself, so CurrentRecordID is
  // swapped for the call. The destructor puts the old one back even if the table raises an error.
  struct Restore {
    TACRLocalCursor& c;
    TACRRecordID id;
    ~Restore() { c.CurrentRecordID = id; }
  } restore{*this, current};
  return table.RecordExists(*this);
}

int64_t TACRLocalCursor::GetRecordCount() { return Table().GetRecordCount(*this, false); }

int32_t TACRLocalCursor::GetRecord(uint8_t getMode) {
  const uint8_t result = Table().GetRecord(*this, getMode);
  // Zero means a record was read. With any other result the trailer is left as it was and the code
  // goes to the caller.
  if (result == 0) MarkCurrentRecord(bfCurrent);
  return result;
}

// False means that the table did not answer the probe, and status is left untouched. True means
// only that it was answered: status can still hold a result other than zero, and the buffer is
// stamped only for zero.
bool TACRLocalCursor::ReadKeyProbe(TACRKeyProbe& probe, bool first, int32_t& status) {
  uint8_t result = rrsError;
  if (!Table().ReadKeyProbe(*this, probe, first, result)) return false;
  if (result == 0) MarkCurrentRecord(bfCurrent);
  status = result;
  return true;
}

void TACRLocalCursor::SetRecNo(int64_t recNo) { Table().SetRecNo(*this, recNo); }

int64_t TACRLocalCursor::GetRecNo() { return Table().GetRecNo(*this); }

void TACRLocalCursor::ResetRecordMap() {
  if (RecordBitmap != nullptr) RecordBitmap->SetValid(false);
}

void TACRLocalCursor::BeginRead() { Table().BeginRead(SessionNumber()); }
void TACRLocalCursor::EndRead() { Table().EndRead(SessionNumber()); }

// --- Projection ---

void TACRLocalCursor::SetProjection(const std::vector<std::string>& fieldNames,
                                    const std::vector<std::string>& aliases) {
  if (fieldNames.size() != aliases.size())
    RaiseACR(10321, static_cast<int32_t>(fieldNames.size()), static_cast<int32_t>(aliases.size()));
  if (fieldNames.empty()) RaiseACR(10322);
  // Built aside: a name that is not there leaves the visible fields as they were.
  TACRFieldDefs visible;
  // Runs parallel to visible: projecting c and a from a table with fields a, b, c gives {2, 0}.
  std::vector<int32_t> physical;
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    physical.push_back(TableFieldDefs.FindByName(fieldNames[i]));
    if (physical.back() < 0) RaiseACR(10323, fieldNames[i]);
    TACRFieldDef* def = visible.AddDef();
    def->Assign(*TableFieldDefs.GetItem(physical.back()));
    if (!aliases[i].empty()) def->Name = aliases[i].substr(0, 255);
  }
  // Only the visible list changes. TableFieldDefs and the record buffer keep the table's full
  // layout, which is why each visible field needs its physical number.
  FieldDefs.Assign(visible);
  // A copy does not carry the field number: each visible field names its physical one.
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) FieldDefs.GetItem(i)->FieldNo = physical[static_cast<size_t>(i)];
}

// --- Transaction state ---

void TACRLocalCursor::SaveState() {
  // One state is kept at a time; a second save replaces the first.
  FreeSavedState();
  if (CurrentRecordBuffer != nullptr && RecordSize > 0) {
    SavedRecord = ACRMemoryManager().AllocMem(RecordSize);
    std::memcpy(SavedRecord, CurrentRecordBuffer, static_cast<size_t>(RecordSize));
    // A BLOB value the buffer owns goes with the buffer's edit; the copy must not name it.
    for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
      const TACRFieldDef& f = *TableFieldDefs.GetItem(i);
      if (!f.IsBlob() || IsFieldNull(i, SavedRecord)) continue;
      void* slot = static_cast<uint8_t*>(SavedRecord) + f.MemoryOffset;
      if (!IsBlobSlotModified(slot)) continue;
      std::memset(slot, 0, kBlobSlotSize);
      SetFieldNull(i, SavedRecord, true);
    }
  }
  // Set even when there was no buffer to copy, because RestoreState and FreeSavedState take a null
  // SavedPosition to mean that nothing is saved.
  SavedPosition = SavePosition();
}

void TACRLocalCursor::RestoreState() {
  if (SavedPosition == nullptr) return;
  RestorePosition(SavedPosition);
  if (SavedRecord != nullptr) {
    if (CurrentRecordBuffer != nullptr) {
      // The buffer's own BLOB values belong to the rolled-back edit.
      ReleaseRecordBlobs(TableFieldDefs, CurrentRecordBuffer);
      // Has to follow the release, since it overwrites the slots through which those BLOB values
      // are reached.
      std::memcpy(CurrentRecordBuffer, SavedRecord, static_cast<size_t>(RecordSize));
    }
  } else {
    // No saved record means there was no current buffer at the time of the save, so that condition
    // is brought back.
    CurrentRecordBuffer = nullptr;
  }
  FreeSavedState();
}

void TACRLocalCursor::FreeSavedState() {
  // Opening, closing, saving and the destructor all call this without checking first, so having
  // nothing saved is a normal case.
  if (SavedPosition == nullptr) return;
  FreePosition(SavedPosition);
  if (SavedRecord != nullptr) ACRMemoryManager().FreeAndNillMem(SavedRecord);
}

}  // namespace acr
