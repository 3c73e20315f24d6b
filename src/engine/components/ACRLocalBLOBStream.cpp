/*
 * Guards the changing calls of a cursor's BLOB stream: SetSize and Write raise their error on a
 * read-only stream before the table's stream is touched, and otherwise pass the call straight on
 * to it.
 */
#include "engine/components/ACRLocalBLOBStream.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

TACRLocalBLOBStream::TACRLocalBLOBStream(std::unique_ptr<TACRTableBlobStream> blobData, int32_t fieldNo,
                                         uint8_t mode, TACRLocalCursor* cursor)
    : BlobData(std::move(blobData)), FieldNo(fieldNo), Mode(mode), Cursor(cursor) {}

void TACRLocalBLOBStream::SetSize(int64_t size) {
  if (Mode == bomRead) RaiseACR(10116);
  BlobData->SetSize(size);
}

int32_t TACRLocalBLOBStream::Write(const void* buffer, int32_t count) {
  if (Mode == bomRead) RaiseACR(10115);
  return BlobData->Write(buffer, count);
}

}  // namespace acr
