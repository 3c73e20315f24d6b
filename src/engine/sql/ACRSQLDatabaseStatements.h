// The statements that act on a database as a whole: START TRANSACTION, COMMIT
// [NOFLUSH], ROLLBACK, CREATE DATABASE and DROP DATABASE. The transaction
// statements work on the query's database (the session holds the transaction,
// so any later statement on that database may commit it); the database
// statements create or delete an in-memory database or a database file. None
// gives a result or changes rows. One thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/ACRSQLCommand.h"
#include "engine/sql/ACRSQLDataSets.h"

namespace acr {

class TACRStartTransaction : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;
  // START TRANSACTION: 10845 at the end, 10846 for another word.
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
};

class TACRCommit : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;
  // COMMIT [NOFLUSH]; one other word after COMMIT (COMMIT WORK) is read and ignored.
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
  bool DoFlush = true;
};

class TACRRollback : public TACRSQLCommand {
 public:
  using TACRSQLCommand::TACRSQLCommand;
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
};

// CREATE or DROP DATABASE: MEMORY name, or FILE name [PAGESIZE n] [MAXSESSIONSCOUNT n] (the
// options for CREATE only, in any order).
class TACRDatabaseManagement : public TACRSQLCommand {
 public:
  // `create`: CREATE (the codes of CREATE), else DROP.
  TACRDatabaseManagement(TACRLexer& lexer, TACRQueryContext* query, bool create);
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  bool Create;
  TACRSQLDatabaseSpec Database;
};

}  // namespace acr
