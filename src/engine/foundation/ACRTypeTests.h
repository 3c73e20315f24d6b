// Tests of the engine's type numbers. Inline: the record code asks them for every field of
// every record it builds, stores or reads.
#pragma once

#include <cstdint>

#include "engine/foundation/ACRTypes.h"

namespace acr {

namespace type_tests {
constexpr bool InRange(uint8_t t, uint8_t lo, uint8_t hi) { return t >= lo && t <= hi; }
}  // namespace type_tests

// clang-format off
constexpr bool IsBLOBBaseType(TACRBaseFieldType t) { return type_tests::InRange(t, 18, 20); }
constexpr bool IsBLOBAdvancedType(TACRAdvancedFieldType t) { return type_tests::InRange(t, 31, 35); }
constexpr bool IsVarcharBaseType(TACRBaseFieldType t) { return t == 3 || t == 4; }
constexpr bool IsVarcharAdvancedType(TACRAdvancedFieldType t) { return t == 2 || t == 4; }
constexpr bool IsTextBaseType(TACRBaseFieldType t) { return type_tests::InRange(t, 1, 4) || t == 19 || t == 20; }
constexpr bool IsStringType(uint8_t t) { return type_tests::InRange(t, 1, 4); }  // either numbering
constexpr bool IsWideBaseType(TACRBaseFieldType t) { return t == 2 || t == 4 || t == 20; }
constexpr bool IsWideAdvancedType(TACRAdvancedFieldType t) { return t == 3 || t == 4 || t == 35; }
constexpr bool IsBytesAdvancedType(TACRAdvancedFieldType t) { return t == 29 || t == 30; }
constexpr bool IsAutoIncAdvancedType(TACRAdvancedFieldType t) { return type_tests::InRange(t, 12, 19); }
constexpr bool IsNumericBaseType(TACRBaseFieldType t) { return type_tests::InRange(t, 5, 14) || t == 22; }
constexpr bool IsIntegerType(uint8_t t) { return type_tests::InRange(t, 5, 11); }  // either numbering
constexpr bool IsDateTimeBaseType(TACRBaseFieldType t) { return type_tests::InRange(t, 15, 17); }
constexpr bool IsScalarAdvancedType(TACRAdvancedFieldType t) { return type_tests::InRange(t, 1, 28); }
// clang-format on

// The smallest and largest value of an integer base type; Int64's range for any other type.
struct TACRIntegerRange {
  int64_t Lo, Hi;
};
constexpr TACRIntegerRange IntegerTypeRange(TACRBaseFieldType t) {
  switch (t) {
    case bftShortInt:
      return {INT8_MIN, INT8_MAX};
    case bftSmallInt:
      return {INT16_MIN, INT16_MAX};
    case bftInteger:
      return {INT32_MIN, INT32_MAX};
    case bftByte:
      return {0, UINT8_MAX};
    case bftWord:
      return {0, UINT16_MAX};
    case bftCardinal:
      return {0, UINT32_MAX};
    default:
      return {INT64_MIN, INT64_MAX};
  }
}

}  // namespace acr
