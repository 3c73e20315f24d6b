#include "engine/tables/ACRFieldDefs.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRMetaStreamIO.h"

namespace acr {

using namespace metaio;

bool TACRFieldDef::HasCompressionItems() const {
  return IsBlob() || (IsVarcharBaseType(BaseFieldType) && Version >= kVarcharCompressionVersion);
}

namespace {

constexpr const char* kBadFieldSizes =
    "Error - invalid field data size. FieldName = %s, BaseFieldType = %d, AdvancedFieldType = %d, "
    "MemoryDataSize = %d, DiskDataSize = %d";

}  // namespace

void TACRFieldDef::RaiseDamaged() const {
  throw EACRException::CreateFmt(
      10520, kBadFieldSizes, {Name.str(), BaseFieldType, AdvancedFieldType, MemoryDataSize, DiskDataSize});
}

// A definition read from a stream is used to lay out record buffers: it must describe a
// field this engine could have made (SetFieldType's pairing of types, a size its data size
// can hold, a known compression and a block size the BLOB stream accepts) before any size is
// derived from it. Every compression mode is one a table can be made with (0 to 255); a mode
// the codec has not is refused when a value is compressed, not here, where it would make the
// whole table unreadable.
void TACRFieldDef::CheckLoaded() const {
  const TACRBaseFieldType expected = AdvancedToBaseFieldType(AdvancedFieldType);
  const bool compressionOk =
      !HasCompressionItems() ||
      (BlobCompressionAlgorithm <= caPPM && BlobBlockSize >= 0 && BlobBlockSize <= kMaxBLOBBlockSize);
  if (expected == bftUnknown || expected != BaseFieldType || Size < 0 || Size > kMaxFieldSize ||
      !compressionOk)
    RaiseDamaged();
}

void TACRFieldDef::CalcDataSizes() {
  // A size that no record could hold (negative, or one whose data size overflows) is refused
  // here, where it is set or read, before any layout is built on it.
  if (Size < 0 || Size > kMaxFieldSize) throw ERangeError();
  MemoryDataSize = GetFieldDataSize(BaseFieldType, Size);
  DiskDataSize = HasStoredReference() ? kStoredReferenceSize : MemoryDataSize;
}

void TACRFieldDef::SetFieldType(TACRAdvancedFieldType advancedFieldType, int32_t size) {
  TACRBaseFieldType base = AdvancedToBaseFieldType(advancedFieldType);
  if (base == bftUnknown) {
    throw EACRException::CreateFmt(30007, "Unsuported data type '%s'",
                                   {std::string(AdvancedFieldTypeToName(advancedFieldType))});
  }
  AdvancedFieldType = advancedFieldType;
  BaseFieldType = base;
  Size = size;
  CalcDataSizes();
}

void TACRFieldDef::Assign(const TACRMetaObjectDef& source) {
  TACRMetaObjectDef::Assign(source);
  const auto* f = dynamic_cast<const TACRFieldDef*>(&source);
  if (f == nullptr) return;
  BaseFieldType = f->BaseFieldType;
  AdvancedFieldType = f->AdvancedFieldType;
  Size = f->Size;
  DiskDataSize = f->DiskDataSize;
  MemoryDataSize = f->MemoryDataSize;
  DiskOffset = f->DiskOffset;
  MemoryOffset = f->MemoryOffset;
  SequenceObjectID = f->SequenceObjectID;
  DefaultValue.Assign(f->DefaultValue, true);
  BlobCompressionAlgorithm = f->BlobCompressionAlgorithm;
  BlobCompressionMode = f->BlobCompressionMode;
  BlobBlockSize = f->BlobBlockSize;
  AutoincIncrement = f->AutoincIncrement;
  AutoincInitialValue = f->AutoincInitialValue;
  AutoincMinValue = f->AutoincMinValue;
  AutoincMaxValue = f->AutoincMaxValue;
  AutoincCycled = f->AutoincCycled;
}

void TACRFieldDef::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  Put<uint8_t>(s, BaseFieldType, 10170);
  Put<uint8_t>(s, AdvancedFieldType, 10171);
  Put<int32_t>(s, Size, 10172);
  if (HasCompressionItems()) {
    Put<uint8_t>(s, BlobCompressionAlgorithm, 10175);
    Put<uint8_t>(s, BlobCompressionMode, 10176);
    Put<int32_t>(s, BlobBlockSize, 10177);
  }
  if (IsAutoinc()) {
    Put<int32_t>(s, SequenceObjectID, 10178);
    Put<int64_t>(s, AutoincIncrement, 10685);
    Put<int64_t>(s, AutoincInitialValue, 10686);
    Put<int64_t>(s, AutoincMinValue, 10687);
    Put<int64_t>(s, AutoincMaxValue, 10688);
    PutBool(s, AutoincCycled, 10689);
  } else {
    DefaultValue.SaveToStream(s);
  }
}

void TACRFieldDef::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  BaseFieldType = Get<uint8_t>(s, 10187);
  AdvancedFieldType = Get<uint8_t>(s, 10188);
  Size = Get<int32_t>(s, 10189);
  DefaultValue.Clear(bftUnknown);
  if (HasCompressionItems()) {
    BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(Get<uint8_t>(s, 10192));
    BlobCompressionMode = Get<uint8_t>(s, 10193);
    BlobBlockSize = Get<int32_t>(s, 10194);
  }
  if (IsAutoinc()) {
    SequenceObjectID = Get<int32_t>(s, 10195);
    AutoincIncrement = Get<int64_t>(s, 10690);
    AutoincInitialValue = Get<int64_t>(s, 10691);
    AutoincMinValue = Get<int64_t>(s, 10692);
    AutoincMaxValue = Get<int64_t>(s, 10693);
    AutoincCycled = GetBool(s, 10694);
  } else {
    DefaultValue.LoadFromStream(s);
  }
  CheckLoaded();
  CalcDataSizes();
}

TACRFieldDef* TACRFieldDefs::InternalAddCreated() { return Add(std::make_unique<TACRFieldDef>()); }

void TACRFieldDefs::LoadFromStream(TACRStream& stream) {
  Clear();
  int32_t count = Get<int32_t>(stream, 10159);
  if (count < 0) RaiseBadStreamItem(stream, 10159, count);
  for (int32_t i = 0; i < count; ++i) {
    TACRFieldDef* def = InternalAddCreated();
    def->Version = Version;
    def->LoadFromStream(stream);
  }
}

void TACRFieldDefs::SaveToStream(TACRStream& stream) const {
  Put<int32_t>(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TACRFieldDef* def = GetItem(i);
    def->Version = Version;
    def->SaveToStream(stream);
  }
}

void TACRFieldDefs::CalcRecordLayout() {
  HasBlobFields = HasAutoincFields = HasDefaultValues = false;
  DefaultedFields.clear();
  int32_t memoryOffset = NullBitmapSize();
  int32_t diskOffset = memoryOffset;
  // A layout whose offsets pass the 32-bit range cannot be a record of this engine.
  auto advance = [](const TACRFieldDef& f, int32_t& offset, int32_t by) {
    if (by < 0 || __builtin_add_overflow(offset, by, &offset)) f.RaiseDamaged();
  };
  for (int32_t i = 0; i < GetCount(); ++i) {
    TACRFieldDef* f = GetItem(i);
    if (f->HasStoredReference()) HasBlobFields = true;
    if (f->IsAutoinc()) HasAutoincFields = true;
    if (!f->DefaultValue.IsNull()) HasDefaultValues = true;
    if (f->IsAutoinc() || !f->DefaultValue.IsNull()) DefaultedFields.push_back(i);
    f->MemoryOffset = memoryOffset;
    f->DiskOffset = diskOffset;
    advance(*f, memoryOffset, f->MemoryDataSize);
    advance(*f, diskOffset, f->DiskDataSize);
  }
}

}  // namespace acr
