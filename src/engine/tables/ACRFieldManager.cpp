#include "engine/tables/ACRFieldManager.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRSequenceManager.h"
#include "engine/tables/ACRTableBlobStream.h"

namespace acr {
namespace {

// Whether v fits the storage type of an autoincrement field.
bool FitsField(int64_t v, TACRBaseFieldType type) {
  auto within = [v](auto lo, auto hi) {
    return v >= static_cast<int64_t>(lo) && v <= static_cast<int64_t>(hi);
  };
  switch (type) {
    case bftShortInt:
      return within(INT8_MIN, INT8_MAX);
    case bftSmallInt:
      return within(INT16_MIN, INT16_MAX);
    case bftInteger:
      return within(INT32_MIN, INT32_MAX);
    case bftByte:
      return within(0, UINT8_MAX);
    case bftWord:
      return within(0, UINT16_MAX);
    case bftCardinal:
      return within(0, UINT32_MAX);
    default:
      return true;
  }
}

// A BLOB field's slot holds a stored reference or the handle of an in-memory value, never
// the value's bytes: its default becomes a value the buffer owns, the bytes a write of the
// same value through the field's stream would give. An empty default leaves the field NULL.
void SetBlobDefault(int32_t fieldNo, const TACRFieldDef& f, void* buffer) {
  const TACRVariant& value = f.DefaultValue;
  std::string bytes;
  if (f.BaseFieldType == bftWideMemo) {
    const std::u16string text = value.GetAsWideString();
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  } else if (value.IsBLOB()) {
    bytes.assign(static_cast<const char*>(value.Data()), static_cast<size_t>(std::max(value.GetLength(), 0)));
  } else {
    bytes = value.GetAsString();
  }
  if (bytes.empty()) return;
  SetBlobSlotValue(static_cast<uint8_t*>(buffer) + f.MemoryOffset,
                   NewFieldBlobValue(f, bytes.data(), static_cast<int64_t>(bytes.size())));
  SetFieldNull(fieldNo, buffer, false);
}

}  // namespace

void TACRBaseFieldManager::LoadFromStream(TACRStream& stream) {
  FieldDefs.Version = Version;
  FieldDefs.LoadFromStream(stream);
}

void TACRBaseFieldManager::SaveToStream(TACRStream& stream) {
  FieldDefs.Version = Version;
  FieldDefs.SaveToStream(stream);
}

void TACRBaseFieldManager::SetDefaultValues(TACRBaseSession* session, void* recordBuffer, bool applyAutoinc) {
  if (!FieldDefs.HasAutoincFields && !FieldDefs.HasDefaultValues) return;
  // Every new record runs through them: the fields without either are left out at once.
  for (const int32_t i : FieldDefs.DefaultedFields) {
    const TACRFieldDef& f = *FieldDefs.GetItem(i);
    if (!f.DefaultValue.IsNull()) {
      if (f.IsBlob())
        SetBlobDefault(i, f, recordBuffer);
      else
        SetFieldDataSized(i, FieldDefs, f.DefaultValue.Data(), f.DefaultValue.Size(), recordBuffer);
    }
    if (!applyAutoinc || !f.IsAutoinc()) continue;
    int64_t v = SequenceManager->GetNextValue(session, f.SequenceObjectID);
    if (!FitsField(v, f.BaseFieldType)) {
      // Truncating would hand out a number that is already in use.
      RaiseACR(30009, SequenceManager->GetSequenceDef(f.SequenceObjectID).Name.str());
    }
    uint8_t bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    std::memcpy(static_cast<uint8_t*>(recordBuffer) + f.MemoryOffset, bytes,
                static_cast<size_t>(std::min<int32_t>(f.MemoryDataSize, sizeof v)));
    SetFieldNull(i, recordBuffer, false);
  }
}

}  // namespace acr
