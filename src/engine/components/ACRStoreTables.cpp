/*
 * Picks the CreateTable of a table's concrete storage class at run time, so callers can create a
 * table through the base type; a table of none of the three known kinds raises 10523.
 */
#include "engine/components/ACRStoreTables.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDiskTableData.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/storage/ACRTemporaryTableData.h"

namespace acr {

void CreateStoreTable(TACRTableData& table, TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                      const TACRIndexDefs& indexDefs, const TACRConstraintDefs& constraintDefs) {
  if (auto* disk = dynamic_cast<TACRDiskTableData*>(&table)) {
    // Disk tables take the constraints before the indexes, the other two kinds the reverse, so the
    // argument order must not be copied between branches.
    disk->CreateTable(cursor, fieldDefs, constraintDefs, indexDefs);
  } else if (auto* memory = dynamic_cast<TACRMemoryTableData*>(&table)) {
    memory->CreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
  } else if (auto* temporary = dynamic_cast<TACRTemporaryTableData*>(&table)) {
    temporary->CreateTable(cursor, fieldDefs, indexDefs, constraintDefs);
  } else {
    RaiseACR(10523);
  }
}

TACRDiskTableData* AsDiskTable(TACRTableData* table) { return dynamic_cast<TACRDiskTableData*>(table); }

}  // namespace acr
