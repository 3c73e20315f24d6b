/*
 * Copies a table's constraint definitions and moves them to and from a stream. The list writes a
 * count, then a kind byte before each definition, so that on loading AddOfKind can create the
 * right class before that object reads its own part. Each definition handles the common part
 * first, then its link names and identifiers, then what its kind adds, and save and load must keep
 * the same order of items. The two foreign-key flags are raised by the Add methods, worked out
 * again by Delete, and let HasDeleteActions and HasUpdateActions answer without a scan.
 */
#include "engine/tables/ACRConstraintDefs.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"
#include "engine/tables/ACRMetaStreamIO.h"

namespace acr {

using namespace metaio;

namespace {

// Codes of the forms that store three identifiers and three names.
struct TripleCodes {
  // In the order LinkID1, LinkID2, TargetID, the order in which WriteTriple and ReadTriple use
  // them.
  int32_t ids[3];
  int32_t names[6];  // length and bytes of LinkName1, LinkName2, TargetName
};

// Reading and writing use separate codes for the same item: LinkID1 of a not-null constraint is
// written with 10240 and read back with 10249. The layout does not depend on these tables; it is
// fixed by the order of calls in WriteTriple and ReadTriple.
constexpr TripleCodes kNotNullRead{{10249, 10250, 10251}, {10252, 10253, 10254, 10255, 10256, 10257}};
constexpr TripleCodes kNotNullWrite{{10240, 10241, 10242}, {10243, 10244, 10245, 10246, 10247, 10248}};
constexpr TripleCodes kCheckRead{{10230, 10231, 10232}, {10233, 10234, 10235, 10236, 10237, 10238}};
constexpr TripleCodes kCheckWrite{{10227, 10228, 10229}, {10221, 10222, 10223, 10224, 10225, 10226}};
constexpr TripleCodes kUniqueRead{{30303, 30304, 30317}, {30305, 30306, 30307, 30308, 30396, 30398}};
constexpr TripleCodes kUniqueWrite{{30313, 30314, 30318}, {30315, 30316, 30317, 30318, 30400, 30401}};

using PutName = void (*)(TACRStream&, const std::string&, int32_t, int32_t);
using GetName = std::string (*)(TACRStream&, int32_t, int32_t);

// The three identifiers go first, then the three names. `put` selects how a name's length is
// stored, one byte for not null and check, four bytes for unique and primary, so a kind must load
// with the `get` that matches its `put`.
void WriteTriple(TACRStream& s, const TACRConstraintDef& d, const TripleCodes& c, PutName put) {
  Put<int32_t>(s, d.LinkID1, c.ids[0]);
  Put<int32_t>(s, d.LinkID2, c.ids[1]);
  Put<int32_t>(s, d.TargetID, c.ids[2]);
  put(s, d.LinkName1, c.names[0], c.names[1]);
  put(s, d.LinkName2, c.names[2], c.names[3]);
  put(s, d.TargetName, c.names[4], c.names[5]);
}

void ReadTriple(TACRStream& s, TACRConstraintDef& d, const TripleCodes& c, GetName get) {
  d.LinkID1 = Get<int32_t>(s, c.ids[0]);
  d.LinkID2 = Get<int32_t>(s, c.ids[1]);
  d.TargetID = Get<int32_t>(s, c.ids[2]);
  // Names pass through SetReadName instead of a plain assignment; it also gets the code of the
  // name's length item.
  SetReadName(s, d.LinkName1, get(s, c.names[0], c.names[1]), c.names[0]);
  SetReadName(s, d.LinkName2, get(s, c.names[2], c.names[3]), c.names[2]);
  SetReadName(s, d.TargetName, get(s, c.names[4], c.names[5]), c.names[4]);
}

// Column lists are read one column at a time, so a count larger than the stream ends at
// the first short read.
template <class ReadColumn>
std::vector<TACRConstraintColumn> ReadColumns(TACRStream& s, int32_t countCode, ReadColumn readColumn) {
  // The count is tested before the loop because a negative one would run no pass and look like an
  // empty column list.
  int32_t count = Get<int32_t>(s, countCode);
  if (count < 0) RaiseBadStreamItem(s, countCode, count);
  std::vector<TACRConstraintColumn> columns;
  for (int32_t i = 0; i < count; ++i) columns.push_back(readColumn());
  return columns;
}

}  // namespace

// One limit serves all three names. Kinds that store n + 1 in a single byte pass 254, as 254 + 1 =
// 255 still fits, while 255 + 1 would wrap to 0.
TACRConstraintDef::TACRConstraintDef(uint8_t kind, int32_t maxLinkNameLength)
    : Kind(kind), LinkName1(maxLinkNameLength), LinkName2(maxLinkNameLength), TargetName(maxLinkNameLength) {}

// Kind is const and is not copied, so the target must already have been created with the kind it
// should have. A source that is not a constraint gives only its common part.
void TACRConstraintDef::Assign(const TACRMetaObjectDef& source) {
  TACRMetaObjectDef::Assign(source);
  const auto* d = dynamic_cast<const TACRConstraintDef*>(&source);
  if (d == nullptr) return;
  LinkName1 = d->LinkName1;
  LinkID1 = d->LinkID1;
  LinkName2 = d->LinkName2;
  LinkID2 = d->LinkID2;
  TargetName = d->TargetName;
  TargetID = d->TargetID;
}

void TACRConstraintDefNotNull::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  WriteTriple(s, *this, kNotNullWrite, PutByteShortString);
}

void TACRConstraintDefNotNull::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  ReadTriple(s, *this, kNotNullRead, GetByteShortString);
}

// A source of another kind still passes on its links and target; the bounds here then stay as they
// were.
void TACRConstraintDefCheck::Assign(const TACRMetaObjectDef& source) {
  TACRConstraintDef::Assign(source);
  const auto* d = dynamic_cast<const TACRConstraintDefCheck*>(&source);
  if (d == nullptr) return;
  MinValue.Assign(d->MinValue, true);
  MaxValue.Assign(d->MaxValue, true);
}

void TACRConstraintDefCheck::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  // The bounds follow the triple with no marker of their own, so both are written even when
  // absent, and loading reads both.
  WriteTriple(s, *this, kCheckWrite, PutByteShortString);
  MinValue.SaveToStream(s);
  MaxValue.SaveToStream(s);
}

void TACRConstraintDefCheck::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  ReadTriple(s, *this, kCheckRead, GetByteShortString);
  MinValue.LoadFromStream(s);
  MaxValue.LoadFromStream(s);
}

void TACRConstraintDefUnique::Assign(const TACRMetaObjectDef& source) {
  TACRConstraintDef::Assign(source);
  if (const auto* d = dynamic_cast<const TACRConstraintDefUnique*>(&source)) Columns = d->Columns;
}

// Also serves primary keys, which inherit it; the two differ only in the kind byte that the list
// writes ahead of the definition.
void TACRConstraintDefUnique::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  WriteTriple(s, *this, kUniqueWrite, PutIntShortString);
  Put<int32_t>(s, static_cast<int32_t>(Columns.size()), 30394);
  for (const auto& c : Columns) {
    Put<int32_t>(s, c.FieldObjectID, 30395);
    PutIntShortString(s, c.FieldName, 30397, 30399);
  }
}

void TACRConstraintDefUnique::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  ReadTriple(s, *this, kUniqueRead, GetIntShortString);
  Columns = ReadColumns(s, 30309, [&] {
    TACRConstraintColumn c;
    c.FieldObjectID = Get<int32_t>(s, 30310);
    c.FieldName = GetIntShortString(s, 30311, 30312);
    return c;
  });
}

// A foreign key derives from this class, so copying works in both directions between a foreign key
// and its action partner.
void TACRConstraintDefForeignKeyAction::Assign(const TACRMetaObjectDef& source) {
  TACRConstraintDef::Assign(source);
  const auto* d = dynamic_cast<const TACRConstraintDefForeignKeyAction*>(&source);
  if (d == nullptr) return;
  DeleteAction = d->DeleteAction;
  UpdateAction = d->UpdateAction;
  MatchType = d->MatchType;
  Columns = d->Columns;
}

// TargetName and TargetID are not written for these kinds, so a newly loaded definition keeps an
// empty target name and identifier 0. Names use PutIntName here, not the PutIntShortString of
// unique constraints, so the two column forms cannot be exchanged.
void TACRConstraintDefForeignKeyAction::SaveToStream(TACRStream& s) const {
  TACRMetaObjectDef::SaveToStream(s);
  PutIntName(s, LinkName1, 11408, 11409);
  Put<int32_t>(s, LinkID1, 11410);
  PutIntName(s, LinkName2, 11436, 11437);
  Put<int32_t>(s, LinkID2, 11438);
  Put<uint8_t>(s, DeleteAction, 11412);
  Put<uint8_t>(s, UpdateAction, 11413);
  Put<uint8_t>(s, MatchType, 11411);
  Put<int32_t>(s, static_cast<int32_t>(Columns.size()), 11414);
  for (const auto& c : Columns) {
    Put<int32_t>(s, c.FieldObjectID, 11415);
    PutIntName(s, c.FieldName, 11416, 11417);
  }
}

void TACRConstraintDefForeignKeyAction::LoadFromStream(TACRStream& s) {
  TACRMetaObjectDef::LoadFromStream(s);
  SetReadName(s, LinkName1, GetIntName(s, 11398, 11399), 11398);
  LinkID1 = Get<int32_t>(s, 11400);
  SetReadName(s, LinkName2, GetIntName(s, 11439, 11440), 11439);
  LinkID2 = Get<int32_t>(s, 11441);
  DeleteAction = Get<uint8_t>(s, 11402);
  UpdateAction = Get<uint8_t>(s, 11403);
  MatchType = Get<uint8_t>(s, 11401);
  Columns = ReadColumns(s, 11404, [&] {
    TACRConstraintColumn c;
    c.FieldObjectID = Get<int32_t>(s, 11405);
    c.FieldName = GetIntName(s, 11406, 11407);
    return c;
  });
}

// The list owns the new object; the returned pointer is for filling it in and must not be used
// after the definition is deleted or the list cleared. The cast holds because the object was
// created as that class on the same line.
TACRConstraintDefNotNull* TACRConstraintDefs::AddNotNull() {
  return static_cast<TACRConstraintDefNotNull*>(Add(std::make_unique<TACRConstraintDefNotNull>()));
}
TACRConstraintDefCheck* TACRConstraintDefs::AddCheck() {
  return static_cast<TACRConstraintDefCheck*>(Add(std::make_unique<TACRConstraintDefCheck>()));
}
TACRConstraintDefUnique* TACRConstraintDefs::AddUnique() {
  return static_cast<TACRConstraintDefUnique*>(Add(std::make_unique<TACRConstraintDefUnique>()));
}
TACRConstraintDefPrimary* TACRConstraintDefs::AddPrimary() {
  return static_cast<TACRConstraintDefPrimary*>(Add(std::make_unique<TACRConstraintDefPrimary>()));
}
TACRConstraintDefForeignKey* TACRConstraintDefs::AddForeignKey() {
  HasForeignKeys = true;
  return static_cast<TACRConstraintDefForeignKey*>(Add(std::make_unique<TACRConstraintDefForeignKey>()));
}
TACRConstraintDefForeignKeyAction* TACRConstraintDefs::AddForeignKeyAction() {
  HasForeignKeyActions = true;
  return static_cast<TACRConstraintDefForeignKeyAction*>(
      Add(std::make_unique<TACRConstraintDefForeignKeyAction>()));
}

// `code` lets each caller raise its own error number: 30316 when loading, 30035 when copying.
TACRConstraintDef* TACRConstraintDefs::AddOfKind(uint8_t kind, int32_t code) {
  switch (kind) {
    case ckPrimary:
      return AddPrimary();
    case ckForeignKey:
      return AddForeignKey();
    case ckUnique:
      return AddUnique();
    case ckNotNull:
      return AddNotNull();
    case ckCheck:
      return AddCheck();
    case ckForeignKeyAction:
      return AddForeignKeyAction();
    default:
      throw EACRException::CreateFmt(code, "Not implemented yet", {});
  }
}

void TACRConstraintDefs::LoadFromStream(TACRStream& stream) {
  Clear();
  int32_t count = Get<int32_t>(stream, 10159);
  // A count below zero is damage, not an empty list: read as none, the table's constraints
  // would be lost at its next save.
  if (count < 0) RaiseBadStreamItem(stream, 10159, count);
  for (int32_t i = 0; i < count; ++i) {
    // The byte is unsigned, so one upper test covers the whole range. Testing here reports the
    // value found, where AddOfKind would raise the same code without it.
    uint8_t kind = Get<uint8_t>(stream, 10220);
    if (kind > ckForeignKeyAction)
      throw EACRException::CreateFmt(30316, "Unknown Constraint Type: '%d'", {kind});
    // The definition joins the list before it is read, so if reading raises, the list keeps the
    // earlier definitions and the partly read one.
    AddOfKind(kind, 30316)->LoadFromStream(stream);
  }
}

void TACRConstraintDefs::SaveToStream(TACRStream& stream) const {
  Put<int32_t>(stream, GetCount(), 10158);
  for (int32_t i = 0; i < GetCount(); ++i) {
    Put<uint8_t>(stream, GetItem(i)->Kind, 10219);
    GetItem(i)->SaveToStream(stream);
  }
}

// The source must be a different list, because this one is emptied before the source is read. The
// flags start at false and are raised again by AddOfKind as foreign keys and actions arrive.
void TACRConstraintDefs::Assign(const TACRMetaObjectDefs& source) {
  Clear();
  HasForeignKeys = HasForeignKeyActions = false;
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto* d = dynamic_cast<const TACRConstraintDef*>(source.ItemAt(i));
    if (d == nullptr) throw EACRException::CreateFmt(30035, "Not implemented yet", {});
    AddOfKind(d->Kind, 30035)->Assign(*d);
  }
}

void TACRConstraintDefs::Delete(int32_t index) {
  TACRMetaObjectDefs::Delete(index);
  // The flags are worked out from what remains, since the deleted definition need not be the last
  // of its kind: with two foreign keys, deleting one leaves HasForeignKeys true.
  HasForeignKeys = HasForeignKeyActions = false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->Kind == ckForeignKey) HasForeignKeys = true;
    if (GetItem(i)->Kind == ckForeignKeyAction) HasForeignKeyActions = true;
  }
}

namespace {

// Tells whether some action partner has an action other than kNoAction, with `pick` choosing the
// delete or the update one. Foreign keys have the same fields but are passed over by the Kind
// test. With partners holding 4 and then 2, the scan returns true at the second.
template <class Pick>
bool AnyAction(const TACRConstraintDefs& defs, Pick pick) {
  if (!defs.HasForeignKeyActions) return false;
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRConstraintDef* d = defs.GetItem(i);
    if (d->Kind == ckForeignKeyAction &&
        pick(static_cast<const TACRConstraintDefForeignKeyAction&>(*d)) != kNoAction)
      return true;
  }
  return false;
}

}  // namespace

bool TACRConstraintDefs::HasDeleteActions() const {
  return AnyAction(*this, [](const TACRConstraintDefForeignKeyAction& d) { return d.DeleteAction; });
}

bool TACRConstraintDefs::HasUpdateActions() const {
  return AnyAction(*this, [](const TACRConstraintDefForeignKeyAction& d) { return d.UpdateAction; });
}

}  // namespace acr
