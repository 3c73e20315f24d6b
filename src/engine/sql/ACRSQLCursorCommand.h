// TACRSQLCursorCommand: the base of the statements that give a result cursor
// (SELECT and the query expression). It builds a relational-algebra operator
// tree (BuildAO), runs it, applies an INTO target and decides whether the
// result may be edited. One thread at a time, like every command.
#pragma once

#include <memory>

#include "engine/sql/ACRSQLCommand.h"

namespace acr {

class TACRAO;

class TACRSQLCursorCommand : public TACRSQLCommand {
 public:
  TACRSQLCursorCommand(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLCursorCommand() override;

  // Takes the tree's parameter nodes on the first call, then the base binding.
  void BindParams(const TACRSQLParams& params) override;
  // Builds the tree anew (or, on a re-execution, runs the kept tree again),
  // holds the sources' read locks while it runs and sets the result's
  // read-only flag: with requestLive a result is editable when it is not a
  // temporary table.
  void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) override;
  TACRCursor* GetResultCursor() override;
  TACRSQLDataSet* GetResultDataset() override;
  // A kept tree fills again only the operators that carry parameters: one that copied its
  // rows without them, and a derived table (its query holds the values of its first run),
  // would give their first result again.
  bool CanRunAgain() override;

  virtual std::unique_ptr<TACRAO> BuildAO(TACRQueryContext* query) = 0;

  std::unique_ptr<TACRAO> AO;
  TACRQueryContext* BuildQuery = nullptr;
  bool RequestLive = false;
};

}  // namespace acr
