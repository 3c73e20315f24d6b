#include "engine/foundation/ACRTypesRoutines.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "platform/Collation.h"

namespace acr {
namespace {

template <class Key, class Value, class KeyOf, class ValueOf>
bool FirstRow(Key key, KeyOf keyOf, ValueOf valueOf, Value& out) {
  for (const auto& row : SQLFieldTypes) {
    if (keyOf(row) == key) {
      out = valueOf(row);
      return true;
    }
  }
  return false;
}

// A zero-filled engine block of `blockSize` bytes starting with `dataSize` bytes of `data`.
void* NewCopy(const void* data, int32_t dataSize, int32_t blockSize) {
  void* block = nullptr;
  try {
    block = ACRMemoryManager().AllocMem(blockSize);
    std::memcpy(block, data, static_cast<size_t>(dataSize));
  } catch (const std::exception&) {
    if (block != nullptr) ACRMemoryManager().FreeAndNillMem(block);
    RaiseACR(30054);
  }
  return block;
}

}  // namespace

TACRBaseFieldType AdvancedToBaseFieldType(TACRAdvancedFieldType type) {
  TACRBaseFieldType r = 0;
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.BaseFieldType; }, r);
  return r;
}

TACRAdvancedFieldType BaseToAdvancedFieldType(TACRBaseFieldType type) {
  TACRAdvancedFieldType r = 0;
  FirstRow(
      type, [](auto& r) { return r.BaseFieldType; }, [](auto& r) { return r.AdvancedFieldType; }, r);
  return r;
}

TACRAdvancedFieldType VCLToAdvancedFieldType(TFieldType type) {
  TACRAdvancedFieldType r = 0;
  if (!FirstRow(
          type, [](auto& r) { return r.FieldType; }, [](auto& r) { return r.AdvancedFieldType; }, r))
    RaiseACR(30289, std::to_string(static_cast<int>(type)));
  return r;
}

TFieldType AdvancedToVCLFieldType(TACRAdvancedFieldType type) {
  TFieldType r = ftUnknown;
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.FieldType; }, r);
  return r;
}

std::string_view AdvancedFieldTypeToName(TACRAdvancedFieldType type) {
  std::string_view r = "Unknown";
  FirstRow(
      type, [](auto& r) { return r.AdvancedFieldType; }, [](auto& r) { return r.Name; }, r);
  return r;
}

std::string_view BaseFieldTypeToName(TACRBaseFieldType type) {
  std::string_view r = "Unknown";
  FirstRow(
      type, [](auto& r) { return r.BaseFieldType; }, [](auto& r) { return r.Name; }, r);
  return r;
}

int32_t GetFieldDataSize(TACRBaseFieldType type, int32_t size) {
  // Fixed sizes by base type; -1 marks the sized types handled below.
  static constexpr int32_t kFixed[25] = {0, -1, -1, -1, -1, 1, 2, 4, 8, 1, 2,  4, 4,
                                         8, 10, 4,  4,  8,  8, 8, 8, 2, 8, -1, -1};
  switch (type) {
    case bftChar:
    case bftVarchar:
      return size + 1;
    case bftWideChar:
    case bftWideVarchar:
      return (size + 1) * 2;
    case bftBytes:
    case bftVarBytes:
      return size;
    default:
      if (type == bftUnknown || type > bftVarBytes) RaiseACR(30050, BaseFieldTypeToName(type));
      return kFixed[type];
  }
}

int32_t GetStringDataLength(const void* buffer, TACRAdvancedFieldType type) {
  if (buffer == nullptr) return 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (!IsWideAdvancedType(type)) return static_cast<int32_t>(std::strlen(static_cast<const char*>(buffer)));
  int32_t n = 0;
  while (p[n] != 0 || p[n + 1] != 0) n += 2;
  return n;
}

void CopyValueToBuffer(TACRBaseFieldType type, std::string_view value, void*& buffer, int32_t& size) {
  if (type != bftChar && type != bftVarchar) RaiseACR(30054);
  buffer = nullptr;
  size = 0;
  if (value.empty()) return;
  if (value.size() >= static_cast<size_t>(INT32_MAX)) RaiseACR(30054);
  const int32_t n = static_cast<int32_t>(value.size()) + 1;
  buffer = NewCopy(value.data(), n - 1, n);
  size = n;
}

void CopyValueToBuffer(TACRBaseFieldType type, std::u16string_view value, void*& buffer, int32_t& size) {
  if (type != bftWideChar && type != bftWideVarchar) RaiseACR(30054);
  buffer = nullptr;
  size = 0;
  if (value.empty()) return;
  if (value.size() >= static_cast<size_t>(INT32_MAX / 2)) RaiseACR(30054);
  const int32_t n = (static_cast<int32_t>(value.size()) + 1) * 2;
  buffer = NewCopy(value.data(), n - 2, n);
  size = n;
}

void CopyValueToBuffer(TACRBaseFieldType type, const void* value, void*& buffer, int32_t& size) {
  const int32_t n = GetFieldDataSize(type, 0);
  // Text and byte-array types have no fixed size: they need the text overloads.
  if (IsStringType(type) || n <= 0 || value == nullptr) RaiseACR(30054);
  buffer = NewCopy(value, n, n);
  size = n;
}

std::string_view GetReservedWord(int32_t index) {
  if (index < 0 || index >= ReservedWordCount) throw ERangeError();
  return ACRReservedWords[index];
}

// zlib's crc32 is this CRC with the register inverted on the way in and out
// (and uses the machine's carry-less multiply where there is one), so the
// engine's form is zlib's with both inversions undone.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return crc;
  return ~static_cast<uint32_t>(
      crc32(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(buffer), static_cast<uInt>(size)));
}

uint32_t GetNameHash(std::string_view name) { return GetNameHash(name, true); }

uint32_t GetNameHash(std::string_view name, bool ignoreCase) {
  if (name.empty()) return 0;
  if (!ignoreCase) return UpdateCRC32(0, name.data(), static_cast<int32_t>(name.size()));
  // Stored hashes must not move with the locale setting: root rules always,
  // and plain ASCII names (the common case) without a round trip through ICU.
  std::string upper;
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    upper.assign(name);
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else {
    upper = platform::UpperCaseAnsiInvariant(name);
  }
  return UpdateCRC32(0, upper.data(), static_cast<int32_t>(upper.size()));
}

std::u16string UpperCaseWide(std::u16string_view s) { return platform::UpperCaseWide(s); }
std::u16string LowerCaseWide(std::u16string_view s) { return platform::LowerCaseWide(s); }

}  // namespace acr
