// The table and query datasets of the SQL statements over the local cursor: a table of a
// database reached through a local session (the query's own database, an in-memory database
// or the temporary one), and a sub-query run by a processor of its own. The components
// object knows the sessions of the databases a statement may name and makes the datasets.
// A components object and its datasets are used by one thread at a time (the query's).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRSQLCommand.h"
#include "engine/sql/ACRSQLDataSets.h"

namespace acr {

class TACRLocalCursor;
class TACRLocalSession;
class TACRLocalSQLProcessor;

// The query whose statement is parsed or run on this thread while one of these lives:
// LASTAUTOINC opens its table through that query's components and session.
class TACRRunningQuery {
 public:
  explicit TACRRunningQuery(TACRQueryContext* query);
  ~TACRRunningQuery();
  TACRRunningQuery(const TACRRunningQuery&) = delete;
  TACRRunningQuery& operator=(const TACRRunningQuery&) = delete;
  static TACRQueryContext* Current();

 private:
  TACRQueryContext* saved_;
};

// Registers LASTAUTOINC's table opener (the first components object does it).
void InstallAutoincTableOpener();

class TACRLocalSQLComponents : public TACRSQLComponents {
 public:
  // `session`: the connected session of the query's database, named `databaseName` (not
  // owned); nullptr for an in-memory database of that name whose session is made here.
  TACRLocalSQLComponents(TACRLocalSession* session, const std::string& databaseName);
  ~TACRLocalSQLComponents() override;

  std::unique_ptr<TACRSQLTable> CreateTable() override;
  std::unique_ptr<TACRSQLDataSet> CreateQuery(const std::string& sql, const TACRSQLParams* params,
                                              bool requestLive) override;
  // The transaction of the query's database session (refused by an in-memory database).
  void StartTransaction() override;
  void Commit(bool flush) override;
  void Rollback() override;
  // Through a database component of the default session. CREATE DATABASE FILE never writes
  // over an existing path (11751); DROP DATABASE FILE deletes only a file that is a database
  // of this engine (11289 for any other file).
  void CreateDatabase(const TACRSQLDatabaseSpec& database) override;
  void DropDatabase(const TACRSQLDatabaseSpec& database) override;

  // The session of a table: the temporary database, an in-memory database of that name
  // ("MEMORY" when empty), or the query's disk database (an empty name, or its own name).
  // Any other name raises 11245 "Cannot open database '%s'": a statement never makes a path.
  TACRLocalSession& SessionFor(const std::string& databaseName, bool inMemory, bool temporary);

  // What sub-queries and the statements read of the query: its database and session.
  TACRQueryContext Context;
  // The database component has handlers for each record's update or delete.
  bool UpdateRecordEvents = false;
  bool DeleteRecordEvents = false;

 private:
  TACRLocalSession& OwnSession(const std::string& name, bool inMemory, bool temporary);

  TACRLocalSession* session_;
  std::string database_name_;
  std::map<std::string, std::unique_ptr<TACRLocalSession>> own_sessions_;
};

}  // namespace acr
