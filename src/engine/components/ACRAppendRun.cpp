#include "engine/components/ACRAppendRun.h"

#include <algorithm>
#include <cstring>

#include "engine/components/ACRDataSet.h"
#include "engine/components/ACRFieldValueFormat.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRStream.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DBError.h"

namespace acr {
namespace {

TACRCursor& OpenCursorOf(TACRDataSet& dataset) {
  dataset.CheckActive();
  if (dataset.Cursor() == nullptr) RaiseACR(10048);
  return *dataset.Cursor();
}

bool HasRecordHandlers(const TACRDataSet& d) {
  return d.IsBeforeInsertRecordAssigned() || d.IsAfterInsertRecordAssigned() || d.BeforeInsert || d.AfterInsert ||
         d.OnNewRecord || d.BeforePost || d.AfterPost || d.BeforeScroll || d.AfterScroll;
}

bool IsFrameworkInteger(db::TFieldType t) {
  return t == db::ftSmallint || t == db::ftInteger || t == db::ftWord || t == db::ftAutoInc || t == db::ftLargeint;
}

}  // namespace

TACRAppendRun::TACRAppendRun(TACRDataSet& dataset) : DataSet(dataset), Cursor(OpenCursorOf(dataset)) {
  if (!DataSet.CanModify()) db::DatabaseError(db::SDataSetReadOnly, DataSet.Name);
  if (DataSet.State() != db::dsBrowse) db::DatabaseError("Dataset not in browse mode", DataSet.Name);
  if (HasRecordHandlers(DataSet)) db::DatabaseError("Records with handlers cannot be appended in a run", DataSet.Name);
  for (int32_t i = 0; i < DataSet.Fields().Count(); ++i)
    if (const db::TField& f = DataSet.Fields()[i]; f.OnValidate || f.OnChange)
      db::DatabaseError("Records with handlers cannot be appended in a run", DataSet.Name);
  TrailerOffset = DataSet.RecordDataSize();
  for (int32_t i = 0; i < Cursor.TableFieldDefs.GetCount(); ++i)
    if (const TACRFieldDef& f = *Cursor.TableFieldDefs.GetItem(i); f.IsBlob())
      BlobSlots.push_back(f.MemoryOffset);
  SavedBuffer = Cursor.CurrentRecordBuffer;
  Buffer = Cursor.AllocRecordBuffer();
}

TACRAppendRun::~TACRAppendRun() {
  // Unless a finished run's window took the cursor over, the cursor goes back to the buffer
  // it had; the dataset places it again from its own record before it reads or moves.
  if (Cursor.CurrentRecordBuffer == Buffer) Cursor.CurrentRecordBuffer = SavedBuffer;
  ReleaseRecordBlobs(Cursor.TableFieldDefs, Buffer);
  Cursor.FreeRecordBuffer(Buffer);
}

void TACRAppendRun::NewRecord() {
  if (Finished) db::DatabaseError("The append run has ended", DataSet.Name);
  // As the dataset's Append: its InitRecord, the "no record yet" bookmark, the end flag.
  DropRecordBlobs();
  Cursor.InitRecordBuffer(Buffer, true);
  TACRRecordID none;
  none.PageNo = 0xFFFFFFFF;
  none.PageItemNo = 0xFFFF;
  auto* trailer = static_cast<uint8_t*>(Buffer) + TrailerOffset;
  StoreRecordID(none, trailer);
  trailer[6] = db::bfEOF;
  Cursor.PrepareInsert();
  Building = true;
}

// The BLOB values a record started and not posted holds (a posted one's went to the table).
void TACRAppendRun::DropRecordBlobs() {
  for (const int32_t offset : BlobSlots)
    if (void* slot = static_cast<uint8_t*>(Buffer) + offset; IsBlobSlotModified(slot))
      ReleaseBlobSlotValue(slot);
}

void TACRAppendRun::NotBuilding() const {
  db::DatabaseError("No record of the append run is being built", DataSet.Name);
}

const TACRAppendRun::TFieldPlan& TACRAppendRun::MakePlan(const db::TField& field) {
  const auto at = static_cast<size_t>(field.FieldNo() - 1);
  if (field.DataSet() != &DataSet || field.FieldKind != db::fkData || field.FieldNo() < 1)
    db::DatabaseErrorFmt("Field '%s' is no data field of the dataset", {field.DisplayName()}, DataSet.Name);
  if (field.ReadOnly) db::DatabaseErrorFmt(db::SFieldReadOnly, {field.DisplayName()});
  if (at >= Plans.size()) Plans.resize(at + 1);
  TFieldPlan& plan = Plans[at];
  plan.Field = &field;
  plan.No = field.FieldNo() - 1;
  plan.Type = field.DataType();
  plan.Blob = field.IsBlob();
  const TACRFieldDef& f = *Cursor.TableFieldDefs.GetItem(Cursor.FieldDefs.GetItem(plan.No)->FieldNo);
  plan.TableNo = Cursor.FieldDefs.GetItem(plan.No)->FieldNo;
  plan.Offset = f.MemoryOffset;
  // The types whose engine value is the framework's value, byte for byte, or (a date-time)
  // the time stamp it converts to.
  const TACRAdvancedFieldType type = f.AdvancedFieldType;
  const bool same = type == aftSmallInt || type == aftInteger || type == aftLargeInt || type == aftWord ||
                    type == aftAutoInc || type == aftBoolean || type == aftDateTime;
  plan.Size = same ? f.MemoryDataSize : 0;
  // ANSI text, in the dataset and in the table, is stored by the cursor as it is given (up
  // to its first NUL, cut to the field at a character boundary, then its terminator).
  const TACRAdvancedFieldType datasetType = DataSet.AdvFieldDefs.GetItem(plan.No)->FieldType;
  const auto ansi = [](TACRAdvancedFieldType t) { return IsStringType(t) && !IsWideAdvancedType(t); };
  plan.TextRoom = ansi(type) && ansi(datasetType) && f.MemoryDataSize > 1 ? f.MemoryDataSize - 1 : 0;
  return plan;
}

void TACRAppendRun::Store(const TFieldPlan& plan, const void* value, int32_t size) {
  if (size != plan.Size) return DataSet.StoreFieldValue(Cursor, plan.No, value, static_cast<db::TRecordBuffer>(Buffer));
  // What the cursor stores for such a value: its bytes, then the field is no longer NULL.
  uint8_t* dest = static_cast<uint8_t*>(Buffer) + plan.Offset;
  switch (size) {  // the sizes the setters give, each copied as one move
    case 2:
      std::memcpy(dest, value, 2);
      break;
    case 4:
      std::memcpy(dest, value, 4);
      break;
    case 8:
      std::memcpy(dest, value, 8);
      break;
    default:
      std::memcpy(dest, value, static_cast<size_t>(size));
  }
  SetFieldNull(plan.TableNo, Buffer, false);
}

void TACRAppendRun::SetInteger(db::TField& field, int64_t value) {
  const TFieldPlan& plan = PlanOf(field);
  if (!IsFrameworkInteger(plan.Type))
    db::DatabaseErrorFmt(db::SFieldAccessError, {field.DisplayName(), "LargeInt"});
  const auto& integer = static_cast<const db::TIntegerField&>(field);
  if (value < integer.MinValue || value > integer.MaxValue)
    db::DatabaseErrorFmt(db::SFieldRangeError, {std::to_string(value), field.DisplayName(),
                                                std::to_string(integer.MinValue), std::to_string(integer.MaxValue)});
  switch (plan.Type) {
    case db::ftSmallint: {
      const auto x = static_cast<int16_t>(value);
      return Store(plan, &x, 2);
    }
    case db::ftWord: {
      const auto x = static_cast<uint16_t>(value);
      return Store(plan, &x, 2);
    }
    case db::ftLargeint:
      return Store(plan, &value, 8);
    default: {
      const auto x = static_cast<int32_t>(value);
      return Store(plan, &x, 4);
    }
  }
}

void TACRAppendRun::SetBoolean(db::TField& field, bool value) {
  const TFieldPlan& plan = PlanOf(field);
  if (plan.Type != db::ftBoolean)
    db::DatabaseErrorFmt(db::SFieldAccessError, {field.DisplayName(), "Boolean"});
  const int16_t framework = value ? -1 : 0;
  Store(plan, &framework, 2);
}

void TACRAppendRun::SetDateTime(db::TField& field, db::TDateTime value) {
  const TFieldPlan& plan = PlanOf(field);
  if (plan.Type != db::ftDateTime)
    db::DatabaseErrorFmt(db::SFieldAccessError, {field.DisplayName(), "DateTime"});
  const double framework = db::DateTimeToMSecs(value);
  if (plan.Size != sizeof(TACRTimeStamp))
    return DataSet.StoreFieldValue(Cursor, plan.No, &framework, static_cast<db::TRecordBuffer>(Buffer));
  const TACRTimeStamp stamp = MSecsToTimeStamp(framework);
  Store(plan, &stamp, sizeof stamp);
}

void TACRAppendRun::SetString(db::TField& field, std::string_view value) {
  const TFieldPlan& plan = PlanOf(field);
  if (plan.Type != db::ftString && plan.Type != db::ftFixedChar)
    db::DatabaseErrorFmt(db::SFieldAccessError, {field.DisplayName(), "String"});
  size_t size = std::min(value.size(), static_cast<size_t>(field.Size()));
  // Never cut a UTF-8 sequence in two.
  while (size > 0 && size < value.size() && (static_cast<unsigned char>(value[size]) & 0xC0) == 0x80) --size;
  if (plan.TextRoom == 0) {
    Text.assign(value.data(), size);
    return DataSet.StoreFieldValue(Cursor, plan.No, Text.c_str(), static_cast<db::TRecordBuffer>(Buffer));
  }
  // The cursor's way with the NUL-terminated copy of these bytes, made on them at once.
  const auto* text = reinterpret_cast<const uint8_t*>(value.data());
  if (const void* nul = std::memchr(text, 0, size))
    size = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
  if (size > static_cast<size_t>(plan.TextRoom)) {
    size = static_cast<size_t>(plan.TextRoom);
    while (size > 0 && (text[size] & 0xC0) == 0x80) --size;
  }
  // Empty text is NULL; the field's bytes stay as they were.
  if (size > 0) {
    auto* dest = static_cast<uint8_t*>(Buffer) + plan.Offset;
    std::memcpy(dest, text, size);
    dest[size] = 0;
  }
  SetFieldNull(plan.TableNo, Buffer, size == 0);
}

void TACRAppendRun::SetBlob(db::TField& field, const void* data, size_t size) {
  PutBlob(field, data, size, false);
}

void TACRAppendRun::LendBlob(db::TField& field, const void* data, size_t size) {
  PutBlob(field, data, size, true);
}

void TACRAppendRun::PutBlob(db::TField& field, const void* data, size_t size, bool lend) {
  const TFieldPlan& plan = PlanOf(field);
  const int32_t n = plan.No;
  if (!plan.Blob) db::DatabaseErrorFmt(db::SFieldAccessError, {field.DisplayName(), "Bytes"});
  Cursor.CurrentRecordBuffer = Buffer;
  Cursor.CurrentRecordID = LoadRecordID(static_cast<uint8_t*>(Buffer) + TrailerOffset);
  if (size <= static_cast<size_t>(INT32_MAX) &&
      Cursor.WriteBlobBytes(n, data, static_cast<int64_t>(size), lend))
    return;
  // A value the cursor cannot take at once (a compressed field's) goes through its stream.
  TACRStream* stream = Cursor.OpenBlob(true, n, bomWrite);
  try {
    stream->SetSize(stream->GetPosition());
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
      const auto step = static_cast<int32_t>(std::min<size_t>(size - done, INT32_MAX));
      const int32_t written = stream->Write(p + done, step);
      if (written <= 0) break;
      done += static_cast<size_t>(written);
    }
  } catch (...) {
    Cursor.CloseBlob(stream);
    throw;
  }
  Cursor.CloseBlob(stream);
}

void TACRAppendRun::Post() {
  if (!Building) NotBuilding();
  Cursor.CurrentRecordBuffer = Buffer;
  TACRDataSet::PostCursorRecord(Cursor, true);
  LastPosted = Cursor.CurrentRecordID;
  Building = false;
  ++Posted;
}

void TACRAppendRun::Finish() {
  if (Finished) return;
  Finished = true;
  // A record started and not posted is dropped here: its lent bytes may go with the caller.
  if (Building) DropRecordBlobs();
  if (Posted == 0) return;
  // As after the dataset's Post: the window is built around the record just posted, from
  // the cursor's buffer (its copy takes over the record's BLOB values) unless a record was
  // started after it, which is dropped: then the posted one is read back.
  Cursor.CurrentRecordID = LastPosted;
  Cursor.CurrentRecordBuffer = Buffer;
  DataSet.RecordInCursorBuffer = !Building;
  DataSet.CursorPositioned = true;
  Building = false;
  DataSet.Resync(0);
}

}  // namespace acr
