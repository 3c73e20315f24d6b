// TACRSQLUnion: the command of every query (a text that begins with SELECT or
// with an opening parenthesis). Its tree of query-expression nodes holds the
// SELECT statements; this build takes one query, possibly in parentheses, and
// leaves the set operators (UNION, EXCEPT, MINUS, INTERSECT) to the caller as
// tokens it did not read. One thread at a time.
#pragma once

#include <memory>

#include "engine/sql/ACRSQLCursorCommand.h"
#include "engine/sql/ACRSQLSelect.h"

namespace acr {

// One node of a query expression: a leaf holds one SELECT.
struct TACRQueryExprNode {
  enum Kinds : uint8_t { qeLeaf = 0 };
  uint8_t Kind = qeLeaf;
  std::unique_ptr<TACRSQLSelect> Select;
};

class TACRSQLUnion : public TACRSQLCursorCommand {
 public:
  TACRSQLUnion(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLUnion() override;

  // query-primary: "(" query-primary [")"] | select-statement. Takes the INTO
  // target of the query's SELECT.
  void Parse() override;
  std::unique_ptr<TACRAO> BuildAO(TACRQueryContext* query) override;

  std::unique_ptr<TACRQueryExprNode> Root;

 private:
  std::unique_ptr<TACRQueryExprNode> ParsePrimary();
};

}  // namespace acr
