#include "engine/tables/ACRRecordBuffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRFieldDefs.h"

namespace acr {
namespace {

constexpr const char* kBadFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

const TACRFieldDef& FieldAt(const TACRFieldDefs& defs, int32_t fieldNo, int32_t code) {
  if (fieldNo < 0 || fieldNo >= defs.GetCount())
    throw EACRException::CreateFmt(code, kBadFieldNo, {fieldNo, defs.GetCount()});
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

// The string store of SetFieldData: an empty text is NULL; a long one is cut to the field.
void StoreText(const TACRFieldDef& f, int32_t fieldNo, const void* text, int64_t limit, void* buffer) {
  bool wide = IsWideString(f.AdvancedFieldType);
  int32_t terminator = wide ? 2 : 1;
  int64_t length = TextBytes(text, wide, limit);
  if (length == 0) {
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  if (length + terminator > f.MemoryDataSize) length = f.MemoryDataSize - terminator;
  auto* dest = static_cast<uint8_t*>(buffer) + f.MemoryOffset;
  std::memmove(dest, text, static_cast<size_t>(length));
  std::memset(dest + length, 0, static_cast<size_t>(terminator));
}

}  // namespace

int32_t GetRecordSize(const TACRFieldDefs& fieldDefs) {
  if (fieldDefs.GetCount() == 0)
    throw EACRException::CreateFmt(10131, "Error creating table - no fields were specified", {});
  const TACRFieldDef& last = *fieldDefs.GetItem(fieldDefs.GetCount() - 1);
  return last.MemoryOffset + last.MemoryDataSize;
}

bool IsFieldNull(int32_t fieldNo, const void* buffer) {
  return (static_cast<const uint8_t*>(buffer)[fieldNo / 8] >> (fieldNo % 8)) & 1;
}

void SetFieldNull(int32_t fieldNo, void* buffer, bool isNull) {
  uint8_t& byte = static_cast<uint8_t*>(buffer)[fieldNo / 8];
  auto mask = static_cast<uint8_t>(1u << (fieldNo % 8));
  byte = isNull ? (byte | mask) : (byte & ~mask);
}

bool GetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, void* dest, const void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10000);
  if (IsFieldNull(fieldNo, buffer)) return false;
  if (dest == nullptr || IsBLOBAdvancedType(f.AdvancedFieldType)) return true;
  const auto* field = static_cast<const uint8_t*>(buffer) + f.MemoryOffset;
  if (IsWideString(f.AdvancedFieldType)) {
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

void SetFieldData(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source, void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10004);
  if (source == nullptr) {
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  SetFieldNull(fieldNo, buffer, false);
  if (IsStringType(f.AdvancedFieldType)) {
    const void* text = IsWideString(f.AdvancedFieldType) ? *static_cast<const void* const*>(source) : source;
    StoreText(f, fieldNo, text, -1, buffer);
    return;
  }
  std::memcpy(static_cast<uint8_t*>(buffer) + f.MemoryOffset, source, static_cast<size_t>(f.MemoryDataSize));
}

void SetFieldDataSized(int32_t fieldNo, const TACRFieldDefs& fieldDefs, const void* source,
                       int32_t sourceSize, void* buffer) {
  const TACRFieldDef& f = FieldAt(fieldDefs, fieldNo, 10004);
  if (source == nullptr || sourceSize <= 0) {
    SetFieldNull(fieldNo, buffer, true);
    return;
  }
  SetFieldNull(fieldNo, buffer, false);
  if (IsStringType(f.AdvancedFieldType)) {
    StoreText(f, fieldNo, source, sourceSize, buffer);
    return;
  }
  auto* dest = static_cast<uint8_t*>(buffer) + f.MemoryOffset;
  auto n = static_cast<size_t>(std::min(sourceSize, f.MemoryDataSize));
  std::memcpy(dest, source, n);
  std::memset(dest + n, 0, static_cast<size_t>(f.MemoryDataSize) - n);
}

}  // namespace acr
