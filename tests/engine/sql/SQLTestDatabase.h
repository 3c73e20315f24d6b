// A database for the statement tests: an in-memory database of its own or a database file in a
// scratch folder, reached through the SQL layer's local datasets, and a helper that runs SQL on
// it and reads the last result back as text. One test thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../storage/StorageTestUtil.h"
#include "SQLShell.h"
#include "engine/sql/ACRLocalDataSets.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr::test {

class SQLTestDatabase {
 public:
  enum Kind { Memory, Disk };
  explicit SQLTestDatabase(Kind kind = Memory);
  // Lets go of the in-memory databases the statements named ("MEMORY" and `memoryNames`).
  ~SQLTestDatabase();

  TACRLocalSQLComponents& Components() { return shell_->Components(); }
  // A table of the query's database, opened (its definitions as the statements see them).
  std::unique_ptr<TACRSQLTable> OpenTable(const std::string& name);

  // The database component's record events, as the statements ask for them.
  void SetRecordEvents(bool update, bool remove);
  // In-memory databases a test names besides "MEMORY".
  std::vector<std::string> MemoryNames;

 private:
  ScratchDir dir_;
  std::unique_ptr<shell::TSQLShell> shell_;
};

// Runs `sql`; the rows of the last command's result, each as its fields' texts joined by tabs
// (NULL as "NULL"), its column names, the rows the commands changed and whether the result
// may be edited.
struct RunResult {
  std::vector<std::string> Rows;
  int64_t RowsAffected = 0;
  std::vector<std::string> Columns;
  bool ReadOnly = true;
};
RunResult RunSQL(SQLTestDatabase& db, const std::string& sql, TACRSQLParams* params = nullptr,
                 bool requestLive = false);
// The same in the context of any query.
RunResult RunSQLIn(TACRQueryContext context, const std::string& sql, TACRSQLParams* params, bool requestLive);

// The rows of a result dataset from its first row.
std::vector<std::string> ResultRows(TACRSQLDataSet& result);

}  // namespace acr::test
