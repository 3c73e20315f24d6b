// Record editing through the local cursor (outcomes reported in Status and StatusMessage)
// and the BLOB streams of its current record.
#include <algorithm>

#include "engine/components/ACRLocalBLOBStream.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRTableBlobStream.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

const char* FlagText(bool value) { return value ? "-1" : "0"; }

// A post or delete without a current record buffer.
constexpr int32_t kNoBufferCode = 10048;

}  // namespace

bool TACRLocalCursor::LockRecordForEdit() {
  Status = csOK;
  StatusMessage.clear();
  TACRTableData& table = Table();
  if (table.Temporary) {
    Status = csTemporaryLock;
    return false;
  }
  table.LockRecord(*this);
  return true;
}

void TACRLocalCursor::CancelEdit(bool inserting) {
  Status = csOK;
  StatusMessage.clear();
  TACRTableData& table = Table();
  if (table.Temporary) {
    Status = csTemporaryCancel;
    return;
  }
  FreeBlobs(true);
  // An insert holds no record lock: only the edit's own BLOB values go.
  if (inserting)
    table.TACRTableData::UnlockRecord(*this);
  else
    table.UnlockRecord(*this);
}

bool TACRLocalCursor::PostRecord(bool inserting) { return PostRecord(inserting, false); }

bool TACRLocalCursor::PostRecord(bool inserting, bool raiseWriteFailure) {
  StatusMessage.clear();
  TACRTableData& table = Table();
  const int32_t r = RecordDataSize();
  auto* buffer = static_cast<uint8_t*>(CurrentRecordBuffer);
  if (buffer == nullptr) RaiseACR(kNoBufferCode);
  if (!inserting) CurrentRecordID = LoadRecordID(buffer + r);
  try {
    table.CheckConstraints(*this, SessionNumber(), CurrentRecordBuffer, OldRecordBuffer, inserting, CurrentRecordID,
                           false);
  } catch (const std::exception& e) {
    Status = csConstraintViolated;
    StatusMessage = e.what();
    return false;
  }
  // Writable streams the owner left open are not written back.
  FreeBlobs(true);
  Status = csOK;
  if (inserting) {
    try {
      table.InsertRecord(*this);
    } catch (const std::exception& e) {
      if (raiseWriteFailure) throw;
      Status = csInsertRefused;
      StatusMessage = ACRFormat("Error adding record, table name = %s, InMemory = %s, Temporary = %s",
                                {TableName, FlagText(table.InMemory), FlagText(table.Temporary)}) +
                      ": " + e.what();
    }
    MarkCurrentRecord(bfInserted);
    return Status == csOK;
  }
  try {
    table.UpdateRecord(*this);
  } catch (const std::exception& e) {
    if (raiseWriteFailure) throw;
    Status = csUpdateRefused;
    StatusMessage = std::string("Error updating record: ") + e.what();
  }
  return Status == csOK;
}

bool TACRLocalCursor::DeleteRecord() {
  StatusMessage.clear();
  TACRTableData& table = Table();
  if (table.Temporary) {
    Status = csTemporaryDelete;
    return false;
  }
  if (CurrentRecordBuffer == nullptr) RaiseACR(kNoBufferCode);
  CurrentRecordID = LoadRecordID(static_cast<uint8_t*>(CurrentRecordBuffer) + RecordDataSize());
  Status = csOK;
  try {
    table.DeleteRecord(*this);
  } catch (const std::exception& e) {
    Status = csDeleteRefused;
    StatusMessage = e.what();
  }
  return Status == csOK;
}

void TACRLocalCursor::DeleteAllRecords() { Table().DeleteAllRecords(*this); }

void TACRLocalCursor::UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                       const std::vector<TACRVariant*>& values, bool cascade) {
  Table().UpdateAllRecords(*this, fieldNames, values, cascade);
}

int64_t TACRLocalCursor::GetLastAutoinc(int32_t fieldNo) { return Table().GetLastAutoinc(fieldNo, SessionNumber()); }

void TACRLocalCursor::SetLastAutoinc(int32_t fieldNo, int64_t value) { Table().SetLastAutoinc(fieldNo, *this, value); }

// --- BLOB streams ---

namespace {

// A BLOB stream's value lives in the field's 8-byte slot: a field of another type has no
// such slot, and storing one there would overwrite the fields after it.
bool IsBlobField(const TACRFieldDefs& tableFields, int32_t tableFieldNo) {
  return tableFieldNo >= 0 && tableFieldNo < tableFields.GetCount() &&
         tableFields.GetItem(tableFieldNo)->IsBlob();
}

}  // namespace

TACRStream* TACRLocalCursor::OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount())
    RaiseACR(10110, fieldNo, FieldDefs.GetCount());
  if (TableData == nullptr || !Opened) RaiseACR(10113);
  const int32_t tableFieldNo = FieldDefs.GetItem(fieldNo)->FieldNo;
  if (!IsBlobField(TableFieldDefs, tableFieldNo))
    RaiseACR(10110, fieldNo, FieldDefs.GetCount());
  return OpenStream(newRecord, tableFieldNo, mode);
}

TACRStream* TACRLocalCursor::OpenTableBlob(int32_t tableFieldNo) {
  if (!IsBlobField(TableFieldDefs, tableFieldNo))
    RaiseACR(10110, tableFieldNo, TableFieldDefs.GetCount());
  if (TableData == nullptr || !Opened) RaiseACR(10113);
  return OpenStream(false, tableFieldNo, bomRead);
}

TACRStream* TACRLocalCursor::OpenStream(bool newRecord, int32_t tableFieldNo, uint8_t mode) {
  if (mode != bomRead) {
    for (const auto& s : OpenBlobs) {
      if (s == nullptr) RaiseACR(10114);
      if (s->FieldNo == tableFieldNo && s->Mode != bomRead)
        RaiseACR(10115, tableFieldNo, TableFieldDefs.GetItem(tableFieldNo)->Name.str());
    }
  }
  std::unique_ptr<TACRTableBlobStream> data = TableData->GetBlobStream(*this, newRecord, tableFieldNo, mode);
  if (data == nullptr) return nullptr;
  OpenBlobs.push_back(std::make_unique<TACRLocalBLOBStream>(std::move(data), tableFieldNo, mode, this));
  return OpenBlobs.back().get();
}

void TACRLocalCursor::CloseBlob(TACRStream* stream) {
  if (stream == nullptr) RaiseACR(10119);
  auto it = std::find_if(OpenBlobs.begin(), OpenBlobs.end(), [&](const auto& s) { return s.get() == stream; });
  if (it == OpenBlobs.end()) RaiseACR(10120);
  // A written stream is stored into the current record buffer; without one (a stream may be
  // opened for a new record before there is a buffer) nothing can take it, and the stream
  // stays open as it was.
  if ((*it)->Mode != bomRead && CurrentRecordBuffer == nullptr) RaiseACR(10119);
  // Only this stream closes: other holders of streams on the field keep theirs.
  std::unique_ptr<TACRLocalBLOBStream> closing = std::move(*it);
  OpenBlobs.erase(it);
  if (closing->Mode != bomRead && TableData != nullptr)
    TableData->SetBlobFromStream(*this, closing->FieldNo, *closing->BlobData);
}

bool TACRLocalCursor::WriteBlobBytes(int32_t fieldNo, const void* data, int64_t size, bool lend) {
  if (fieldNo < 0 || fieldNo >= FieldDefs.GetCount() || TableData == nullptr || !Opened) return false;
  const int32_t tableFieldNo = FieldDefs.GetItem(fieldNo)->FieldNo;
  // A stream open for writing on the field refuses another writer: the stream's way says so.
  for (const auto& s : OpenBlobs)
    if (s == nullptr || (s->FieldNo == tableFieldNo && s->Mode != bomRead)) return false;
  return TableData->SetBlobBytes(*this, tableFieldNo, data, size, lend);
}

void TACRLocalCursor::DropBlob(size_t at, bool notify) {
  std::unique_ptr<TACRLocalBLOBStream> dropped = std::move(OpenBlobs[at]);
  OpenBlobs.erase(OpenBlobs.begin() + static_cast<std::ptrdiff_t>(at));
  if (notify && dropped->Wrapper != nullptr) dropped->Wrapper->CursorStreamDropped();
}

void TACRLocalCursor::FreeBlobs(bool writableOnly) {
  for (size_t i = 0; i < OpenBlobs.size();) {
    if (OpenBlobs[i] == nullptr) RaiseACR(10121);
    if (!writableOnly || OpenBlobs[i]->Mode != bomRead)
      DropBlob(i, true);
    else
      ++i;
  }
}

}  // namespace acr
