// The store-specific steps the local cursor takes on a table object: creating a table in
// the store the object belongs to (disk, temporary or in-memory). Used by the cursor's
// thread; the stores lock themselves.
#pragma once

#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"

namespace acr {

class TACRCursor;
class TACRDiskTableData;
class TACRTableData;

// Checks and creates the cursor's table from the definitions in the table object's store.
void CreateStoreTable(TACRTableData& table, TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                      const TACRIndexDefs& indexDefs, const TACRConstraintDefs& constraintDefs);
// The table object as a disk table, or nullptr.
TACRDiskTableData* AsDiskTable(TACRTableData* table);

}  // namespace acr
