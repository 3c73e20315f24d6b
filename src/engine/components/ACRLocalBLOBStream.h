// A stream over one BLOB field of a cursor's current record, opened by the cursor in mode
// 0 (write: the value is replaced), 1 (read only) or 2 (read and write), and kept in the
// cursor's list of open streams until it is closed or dropped. It owns the table's stream of
// the value. Used by the cursor's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/foundation/ACRStream.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr {

class TACRLocalCursor;

// The dataset layer's stream that wraps a cursor's BLOB stream: told when the cursor drops
// the stream on its own (the cursor closes, or an edit is cancelled or posted), so that it
// no longer reaches it.
class TACRBlobStreamWrapper {
 public:
  virtual ~TACRBlobStreamWrapper() = default;
  virtual void CursorStreamDropped() = 0;
};

class TACRLocalBLOBStream : public TACRStream {
 public:
  TACRLocalBLOBStream(std::unique_ptr<TACRTableBlobStream> blobData, int32_t fieldNo, uint8_t mode,
                      TACRLocalCursor* cursor);

  int64_t GetSize() override { return BlobData->GetSize(); }
  // 10116 on a read-only stream.
  void SetSize(int64_t size) override;
  int32_t Read(void* buffer, int32_t count) override { return BlobData->Read(buffer, count); }
  // 10115 on a read-only stream.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override { return BlobData->Seek(offset, origin); }
  // Counts as changed, so closing it stores its content (also when it is empty).
  void MarkModified() { BlobData->Modified = true; }

  std::unique_ptr<TACRTableBlobStream> BlobData;
  int32_t FieldNo;  // the table's field number
  uint8_t Mode;
  TACRLocalCursor* Cursor;
  TACRBlobStreamWrapper* Wrapper = nullptr;
};

}  // namespace acr
