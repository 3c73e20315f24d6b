// A database file with one connected session for the disk table tests, and the tables it
// creates through the table data. Threading: one test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "../diskrecords/DiskTestUtil.h"
#include "../sessionbases/StubSession.h"
#include "../storage/AcrcheckRun.h"
#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskTableData.h"

namespace acr::test {

// One primary index of that name over one field.
inline std::unique_ptr<TACRIndexDefs> PrimaryKey(const std::string& name, const std::string& field) {
  auto indexes = std::make_unique<TACRIndexDefs>();
  TACRIndexDef* key = indexes->AddDef();
  key->Name = name;
  key->Primary = true;
  key->SetColumnCount(1);
  key->GetColumn(0)->FieldName = field;
  return indexes;
}

struct Library {
  // The session connects to the file held by this process alone when `exclusive`, and only
  // reads it when `readOnly`.
  explicit Library(const std::string& path, bool create = true, int32_t pageSize = 4096, bool exclusive = false,
                   bool readOnly = false) {
    params.DatabaseFileName = path;
    params.MaxSessionCount = 4;
    params.PageSize = pageSize;
    params.ExtentPageCount = 8;
    params.LockParams = {200, 1};
    if (create) db.CreateDatabase(params);
    params.Exclusive = exclusive ? 1 : 0;
    params.ReadOnly = readOnly ? 1 : 0;
    session.ConnectParams = params;
    db.ConnectSession(session);
  }
  ~Library() {
    if (db.IsOpen()) db.DisconnectSession(session);
  }
  std::shared_ptr<TACRDiskTableData> Table(const std::string& name, StubCursor& cursor,
                                           bool exclusive = false) {
    cursor.TableName = name;
    cursor.Session = &session;
    cursor.Exclusive = exclusive;
    return std::static_pointer_cast<TACRDiskTableData>(db.CreateTableData(cursor));
  }
  void Create(const std::string& name, const std::vector<FieldSpec>& fields,
              const TACRIndexDefs& indexes = TACRIndexDefs()) {
    StubCursor cursor;
    auto t = Table(name, cursor);
    auto defs = MakeFields(fields);
    t->CreateTable(cursor, *defs, TACRConstraintDefs(), indexes);
    db.RemoveTableData(t.get());
  }
  TACRConnectParams params;
  TACRDiskDatabaseData db;
  StubSession session;
};

}  // namespace acr::test
