// TACRVariant: the engine's one typed value (data type, data in the in-memory
// field form of that type, null flag). Field values, SQL constants and
// parameters, expression results, keys and defaults are held in it.
// No lock: a value is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRVarValue.h"

namespace acr {

class TACRStream;

// Raw comparison codes of values and field buffers.
enum TACRCompareResult : uint8_t {
  cmpEqual = 0,
  cmpLess = 1,
  cmpGreater = 2,
  cmpLeftNull = 3,
  cmpRightNull = 4,
  cmpBothNull = 5
};

class TACRVariant {
 public:
  // Stream form written by SaveToStream and read by LoadFromStream
  // (little-endian, back to back):
  //   offset  width  field
  //   0       1      DataType
  //   1       1      null flag: 0 present, otherwise NULL (255 when written here)
  //   2       4      Size, Int32; only when the flag is 0
  //   6       Size   the data bytes; only when the flag is 0
  // Embedded by the metadata definitions (defaults) and the SQL parameters.

  explicit TACRVariant(TACRBaseFieldType dataType = bftUnknown);
  virtual ~TACRVariant();
  // Copies go through Assign; a move hands the data over and leaves the
  // source NULL of its type.
  TACRVariant(const TACRVariant&) = delete;
  TACRVariant& operator=(const TACRVariant&) = delete;
  TACRVariant(TACRVariant&& other) noexcept;
  TACRVariant& operator=(TACRVariant&& other) noexcept;

  TACRBaseFieldType DataType() const { return data_type_; }
  int32_t Size() const { return size_; }
  void* Data() const { return data_; }
  // 0 when the value owns its block, 255 when the data belongs to somebody else.
  uint8_t IsReference() const { return is_reference_; }
  uint8_t NullFlag() const { return null_flag_; }

  // --- Lifecycle and raw access ---
  // Releases the data (zero-filled first while SecureTempData is set; a
  // borrowed buffer is only forgotten); then NULL, owned, of `dataType`.
  void Clear(TACRBaseFieldType dataType);
  // Only sets the null flag; type and data stay.
  void SetNull() { null_flag_ = 255; }
  bool IsNull() const { return null_flag_ != 0 || data_ == nullptr; }
  // Raises 30016 "Value is Null" on a NULL value.
  void CheckNotNull() const;
  // 0 makes the value NULL; otherwise resizes (or allocates) the owned block,
  // new bytes undefined, and the value is present. Only for owned data.
  void SetDataSize(int32_t newSize);
  // Takes `buffer`, a block of the engine memory manager, as the value's data
  // (not NULL afterwards); a nil buffer or size below 1 clears the value.
  void AttachBuffer(void* buffer, int32_t bufferSize);
  // Without copyData the value points at `buffer` (borrowed unless
  // takeOwnership); with copyData it copies into its own block.
  void SetBuffer(const void* buffer, int32_t bufferSize, TACRBaseFieldType dataType, bool copyData,
                 bool takeOwnership = false);
  // False when NULL; else copies Size bytes (at most maxSize unless it is -1).
  bool GetBuffer(void* dest, int32_t maxSize) const;
  // Takes Source's type, size and null flag; with copyData the data is copied
  // into an owned block, without it the data is shared and borrowed.
  virtual void Assign(const TACRVariant& source, bool copyData = true);
  // Raises 10183-10186 on a stream that ends early or holds a size or data
  // that does not fit the type; a failed load leaves the value NULL.
  virtual void LoadFromStream(TACRStream& stream);
  virtual void SaveToStream(TACRStream& stream) const;

  // --- Type tests ---
  bool IsNumeric() const { return IsNumericBaseType(data_type_); }
  bool IsInteger() const { return IsIntegerType(data_type_); }
  bool IsText() const { return IsTextBaseType(data_type_); }
  bool IsWideText() const { return IsWideBaseType(data_type_); }
  bool IsBLOB() const { return IsBLOBBaseType(data_type_); }
  bool IsDateTime() const { return IsDateTimeBaseType(data_type_); }
  // BLOB types: Size (NULL or not); text: characters before the terminator,
  // -1 when NULL; other types -1.
  int32_t GetLength() const;

  // --- Typed access ---
  // Stores a value of `sourceType` converted to the value's own type (a BLOB
  // or untyped value takes `sourceType`). Text is given as its characters
  // (UTF-8 bytes or UTF-16 units, `sourceSize` bytes, no terminator needed);
  // other types as their in-memory form.
  void SetTypedValue(const void* source, int32_t sourceSize, TACRBaseFieldType sourceType);

  void SetAsShortInt(int8_t v) { SetFixed(&v, bftShortInt); }
  void SetAsSmallInt(int16_t v) { SetFixed(&v, bftSmallInt); }
  void SetAsInteger(int32_t v) { SetFixed(&v, bftInteger); }
  void SetAsLargeInt(int64_t v) { SetFixed(&v, bftLargeInt); }
  void SetAsByte(uint8_t v) { SetFixed(&v, bftByte); }
  void SetAsWord(uint16_t v) { SetFixed(&v, bftWord); }
  void SetAsCardinal(uint32_t v) { SetFixed(&v, bftCardinal); }
  void SetAsSingle(float v) { SetFixed(&v, bftSingle); }
  void SetAsDouble(double v) { SetFixed(&v, bftDouble); }
  void SetAsExtended(long double v);
  void SetAsDateDays(int32_t v) { SetFixed(&v, bftDate); }
  void SetAsDate(TDateTime v);
  void SetAsTimeMSecs(int32_t v) { SetFixed(&v, bftTime); }
  void SetAsTime(TDateTime v);
  void SetAsTimeStamp(TACRTimeStamp v) { SetFixed(&v, bftDateTime); }
  void SetAsDateTime(TDateTime v);
  // True is passed as -1.
  void SetAsBoolean(int16_t v) { SetFixed(&v, bftBoolean); }
  void SetAsCurrency(double v) { SetFixed(&v, bftCurrency); }
  void SetAsString(const std::string& v);
  void SetAsWideString(const std::u16string& v);

  // Every getter but the two string getters raises 30016 on a NULL value.
  int8_t GetAsShortInt() const { return GetFixed<int8_t>(bftShortInt); }
  int16_t GetAsSmallInt() const { return GetFixed<int16_t>(bftSmallInt); }
  int32_t GetAsInteger() const { return GetFixed<int32_t>(bftInteger); }
  int64_t GetAsLargeInt() const { return GetFixed<int64_t>(bftLargeInt); }
  uint8_t GetAsByte() const { return GetFixed<uint8_t>(bftByte); }
  uint16_t GetAsWord() const { return GetFixed<uint16_t>(bftWord); }
  uint32_t GetAsCardinal() const { return GetFixed<uint32_t>(bftCardinal); }
  float GetAsSingle() const { return GetFixed<float>(bftSingle); }
  double GetAsDouble() const { return GetFixed<double>(bftDouble); }
  long double GetAsExtended() const;
  int32_t GetAsDateDays() const { return GetFixed<int32_t>(bftDate); }
  TDateTime GetAsDate() const;
  int32_t GetAsTimeMSecs() const { return GetFixed<int32_t>(bftTime); }
  TDateTime GetAsTime() const;
  TACRTimeStamp GetAsTimeStamp() const { return GetFixed<TACRTimeStamp>(bftDateTime); }
  TDateTime GetAsDateTime() const;
  int16_t GetAsBoolean() const { return GetFixed<int16_t>(bftBoolean); }
  double GetAsCurrency() const { return GetFixed<double>(bftCurrency); }
  // Empty for a NULL value (no error).
  std::string GetAsString() const;
  std::u16string GetAsWideString() const;

  // Exchange with the small variant type: 30113 for a type code it does not
  // take, 30114 for a data type it cannot give.
  void SetAsVariant(const TACRVarValue& v);
  TACRVarValue GetAsVariant() const;

  // --- Conversion ---
  // Changes the type in place; fixed and variable text of one width only
  // relabel; a NULL value stays NULL of the new type. Raises 30051 or 30052
  // and leaves the value as it was when the data cannot be converted.
  void ConvertTo(TACRBaseFieldType newType);
  // As ConvertTo, but a value that cannot be converted becomes NULL.
  void SetDataType(TACRBaseFieldType newType);

  // --- Comparison and hashing ---
  // Compares this value (left) with `value`; with rawCodes a NULL side gives
  // cmpLeftNull, cmpRightNull or cmpBothNull, otherwise NULL sorts first and
  // equals NULL. partialKey compares only as many characters as `value` has.
  TACRCompareResult Compare(const TACRVariant& value, bool rawCodes = false, bool caseInsensitive = false,
                            bool partialKey = false) const;
  // 0x73B58EAF for NULL; else the engine CRC (seed 0xDE3C6A08) of the text
  // before its terminator or of all Size bytes.
  uint32_t GetHashValue() const;

  // --- Arithmetic and functions (in place; see ACRVariantMath.cpp) ---
  void Negate();
  void Add(const TACRVariant& y);
  void Multiply(const TACRVariant& y);
  void Divide(const TACRVariant& y);
  void Modulo(TACRVariant& y);
  void Power(TACRVariant& y);
  void Abs();
  void Ceil();
  void Floor();
  void Round(const TACRVariant* digits = nullptr);
  void Trunc(const TACRVariant* digits = nullptr);
  void Sign();
  void Random(TACRVariant* range = nullptr);
  void BitAnd(const TACRVariant& y);
  void BitOr(const TACRVariant& y);
  void BitXor(const TACRVariant& y);
  void BitNot();
  void ShiftLeft(const TACRVariant& y);
  void ShiftRight(const TACRVariant& y);
  // Mode 1 prefixes "$", mode 2 "0x" and lower-cases.
  void ToHex(int32_t mode);

 private:
  void ReleaseData();
  void Reset(TACRBaseFieldType dataType);
  void TakeBlock(void* block, int32_t size);
  void SetFixed(const void* v, TACRBaseFieldType type) { SetTypedValue(v, GetFieldDataSize(type, 0), type); }
  void GetTypedValue(void* dest, TACRBaseFieldType destType) const;
  template <class T>
  T GetFixed(TACRBaseFieldType type) const {
    T v{};
    GetTypedValue(&v, type);
    return v;
  }
  void SetConvertedValue(const void* source, int32_t sourceSize, TACRBaseFieldType sourceType);

  TACRBaseFieldType data_type_ = bftUnknown;
  int32_t size_ = 0;
  void* data_ = nullptr;
  uint8_t is_reference_ = 0;
  uint8_t null_flag_ = 255;
};

}  // namespace acr
