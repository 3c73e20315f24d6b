// The engine's data types: the storage (base) types of values and record data,
// the column (advanced) types a user declares, the dataset framework's field
// types, the SQL type-name table linking them, and the date and time numbers.
// Constants only: safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace acr {

// Storage types of values and record data.
using TACRBaseFieldType = uint8_t;
inline constexpr TACRBaseFieldType bftUnknown = 0, bftChar = 1, bftWideChar = 2, bftVarchar = 3,
                                   bftWideVarchar = 4, bftShortInt = 5, bftSmallInt = 6, bftInteger = 7,
                                   bftLargeInt = 8, bftByte = 9, bftWord = 10, bftCardinal = 11,
                                   bftSingle = 12, bftDouble = 13, bftExtended = 14, bftDate = 15,
                                   bftTime = 16, bftDateTime = 17, bftBLOB = 18, bftMemo = 19,
                                   bftWideMemo = 20, bftBoolean = 21, bftCurrency = 22, bftBytes = 23,
                                   bftVarBytes = 24;

// Column types a user declares.
using TACRAdvancedFieldType = uint8_t;
inline constexpr TACRAdvancedFieldType aftUnknown = 0, aftChar = 1, aftVarchar = 2, aftWideChar = 3,
                                       aftWideVarchar = 4, aftShortInt = 5, aftSmallInt = 6, aftInteger = 7,
                                       aftLargeInt = 8, aftByte = 9, aftWord = 10, aftCardinal = 11,
                                       aftAutoInc = 12, aftAutoIncShortInt = 13, aftAutoIncSmallInt = 14,
                                       aftAutoIncInteger = 15, aftAutoIncLargeInt = 16, aftAutoIncByte = 17,
                                       aftAutoIncWord = 18, aftAutoIncCardinal = 19, aftSingle = 20,
                                       aftDouble = 21, aftExtended = 22, aftBoolean = 23, aftCurrency = 24,
                                       aftDate = 25, aftTime = 26, aftDateTime = 27, aftTimeStamp = 28,
                                       aftBytes = 29, aftVarBytes = 30, aftBLOB = 31, aftGraphic = 32,
                                       aftMemo = 33, aftFormattedMemo = 34, aftWideMemo = 35;

// The dataset framework's field types, in the framework's numbering (messages
// show the number).
enum TFieldType : uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};

// One row of the SQL type-name table.
struct TSQLFieldType {
  std::string_view Name;
  TACRAdvancedFieldType AdvancedFieldType;
  TACRBaseFieldType BaseFieldType;
  TFieldType FieldType;
};

// The 58 rows, in their fixed order: every lookup takes the first matching row.
extern const std::array<TSQLFieldType, 58> SQLFieldTypes;

// Display names of the column types, in the order the column-type lists show them.
struct TACRFieldTypeDescRow {
  TACRAdvancedFieldType Type;
  std::string_view Name;
};
extern const std::array<TACRFieldTypeDescRow, 35> TACRFieldTypeDesc;

// Day number: 1 = 1 January of year 1 (proleptic Gregorian).
using ACRDate = int32_t;
// Milliseconds since midnight, 0..86399999.
using ACRTime = int32_t;
inline constexpr ACRDate kACRNullDate = INT32_MIN;
inline constexpr ACRTime kACRNullTime = -1;
// Day number of 30 December 1899, day 0 of the day-count date-time.
inline constexpr int32_t kACRDateDelta = 693594;
inline constexpr int32_t kACRMSecsPerDay = 86400000;

// 8 bytes wherever stored: Date at offset 0, Time at offset 4.
struct TACRTimeStamp {
  ACRDate Date;
  ACRTime Time;
};
static_assert(sizeof(TACRTimeStamp) == 8);

// A day-count date-time: days since 30 December 1899; the fraction's
// magnitude is the time of day (so -1.25 is 29 December 1899, 06:00).
using TDateTime = double;

}  // namespace acr
