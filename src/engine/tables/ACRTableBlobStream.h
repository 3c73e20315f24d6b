// A BLOB field's value opened for a cursor: its uncompressed bytes as a stream over a
// temporary copy of the value, written back into the record buffer by the table data. The
// cursor layer's BLOB stream works through it. Used by one cursor's thread.
//
// A stored value without compression opened for reading only is the plain form below: the
// bytes as the store read them, in one block, with nothing to load, decompress or write back.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRTemporaryStream.h"

namespace acr {

class TACRCursor;
class TACRFieldDef;

// A new in-memory BLOB value (ACRBlobSlot.h form) holding `size` bytes in the field's own
// block size and compression, as a write through the field's stream would leave it; the
// caller owns it until a slot takes it. 10420 for a field without a block size.
void* NewFieldBlobValue(const TACRFieldDef& field, const void* bytes, int64_t size);

class TACRTableBlobStream : public TACRStream {
 public:
  TACRTableBlobStream(TACRCursor* cursor, int32_t fieldNo, uint8_t openMode)
      : Cursor(cursor), FieldNo(fieldNo), OpenMode(openMode) {}

  int64_t GetSize() override { return Blob->GetSize(); }
  void SetSize(int64_t size) override {
    Blob->SetSize(size);
    Modified = true;
  }
  int32_t Read(void* buffer, int32_t count) override { return Blob->Read(buffer, count); }
  int32_t Write(const void* buffer, int32_t count) override {
    Modified = true;
    return Blob->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, uint16_t origin) override { return Blob->Seek(offset, origin); }

  TACRCursor* Cursor;
  int32_t FieldNo;   // in the table's fields
  uint8_t OpenMode;  // bomWrite, bomRead, bomReadWrite
  bool Modified = false;
  // The compressed value's bytes, then the stream of its uncompressed bytes over them. Both
  // live in this object (a scan that reads every record's memo opens one per record); Blob
  // reads Base, so it is made after it and goes before it.
  std::optional<TACRTemporaryStream> Base;
  std::optional<TACRCompressedBLOBStream> Blob;
};

// A stored value without compression, opened read only (Base and Blob stay empty). It reads as
// a stream without compression over the same bytes reads: positions never below 0, reads up to
// the stored bytes' end, the size that of the value's descriptor. A scan that reads every memo
// opens one per record, so it takes the block its bytes were read into and nothing else.
class TACRStoredPlainBlobStream final : public TACRTableBlobStream {
 public:
  // `stored` bytes at `data` (none when it is empty), a block of `room` bytes; `size` is the
  // value's uncompressed size as stored. 10081 when the bytes are fewer than that size, 10088
  // for a block size beyond any chain's.
  TACRStoredPlainBlobStream(TACRCursor* cursor, int32_t fieldNo, const TACRBLOBDescriptor& descriptor,
                            TACRMemoryBlock data, int64_t stored, int64_t room);
  // The block goes back to the cursor as its spare (wiped and freed instead while temporary
  // data is wiped at once, or when it is larger than a spare may be).
  ~TACRStoredPlainBlobStream() override;

  int64_t GetSize() override { return size_; }
  // 10116 / 10115: the stream is read only.
  void SetSize(int64_t size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;

 private:
  TACRMemoryBlock data_;
  int64_t room_;
  int64_t stored_;
  int64_t size_;
  int64_t position_ = 0;
};

}  // namespace acr
