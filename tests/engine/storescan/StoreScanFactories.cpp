// The store tables the table core's scan and record-operation suites run over: in-memory
// tables (slots grown a few at a time, so the suites see the array grow), and temporary
// tables whose rows spill past a small memory limit into the file and its write buffer.
#include "StoreScanFactories.h"

#include "../tablescan/ScanEnv.h"
#include "engine/storage/ACRMemoryTableData.h"
#include "engine/storage/ACRTemporaryRecordManager.h"
#include "engine/storage/ACRTemporaryTableData.h"

namespace acr::test {

ScanTableFactory MemoryTableFactory() {
  return [](const Schema& s) {
    auto db = std::make_shared<TACRMemoryDatabaseData>();
    auto table = std::make_shared<TACRMemoryTableData>(db.get(), 7);
    StubCursor creator;
    creator.TableName = std::string("T");
    table->CreateTable(creator, s.fields, s.indexes, s.constraints);
    db->AddTableData(table);
    return ScanTable{db, table};
  };
}

ScanTableFactory TemporaryTableFactory() {
  return [](const Schema& s) {
    // Some 60 rows of the suites' tables stay in memory; the rest go to the spill file.
    SetTemporaryTableMemoryLimit(1024);
    auto db = std::make_shared<TACRTemporaryDatabaseData>();
    auto table = std::make_shared<TACRTemporaryTableData>(db.get(), 3, 16);
    StubCursor creator;
    creator.TableName = db->NewTableName();
    table->CreateTable(creator, s.fields, s.indexes, s.constraints);
    db->AddTableData(table);
    return ScanTable{db, table};
  };
}

NamedScanTableFactories StoreScanTableFactories() {
  return {{"MemoryTable", MemoryTableFactory()}, {"TemporaryTable", TemporaryTableFactory()}};
}

// Rows of a temporary table are never updated or deleted.
NamedScanTableFactories StoreRecordOpsTableFactories() { return {{"MemoryTable", MemoryTableFactory()}}; }

}  // namespace acr::test
