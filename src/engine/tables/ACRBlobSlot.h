// The 8-byte slot of a BLOB, memo or wide memo field inside a record buffer.
// Safe from any thread: in-memory values are reached through a process-wide handle table
// with its own lock; the slot bytes belong to the record buffer's user.
#pragma once

#include <cstdint>

namespace acr {

// Slot layout (8 bytes at the field's MemoryOffset):
//   bytes 0..5: the store's 6-byte stored reference (as read from the store), or, in bytes
//               0..3, the 32-bit handle of an in-memory BLOB value (bytes 4..5 zero). A
//               handle, not an address: the slot keeps its 8 bytes on 64-bit systems, where
//               an address would not fit beside the marker.
//   bytes 6..7: BlobModifiedMarker (the word at the field's DiskDataSize within the slot):
//               3855 (0x0F0F) while the slot holds an in-memory value that this buffer
//               owns, 61680 (0xF0F0) when it does not.
inline constexpr int32_t kBlobSlotSize = 8;
inline constexpr int32_t kBlobMarkerOffset = 6;
inline constexpr uint16_t kBlobModified = 3855;
inline constexpr uint16_t kBlobNotModified = 61680;

// In-memory BLOB value: one engine memory block, a 12-byte header {block count Int32,
// uncompressed size Int64} followed by the compressed BLOB stream's bytes.
inline constexpr int32_t kInMemoryBlobHeaderSize = 12;
// A new in-memory value of `size` bytes stored as they are (a chain of no blocks).
void* NewUncompressedBlobValue(const void* bytes, int64_t size);

bool IsBlobSlotModified(const void* slot);
void SetBlobSlotModified(void* slot, bool modified);

// Registers an in-memory value (an engine block the slot's buffer now owns), writes its
// handle into the slot and marks the slot modified. A value the slot owned before is
// released.
void SetBlobSlotValue(void* slot, void* inMemoryValue);
// Makes the slot's value `size` bytes its caller keeps, unchanged, until the slot's value is
// released or taken (a value the slot owned before is released). The bytes are not copied:
// GetLentBlobSlotBytes reads them as they are; GetBlobSlotValue and TakeBlobSlotValue, which
// hand out engine blocks, copy them into one first, which the slot then owns.
void LendBlobSlotValue(void* slot, const void* bytes, int64_t size);
// The bytes of a slot holding a lent value; false for any other slot.
bool GetLentBlobSlotBytes(const void* slot, const void*& bytes, int64_t& size);
// The in-memory value of a slot marked modified, or nullptr (a stored reference, or a handle
// that names nothing).
void* GetBlobSlotValue(const void* slot);
// Forgets the slot's value and returns it (the caller frees it), or nullptr; the slot is
// then marked not modified.
void* TakeBlobSlotValue(void* slot);

// Releases (frees) the value the slot owns, if any (a lent one is forgotten), and marks the
// slot not modified. A slot copied from another buffer names the same handle: whichever
// releases first frees the value, the other then finds nothing.
void ReleaseBlobSlotValue(void* slot);
// In-memory BLOB values registered and not yet taken or released, process-wide.
int64_t LiveBlobSlotValues();

}  // namespace acr
