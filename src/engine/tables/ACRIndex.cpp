/*
 * Creating and opening share one base step: filling IndexDef through Assign.
 */
#include "engine/tables/ACRIndex.h"

namespace acr {

void TACRIndex::CreateIndex(TACRCursor*, TACRIndexDef& indexDef) { IndexDef.Assign(indexDef); }
void TACRIndex::Open(const TACRIndexDef& indexDef) { IndexDef.Assign(indexDef); }

}  // namespace acr
