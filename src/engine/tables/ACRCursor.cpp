#include "engine/tables/ACRCursor.h"

#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr {
namespace {

constexpr const char* kBadFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

[[noreturn]] __attribute__((noinline)) void RaiseBadFieldNo(int32_t fieldNo, int32_t count, int32_t code) {
  throw EACRException::CreateFmt(code, kBadFieldNo, {fieldNo, count});
}

// Met on every field read: the test is kept apart from the raise so it stays a compare.
inline void CheckFieldNo(int32_t fieldNo, int32_t count, int32_t code) {
  if (fieldNo < 0 || fieldNo >= count) RaiseBadFieldNo(fieldNo, count, code);
}

}  // namespace

TACRCursor::TACRCursor() = default;

TACRCursor::~TACRCursor() {
  try {
    FreeRecordBuffer(OwnRecordBuffer);
  } catch (...) {
    // A damaged guard cannot be reported from a destructor.
  }
}

void TACRCursor::RenameField(const std::string& oldName, const std::string& newName) {
  int32_t i = FieldDefs.FindByName(oldName);
  if (i < 0) throw EACRException::CreateFmt(30345, "Field '%s' not found", {oldName});
  int32_t other = FieldDefs.FindByName(newName);
  if (other >= 0 && other != i) {
    throw EACRException::CreateFmt(30346, "Cannot rename field '%s'. Field '%s' already exists",
                                   {oldName, newName});
  }
  FieldDefs.GetItem(i)->Name = newName;
}

void TACRCursor::ReloadDefs() {}

TACRStream* TACRCursor::OpenTableBlob(int32_t tableFieldNo) {
  for (int32_t i = 0; i < FieldDefs.GetCount(); ++i)
    if (FieldDefs.GetItem(i)->FieldNo == tableFieldNo) return OpenBlob(false, i, bomRead);
  throw EACRException::CreateFmt(10737, kBadFieldNo, {tableFieldNo, FieldDefs.GetCount()});
}

TACRIndexDefs& TACRCursor::GetIndexDefs() { return IndexDefs; }

void TACRCursor::SetIndexName(const std::string& name) {
  IndexName = name;
  const TACRIndexDef* def = IndexDefs.ByName(name);
  CurrentIndexID = def == nullptr ? -1 : def->ObjectID;
}

bool TACRCursor::GetFieldData(int32_t fieldNo, void* dest, const void* buffer) const {
  CheckFieldNo(fieldNo, FieldDefs.GetCount(), 10005);
  return acr::GetFieldData(FieldDefs.GetItem(fieldNo)->FieldNo, TableFieldDefs, dest, buffer);
}

void TACRCursor::SetFieldData(int32_t fieldNo, const void* source, void* buffer) {
  CheckFieldNo(fieldNo, FieldDefs.GetCount(), 10006);
  acr::SetFieldData(FieldDefs.GetItem(fieldNo)->FieldNo, TableFieldDefs, source, buffer);
}

const TACRFieldDef& TACRCursor::PickField(int32_t fieldNo, bool byTableLayout, int32_t tableCode,
                                          int32_t cursorCode, int32_t& tableFieldNo) const {
  if (byTableLayout) {
    CheckFieldNo(fieldNo, TableFieldDefs.GetCount(), tableCode);
    tableFieldNo = fieldNo;
  } else {
    CheckFieldNo(fieldNo, FieldDefs.GetCount(), cursorCode);
    tableFieldNo = FieldDefs.GetItem(fieldNo)->FieldNo;
    CheckFieldNo(tableFieldNo, TableFieldDefs.GetCount(), cursorCode);
  }
  return *TableFieldDefs.GetItem(tableFieldNo);
}

void TACRCursor::GetFieldAsVariant(int32_t fieldNo, TACRVariant& value, const void* buffer,
                                   bool byTableLayout) {
  int32_t tableFieldNo;
  const TACRFieldDef& f = PickField(fieldNo, byTableLayout, 10317, 10737, tableFieldNo);
  if (IsFieldNull(tableFieldNo, buffer)) {
    value.Clear(f.BaseFieldType);
    return;
  }
  if (f.IsBlob()) {
    // The stream takes the value from the current record buffer: the one asked about is
    // made current while the stream opens.
    void* const current = CurrentRecordBuffer;
    CurrentRecordBuffer = const_cast<void*>(buffer);
    TACRStream* blob = nullptr;
    try {
      blob = OpenTableBlob(tableFieldNo);
    } catch (...) {
      CurrentRecordBuffer = current;
      throw;
    }
    CurrentRecordBuffer = current;
    try {
      int32_t terminator = f.BaseFieldType == bftWideMemo ? 2 : 1;
      auto size = static_cast<int32_t>(blob->GetSize());
      value.Clear(f.BaseFieldType);
      value.SetDataSize(size + terminator);
      blob->SetPosition(0);
      int32_t got = size > 0 ? blob->Read(value.Data(), size) : 0;
      std::memset(static_cast<uint8_t*>(value.Data()) + got, 0, static_cast<size_t>(size - got + terminator));
    } catch (...) {
      CloseBlob(blob);
      throw;
    }
    CloseBlob(blob);
    return;
  }
  value.SetBuffer(static_cast<const uint8_t*>(buffer) + f.MemoryOffset, f.MemoryDataSize, f.BaseFieldType,
                  true);
}

void TACRCursor::SetFieldFromVariant(int32_t fieldNo, const TACRVariant& value, void* buffer,
                                     bool byTableLayout) {
  if (buffer == nullptr) buffer = CurrentRecordBuffer;
  int32_t tableFieldNo;
  const TACRFieldDef& f = PickField(fieldNo, byTableLayout, 10318, 10738, tableFieldNo);
  if (value.IsNull()) {
    SetFieldDataSized(tableFieldNo, TableFieldDefs, nullptr, 0, buffer);
    return;
  }
  if (f.IsBlob()) {
    throw EACRException::CreateFmt(byTableLayout ? 11589 : 11591,
                                   "Setting blob field value is not allowed in this method, FieldNo = %d, "
                                   "TableName = %s",
                                   {fieldNo, TableName});
  }
  // A value that already has the field's type, in bytes of its own (not a view into some
  // record, maybe this one), is stored as it is: the copy below would only repeat it.
  if (value.IsReference() == 0 && value.DataType() == f.BaseFieldType) {
    SetFieldDataSized(tableFieldNo, TableFieldDefs, value.Data(), value.Size(), buffer);
    return;
  }
  // Converted in a copy and stored in at most the field's size: a value larger than its
  // field never writes past it. The null bit is cleared only once the value is stored, so a
  // failed conversion leaves the field as it was.
  // The conversion keeps an integer's low bits in a narrower integer type: stored, that would
  // be another number, so it fails as a text or float outside the field's range does.
  if (value.IsInteger() && IsIntegerType(f.BaseFieldType)) {
    const TACRIntegerRange range = IntegerTypeRange(f.BaseFieldType);
    const int64_t v = value.GetAsLargeInt();
    if (v < range.Lo || v > range.Hi)
      RaiseACR(30051, BaseFieldTypeToName(value.DataType()), BaseFieldTypeToName(f.BaseFieldType));
  }
  TACRVariant converted;
  converted.Assign(value, true);
  converted.ConvertTo(f.BaseFieldType);
  SetFieldDataSized(tableFieldNo, TableFieldDefs, converted.Data(), converted.Size(), buffer);
}

void* TACRCursor::AllocRecordBuffer() {
  if (OwnRecordBuffer == nullptr) OwnRecordBuffer = ACRMemoryManager().AllocMem(RecordSize);
  return ACRMemoryManager().AllocMem(RecordSize);
}

void TACRCursor::FreeRecordBuffer(void*& buffer) {
  if (buffer == nullptr) return;
  ReleaseRecordBlobs(TableFieldDefs, buffer);
  ACRMemoryManager().FreeAndNillMem(buffer);
}

void* TACRCursor::AllocDataSetBuffer() { return ACRMemoryManager().AllocMem(DataSetBufferSize); }

void TACRCursor::InitDataSetBuffer(void* buffer) {
  ReleaseRecordBlobs(TableFieldDefs, buffer);
  std::memset(buffer, 0, static_cast<size_t>(DataSetBufferSize));
  InitRecordBuffer(buffer, false);
}

void* TACRCursor::SavePosition() const {
  void* block = ACRMemoryManager().AllocMem(kSavedPositionSize);
  SavePositionTo(block);
  return block;
}

void TACRCursor::SavePositionTo(void* block) const {
  auto* b = static_cast<uint8_t*>(block);
  b[0] = BOF ? 1 : 0;
  b[1] = EOF_ ? 1 : 0;
  StoreRecordID(CurrentRecordID, b + 2);
}

void TACRCursor::RestorePosition(const void* block) {
  const auto* b = static_cast<const uint8_t*>(block);
  BOF = b[0] != 0;
  EOF_ = b[1] != 0;
  CurrentRecordID = LoadRecordID(b + 2);
}

void TACRCursor::FreePosition(void*& block) const {
  if (block != nullptr) ACRMemoryManager().FreeAndNillMem(block);
}

bool TACRCursor::IsRestricted() const {
  return FilterExpression != nullptr || ConditionExpression != nullptr || FilterCallback != nullptr ||
         RangeStart != nullptr || RangeEnd != nullptr || IndexFieldCount > 0;
}

void TACRCursor::RefreshDataSetIndexDefs() {
  if (DataSet != nullptr) DataSet->RefreshIndexDefs(*this);
}

}  // namespace acr
