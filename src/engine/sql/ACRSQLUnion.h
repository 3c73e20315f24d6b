// TACRSQLUnion: the command of every query (a text that begins with SELECT or
// with an opening parenthesis): a query expression that combines SELECT
// statements with UNION, EXCEPT, MINUS and INTERSECT. Its parser builds a
// tree of query-expression nodes whose leaves hold the SELECT statements;
// BuildAO turns the tree into set operators over the leaves' operator trees.
// A single SELECT is a tree of one leaf. One thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRSQLCursorCommand.h"
#include "engine/sql/ACRSQLSelect.h"

namespace acr {

// One node of a query expression: a leaf holds one SELECT, the others combine two operands.
struct TACRQueryExprNode {
  enum Kinds : uint8_t { qeLeaf = 0, qeUnion = 1, qeExcept = 2, qeIntersect = 3 };
  uint8_t Kind = qeLeaf;
  std::unique_ptr<TACRQueryExprNode> Left, Right;
  bool All = false;
  bool Corresponding = false;
  bool HasByList = false;
  std::vector<std::string> CorrespondingBy;
  std::unique_ptr<TACRSQLSelect> Select;
};

class TACRSQLUnion : public TACRSQLCursorCommand {
 public:
  TACRSQLUnion(TACRLexer& lexer, TACRQueryContext* query);
  ~TACRSQLUnion() override;

  // query-expression: query-term {(UNION | EXCEPT | MINUS) [ALL] [CORRESPONDING [BY (names)]] query-term}
  // query-term: query-primary {INTERSECT [ALL] [CORRESPONDING [BY (names)]] query-primary}
  // query-primary: "(" query-expression [")"] | select-statement
  // The INTO target comes from the single SELECT, or under a UNION from the first SELECT
  // (left to right) that names one.
  void Parse() override;
  std::unique_ptr<TACRAO> BuildAO(TACRQueryContext* query) override;

  std::unique_ptr<TACRQueryExprNode> Root;

 private:
  std::unique_ptr<TACRQueryExprNode> ParseExpression();
  std::unique_ptr<TACRQueryExprNode> ParseTerm();
  std::unique_ptr<TACRQueryExprNode> ParsePrimary();
  // The operator's options after its keyword, into `node`.
  void ParseOptions(TACRQueryExprNode& node);
  std::unique_ptr<TACRAO> Build(TACRQueryExprNode& node);
};

}  // namespace acr
