/*
 * Translates table definitions between three forms: the framework's field and index definitions,
 * the advanced definitions a program fills in, and the engine's own definitions. The engine keeps
 * "required" and the minimum and maximum of a field as constraints, so converting to the engine
 * turns these properties into constraint definitions and converting back folds them into the
 * fields. The list converters empty their target first, except ForeignKeyDefsToEngine, which
 * appends. Names of fields, indexes and foreign keys are shortened on the way into the engine, and
 * lists of field names travel as one text separated by semicolons.
 */
#include "engine/components/ACRDefConversions.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRMetaObjectDef.h"

namespace acr {

// The engine's type table is kept in the framework's numbering.
static_assert(static_cast<int>(db::ftFixedChar) == static_cast<int>(acr::ftFixedChar));
static_assert(static_cast<int>(db::ftWideString) == static_cast<int>(acr::ftWideString));
static_assert(static_cast<int>(db::ftTimeStamp) == static_cast<int>(acr::ftTimeStamp));
static_assert(static_cast<int>(db::ftFMTBcd) == static_cast<int>(acr::ftFMTBcd));

namespace {

constexpr size_t kMaxNameLength = 255;

// At most 255 bytes, never cutting a UTF-8 sequence in two.
std::string ShortName(std::string_view name) {
  if (name.size() <= kMaxNameLength) return std::string(name);
  // name[n] is the first byte that would be dropped. While it continues a sequence, the cut moves
  // back to that sequence's first byte: with a two-byte character at positions 254 and 255, n goes
  // from 255 to 254 and the whole character is left out.
  size_t n = kMaxNameLength;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

// Builds the text that SplitFieldList takes apart again: "A" and "B" give "A;B", and no names give
// an empty text.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ';';
    out += n;
  }
  return out;
}

bool ListHas(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& n : list)
    if (SameName(n, name)) return true;
  return false;
}

// Position of the visible definition of the field with `objectID`, -1 when
// that field is not visible; a field unknown to the table raises `code`.
int32_t VisiblePosition(const TACRFieldDefs& visible, const TACRFieldDefs& all, int32_t objectID,
                        int32_t code) {
  // The constraint names its field by object ID, while a visible definition knows its field by
  // position in the full list, so the ID is turned into that position first. With fields A, B, C
  // and only C and A visible, in that order, C is at 2 in the full list and the result is 0; B
  // gives -1.
  int32_t pos = all.FindByObjectID(objectID);
  if (pos < 0) RaiseACR(code, objectID);
  for (int32_t i = 0; i < visible.GetCount(); ++i)
    if (visible.GetItem(i)->FieldNo == pos) return i;
  return -1;
}

}  // namespace

// The cast goes by number, so it holds only while both enumerations share their numbering; the
// static assertions above check that at four points.
TACRAdvancedFieldType FrameworkToAdvancedFieldType(db::TFieldType type) {
  return VCLToAdvancedFieldType(static_cast<acr::TFieldType>(type));
}

db::TFieldType AdvancedToFrameworkFieldType(TACRAdvancedFieldType type) {
  return static_cast<db::TFieldType>(AdvancedToVCLFieldType(type));
}

// Integers become 64-bit values. A float and a date are both read as a floating-point number and
// differ only in the type tag, so the tag is what keeps a date a date.
TACRVarValue FrameworkValueToVarValue(const db::TDBValue& value) {
  switch (value.Kind()) {
    case db::vkNull:
      return TACRVarValue::Null();
    case db::vkBoolean:
      return TACRVarValue::Bool(value.AsBoolean());
    case db::vkInteger:
      return TACRVarValue::Int(varInt64, value.AsInteger());
    case db::vkFloat:
      return TACRVarValue::Float(varDouble, value.AsFloat());
    case db::vkDateTime:
      return TACRVarValue::Float(varDate, value.AsFloat());
    case db::vkString:
      return TACRVarValue::Str(value.AsString());
    case db::vkBytes:
      return TACRVarValue::Bytes(value.AsBytes());
  }
  // Reached only for a kind that the switch does not name; it counts as null.
  return TACRVarValue::Null();
}

// A code outside caZLIB to caPPM means no compression instead of an error.
TCompressionAlgorithm CompressionAlgorithmToEngine(uint8_t code) {
  return code >= caZLIB && code <= caPPM ? static_cast<TCompressionAlgorithm>(code) : caNone;
}

uint8_t EngineToCompressionAlgorithm(TCompressionAlgorithm algorithm) {
  return algorithm >= caZLIB && algorithm <= caPPM ? static_cast<uint8_t>(algorithm) : 0;
}

void SplitFieldList(std::string_view list, std::vector<std::string>& fields) {
  std::string text(list);
  // Commas count as separators too, so "Name,City;Zip" is split as "Name;City;Zip". A field name
  // that contains a comma therefore cannot be given in such a list.
  for (char& c : text)
    if (c == ',') c = ';';
  fields = db::SplitFieldNames(text);
}

bool VCLFieldDefsContain(const db::TFieldDefs& vclFieldDefs, std::string_view name) {
  // Both sides are compared in upper case, so "city" finds "City".
  std::string upper = UpperCaseName(name);
  for (int32_t i = 0; i < vclFieldDefs.Count(); ++i)
    if (UpperCaseName(vclFieldDefs[i].Name) == upper) return true;
  return false;
}

// Only name, type, size and the required flag are carried over; autoincrement, default value,
// bounds and blob settings stay as AddFieldDef made them.
void VCLFieldDefsToAdvFieldDefs(const db::TFieldDefs& vclFieldDefs, TACRAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < vclFieldDefs.Count(); ++i) {
    const db::TFieldDef& v = vclFieldDefs[i];
    TACRAdvFieldDef* a = advFieldDefs.AddFieldDef();
    a->Name = v.Name;
    a->FieldType = FrameworkToAdvancedFieldType(v.DataType);
    a->Size = v.Size;
    a->Required = v.Required;
  }
}

// The way back carries the same four properties, so going through the framework's form and back
// loses an advanced definition's autoincrement, default, bounds and blob settings.
void AdvFieldDefsToVCLFieldDefs(const TACRAdvFieldDefs& advFieldDefs, db::TFieldDefs& vclFieldDefs) {
  vclFieldDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TACRAdvFieldDef* a = advFieldDefs.GetItem(i);
    db::TFieldDef* v = vclFieldDefs.AddFieldDef();
    v->Name = a->Name;
    v->DataType = AdvancedToFrameworkFieldType(a->FieldType);
    v->Size = a->Size;
    v->Required = a->Required;
  }
}

// The required flag is not carried over: the engine holds it as a not-null constraint, and this
// routine has no constraint list to put it in.
void VCLFieldDefsToEngineFieldDefs(const db::TFieldDefs& vclFieldDefs, TACRFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < vclFieldDefs.Count(); ++i) {
    const db::TFieldDef& v = vclFieldDefs[i];
    TACRFieldDef* f = fieldDefs.AddDef();
    f->Name = ShortName(v.Name);
    f->SetFieldType(FrameworkToAdvancedFieldType(v.DataType), v.Size);
  }
}

void AdvFieldDefsToEngine(const TACRAdvFieldDefs& advFieldDefs, TACRFieldDefs& fieldDefs,
                          const TACRIndexDefs& indexDefs, bool noConstraints,
                          TACRConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  // Emptied even when noConstraints is set, so the caller then gets an empty list and not the old
  // one. Foreign keys must be added after this call, or they are lost here.
  constraintDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TACRAdvFieldDef* a = advFieldDefs.GetItem(i);
    TACRFieldDef* f = fieldDefs.AddDef();
    f->Name = ShortName(a->Name);
    f->SetFieldType(a->FieldType, a->Size);
    f->AutoincIncrement = a->AutoincIncrement;
    f->AutoincInitialValue = a->AutoincInitialValue;
    f->AutoincMinValue = a->AutoincMinValue;
    f->AutoincMaxValue = a->AutoincMaxValue;
    f->AutoincCycled = a->AutoincCycled;
    f->DefaultValue.Assign(a->DefaultValue);
    f->BlobCompressionAlgorithm = CompressionAlgorithmToEngine(a->BlobCompressionAlgorithm);
    f->BlobCompressionMode = a->BlobCompressionMode;
    f->BlobBlockSize = a->BlobBlockSize;
    if (noConstraints) continue;
    // The constraint finds its field by name, so it takes the shortened name just stored in the
    // engine's definition and not the name as given.
    if (a->Required) constraintDefs.AddNotNull()->TargetName = f->Name;
    // One bound is enough for a check, and both go into the same one: a minimum of 0 with no
    // maximum gives a single check whose maximum is null.
    if (!a->MinValue.IsNull() || !a->MaxValue.IsNull()) {
      TACRConstraintDefCheck* c = constraintDefs.AddCheck();
      c->TargetName = f->Name;
      c->MinValue.Assign(a->MinValue);
      c->MaxValue.Assign(a->MaxValue);
    }
  }
  if (noConstraints) return;
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i)
    CreateConstraintForIndex(*indexDefs.GetItem(i), constraintDefs);
}

// Works in two passes: the first makes one advanced definition per visible field, in the same
// order, and the second writes the constraints into them. The equal order is what lets a position
// from VisiblePosition index advFieldDefs directly.
void FieldDefsToAdvFieldDefs(const TACRFieldDefs& visibleFieldDefs, const TACRFieldDefs& fieldDefs,
                             const TACRConstraintDefs& constraintDefs, TACRAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
    const TACRFieldDef* f = visibleFieldDefs.GetItem(i);
    TACRAdvFieldDef* a = advFieldDefs.AddFieldDef();
    a->Name = f->Name;
    a->FieldType = f->AdvancedFieldType;
    a->Size = f->Size;
    a->AutoincIncrement = f->AutoincIncrement;
    a->AutoincInitialValue = f->AutoincInitialValue;
    a->AutoincMinValue = f->AutoincMinValue;
    a->AutoincMaxValue = f->AutoincMaxValue;
    a->AutoincCycled = f->AutoincCycled;
    // Passing through both converters turns a value outside the known algorithms into a plain code
    // before it is stored.
    a->BlobCompressionAlgorithm =
        CompressionAlgorithmToEngine(EngineToCompressionAlgorithm(f->BlobCompressionAlgorithm));
    a->BlobCompressionMode = f->BlobCompressionMode;
    a->BlobBlockSize = f->BlobBlockSize;
    a->DefaultValue.Assign(f->DefaultValue);
  }
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* c = constraintDefs.GetItem(i);
    switch (c->Kind) {
      // These kinds have no counterpart among the properties of a single field, so they are passed
      // over without an error.
      case ckPrimary:
      case ckForeignKey:
      case ckUnique:
      case ckForeignKeyAction:
        break;
      case ckNotNull: {
        int32_t v = VisiblePosition(visibleFieldDefs, fieldDefs, c->TargetID, 30032);
        if (v >= 0) advFieldDefs.GetItem(v)->Required = true;
        break;
      }
      case ckCheck: {
        int32_t v = VisiblePosition(visibleFieldDefs, fieldDefs, c->TargetID, 30031);
        // A check on a field that is not visible is skipped; only a field the whole table does not
        // know raises an error.
        if (v < 0) break;
        const auto* check = static_cast<const TACRConstraintDefCheck*>(c);
        // Each field has room for one pair of bounds, so a later check on the same field replaces
        // those of an earlier one.
        advFieldDefs.GetItem(v)->MinValue.Assign(check->MinValue);
        advFieldDefs.GetItem(v)->MaxValue.Assign(check->MaxValue);
        break;
      }
      // A kind this switch does not know is refused; a new constraint kind needs a case here
      // before tables that have it can be converted.
      default:
        RaiseACR(30039);
    }
  }
}

void EngineFieldDefsToVCLFieldDefs(const TACRFieldDefs& fieldDefs, const TACRConstraintDefs& constraintDefs,
                                   db::TFieldDefs& vclFieldDefs) {
  vclFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TACRFieldDef* f = fieldDefs.GetItem(i);
    db::TFieldDef* v = vclFieldDefs.AddFieldDef();
    v->Name = f->Name;
    v->DataType = AdvancedToFrameworkFieldType(f->AdvancedFieldType);
    v->Size = f->Size;
  }
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* c = constraintDefs.GetItem(i);
    if (c->Kind != ckNotNull) continue;
    const TACRFieldDef* f = fieldDefs.ByObjectID(c->TargetID);
    // A constraint whose field is not in the list is skipped here, while FieldDefsToAdvFieldDefs
    // raises an error for it.
    if (f == nullptr) continue;
    int32_t v = vclFieldDefs.IndexOf(f->Name.str());
    if (v >= 0) vclFieldDefs[v].Required = true;
  }
}

void VCLIndexDefsToEngine(const db::TIndexDefs& vclIndexDefs, TACRIndexDefs& indexDefs,
                          const db::TFieldDefs& vclFieldDefs, const TACRAdvFieldDefs& advFieldDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < vclIndexDefs.Count(); ++i) {
    const db::TIndexDef& v = vclIndexDefs[i];
    TACRIndexDef* e = indexDefs.AddDef();
    if (v.Name.empty()) RaiseACR(20048, v.Name);
    if (v.Fields.empty()) RaiseACR(20049, v.Fields);
    e->Name = ShortName(v.Name);
    e->Unique = (v.Options & db::ixUnique) != 0;
    e->Primary = (v.Options & db::ixPrimary) != 0;
    std::vector<std::string> names, desc, caseIns;
    SplitFieldList(v.Fields, names);
    SplitFieldList(v.DescFields, desc);
    SplitFieldList(v.CaseInsFields, caseIns);
    // Catches a list that is not empty as text but holds no names once split.
    if (names.empty()) RaiseACR(20049, v.Fields);
    for (const std::string& n : names) {
      // An index column may come from either list of field definitions; an error is raised only
      // when neither has it.
      if (!VCLFieldDefsContain(vclFieldDefs, n) && advFieldDefs.Find(n) == nullptr) RaiseACR(20050, n);
      // The column list grows by one and the new last column is then filled, so the columns keep
      // the order of the names in Fields, which is the order of the index key.
      e->SetColumnCount(e->GetColumnCount() + 1);
      TACRIndexColumn* col = e->GetColumn(e->GetColumnCount() - 1);
      col->FieldName = ShortName(n);
      // The option for the whole index counts only when no columns are listed. For Fields "A;B"
      // with ixDescending, an empty DescFields makes both columns descending, while DescFields "B"
      // makes only B descending. Case-insensitivity follows the same rule.
      col->Descending = ListHas(desc, n) || ((v.Options & db::ixDescending) != 0 && desc.empty());
      col->CaseInsensitive =
          ListHas(caseIns, n) || ((v.Options & db::ixCaseInsensitive) != 0 && caseIns.empty());
    }
  }
}

void EngineIndexDefsToVCL(const TACRIndexDefs& indexDefs, db::TIndexDefs& vclIndexDefs) {
  vclIndexDefs.Clear();
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TACRIndexDef* e = indexDefs.GetItem(i);
    std::vector<std::string> names, desc, caseIns;
    for (const auto& col : e->Columns) {
      names.push_back(col->FieldName);
      if (col->Descending) desc.push_back(col->FieldName);
      if (col->CaseInsensitive) caseIns.push_back(col->FieldName);
    }
    db::TIndexDef* v = vclIndexDefs.AddIndexDef();
    v->Name = e->Name;
    v->Fields = JoinNames(names);
    // The descending and case-insensitive options are left out on purpose of the column lists
    // below, which say it for each column; VCLIndexDefsToEngine reads the same flags back from
    // them.
    v->Options =
        static_cast<db::TIndexOptions>((e->Unique ? db::ixUnique : 0) | (e->Primary ? db::ixPrimary : 0));
    v->DescFields = JoinNames(desc);
    v->CaseInsFields = JoinNames(caseIns);
  }
}

void ForeignKeyDefToEngine(const TACRForeignKeyDef& foreignKeyDef,
                           TACRConstraintDefForeignKey& constraintDef) {
  constraintDef.Name = ShortName(foreignKeyDef.Name);
  constraintDef.LinkName1 = foreignKeyDef.ReferencedTable;
  // The object IDs here and in the columns are set to -1 because only names are known at this
  // point; the referenced table and the fields are not looked up.
  constraintDef.ObjectID = -1;
  constraintDef.MatchType = foreignKeyDef.Match;
  constraintDef.DeleteAction = foreignKeyDef.DeleteAction;
  constraintDef.UpdateAction = foreignKeyDef.UpdateAction;
  std::vector<std::string> names;
  SplitFieldList(foreignKeyDef.Fields, names);
  if (names.empty()) RaiseACR(11418, foreignKeyDef.Name, foreignKeyDef.ReferencedTable);
  // The definition may have been filled before, so old columns are removed before the new ones are
  // added.
  constraintDef.Columns.clear();
  for (const std::string& n : names) {
    TACRConstraintColumn column;
    column.FieldName = ShortName(n);
    column.FieldObjectID = -1;
    constraintDef.Columns.push_back(column);
  }
}

// Adds to the list without emptying it, so the constraints already made from fields and indexes
// stay. Calling it twice with the same keys adds them twice.
void ForeignKeyDefsToEngine(const TACRForeignKeyDefs& foreignKeyDefs, TACRConstraintDefs& constraintDefs) {
  for (int32_t i = 0; i < foreignKeyDefs.GetCount(); ++i)
    ForeignKeyDefToEngine(*foreignKeyDefs.GetItem(i), *constraintDefs.AddForeignKey());
}

void EngineToForeignKeyDefs(const TACRConstraintDefs& constraintDefs, TACRForeignKeyDefs& foreignKeyDefs) {
  foreignKeyDefs.Clear();
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* c = constraintDefs.GetItem(i);
    // The cast below relies on this test: only a foreign key constraint has the columns and
    // actions read from it.
    if (c->Kind != ckForeignKey) continue;
    const auto* fk = static_cast<const TACRConstraintDefForeignKey*>(c);
    TACRForeignKeyDef* d = foreignKeyDefs.AddForeignKeyDef();
    d->Name = fk->Name;
    d->ReferencedTable = fk->LinkName1;
    d->Match = fk->MatchType;
    d->DeleteAction = fk->DeleteAction;
    d->UpdateAction = fk->UpdateAction;
    std::vector<std::string> names;
    for (const TACRConstraintColumn& col : fk->Columns) names.push_back(col.FieldName);
    d->Fields = JoinNames(names);
  }
}

void RenameForeignKeyReferences(std::string_view oldName, std::string_view newName,
                                TACRForeignKeyDefs& foreignKeyDefs) {
  // Table names are compared in upper case, so a key that refers to "Orders" is also found under
  // "ORDERS". Only the referenced table changes; the key's own name and fields stay, and several
  // keys to the same table are all updated.
  std::string upper = UpperCaseName(oldName);
  for (int32_t i = 0; i < foreignKeyDefs.GetCount(); ++i) {
    TACRForeignKeyDef* d = foreignKeyDefs.GetItem(i);
    if (UpperCaseName(d->ReferencedTable) == upper) d->ReferencedTable = std::string(newName);
  }
}

}  // namespace acr
