// Conversions between the three descriptions of a table's columns, indexes and
// foreign keys: the dataset framework's definitions, the components' advanced
// definitions and the engine's metadata definitions. Lists passed in are
// filled (cleared first where said), never created. Pure routines: one thread
// at a time per list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/ACRAdvFieldDefs.h"
#include "engine/foundation/ACRVarValue.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "platform/dataset/DBValue.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/IndexDefs.h"

namespace acr {

// The type table, both ways, in the framework's own type: no engine type
// raises 30289; an engine type without a framework type gives ftUnknown.
TACRAdvancedFieldType FrameworkToAdvancedFieldType(db::TFieldType type);
db::TFieldType AdvancedToFrameworkFieldType(TACRAdvancedFieldType type);

// A framework value as the engine's small variant (locate keys, query parameters).
TACRVarValue FrameworkValueToVarValue(const db::TDBValue& value);

// Codes 1 (ZLIB), 2 (BZIP) and 3 (PPM) are kept; every other code becomes none.
TCompressionAlgorithm CompressionAlgorithmToEngine(uint8_t code);
uint8_t EngineToCompressionAlgorithm(TCompressionAlgorithm algorithm);

// "," counts as ";"; names are trimmed of blanks and taken in order.
void SplitFieldList(std::string_view list, std::vector<std::string>& fields);
// A framework field definition of that name exists (upper-cased comparison).
bool VCLFieldDefsContain(const db::TFieldDefs& vclFieldDefs, std::string_view name);

void VCLFieldDefsToAdvFieldDefs(const db::TFieldDefs& vclFieldDefs, TACRAdvFieldDefs& advFieldDefs);
void AdvFieldDefsToVCLFieldDefs(const TACRAdvFieldDefs& advFieldDefs, db::TFieldDefs& vclFieldDefs);
void VCLFieldDefsToEngineFieldDefs(const db::TFieldDefs& vclFieldDefs, TACRFieldDefs& fieldDefs);

// Engine fields from advanced definitions; unless noConstraints, a NOT NULL
// constraint per required field, a CHECK per field with a bound, and the
// PRIMARY KEY or UNIQUE constraint of each primary or unique index.
void AdvFieldDefsToEngine(const TACRAdvFieldDefs& advFieldDefs, TACRFieldDefs& fieldDefs,
                          const TACRIndexDefs& indexDefs, bool noConstraints,
                          TACRConstraintDefs& constraintDefs);
// CreateConstraintForIndex, the PRIMARY KEY or UNIQUE constraint of an index, is the table
// core's (engine/tables/ACRConstraintManager.h).
// Advanced definitions of an opened cursor's visible fields; NOT NULL and
// CHECK constraints of those fields give Required and the bounds.
void FieldDefsToAdvFieldDefs(const TACRFieldDefs& visibleFieldDefs, const TACRFieldDefs& fieldDefs,
                             const TACRConstraintDefs& constraintDefs, TACRAdvFieldDefs& advFieldDefs);
void EngineFieldDefsToVCLFieldDefs(const TACRFieldDefs& fieldDefs, const TACRConstraintDefs& constraintDefs,
                                   db::TFieldDefs& vclFieldDefs);

void VCLIndexDefsToEngine(const db::TIndexDefs& vclIndexDefs, TACRIndexDefs& indexDefs,
                          const db::TFieldDefs& vclFieldDefs, const TACRAdvFieldDefs& advFieldDefs);
void EngineIndexDefsToVCL(const TACRIndexDefs& indexDefs, db::TIndexDefs& vclIndexDefs);

void ForeignKeyDefToEngine(const TACRForeignKeyDef& foreignKeyDef,
                           TACRConstraintDefForeignKey& constraintDef);
void ForeignKeyDefsToEngine(const TACRForeignKeyDefs& foreignKeyDefs, TACRConstraintDefs& constraintDefs);
void EngineToForeignKeyDefs(const TACRConstraintDefs& constraintDefs, TACRForeignKeyDefs& foreignKeyDefs);
// Every definition referencing oldName (upper-cased comparison) references newName.
void RenameForeignKeyReferences(std::string_view oldName, std::string_view newName,
                                TACRForeignKeyDefs& foreignKeyDefs);

}  // namespace acr
