// Value routines of the engine's data types: type-table lookups and tests,
// data sizes, reserved words, the engine's CRC-32 and name hash, wide case
// mapping. Also brings in the date numbers, LIKE and BLOB-literal routines.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/ACRBinaryText.h"
#include "engine/foundation/ACRDateNumbers.h"
#include "engine/foundation/ACRLike.h"
#include "engine/foundation/ACRTypeTests.h"
#include "engine/foundation/ACRTypes.h"

namespace acr {

// --- Type-table lookups (first matching row of SQLFieldTypes) ---------------

TACRBaseFieldType AdvancedToBaseFieldType(TACRAdvancedFieldType type);  // 0 when no row
TACRAdvancedFieldType BaseToAdvancedFieldType(TACRBaseFieldType type);  // 0 when no row
// No row raises 30289 "Unknown DataType: '%s'" with the type's number.
TACRAdvancedFieldType VCLToAdvancedFieldType(TFieldType type);
TFieldType AdvancedToVCLFieldType(TACRAdvancedFieldType type);         // ftUnknown when no row
std::string_view AdvancedFieldTypeToName(TACRAdvancedFieldType type);  // "Unknown" when no row
std::string_view BaseFieldTypeToName(TACRBaseFieldType type);          // "Unknown" when no row

// --- Sizes and values ----------------------------------------------------------

// In-memory data size of a base type with declared size `size`; an unknown
// type raises 30050 "Unknown DataType: '%s'" with its name ("Unknown").
int32_t GetFieldDataSize(TACRBaseFieldType type, int32_t size);

// Byte length of a NUL-terminated string buffer: for the wide advanced types
// (3, 4, 35) the bytes before the first two-byte zero, else the byte length.
// nullptr gives 0.
int32_t GetStringDataLength(const void* buffer, TACRAdvancedFieldType type);

// Copies a value into a new engine block (zero-filled first), setting `size`.
// Text types take the text overloads: an empty text gives nullptr and 0,
// otherwise size = (characters + 1) for ANSI and (characters + 1) * 2 for wide.
// Other types take `value` pointing at GetFieldDataSize(type, 0) bytes.
// A copy that cannot be made raises 30054 "Cannot copy data into new memory".
void CopyValueToBuffer(TACRBaseFieldType type, std::string_view value, void*& buffer, int32_t& size);
void CopyValueToBuffer(TACRBaseFieldType type, std::u16string_view value, void*& buffer, int32_t& size);
void CopyValueToBuffer(TACRBaseFieldType type, const void* value, void*& buffer, int32_t& size);

// The reserved word at `index` (0..294); another index raises ERangeError.
std::string_view GetReservedWord(int32_t index);

// --- Hashes ----------------------------------------------------------------------

// The engine's CRC-32: reflected table of polynomial 0xEDB88320, with no
// initial or final inversion (the register starts at `crc` and is returned as
// it is). A null buffer or a size below 1 returns `crc` unchanged. Used for
// name hashes, the key check block and compressed BLOB block checksums, so the
// stored values depend on exactly this form.
uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size);

// CRC-32 (from 0) of the name upper-cased by characters (ICU root rules,
// whatever the collation setting, since the hashes are stored); 0 for an
// empty name. Tables and databases are found by this hash alone.
uint32_t GetNameHash(std::string_view name);
// The same, upper-casing only when ignoreCase.
uint32_t GetNameHash(std::string_view name, bool ignoreCase);

// --- Wide case mapping (by characters, in the engine's collation locale) ------------

std::u16string UpperCaseWide(std::u16string_view s);
std::u16string LowerCaseWide(std::u16string_view s);

}  // namespace acr
