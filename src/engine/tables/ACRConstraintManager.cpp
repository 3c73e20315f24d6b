/*
 * Checks records against a table's constraints and keeps the constraint definitions tied to its
 * fields and indexes. Definitions are loaded from a stream, made from an index or added as
 * partners of a foreign key. ResolveConstraintIDs turns the names they hold into object
 * identifiers, and CheckRecordConstraints finds fields and indexes by those identifiers, so
 * resolving must come before checking. Failures are raised as errors, not returned. Methods that
 * add or remove definitions also update NoConstraints.
 */
#include "engine/tables/ACRConstraintManager.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRSequenceManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

inline constexpr int32_t kMaxConstraintName = 255;

// The field with that ObjectID and its number, or raises `code`.
const TACRFieldDef& FieldByID(const TACRFieldDefs& fields, int32_t objectID, int32_t code, int32_t& fieldNo) {
  fieldNo = fields.FindByObjectID(objectID);
  if (fieldNo < 0) RaiseACR(code, objectID);
  return *fields.GetItem(fieldNo);
}

int32_t FieldIDByName(const TACRFieldDefs& fields, const std::string& name, int32_t code) {
  const TACRFieldDef* f = fields.ByName(name);
  if (f == nullptr) RaiseACR(code, name);
  return f->ObjectID;
}

// Primary and foreign keys are matched through their base classes. Not-null and check constraints
// have no column list and give nullptr, so callers that use the result untested must pass a kind
// with columns.
std::vector<TACRConstraintColumn>* ColumnsOf(TACRConstraintDef& def) {
  if (auto* u = dynamic_cast<TACRConstraintDefUnique*>(&def)) return &u->Columns;
  if (auto* a = dynamic_cast<TACRConstraintDefForeignKeyAction*>(&def)) return &a->Columns;
  return nullptr;
}

}  // namespace

// Primary is tested first, so an index that is both primary and unique gives one primary
// constraint. An index that is neither adds nothing and gives nullptr. Column identifiers,
// LinkName2 and ObjectID are left for the caller to fill, as AddConstraintForIndex does.
TACRConstraintDef* CreateConstraintForIndex(const TACRIndexDef& indexDef,
                                            TACRConstraintDefs& constraintDefs) {
  TACRConstraintDefUnique* def;
  if (indexDef.Primary)
    def = constraintDefs.AddPrimary();
  else if (indexDef.Unique)
    def = constraintDefs.AddUnique();
  else
    return nullptr;
  def->Name = indexDef.Name;
  def->TargetName = indexDef.Name;
  def->TargetID = indexDef.ObjectID;
  for (const auto& column : indexDef.Columns) {
    TACRConstraintColumn c;
    c.FieldName = column->FieldName;
    def->Columns.push_back(c);
  }
  return def;
}

void TACRBaseConstraintManager::LoadFromStream(TACRStream& stream) {
  ConstraintDefs.LoadFromStream(stream);
  if (ConstraintDefs.GetCount() > 0) NoConstraints = false;
}

void TACRBaseConstraintManager::SaveToStream(TACRStream& stream) const {
  ConstraintDefs.SaveToStream(stream);
}

void TACRBaseConstraintManager::CheckNotNullColumns(const TACRConstraintDefUnique& def, const void* buffer) {
  const TACRFieldDefs& fields = TableData.GetFieldDefs();
  for (const auto& column : def.Columns) {
    int32_t fieldNo;
    const TACRFieldDef& f = FieldByID(fields, column.FieldObjectID, 30329, fieldNo);
    if (IsFieldNull(fieldNo, buffer)) RaiseACR(30330, def.Name.str(), f.Name.str());
  }
}

// A null value passes whatever the bounds are; refusing nulls is left to a not-null constraint.
void TACRBaseConstraintManager::CheckBounds(const TACRConstraintDefCheck& def, const void* buffer) {
  int32_t fieldNo;
  const TACRFieldDef& f = FieldByID(TableData.GetFieldDefs(), def.TargetID, 30028, fieldNo);
  if (IsFieldNull(fieldNo, buffer)) return;
  const void* data = static_cast<const uint8_t*>(buffer) + f.MemoryOffset;
  auto compare = [&](const TACRVariant& bound) {
    return CompareValueBuffers(bound.Data(), data, bound.DataType(), f.BaseFieldType, false, false, -1, false,
                               kACRDefaultLocale, bound.Size(), f.MemoryDataSize);
  };
  // The bound is the left operand, so cmpGreater means the value is too small. With bounds 10 and
  // 20, a value of 7 raises 30029 and 25 raises 30030, while 10 and 20 themselves pass. A null
  // bound leaves that side open.
  if (!def.MinValue.IsNull() && compare(def.MinValue) == cmpGreater)
    RaiseACR(30029, def.Name.str(), f.Name.str(), def.MinValue.GetAsString());
  if (!def.MaxValue.IsNull() && compare(def.MaxValue) == cmpLess)
    RaiseACR(30030, def.Name.str(), f.Name.str(), def.MaxValue.GetAsString());
}

// Runs through the definitions in list order and raises at the first violation, so later ones are
// then not tested.
void TACRBaseConstraintManager::CheckRecordConstraints(TACRCursor* cursor, int32_t sessionID,
                                                       bool skipForeignKeys, const TACRRecordID& recordID,
                                                       bool isInsert, const void* oldBuffer,
                                                       const void* buffer) {
  // For primary and unique constraints TargetID is the ObjectID of the enforcing index, as set by
  // ResolveConstraintIDs.
  auto keyViolated = [&](const TACRConstraintDef& def) {
    return TableData.IsKeyViolated(buffer, def.TargetID, recordID, isInsert, oldBuffer, sessionID);
  };
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TACRConstraintDef& def = *ConstraintDefs.GetItem(i);
    switch (def.Kind) {
      case ckPrimary:
        // Null key columns are refused before the index is asked. Unique constraints have no such
        // step.
        CheckNotNullColumns(static_cast<const TACRConstraintDefUnique&>(def), buffer);
        if (keyViolated(def)) RaiseACR(30319, def.Name.str());
        break;
      case ckForeignKey:
        // Unlike the other checks, this one works from the cursor and not from `buffer`, so
        // without a cursor it is skipped.
        if (!skipForeignKeys && cursor != nullptr &&
            TableData.IsForeignKeyViolated(*cursor, static_cast<const TACRConstraintDefForeignKey&>(def)))
          RaiseACR(11420, def.Name.str(), TableData.TableName);
        break;
      case ckUnique:
        if (keyViolated(def)) RaiseACR(30320, def.Name.str());
        break;
      case ckNotNull: {
        int32_t fieldNo;
        const TACRFieldDef& f = FieldByID(TableData.GetFieldDefs(), def.TargetID, 30024, fieldNo);
        if (IsFieldNull(fieldNo, buffer)) RaiseACR(30026, def.Name.str(), f.Name.str());
        break;
      }
      case ckCheck:
        CheckBounds(static_cast<const TACRConstraintDefCheck&>(def), buffer);
        break;
      case ckForeignKeyAction:
        break;
      default:
        RaiseACR(30036);
    }
  }
}

// Names decide here: identifiers already in the definition are overwritten by what the names find
// in this table now.
void TACRBaseConstraintManager::ResolveConstraintIDs(TACRConstraintDef& def) {
  const TACRFieldDefs& fields = TableData.GetFieldDefs();
  auto resolveColumns = [&](int32_t code) {
    for (auto& column : *ColumnsOf(def)) column.FieldObjectID = FieldIDByName(fields, column.FieldName, code);
  };
  switch (def.Kind) {
    case ckPrimary:
    case ckUnique: {
      // The index must already be among the table's index definitions, otherwise 30325 (primary)
      // or 30326 (unique) is raised.
      const TACRIndexDef* index = TableData.GetIndexDefs().ByName(def.TargetName.str());
      if (index == nullptr) RaiseACR(def.Kind == ckPrimary ? 30325 : 30326, def.TargetName.str());
      def.TargetID = index->ObjectID;
      resolveColumns(def.Kind == ckPrimary ? 30331 : 30332);
      break;
    }
    case ckForeignKey:
      resolveColumns(11419);
      break;
    case ckNotNull:
    case ckCheck:
      def.TargetID = FieldIDByName(fields, def.TargetName, 30027);
      break;
    // Nothing is looked up for a partner: its columns were copied from another table's foreign
    // key, and their names need not exist among this table's fields.
    case ckForeignKeyAction:
      break;
    default:
      RaiseACR(30037);
  }
}

void TACRBaseConstraintManager::ResolveAllConstraintIDs() {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) ResolveConstraintIDs(*ConstraintDefs.GetItem(i));
  NoConstraints = ConstraintDefs.GetCount() == 0;
}

// `self` is left out by address, so a definition never clashes with its own name.
bool TACRBaseConstraintManager::IsNameTaken(const std::string& name, const TACRConstraintDef* self) const {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* other = ConstraintDefs.GetItem(i);
    if (other != self && SameName(other->Name.str(), name)) return true;
  }
  return false;
}

// Fills in missing names only. LinkName2 and TargetName must be set beforehand, as they form the
// name: table Orders and field Qty give "$C_NotNull$Orders$Qty".
void TACRBaseConstraintManager::AssignConstraintNames() {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    TACRConstraintDef& def = *ConstraintDefs.GetItem(i);
    if (!def.Name.empty()) continue;
    std::string base;
    switch (def.Kind) {
      case ckForeignKey:
      case ckForeignKeyAction:
        base = GenerateUniqueName("FOREIGN_KEY_");
        break;
      case ckNotNull:
        base = "$C_NotNull$" + def.LinkName2.str() + "$" + def.TargetName.str();
        break;
      case ckCheck:
        base = "$C_Check$" + def.LinkName2.str() + "$" + def.TargetName.str();
        break;
      default:
        RaiseACR(30038);  // primary and unique constraints always arrive named
    }
    std::string name = base.substr(0, kMaxConstraintName);
    // Each retry starts again from `base`, so suffixes do not pile up. With a base of 255
    // characters and the suffix 4711, the first 251 are kept and the result is again 255 long.
    while (IsNameTaken(name, &def)) {
      std::string suffix = std::to_string(RandomNameSuffix());
      // The suffix is kept whole, so a long base name still yields distinct names.
      name = base.substr(0, kMaxConstraintName - suffix.size()) + suffix;
    }
    def.Name = name;
  }
}

void TACRBaseConstraintManager::AddConstraintForIndex(const TACRIndexDef& indexDef) {
  TACRConstraintDef* def = CreateConstraintForIndex(indexDef, ConstraintDefs);
  if (def == nullptr) return;
  NoConstraints = false;
  def->LinkName2 = TableData.TableName;
  def->ObjectID = TableData.NextObjectID();
  // Comes last because it needs the TargetName and column names that CreateConstraintForIndex
  // copied from the index.
  ResolveConstraintIDs(*def);
}

void TACRBaseConstraintManager::DropIndexConstraint(int32_t indexObjectID) {
  for (int32_t i = 0; i < ConstraintDefs.GetCount(); ++i) {
    const TACRConstraintDef* def = ConstraintDefs.GetItem(i);
    // The kind is tested as well because TargetID names a field, not an index, in not-null and
    // check constraints.
    if ((def->Kind == ckPrimary || def->Kind == ckUnique) && def->TargetID == indexObjectID) {
      ConstraintDefs.Delete(i);
      // Deleting shifts the later positions and ends the life of `def`, so the loop stops at once.
      break;
    }
  }
  NoConstraints = ConstraintDefs.GetCount() == 0;
}

// The partner copies the foreign key's identifiers, columns and actions as they are now, so the
// key must already have its ObjectID and resolved columns; later changes to it are not followed.
TACRConstraintDefForeignKeyAction* TACRBaseConstraintManager::AddForeignKeyAction(
    const TACRConstraintDefForeignKey& foreignKey, const std::string& tableName, int32_t tableID) {
  // Names are tested as they will be stored: cut to what a name holds, the generated tail
  // kept whole, so a long key name cannot give two partners one name.
  std::string name = (foreignKey.Name.str() + "_Action").substr(0, kMaxConstraintName);
  // For a key named FK the first try is FK_Action, then FK_Action_ with a generated tail. For a
  // 255-character key name the prefix is 263 long; with a tail of 8 it is cut to 247, which makes
  // 255 again.
  while (ConstraintDefs.FindByName(name) >= 0) {
    const std::string prefix = foreignKey.Name.str() + "_Action_";
    const std::string tail = GenerateUniqueName(prefix).substr(prefix.size());
    name = prefix.substr(0, kMaxConstraintName - tail.size()) + tail;
  }
  TACRConstraintDefForeignKeyAction* action = ConstraintDefs.AddForeignKeyAction();
  action->Name = name;
  action->ObjectID = TableData.NextObjectID();
  action->LinkName1 = tableName;
  action->LinkID1 = tableID;
  action->LinkName2 = foreignKey.Name;
  action->LinkID2 = foreignKey.ObjectID;
  action->Columns = foreignKey.Columns;
  action->DeleteAction = foreignKey.DeleteAction;
  action->UpdateAction = foreignKey.UpdateAction;
  action->MatchType = foreignKey.MatchType;
  NoConstraints = false;
  return action;
}

}  // namespace acr
