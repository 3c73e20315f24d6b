// The record buffer: one row's values in memory behind a null bitmap, and the routines
// that copy one field value into and out of it. Pure functions over caller-owned buffers.
#pragma once

#include <cstdint>

namespace acr {

class TACRFieldDefs;
class TACRFieldDef;

// Layout of a record buffer of a table with N fields:
//   bytes 0 .. ceil(N / 8) - 1: null bitmap; field n owns bit n mod 8 of byte n div 8,
//                               least significant bit first; a set bit means NULL;
//   then every field at its MemoryOffset, MemoryDataSize bytes, packed in definition order.
// ANSI strings end in one NUL byte, wide strings in a two-byte NUL, both inside the field.
// A BLOB, memo or wide memo field is an 8-byte slot (see ACRBlobSlot.h).

// Record size of the layout: the last field's MemoryOffset + MemoryDataSize. A layout without
// fields raises 10131.
int32_t GetRecordSize(const TACRFieldDefs& fieldDefs);

// Inline: they run for every field of every record a scan reads or a writer builds.
inline bool IsFieldNull(int32_t fieldNo, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[fieldNo / 8] >> (fieldNo % 8)) & 1;
}
inline void SetFieldNull(int32_t fieldNo, void* buffer, bool isNull) {
  uint8_t& byte = static_cast<uint8_t*>(buffer)[fieldNo / 8];
  const auto mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  byte = isNull ? (byte | mask) : (byte & ~mask);
}

// Copies field fieldNo of buffer to dest. False when the field is NULL (dest untouched).
// With dest nullptr only the null test is made. BLOB types copy nothing. Wide strings: dest
// receives (as a pointer to a pointer) the address of the characters inside buffer, which
// may be odd (fields are packed): read the units with memcpy; a wide slot without its
// terminator raises 10520 instead of being read past; ANSI
// strings: the characters and their NUL. Others: MemoryDataSize bytes.
// A field number not below the field count raises 10000.
bool GetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, void* dest, const void* buffer);

// Stores source into field fieldNo, or NULL when source is nullptr (the old bytes stay).
// Strings (source is the NUL-terminated text, or for wide types a pointer to it) are cut to
// the field at a character boundary (UTF-8 never inside a character, UTF-16 never inside a
// surrogate pair); an empty string is stored as NULL. Other types copy MemoryDataSize bytes.
// The null bit changes only after the bytes are stored. A BLOB slot that takes other bytes
// (or NULL) first releases the in-memory value it owned.
// A field number not below the field count raises 10004.
void SetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source, void* buffer);

// Stores a value of a known size (a default value, a key, a converted value): strings as
// SetFieldData; any other type copies at most MemoryDataSize bytes and zero-fills the rest,
// so a value larger than its field never writes past it.
void SetFieldDataSized(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source,
                       int32_t sourceSize, void* buffer);

// Releases the in-memory BLOB values the buffer's BLOB slots own (ACRBlobSlot.h); called
// before a record buffer is freed or cleared. nullptr does nothing.
void ReleaseRecordBlobs(const TACRFieldDefs& fieldDefs, void* buffer);

}  // namespace acr
