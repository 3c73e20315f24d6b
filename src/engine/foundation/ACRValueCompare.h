// Result types of two operands, comparison of values and raw field buffers,
// used by operators, WHERE conditions, B-tree keys, constraints and sorting.
// Pure functions: safe from any thread for buffers the caller does not share.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRVariant.h"

namespace acr {

// The user-default locale every engine caller passes; text order itself
// comes from the engine's collation setting.
inline constexpr int32_t kACRDefaultLocale = 1024;

// The type an operation on `left` and `right` works in, or bftUnknown when
// they have none. The order matters for some pairs.
TACRBaseFieldType GetCommonDataType(TACRBaseFieldType left, TACRBaseFieldType right);
// The common column type: Left when the common base type is Left's, else Right
// when it is Right's, else the first column type of it; 0 when none.
TACRAdvancedFieldType GetCommonAdvancedFieldType(TACRAdvancedFieldType left, TACRAdvancedFieldType right);
// Both ANSI text types or both wide text types.
bool IsSameTextKind(TACRBaseFieldType a, TACRBaseFieldType b);

// Compares two field buffers. NULLs first (cmpBothNull, cmpLeftNull,
// cmpRightNull); otherwise both are brought to a common type and compared:
// text by the engine's collation (only the first maxLength characters when it
// is not -1), numbers by their exact value whatever their types (NaN after
// every number), dates and times by their numbers, Booleans false before true.
// Raises 30044 for types without a common type, 30047 for a type that has no
// order (BLOB, bytes), 30140 for a missing buffer of a side that is not NULL,
// and the conversion errors 30051/30052. `leftSize`/`rightSize` bound the
// bytes read when known (-1: the terminator or the type's size bounds them).
TACRCompareResult CompareValueBuffers(const void* left, const void* right, TACRBaseFieldType leftType,
                                      TACRBaseFieldType rightType, bool leftNull, bool rightNull,
                                      int32_t maxLength, bool caseInsensitive,
                                      int32_t locale = kACRDefaultLocale, int32_t leftSize = -1,
                                      int32_t rightSize = -1);
// -1 for cmpLess and cmpLeftNull, +1 for cmpGreater and cmpRightNull, else 0.
int32_t CompareValueBuffersSign(const void* left, const void* right, TACRBaseFieldType leftType,
                                TACRBaseFieldType rightType, bool leftNull, bool rightNull, int32_t maxLength,
                                bool caseInsensitive, int32_t locale = kACRDefaultLocale,
                                int32_t leftSize = -1, int32_t rightSize = -1);
// Calls `f` with a zero of the C type that stores the integer type `t` (ShortInt to Cardinal)
// and gives its answer; false for any other type.
template <class F>
inline bool WithExactIntegerType(TACRBaseFieldType t, F&& f) {
  switch (t) {
    case bftShortInt:
      return f(int8_t{});
    case bftSmallInt:
      return f(int16_t{});
    case bftInteger:
      return f(int32_t{});
    case bftLargeInt:
      return f(int64_t{});
    case bftByte:
      return f(uint8_t{});
    case bftWord:
      return f(uint16_t{});
    case bftCardinal:
      return f(uint32_t{});
    default:
      return false;
  }
}

// The value of a buffer of an integer type (ShortInt to Cardinal) as an exact 64-bit integer;
// false for any other type or for a buffer known (`size` not -1) to be shorter than the type.
inline bool ReadExactInteger(const void* p, TACRBaseFieldType t, int32_t size, int64_t& out) {
  auto get = [&](auto v) {
    if (size >= 0 && size < static_cast<int32_t>(sizeof(v))) return false;
    std::memcpy(&v, p, sizeof(v));
    out = static_cast<int64_t>(v);
    return true;
  };
  return WithExactIntegerType(t, get);
}

// Stores `value` in a buffer of an integer type (ShortInt to Cardinal) of `size` bytes, as
// ReadExactInteger reads it back; false, storing nothing, for any other type, a shorter buffer
// or a value the type does not hold.
inline bool WriteExactInteger(void* p, TACRBaseFieldType t, int32_t size, int64_t value) {
  auto put = [&](auto v) {
    if (size < static_cast<int32_t>(sizeof(v))) return false;
    v = static_cast<decltype(v)>(value);
    if (static_cast<int64_t>(v) != value) return false;
    std::memcpy(p, &v, sizeof(v));
    return true;
  };
  return WithExactIntegerType(t, put);
}

// NULL codes folded: left NULL is less, right NULL greater, both NULL equal.
TACRCompareResult NormaliseCompareResult(TACRCompareResult r);

// A BLOB value compared as text with a text value (the BLOB's bytes taken as
// text of the text value's width); the raw code.
TACRCompareResult CompareBLOBWithText(const TACRVariant& blobValue, bool blobOnRight,
                                      const TACRVariant& textValue, bool caseInsensitive, bool partialKey);

// The seed of value hashes, row hashes and parameter hashes, and the hash of NULL.
inline constexpr uint32_t kACRHashSeed = 0xDE3C6A08u;
inline constexpr uint32_t kACRNullHash = 0x73B58EAFu;

}  // namespace acr
