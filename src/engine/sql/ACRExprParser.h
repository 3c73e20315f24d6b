// The recursive-descent expression grammar behind TACRSQLExpression's parse
// operations. Every production returns a node (having consumed its tokens)
// or nothing (position restored); errors are raised only where a construct
// has committed. One parser per parse, on the caller's thread.
#pragma once

#include <memory>
#include <string>

#include "engine/sql/ACRExprFunctions.h"
#include "engine/sql/ACRSQLExpression.h"

namespace acr {

// Keeps references to the expression, lexer and token, not copies, so whatever they refer to must
// outlive the parser.
class TACRExprParser {
 public:
  explicit TACRExprParser(TACRSQLExpression& expression);

  std::unique_ptr<TACRExprNode> SearchCondition();
  std::unique_ptr<TACRExprNode> ValueExpression();

 private:
  using Node = std::unique_ptr<TACRExprNode>;
  // Gives back one level of depth_ on every way out of a scope, an exception included. Hold it as
  // a named local: a temporary would end at once, and a copy would take the level off twice. If
  // the constructor throws, the destructor does not run.
  struct DepthGuard {
    explicit DepthGuard(TACRExprParser& p);
    ~DepthGuard() { --parser.depth_; }
    TACRExprParser& parser;
  };

  // Tokens.
  bool Next();
  int32_t Save() const;
  void Restore(int32_t position);
  // This and the tests below only look at the current token, so alternatives can be tried in turn
  // without a restore.
  bool Is(uint16_t reservedWord) const { return IsReservedWord(tok_, reservedWord); }
  bool IsSym(const char* symbol) const;
  bool IsLeft() const { return tok_.TokenType == tktLeftParenthesis; }
  bool IsRight() const { return tok_.TokenType == tktRightParenthesis; }
  bool IsComma() const { return tok_.TokenType == tktComma; }
  bool AtEnd() const { return tok_.TokenType == tktNone; }
  void Expect(bool ok, int32_t code, const char* expected);
  [[noreturn]] void RaiseFound(int32_t code, const char* format);
  [[noreturn]] void RaiseArgument(int32_t code, const std::string& function);
  void Step();
  void CheckTreeDepth(const TACRExprNode& node);

  // Conditions.
  Node BooleanTerm();
  Node BooleanFactor();
  Node BooleanTest();
  Node BooleanPrimary();
  Node Predicate();
  Node RowValue();
  Node TruthValue();
  Node Exists();
  // Takes the parsed left operand by value: the caller has given it up even if nothing comes back.
  Node InList(Node value, bool negated);
  bool IsComparisonOperator() const;
  Node ComparisonRest(Node left);

  // Values.
  Node NumericExpression();
  Node Term();
  Node SignedFactor();
  Node Factor();
  Node Primary(bool stringMode);
  Node NumericLiteral();
  Node StringLiteral();
  Node ColumnReference();
  Node SubQuery(TACRSubQueryKind kind, bool negated);
  Node SetFunction();
  Node MathFunction();
  Node Cast();
  Node NumericFunction();
  Node IsNullFunction();
  Node StringExpression();
  Node StringPrimary();
  Node StringFunction();
  Node ToBlob();
  Node DateValue();
  Node DatePart();
  Node ParamConst();
  Node Const(TACRVariant&& value);

  TACRSQLExpression& e_;
  TACRLexer& lx_;
  // Refers to a token held elsewhere, so copy out anything needed after it changes.
  TToken& tok_;
  int32_t depth_ = 0;
  int64_t steps_ = 0;
};

}  // namespace acr
