// Whole-table operations of the local cursor (create, delete, empty, rename, rename a field,
// load and save an in-memory table), the definition changes of an open table (foreign keys,
// constraints, indexes), and the cursors the table core opens for itself.
#include <mutex>

#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRStoreTables.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/storage/ACRMemoryTableStream.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

// The table object of a whole-table operation: after the operation, on every way out, a
// disk table object that no cursor holds is let go (the next user reads the table afresh).
struct OperationTable {
  TACRDatabaseData& Database;
  std::shared_ptr<TACRTableData> Table;
  bool Disk;
  ~OperationTable() {
    if (Table != nullptr && Disk && Table->GetCursorCount() == 0) Database.RemoveTableData(Table.get());
  }
};

}  // namespace

void TACRLocalCursor::RefuseInTransaction(int32_t code) {
  if (IsDiskTable() && SessionInTransaction())
    throw EACRException(code, "Cannot perform this operation inside a transaction");
}

std::shared_ptr<TACRTableData> TACRLocalCursor::TableForOperation(TACRDatabaseData& database, int32_t busyCode) {
  std::shared_ptr<TACRTableData> table = database.FindTableData(*this);
  // The process's own object of the table tells whether cursors hold it; a second object
  // of the same table would not know of them. Another cursor's copy of the definitions
  // would outlive a change made under it, in memory as in a file.
  if (table != nullptr && table->GetCursorCount() > 0) RaiseACR(busyCode, TableName);
  if (table != nullptr || !IsDiskTable()) return table;
  return database.CreateTableData(*this);
}


void TACRLocalCursor::CreateTable(const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                                  const TACRConstraintDefs& constraintDefs) {
  Close();
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10523);
  if ((InMemory || Temporary) && database->TableExists(TableName)) DeleteTable(false);
  const bool existed = database->FindTableData(*this) != nullptr;
  std::shared_ptr<TACRTableData> table = database->GetTableData(*this);
  if (table == nullptr) RaiseACR(10523);
  TACRIndexDefs indexes;
  indexes.Assign(indexDefs);
  for (int32_t i = 0; i < indexes.GetCount(); ++i) indexes.GetItem(i)->RootPageNo = -1;
  try {
    CreateStoreTable(*table, *this, fieldDefs, indexes, constraintDefs);
  } catch (...) {
    // A table object made for a table that could not be built does not stay listed.
    if (!existed && table->GetCursorCount() == 0) database->RemoveTableData(table.get());
    throw;
  }
  TableData = table;
}

void TACRLocalCursor::DeleteTable(bool cascade) {
  Close();
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10027);
  RefuseInTransaction(10838);
  std::shared_ptr<TACRTableData> table = TableForOperation(*database, 20017);
  if (table == nullptr) RaiseACR(10027, TableName);
  try {
    table->DeleteTable(Session, cascade, false);
  } catch (...) {
    OperationTable release{*database, table, IsDiskTable()};
    throw;
  }
  // The table is gone: its object leaves the database's list (the temporary store's has
  // left already).
  database->RemoveTableData(table.get());
}

void TACRLocalCursor::EmptyTable() {
  Close();
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10073);
  std::shared_ptr<TACRTableData> table =
      IsDiskTable() ? database->GetTableData(*this) : database->FindTableData(*this);
  if (table == nullptr) RaiseACR(10073, TableName);
  OperationTable release{*database, table, IsDiskTable()};
  // A disk table attaches this cursor for the while (which marks it opened).
  struct Detached {
    TACRLocalCursor& c;
    ~Detached() { c.Opened = false; }
  } detached{*this};
  table->EmptyTable(this, false);
}

void TACRLocalCursor::RenameTable(const std::string& newName) {
  Close();
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10151);
  RefuseInTransaction(10839);
  std::shared_ptr<TACRTableData> table = TableForOperation(*database, 10150);
  if (table == nullptr) RaiseACR(10151, TableName);
  OperationTable release{*database, table, IsDiskTable()};
  table->RenameTable(this, newName);
  TableName = newName;
}

void TACRLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  Close();
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(11166);
  RefuseInTransaction(11165);
  std::shared_ptr<TACRTableData> table = TableForOperation(*database, 10150);
  if (table == nullptr) RaiseACR(11166, TableName);
  OperationTable release{*database, table, IsDiskTable()};
  TableData = table;
  DatabaseData = database;
  CloseAfter([&] {
    table->OpenCursor(*this);
    table->RenameField(this, oldName, newName);
  });
}

void TACRLocalCursor::AddForeignKey(const TACRConstraintDefForeignKey& foreignKey) {
  if (TableData == nullptr) RaiseACR(11582, TableName);
  if (!Exclusive) RaiseACR(11583, TableName);
  TACRConstraintDefForeignKey copy;
  copy.Assign(foreignKey);
  TableData->AddForeignKey(*this, copy);
  RefreshDefs();
}

void TACRLocalCursor::DropConstraint(const std::string& name, bool cascade, bool paired) {
  if (TableData == nullptr) RaiseACR(11484, TableName);
  if (!Exclusive) RaiseACR(11486, TableName);
  TableData->DropConstraint(this, name, cascade, paired);
  RefreshDefs();
}

void TACRLocalCursor::AddIndex(const TACRIndexDef& def) {
  TACRTableData& table = Table();
  if (GetIndexDefs().ByName(def.Name.str()) != nullptr) RaiseACR(20022, def.Name.str());
  TACRIndexDef copy;
  copy.Assign(def);
  table.AddIndex(copy, this);
  RefreshDefs();
}

void TACRLocalCursor::DeleteIndex(const std::string& name) {
  TACRTableData& table = Table();
  const TACRIndexDef* def = GetIndexDefs().ByName(name);
  if (def == nullptr) RaiseACR(20021, name);
  table.DeleteIndex(def->ObjectID, this);
  RefreshDefs();
}

void TACRLocalCursor::DeleteAllIndexes() {
  Table().DeleteAllIndexes(this);
  RefreshDefs();
}

std::string TACRLocalCursor::FindIndexForFields(const std::vector<std::string>& fieldNames,
                                                const std::vector<std::string>& orders,
                                                const std::vector<std::string>& cases) {
  return Table().FindIndexForFields(fieldNames, orders, cases);
}

std::string TACRLocalCursor::CreateIndexForFields(const std::vector<std::string>&) { RaiseACR(11394); }

void TACRLocalCursor::LoadTableFromStream(TACRStream& stream) {
  Close();
  // Kept while the image loads, so that no step of the load drops the new table; cleared
  // on every way out.
  KeepTemporaryTable = true;
  struct ClearKeep {
    TACRLocalCursor& c;
    ~ClearKeep() { c.KeepTemporaryTable = false; }
  } clearKeep{*this};
  std::shared_ptr<TACRDatabaseData> database = SessionDatabase(10154);
  const std::string original = TableName;
  // The image loads into a table of its own under a free name; the table of the image's
  // name is replaced only once the image has loaded whole.
  const std::string stem = ReadMemoryTableName(stream);
  std::string staging;
  do {
    staging = GenerateUniqueName(stem + "_LOADING_");
  } while (database->TableExists(staging));
  TableName = staging;
  std::shared_ptr<TACRTableData> table = database->CreateTableData(*this);
  if (table == nullptr) {
    TableName = original;
    RaiseACR(10154, stem);
  }
  try {
    table->LoadFromStream(this, stream);
  } catch (...) {
    database->RemoveTableData(table.get());
    TableName = original;
    throw;
  }
  const std::string loaded = table->TableName;
  table->SetTableName(staging);
  TableName = loaded;
  if (std::shared_ptr<TACRTableData> old = database->FindTableData(*this)) {
    try {
      old->DeleteTable(Session, true, false);
    } catch (...) {
      database->RemoveTableData(table.get());
      TableName = original;
      throw;
    }
    database->RemoveTableData(old.get());
  }
  table->SetTableName(loaded);
}

void TACRLocalCursor::SaveTableToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                        int32_t headerValue, bool ignoreOpenCursors, bool keepAttached) {
  TACRLocalSession* session = LocalSession();
  if (session == nullptr) RaiseACR(11762);
  std::shared_ptr<TACRDatabaseData> database = session->GetDatabaseData();
  if (database == nullptr) {
    RaiseACR(11761, session->DatabaseName, session->DatabaseFileName,
             TACRFormatArg(session->DatabaseFileNameUnicode), session->InMemory ? "True" : "False",
             session->Temporary ? "True" : "False");
  }
  std::shared_ptr<TACRTableData> table = database->FindTableData(*this);
  if (table == nullptr) RaiseACR(10154, TableName);
  table->SaveToStream(stream, algorithm, mode, headerValue, ignoreOpenCursors);
  if (!keepAttached && Opened && TableData == table) Close();
}

// --- Cursors of the table core ---

namespace {

std::unique_ptr<TACRCursor> OpenRelatedTableCursor(TACRBaseSession* session, const std::string& tableName,
                                                   bool inMemory, bool exclusive) {
  auto cursor = std::make_unique<TACRLocalCursor>();
  cursor->Session = session;
  cursor->TableName = tableName;
  cursor->InMemory = inMemory;
  cursor->Exclusive = exclusive;
  cursor->Open();
  return cursor;
}

std::unique_ptr<TACRCursor> OpenTableDataCursor(TACRTableData& tableData, TACRCursor& like) {
  auto cursor = std::make_unique<TACRLocalCursor>();
  cursor->Session = like.Session;
  cursor->TableName = tableData.TableName;
  cursor->OpenForTableData(tableData);
  cursor->UseOwnRecordBuffer();
  return cursor;
}

}  // namespace

void RegisterLocalCursorOpeners() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetRelatedCursorOpener(OpenRelatedTableCursor);
    SetTableCursorOpener(OpenTableDataCursor);
  });
}

}  // namespace acr
