// Sequence definitions: the counters that feed autoincrement fields.
// Plain data: one thread at a time.
#pragma once

#include <cstdint>

#include "engine/foundation/ACRTypes.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

// Stream form, after the common part (read / write codes): DataType 1 byte 10212 / 10206,
// MinValue 8 bytes 10213 / 10207, MaxValue 8 10214 / 10208, CurrentValue 8 10215 / 10209,
// Increment 8 10216 / 10210, Cycled 1 byte 10217 / 10211.
class TACRSequenceDef : public TACRMetaObjectDef {
 public:
  void Assign(const TACRMetaObjectDef& source) override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
  // Steps CurrentValue and returns it; past MaxValue it wraps to MinValue itself when
  // Cycled, else raises 30009. An addition that overflows raises EIntOverflow.
  virtual int64_t NextValue();

  TACRBaseFieldType DataType = bftCardinal;
  int64_t MinValue = 0;
  int64_t MaxValue = 4294967295;
  int64_t CurrentValue = 0;
  int64_t Increment = 1;
  bool Cycled = true;
};

// The collection's own stream form is its count alone (reading clears it and creates
// nothing); the table data keeps sequences, current values included, in a stream of its own.
class TACRSequenceDefs : public TACRMetaObjectDefsOf<TACRSequenceDef> {
 public:
  TACRSequenceDef* InternalAddCreated() override;
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) const override;
  const char* ClassName() const override { return "TACRSequenceDefs"; }
};

}  // namespace acr
