// Field (column) definitions of a table and the record layout computed from them.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRCompression.h"
#include "engine/foundation/ACRTypeTests.h"
#include "engine/foundation/ACRTypes.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

// Metadata versions at or above this store compression items for variable-length strings.
inline constexpr double kVarcharCompressionVersion = 2.099;
// Size of the stored reference that replaces BLOB and variable-length string data in a
// stored record.
inline constexpr int32_t kStoredReferenceSize = 6;
// Largest declared size whose data size (wide strings: (size + 1) * 2) fits 32 bits.
inline constexpr int32_t kMaxFieldSize = 0x3FFFFFFE;
// Largest BLOB block size a stored definition may ask for (the BLOB stream's own bound).
inline constexpr int32_t kMaxBLOBBlockSize = kMaxBLOBStreamBlockSize;

// Stream form, after the common part (little-endian; read / write codes):
//   1  BaseFieldType             1 byte   10187 / 10170
//   2  AdvancedFieldType         1 byte   10188 / 10171
//   3  Size                      4 bytes  10189 / 10172
//   4  BlobCompressionAlgorithm  1 byte   10192 / 10175   items 4-6: for BLOB, memo and wide memo,
//   5  BlobCompressionMode       1 byte   10193 / 10176   and for the two variable-length string
//   6  BlobBlockSize             4 bytes  10194 / 10177   types when Version >= 2.099
//   7  SequenceObjectID          4 bytes  10195 / 10178   items 7-12: for the eight autoincrement
//   8  AutoincIncrement          8 bytes  10690 / 10685   types
//   9  AutoincInitialValue       8 bytes  10691 / 10686
//  10  AutoincMinValue           8 bytes  10692 / 10687
//  11  AutoincMaxValue           8 bytes  10693 / 10688
//  12  AutoincCycled             1 byte   10694 / 10689
//  13  DefaultValue: the typed value's stream form, for every field that is not autoincrement
// The offsets, FieldNo and Version are never stored. A definition read back must pair its
// two types as SetFieldType does and carry sizes and compression items that fit them; any
// other raises 10520.
class TACRFieldDef : public TACRMetaObjectDef {
 public:
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;

  // Sets the declared type and size and recomputes the two data sizes; a type without a
  // storage type raises 30007.
  void SetFieldType(TACRAdvancedFieldType advancedFieldType, int32_t size);

  // BLOB, memo or wide memo storage
  bool IsBlob() const { return IsBLOBBaseType(BaseFieldType); }
  // Stored elsewhere: BLOBs and variable-length strings.
  bool HasStoredReference() const { return IsBlob() || IsVarcharBaseType(BaseFieldType); }
  bool IsAutoinc() const { return IsAutoIncAdvancedType(AdvancedFieldType); }
  // Raises 10520, the engine's error for a field definition that cannot be right.
  [[noreturn]] void RaiseDamaged() const;

  TACRBaseFieldType BaseFieldType = bftUnknown;
  TACRAdvancedFieldType AdvancedFieldType = aftUnknown;
  int32_t Size = 0;
  int32_t DiskDataSize = 0;
  int32_t MemoryDataSize = 0;
  int32_t DiskOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNo = 0;
  int32_t SequenceObjectID = -1;
  TACRVariant DefaultValue;
  TCompressionAlgorithm BlobCompressionAlgorithm = caNone;
  uint8_t BlobCompressionMode = 0;
  int32_t BlobBlockSize = 102400;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = std::numeric_limits<int64_t>::max();
  bool AutoincCycled = false;
  double Version = 0;

 private:
  void CalcDataSizes();
  void CheckLoaded() const;
  bool HasCompressionItems() const;
};

class TACRFieldDefs : public TACRMetaObjectDefsOf<TACRFieldDef> {
 public:
  TACRFieldDef* InternalAddCreated() override;
  TACRFieldDef* AddDef() { return InternalAddCreated(); }
  // Each definition takes the collection's Version before it is read or written.
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
  const char* ClassName() const override { return "TACRFieldDefs"; }

  // Null bitmap of ceil(Count / 8) bytes, then every field packed in order; the same pass
  // gives the stored layout and the three layout flags.
  void CalcRecordLayout();
  // Bytes of the null bitmap in front of the fields.
  int32_t NullBitmapSize() const { return (GetCount() + 7) / 8; }

  double Version = 0;
  bool HasBlobFields = false;
  bool HasAutoincFields = false;
  bool HasDefaultValues = false;
  // The fields with a default value or an autoincrement, in order, as the flags say.
  std::vector<int32_t> DefaultedFields;
};

}  // namespace acr
