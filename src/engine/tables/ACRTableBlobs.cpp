// In-memory BLOB values of record buffers: opened as streams for a cursor, written back from
// them, and freed with the buffer that owns them.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableBlobStream.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

uint8_t* SlotOf(const TACRFieldDef& field, void* buffer) {
  return static_cast<uint8_t*>(buffer) + field.MemoryOffset;
}

bool IsBlobType(const TACRFieldDef& f) { return f.IsBlob(); }

// The in-memory value (ACRBlobSlot.h) of a chain written into `base`: the header {block count,
// uncompressed size}, then the chain's bytes. 10117 when they cannot all be read back.
void* PackBlobValue(TACRStream& base, int64_t blocks, int64_t uncompressed) {
  const int64_t size = base.GetSize();
  // The block count is stored in 4 bytes and the read below takes an int32_t length, so both must
  // fit before the casts.
  if (blocks > INT32_MAX || size > INT32_MAX - kInMemoryBlobHeaderSize) RaiseACR(10117, 0, size, size, 0);
  // Every byte of the block is written below (or the block goes), so it is not zeroed first.
  auto* block = static_cast<uint8_t*>(ACRMemoryManager().GetMem(size + kInMemoryBlobHeaderSize));
  const auto blockCount = static_cast<int32_t>(blocks);
  std::memcpy(block, &blockCount, 4);
  // Offset 4 is not aligned for an 8-byte integer, hence memcpy. GetBlobStream reads the header
  // back from these same offsets, so the two must change together.
  std::memcpy(block + 4, &uncompressed, 8);
  // The stream stands wherever the last write left it, so it is rewound before the whole chain is
  // read.
  base.Seek(0, soFromBeginning);
  const int32_t read = size > 0 ? base.Read(block + kInMemoryBlobHeaderSize, static_cast<int32_t>(size)) : 0;
  if (read != size) {
    // A short read may already have put part of the value in the block, so it is wiped before it
    // is freed when temporary data must not linger.
    if (SecureTempData) std::memset(block, 0, static_cast<size_t>(size + kInMemoryBlobHeaderSize));
    void* p = block;
    ACRMemoryManager().FreeAndNillMem(p);
    RaiseACR(10117, 0, size, size, read);
  }
  return block;
}

}  // namespace

void* NewFieldBlobValue(const TACRFieldDef& field, const void* bytes, int64_t size) {
  if (field.BlobBlockSize == 0) RaiseACR(10420);
  TACRTemporaryStream base;
  TACRBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.Algorithm = static_cast<uint8_t>(field.BlobCompressionAlgorithm);
  descriptor.Mode = field.BlobCompressionMode;
  TACRCompressedBLOBStream blob(base, false, true, descriptor);
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Write takes an int32_t count, so a large value goes in pieces: 3,000,000,000 bytes are written
  // as 2,147,483,647 and then 852,516,353. The limit in PackBlobValue applies to the resulting
  // chain, not to this size.
  for (int64_t done = 0; done < size;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, INT32_MAX));
    if (blob.Write(p + done, n) != n) RaiseACR(10117, 0, size, size, done);
    done += n;
  }
  return PackBlobValue(base, blob.Descriptor().BlockCount, blob.GetSize());
}

TACRStoredPlainBlobStream::TACRStoredPlainBlobStream(TACRCursor* cursor, int32_t fieldNo,
                                                     const TACRBLOBDescriptor& descriptor,
                                                     TACRMemoryBlock data, int64_t stored, int64_t room)
    : TACRTableBlobStream(cursor, fieldNo, bomRead),
      data_(std::move(data)),
      room_(data_ ? room : 0),
      stored_(data_ ? stored : 0),
      size_(std::max<int64_t>(0, descriptor.UncompressedSize)) {
  // A raise from this body skips the destructor, so the block is left to data_'s own cleanup and
  // is not handed to the cursor as its spare.
  if (descriptor.BlockSize > kMaxBLOBStreamBlockSize)
    RaiseACR(10088, descriptor.BlockSize, kMaxBLOBStreamBlockSize);
  // More stored bytes than the size are accepted: with 12 stored and a size of 10, GetSize gives
  // 10 while Read can go on to byte 12.
  if (stored_ < size_) RaiseACR(10081, stored_, size_);
}

TACRStoredPlainBlobStream::~TACRStoredPlainBlobStream() {
  // A spare larger than this would keep a large value's room for the cursor's whole life.
  constexpr int64_t kMaxSpareRoom = 64 * 1024;
  if (!data_) return;
  if (SecureTempData) {
    // The wipe covers the block's full room, not just the stored bytes. The block is then released
    // with data_.
    std::memset(data_.get(), 0, static_cast<size_t>(room_));
  } else if (Cursor != nullptr && room_ <= kMaxSpareRoom) {
    // The room travels with the block, since the block's capacity may exceed the bytes this value
    // used. The cursor must still be alive when the stream is destroyed.
    Cursor->SpareBlobBlock = std::move(data_);
    Cursor->SpareBlobRoom = room_;
  }
}

void TACRStoredPlainBlobStream::SetSize(int64_t) { RaiseACR(10116); }

int32_t TACRStoredPlainBlobStream::Write(const void*, int32_t) { RaiseACR(10115); }

int32_t TACRStoredPlainBlobStream::Read(void* buffer, int32_t count) {
  // Seek may leave the position beyond the stored bytes; stopping here keeps the subtraction below
  // from going negative.
  if (count < 1 || position_ >= stored_) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, stored_ - position_));
  std::memcpy(buffer, data_.as<uint8_t>() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TACRStoredPlainBlobStream::Seek(int64_t offset, uint16_t origin) {
  // The end is the value's size, not the end of the stored bytes that Read stops at.
  const int64_t from = origin == soFromCurrent ? position_ : origin == soFromEnd ? size_ : 0;
  int64_t target;
  // A sum that overflows is held at the limit instead of wrapping. A target below zero becomes 0:
  // from position 4, an offset of -6 gives 0 rather than -2.
  if (__builtin_add_overflow(from, offset, &target)) target = offset < 0 ? 0 : INT64_MAX;
  position_ = std::max<int64_t>(target, 0);
  return position_;
}

std::unique_ptr<TACRTableBlobStream> TACRTableData::GetBlobStream(TACRCursor& cursor, bool, int32_t fieldNo,
                                                                  uint8_t openMode) {
  const TACRFieldDef& field = *GetFieldDefs().GetItem(fieldNo);
  if (field.BlobBlockSize == 0) RaiseACR(10420);
  auto stream = std::make_unique<TACRTableBlobStream>(&cursor, fieldNo, openMode);
  stream->Base.emplace();
  TACRBLOBDescriptor descriptor;
  descriptor.BlockSize = field.BlobBlockSize;
  descriptor.Algorithm = static_cast<uint8_t>(field.BlobCompressionAlgorithm);
  descriptor.Mode = field.BlobCompressionMode;
  bool isNew = true;
  // The stored value is loaded only when it may be read and exists. A write-only open, a cursor
  // without a record buffer or a null field starts with an empty stream, and isNew stays true.
  if (openMode != bomWrite && cursor.CurrentRecordBuffer != nullptr &&
      !IsFieldNull(fieldNo, cursor.CurrentRecordBuffer)) {
    const void* value = GetBlobSlotValue(SlotOf(field, cursor.CurrentRecordBuffer));
    if (value == nullptr) RaiseACR(10112);
    const auto* header = static_cast<const uint8_t*>(value);
    int32_t blockCount = 0;
    int64_t uncompressed = 0;
    std::memcpy(&blockCount, header, 4);
    std::memcpy(&uncompressed, header + 4, 8);
    // The header does not record the chain's length, so it comes from the allocation: a block of
    // the header plus 100 bytes holds a chain of 100.
    const int64_t bytes = ACRMemoryManager().GetMemSize(value) - kInMemoryBlobHeaderSize;
    if (bytes > 0 && stream->Base->Write(header + kInMemoryBlobHeaderSize, static_cast<int32_t>(bytes)) !=
                         static_cast<int32_t>(bytes))
      RaiseACR(10117, 0, bytes, bytes, 0);
    stream->Base->Seek(0, soFromBeginning);
    descriptor.BlockCount = blockCount;
    descriptor.UncompressedSize = uncompressed;
    isNew = false;
  }
  stream->Blob.emplace(*stream->Base, false, isNew, descriptor);
  return stream;
}

void TACRTableData::SetBlobFromStream(TACRCursor& cursor, int32_t fieldNo, TACRTableBlobStream& blobStream) {
  // This also stops a TACRStoredPlainBlobStream, whose Blob is empty: its Write and SetSize raise
  // before Modified can be set.
  if (!blobStream.Modified) return;
  const TACRFieldDef& field = *GetFieldDefs().GetItem(fieldNo);
  void* buffer = cursor.CurrentRecordBuffer;
  uint8_t* slot = SlotOf(field, buffer);
  // The buffer's own old value is freed before the slot is overwritten, as the slot is what leads
  // to it. An unmarked slot names a stored value and is simply replaced.
  if (IsBlobSlotModified(slot)) FreeBlobData(buffer, fieldNo);
  // An empty value is kept as null with a cleared slot, so no block is allocated for it.
  if (blobStream.Blob->GetSize() == 0) {
    std::memset(slot, 0, 6);
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  void* block =
      PackBlobValue(*blobStream.Base, blobStream.Blob->Descriptor().BlockCount, blobStream.Blob->GetSize());
  SetBlobSlotValue(slot, block);
  SetFieldNull(fieldNo, buffer, false);
}

// Sets the value without going through a stream. False means that the field or size does not suit
// this path; every such test comes before the slot is touched, so the record is unchanged and the
// caller can still use a stream.
bool TACRTableData::SetBlobBytes(TACRCursor& cursor, int32_t fieldNo, const void* data, int64_t size,
                                 bool lend) {
  if (fieldNo < 0 || fieldNo >= GetFieldDefs().GetCount()) return false;
  const TACRFieldDef& field = *GetFieldDefs().GetItem(fieldNo);
  void* buffer = cursor.CurrentRecordBuffer;
  // An uncompressed value is its bytes, in a chain of no blocks.
  if (!field.IsBlob() || field.BlobBlockSize == 0 || field.BlobBlockSize > kMaxBLOBStreamBlockSize ||
      field.BlobCompressionAlgorithm != caNone || buffer == nullptr || size < 0 ||
      size > INT32_MAX - kInMemoryBlobHeaderSize)
    return false;
  uint8_t* slot = SlotOf(field, buffer);
  if (IsBlobSlotModified(slot)) FreeBlobData(buffer, fieldNo);
  if (size == 0) {
    std::memset(slot, 0, 6);
    SetFieldNull(fieldNo, buffer, true);
    return true;
  }
  // Lending needs both the caller's offer and a table that takes lent values; otherwise a new
  // value is made from the bytes.
  if (lend && TakesLentBlobValues()) {
    LendBlobSlotValue(slot, data, size);
    SetFieldNull(fieldNo, buffer, false);
    return true;
  }
  SetBlobSlotValue(slot, NewUncompressedBlobValue(data, size));
  SetFieldNull(fieldNo, buffer, false);
  return true;
}

// Frees the value only if this buffer owns it; a null field, a null buffer or an unmarked slot is
// left alone. The field is marked null afterwards, so a second call returns at once.
void TACRTableData::FreeBlobData(void* buffer, int32_t fieldNo) {
  if (!HasBlobFields || buffer == nullptr || IsFieldNull(fieldNo, buffer)) return;
  const TACRFieldDef& field = *GetFieldDefs().GetItem(fieldNo);
  uint8_t* slot = SlotOf(field, buffer);
  // A slot not marked as holding this buffer's own value names a stored value: nothing here
  // to free.
  if (!IsBlobSlotModified(slot)) return;
  void* value = TakeBlobSlotValue(slot);
  if (value == nullptr) RaiseACR(10118);
  // The wipe must come before the free and uses the allocation's size, so it takes in the header
  // as well as the chain.
  if (SecureTempData) std::memset(value, 0, static_cast<size_t>(ACRMemoryManager().GetMemSize(value)));
  ACRMemoryManager().FreeAndNillMem(value);
  SetFieldNull(fieldNo, buffer, true);
}

void TACRTableData::FreeRecordBlobs(void* buffer) {
  // Fields need no further test here, because FreeBlobData passes over nulls and slots that name
  // stored values.
  if (!HasBlobFields) return;
  for (int32_t i = 0; i < GetFieldDefs().GetCount(); ++i)
    if (IsBlobType(*GetFieldDefs().GetItem(i))) FreeBlobData(buffer, i);
}

void TACRTableData::FreeModifiedBlobs(TACRCursor& cursor) {
  if (!HasBlobFields || cursor.CurrentRecordBuffer == nullptr) return;
  for (int32_t i = 0; i < GetFieldDefs().GetCount(); ++i) {
    const TACRFieldDef& f = *GetFieldDefs().GetItem(i);
    if (IsBlobType(f) && IsBlobSlotModified(SlotOf(f, cursor.CurrentRecordBuffer)))
      FreeBlobData(cursor.CurrentRecordBuffer, i);
  }
}

}  // namespace acr
