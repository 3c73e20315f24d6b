/*
 * Copies, streams and steps the counters behind autoincrement fields. Each definition writes its
 * own fields after the base class's part and reads them back in the same order, so both methods
 * must change together.
 */
#include "engine/tables/ACRSequenceDefs.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRMetaStreamIO.h"

namespace acr {

using namespace metaio;

void TACRSequenceDef::Assign(const TACRMetaObjectDef& source) {
  TACRMetaObjectDef::Assign(source);
  const auto* d = dynamic_cast<const TACRSequenceDef*>(&source);
  // A source of another kind hands over only the common part; the sequence's own fields keep their
  // values.
  if (d == nullptr) return;
  DataType = d->DataType;
  MinValue = d->MinValue;
  MaxValue = d->MaxValue;
  CurrentValue = d->CurrentValue;
  Increment = d->Increment;
  Cycled = d->Cycled;
}

void TACRSequenceDef::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  Put<uint8_t>(s, DataType, 10206);
  Put<int64_t>(s, MinValue, 10207);
  Put<int64_t>(s, MaxValue, 10208);
  Put<int64_t>(s, CurrentValue, 10209);
  Put<int64_t>(s, Increment, 10210);
  PutBool(s, Cycled, 10211);
}

void TACRSequenceDef::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  DataType = Get<uint8_t>(s, 10212);
  MinValue = Get<int64_t>(s, 10213);
  MaxValue = Get<int64_t>(s, 10214);
  CurrentValue = Get<int64_t>(s, 10215);
  Increment = Get<int64_t>(s, 10216);
  Cycled = GetBool(s, 10217);
}

int64_t TACRSequenceDef::NextValue() {
  int64_t next;
  // The sum goes into a local first, so EIntOverflow leaves CurrentValue untouched.
  if (__builtin_add_overflow(CurrentValue, Increment, &next)) throw EIntOverflow();
  CurrentValue = next;
  if (CurrentValue > MaxValue) {
    if (!Cycled) throw EACRException::CreateFmt(30009, "Sequence '%s' overflow", {Name.str()});
    // The wrap drops the overshoot: with limits 1 to 10, an increment of 3 and a current value of
    // 9, the sum 12 gives 1, not 2.
    CurrentValue = MinValue;
  }
  return CurrentValue;
}

TACRSequenceDef* TACRSequenceDefs::InternalAddCreated() { return Add(std::make_unique<TACRSequenceDef>()); }

void TACRSequenceDefs::LoadFromStream(TACRStream& stream) {
  Clear();
  Get<int32_t>(stream, 10159);
}

void TACRSequenceDefs::SaveToStream(TACRStream& stream) const { Put<int32_t>(stream, GetCount(), 10158); }

}  // namespace acr
