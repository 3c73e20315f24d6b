#include "engine/tables/ACRRecordBuffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr {
namespace {

constexpr const char* kBadFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

[[noreturn]] __attribute__((noinline)) void RaiseBadFieldNo(int32_t fieldNo, int32_t count, int32_t code) {
  throw EACRException::CreateFmt(code, kBadFieldNo, {fieldNo, count});
}

inline const TACRFieldDef& FieldAt(const TACRFieldDefs& defs, int32_t fieldNo, int32_t code) {
  if (fieldNo < 0 || fieldNo >= defs.GetCount()) RaiseBadFieldNo(fieldNo, defs.GetCount(), code);
  return *defs.GetItem(fieldNo);
}

bool IsWideString(TACRAdvancedFieldType t) { return t == aftWideChar || t == aftWideVarchar; }

// Byte length of a text without its terminator, looking no further than `limit` bytes
// when a limit is known (-1: the terminator is trusted to be there).
int64_t TextBytes(const void* text, bool wide, int64_t limit) {
  if (!wide) {
    const auto* p = static_cast<const char*>(text);
    return limit < 0 ? static_cast<int64_t>(std::strlen(p)) : static_cast<int64_t>(strnlen(p, limit));
  }
  // Fields are packed, so a wide text may start at an odd address: read it unit by unit.
  const auto* p = static_cast<const uint8_t*>(text);
  auto unitAt = [p](int64_t i) {
    char16_t u;
    std::memcpy(&u, p + i * 2, 2);
    return u;
  };
  int64_t n = 0;
  while ((limit < 0 || (n + 1) * 2 <= limit) && unitAt(n) != 0) ++n;
  return n * 2;
}

// Bytes of `text` (length bytes) that fit `room` bytes without cutting a character: UTF-8
// never before a continuation byte, UTF-16 never between the two units of a surrogate pair.
int64_t CutAtCharacter(const uint8_t* text, int64_t length, int64_t room, bool wide) {
  if (length <= room) return length;
  if (!wide) {
    int64_t cut = room;
    while (cut > 0 && (text[cut] & 0xC0) == 0x80) --cut;
    return cut;
  }
  int64_t cut = room & ~int64_t{1};
  if (cut >= 2) {
    char16_t last;
    std::memcpy(&last, text + cut - 2, 2);
    if (last >= 0xD800 && last <= 0xDBFF) cut -= 2;  // a high surrogate without its partner
  }
  return cut;
}

// The string store of SetFieldData: false for an empty text (the caller stores NULL); a long
// one is cut to the field at a character boundary (a cut that leaves nothing is empty too).
bool StoreText(const TACRFieldDef& f, const void* text, int64_t limit, void* buffer) {
  const bool wide = IsWideString(f.AdvancedFieldType);
  const int32_t terminator = wide ? 2 : 1;
  if (f.MemoryDataSize < terminator) f.RaiseDamaged();  // no room even for the terminator
  const int64_t length = TextBytes(text, wide, limit);
  if (length == 0) return false;
  const int64_t stored =
      CutAtCharacter(static_cast<const uint8_t*>(text), length, f.MemoryDataSize - terminator, wide);
  if (stored == 0) return false;
  auto* dest = static_cast<uint8_t*>(buffer) + f.MemoryOffset;
  std::memmove(dest, text, static_cast<size_t>(stored));
  std::memset(dest + stored, 0, static_cast<size_t>(terminator));
  return true;
}

// A BLOB field's slot is about to take other bytes: the value it owns goes first.
void ReleaseOverwrittenBlob(const TACRFieldDef& f, const void* source, void* buffer) {
  auto* slot = static_cast<uint8_t*>(buffer) + f.MemoryOffset;
  if (source != nullptr && std::memcmp(slot, source, kBlobSlotSize) == 0) return;
  ReleaseBlobSlotValue(slot);
}

}  // namespace

int32_t GetRecordSize(const TACRFieldDefs& fieldDefs) {
  if (fieldDefs.GetCount() == 0)
    throw EACRException::CreateFmt(10131, "Error creating table - no fields were specified", {});
  const TACRFieldDef& last = *fieldDefs.GetItem(fieldDefs.GetCount() - 1);
  return last.MemoryOffset + last.MemoryDataSize;
}

bool GetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, void* dest, const void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10000);
  if (IsFieldNull(fieldNo, buffer)) return false;
  if (dest == nullptr || IsBLOBAdvancedType(f.AdvancedFieldType)) return true;
  const auto* field = static_cast<const uint8_t*>(buffer) + f.MemoryOffset;
  if (IsWideString(f.AdvancedFieldType)) {
    // The caller reads up to the terminator: a slot that lost it (damaged stored bytes) is
    // refused rather than read past.
    const int64_t units = TextBytes(field, true, f.MemoryDataSize) / 2;
    char16_t last = 1;
    if (units * 2 + 2 <= f.MemoryDataSize) std::memcpy(&last, field + units * 2, 2);
    if (last != 0) f.RaiseDamaged();
    *static_cast<const void**>(dest) = field;
  } else if (IsStringType(f.AdvancedFieldType)) {
    // A field whose terminator was lost is never read past its end.
    int64_t length = TextBytes(field, false, f.MemoryDataSize - 1);
    std::memcpy(dest, field, static_cast<size_t>(length));
    static_cast<uint8_t*>(dest)[length] = 0;
  } else {
    std::memcpy(dest, field, static_cast<size_t>(f.MemoryDataSize));
  }
  return true;
}

// The null bit changes only after the new bytes are in place, so a store that fails leaves
// the field as it was.
void SetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source, void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10004);
  if (f.IsBlob()) ReleaseOverwrittenBlob(f, source, buffer);
  if (source == nullptr) {
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  if (IsStringType(f.AdvancedFieldType)) {
    const void* text = IsWideString(f.AdvancedFieldType) ? *static_cast<const void* const*>(source) : source;
    SetFieldNull(fieldNo, buffer, !StoreText(f, text, -1, buffer));
    return;
  }
  std::memcpy(static_cast<uint8_t*>(buffer) + f.MemoryOffset, source, static_cast<size_t>(f.MemoryDataSize));
  SetFieldNull(fieldNo, buffer, false);
}

void SetFieldDataSized(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source,
                       int32_t sourceSize, void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10004);
  if (source == nullptr || sourceSize <= 0) {
    if (f.IsBlob()) ReleaseOverwrittenBlob(f, nullptr, buffer);
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  if (IsStringType(f.AdvancedFieldType)) {
    SetFieldNull(fieldNo, buffer, !StoreText(f, source, sourceSize, buffer));
    return;
  }
  auto* dest = static_cast<uint8_t*>(buffer) + f.MemoryOffset;
  auto n = static_cast<size_t>(std::min(sourceSize, f.MemoryDataSize));
  if (f.IsBlob() && (n < kBlobSlotSize || std::memcmp(dest, source, kBlobSlotSize) != 0))
    ReleaseBlobSlotValue(dest);
  std::memcpy(dest, source, n);
  std::memset(dest + n, 0, static_cast<size_t>(f.MemoryDataSize) - n);
  SetFieldNull(fieldNo, buffer, false);
}

void ReleaseRecordBlobs(const TACRFieldDefs& fieldDefs, void* buffer) {
  if (buffer == nullptr) return;
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TACRFieldDef& f = *fieldDefs.GetItem(i);
    if (f.IsBlob()) ReleaseBlobSlotValue(static_cast<uint8_t*>(buffer) + f.MemoryOffset);
  }
}

}  // namespace acr
