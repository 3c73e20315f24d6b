// A table's constraint manager: owns the constraint definitions, resolves their references
// to fields and indexes into ObjectIDs, names the unnamed ones, and checks a record against
// every constraint before the table data writes it. No lock of its own: the table data
// serialises its use.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRCursor;
class TACRStream;
class TACRTableData;

// Adds the PRIMARY KEY (primary index) or UNIQUE (unique index) constraint that an index
// definition implies, named and targeted after the index, its columns named after the
// index columns; nullptr (nothing added) for a plain index.
TACRConstraintDef* CreateConstraintForIndex(const TACRIndexDef& indexDef, TACRConstraintDefs& constraintDefs);

class TACRBaseConstraintManager {
 public:
  explicit TACRBaseConstraintManager(TACRTableData& tableData) : TableData(tableData) {}
  virtual ~TACRBaseConstraintManager() = default;
  TACRBaseConstraintManager(const TACRBaseConstraintManager&) = delete;
  TACRBaseConstraintManager& operator=(const TACRBaseConstraintManager&) = delete;

  void LoadFromStream(TACRStream& stream);
  void SaveToStream(TACRStream& stream) const;

  // Every constraint in collection order; the first violation raises its own code and
  // nothing is written. Foreign keys are left out with skipForeignKeys.
  void CheckRecordConstraints(TACRCursor* cursor, int32_t sessionID, bool skipForeignKeys,
                              const TACRRecordID& recordID, bool isInsert, const void* oldBuffer,
                              const void* buffer);
  // Field and index names to ObjectIDs against the table's definitions.
  void ResolveConstraintIDs(TACRConstraintDef& def);
  void ResolveAllConstraintIDs();
  // Generated names for the constraints that have none.
  void AssignConstraintNames();
  // The constraint a primary or unique index implies, with a new ObjectID, resolved.
  void AddConstraintForIndex(const TACRIndexDef& indexDef);
  // Removes the first primary or unique constraint enforced by that index.
  void DropIndexConstraint(int32_t indexObjectID);
  // The partner that the referenced table keeps for a new foreign key of tableName.
  TACRConstraintDefForeignKeyAction* AddForeignKeyAction(const TACRConstraintDefForeignKey& foreignKey,
                                                         const std::string& tableName, int32_t tableID);

  TACRConstraintDefs ConstraintDefs;
  TACRTableData& TableData;
  bool NoConstraints = true;

 private:
  void CheckNotNullColumns(const TACRConstraintDefUnique& def, const void* buffer);
  void CheckBounds(const TACRConstraintDefCheck& def, const void* buffer);
  bool IsNameTaken(const std::string& name, const TACRConstraintDef* self) const;
};

}  // namespace acr
