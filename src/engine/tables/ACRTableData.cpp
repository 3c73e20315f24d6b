#include "engine/tables/ACRTableData.h"

#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr {

void TACRTableData::InitCursorRecordLayout(TACRCursor& cursor) {
  cursor.RecordSize = GetRecordSize();
  cursor.FirstFieldOffset = GetFieldDefs().GetItem(0)->MemoryOffset;
}

int32_t TACRTableData::GetRecordSize() const { return acr::GetRecordSize(GetFieldDefs()); }

bool TACRTableData::IsBlobModified(const void* buffer, const TACRFieldDef& field) const {
  return IsBlobSlotModified(static_cast<const uint8_t*>(buffer) + field.MemoryOffset);
}

void TACRTableData::SetBlobModified(bool modified, void* buffer, const TACRFieldDef& field) const {
  SetBlobSlotModified(static_cast<uint8_t*>(buffer) + field.MemoryOffset, modified);
}

void TACRTableData::SetBlobsModified(bool modified, TACRCursor& cursor) const {
  const TACRFieldDefs& defs = GetFieldDefs();
  void* buffer = cursor.CurrentRecordBuffer;
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRFieldDef& f = *defs.GetItem(i);
    if (f.IsBlob() && !IsFieldNull(i, buffer)) SetBlobModified(modified, buffer, f);
  }
}

}  // namespace acr
