// The store tables the table core's suites run over (see StoreScanFactories.cpp), for the
// store-specific record-operation tests beside them.
#pragma once

#include "../tablescan/ScanEnv.h"

namespace acr::test {

ScanTableFactory MemoryTableFactory();
ScanTableFactory TemporaryTableFactory();

}  // namespace acr::test
