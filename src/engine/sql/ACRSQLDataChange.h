// The three data-changing statements. INSERT appends one record of VALUES or
// every row of a query to a table; UPDATE and DELETE rewrite their own tokens
// into a SELECT over the named table and change the rows of its live result.
// One thread at a time, like every command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRSQLCommand.h"

namespace acr {

class TACRSQLSelect;
class TACRSQLUnion;

class TACRSQLInsert : public TACRSQLCommand {
 public:
  TACRSQLInsert(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLInsert() override;

  // INSERT INTO [MEMORY] table [. table] [( column {, column} )]
  //   ( VALUES ( value {, value} ) | query ); a column list must name as many
  // columns as there are values.
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
  bool CanRunAgain() override;

  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TACRSQLExpression>> Values;
  std::unique_ptr<TACRSQLUnion> Source;

 private:
  void ParseColumns();
  void ParseValues();
};

class TACRSQLUpdate : public TACRSQLCommand {
 public:
  TACRSQLUpdate(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLUpdate() override;

  // UPDATE [MEMORY] table [. table] SET column = value {, column = value}
  // [WHERE condition]; the tokens before WHERE become "select * from" and the
  // table's name (with its database), and a SELECT parses the result.
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  std::vector<std::string> Columns;
  std::vector<std::unique_ptr<TACRSQLExpression>> SetValues;
  std::unique_ptr<TACRSQLSelect> Select;

 private:
  bool params_taken_ = false;
};

class TACRSQLDelete : public TACRSQLCommand {
 public:
  TACRSQLDelete(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLDelete() override;

  // DELETE FROM table-reference [WHERE condition]: "DELETE" becomes
  // "select *" and a SELECT parses the rest.
  void Parse() override;
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;

  std::unique_ptr<TACRSQLSelect> Select;

 private:
  bool params_taken_ = false;
};

// The tokens of the statement up to `position` replaced by "select * from"
// and the table's name; the lexer returns to the first token.
void RewriteAsSelect(TACRLexer& lexer, int32_t position, bool inMemory, const std::string& databaseName,
                     const std::string& tableName);

}  // namespace acr
