/*
 * Runs SQL text for the tests and turns the last command's result into strings. The shell owned by
 * the database object supplies the query context; RunSQL hands it to RunSQLIn, which executes the
 * text on a new processor and reads the rows through ResultRows.
 */
#include "SQLTestDatabase.h"

#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/tables/ACRDatabaseData.h"

namespace acr::test {

// dir_ is declared before shell_, so the folder exists when the path is built and outlives the
// shell.
SQLTestDatabase::SQLTestDatabase(Kind kind)
    : shell_(std::make_unique<shell::TSQLShell>(kind == Disk ? dir_.File("test.db") : std::string())) {}

SQLTestDatabase::~SQLTestDatabase() {
  // Collected while shell_ still exists, because Components() goes through it; the shared pointers
  // then keep each database's data alive past the reset, until its registration is released.
  std::vector<std::shared_ptr<TACRDatabaseData>> memory;
  MemoryNames.push_back("MEMORY");
  for (const std::string& name : MemoryNames) {
    try {
      memory.push_back(Components().SessionFor(name, true, false).GetDatabaseData());
    } catch (...) {
      // Nothing of that name to let go.
    }
  }
  shell_.reset();
  for (const auto& data : memory)
    if (data) ReleaseRegisteredDatabaseData(data.get());
}

std::unique_ptr<TACRSQLTable> SQLTestDatabase::OpenTable(const std::string& name) {
  std::unique_ptr<TACRSQLTable> table = Components().CreateTable();
  table->SetInMemory(Components().Context.InMemory);
  table->SetDatabaseName(Components().Context.DatabaseName);
  table->SetTableName(name);
  table->Open();
  return table;
}

void SQLTestDatabase::SetRecordEvents(bool update, bool remove) {
  Components().UpdateRecordEvents = update;
  Components().DeleteRecordEvents = remove;
}

std::vector<std::string> ResultRows(TACRSQLDataSet& result) {
  std::vector<std::string> rows;
  TACRVariant v;
  for (result.First(); !result.Eof(); result.Next()) {
    std::string line;
    for (int32_t i = 0; i < result.FieldCount(); ++i) {
      result.GetFieldValue(i, v);
      // The tab goes before every field but the first: 1, NULL and ash give "1\tNULL\tash".
      line += (i > 0 ? "\t" : "") + shell::ValueText(v);
    }
    rows.push_back(line);
  }
  return rows;
}

RunResult RunSQL(SQLTestDatabase& db, const std::string& sql, TACRSQLParams* params, bool requestLive) {
  return RunSQLIn(db.Components().Context, sql, params, requestLive);
}

RunResult RunSQLIn(TACRQueryContext context, const std::string& sql, TACRSQLParams* params, bool requestLive) {
  // The context is a by-value copy, so the caller's own RequestLive stays as it was.
  context.RequestLive = requestLive;
  TACRLocalSQLProcessor processor(nullptr, &context);
  processor.SQL = sql;
  processor.RequestLive = requestLive;
  if (params != nullptr) processor.GetParams().Assign(*params);
  processor.ExecSQL();
  RunResult r;
  r.RowsAffected = processor.RowsAffected;
  r.ReadOnly = processor.ResultReadOnly;
  TACRSQLCommand* last = processor.GetLastCommand();
  TACRSQLDataSet* result = last != nullptr ? last->GetResultDataset() : nullptr;
  // Without a result dataset, Columns and Rows stay empty, but RowsAffected and ReadOnly are
  // already filled in.
  if (result == nullptr) return r;
  for (int32_t i = 0; i < result->FieldCount(); ++i) r.Columns.push_back(result->FieldName(i));
  r.Rows = ResultRows(*result);
  return r;
}

}  // namespace acr::test
