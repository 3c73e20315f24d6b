/*
 * Parses a query expression into a binary tree whose leaves are SELECT statements, then turns that
 * tree into nested set operators. Parsing descends from ParseExpression through ParseTerm to
 * ParsePrimary, one level for each operator precedence, and each leaves the first token it does
 * not use as the current one. Parse must run before BuildAO, which walks the tree from Root.
 * Building also moves a trailing ORDER BY from the last SELECT to the operator above it.
 */
#include "engine/sql/ACRSQLUnion.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRAOUnion.h"
#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

namespace {

constexpr char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";

// The SELECT with an INTO target that a UNION takes: depth first, left before right.
const TACRSQLSelect* FindInto(const TACRQueryExprNode& node) {
  if (node.Kind == TACRQueryExprNode::qeLeaf)
    return node.Select && !node.Select->IntoTableName.empty() ? node.Select.get() : nullptr;
  // Operands under EXCEPT and INTERSECT are not searched, so in (A EXCEPT B) UNION C only C can
  // supply the target.
  if (node.Kind != TACRQueryExprNode::qeUnion) return nullptr;
  if (const TACRSQLSelect* s = FindInto(*node.Left)) return s;
  return FindInto(*node.Right);
}

TACRSQLSelect& LastSelect(TACRQueryExprNode& node) {
  return node.Kind == TACRQueryExprNode::qeLeaf ? *node.Select : LastSelect(*node.Right);
}

}  // namespace

TACRSQLUnion::TACRSQLUnion(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCursorCommand(lexer, query) {}

// The operator tree is an inherited member and Root belongs to this class, so without the explicit
// reset Root would be destroyed first.
TACRSQLUnion::~TACRSQLUnion() {
  // The operator tree refers to the statements' expressions: it goes first.
  AO.reset();
}

void TACRSQLUnion::Parse() {
  ReadCurrentToken();
  Root = ParseExpression();
  const TACRSQLSelect* into = nullptr;
  if (Root->Kind == TACRQueryExprNode::qeLeaf || Root->Kind == TACRQueryExprNode::qeUnion) into = FindInto(*Root);
  if (into != nullptr) {
    IntoTableName = into->IntoTableName;
    IntoDatabaseName = into->IntoDatabaseName;
    InMemory = into->InMemory;
  }
}

void TACRSQLUnion::ParseOptions(TACRQueryExprNode& node) {
  ReadNextToken();
  if (IsWord(rwALL)) {
    node.All = true;
    ReadNextToken();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  node.Corresponding = true;
  ReadNextToken();
  if (!IsWord(rwBY)) return;
  ReadNextToken();
  if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30193, kTokenExpected, "(");
  ReadNextToken();
  // Set apart from the list itself so that BY () stays distinguishable from a CORRESPONDING
  // without BY.
  node.HasByList = true;
  if (Token.TokenType != tktRightParenthesis) ParseFieldNameList(node.CorrespondingBy);
  if (Token.TokenType == tktRightParenthesis) ReadNextToken();
}

std::unique_ptr<TACRQueryExprNode> TACRSQLUnion::ParseExpression() {
  std::unique_ptr<TACRQueryExprNode> left = ParseTerm();
  for (;;) {
    uint8_t kind;
    if (IsWord(rwUNION)) {
      kind = TACRQueryExprNode::qeUnion;
    } else if (IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
      kind = TACRQueryExprNode::qeExcept;
    } else {
      return left;
    }
    auto node = std::make_unique<TACRQueryExprNode>();
    node->Kind = kind;
    ParseOptions(*node);
    node->Left = std::move(left);
    node->Right = ParseTerm();
    // The finished node becomes the left operand of the next operator, so A UNION B EXCEPT C
    // groups as (A UNION B) EXCEPT C.
    left = std::move(node);
  }
}

std::unique_ptr<TACRQueryExprNode> TACRSQLUnion::ParseTerm() {
  std::unique_ptr<TACRQueryExprNode> left = ParsePrimary();
  // Handled one level below UNION and EXCEPT and therefore binds tighter: A UNION B INTERSECT C
  // groups as A UNION (B INTERSECT C).
  while (IsWord(rwINTERSECT)) {
    auto node = std::make_unique<TACRQueryExprNode>();
    node->Kind = TACRQueryExprNode::qeIntersect;
    ParseOptions(*node);
    node->Left = std::move(left);
    node->Right = ParsePrimary();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TACRQueryExprNode> TACRSQLUnion::ParsePrimary() {
  if (Token.TokenType == tktLeftParenthesis) {
    ReadNextToken();
    auto inner = ParseExpression();
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    // Parentheses leave no node of their own; they only shape the tree.
    return inner;
  }
  if (!IsWord(rwSELECT)) RaiseExpected(30194, kTokenExpected, "SELECT");
  auto leaf = std::make_unique<TACRQueryExprNode>();
  leaf->Select = Create<TACRSQLSelect>(*Lexer, Query);
  ReadCurrentToken();
  return leaf;
}

std::unique_ptr<TACRAO> TACRSQLUnion::BuildAO(TACRQueryContext* query) {
  BuildQuery = query;
  return Build(*Root);
}

std::unique_ptr<TACRAO> TACRSQLUnion::Build(TACRQueryExprNode& node) {
  if (node.Kind == TACRQueryExprNode::qeLeaf) return node.Select->BuildAO(BuildQuery);
  // An ORDER BY after the last query orders the whole result.
  TACRSQLSelect& last = LastSelect(*node.Right);
  // Taken before the operands are built, otherwise the last SELECT would sort only its own rows.
  // In a chain of right operands the outermost operator takes the order and the inner ones find
  // none.
  std::vector<TACRSortSpecification> order = std::move(last.OrderBy);
  std::string orderIndex = std::move(last.OrderByIndexName);
  last.OrderBy.clear();
  last.OrderByIndexName.clear();
  std::unique_ptr<TACRAO> left = Build(*node.Left);
  std::unique_ptr<TACRAO> right = Build(*node.Right);
  const uint8_t kind = node.Kind == TACRQueryExprNode::qeUnion    ? TACRAOUnion::ukUnion
                       : node.Kind == TACRQueryExprNode::qeExcept ? TACRAOUnion::ukExcept
                                                                  : TACRAOUnion::ukIntersect;
  // The All flag is passed inverted, and the name list is null unless BY was written, even when
  // that list is empty.
  auto op = std::make_unique<TACRAOUnion>(std::move(left), std::move(right), kind, node.Corresponding, !node.All,
                                          node.HasByList ? &node.CorrespondingBy : nullptr);
  if (!order.empty() || !orderIndex.empty()) op->SetOrderBySpecification(order, orderIndex);
  return op;
}

}  // namespace acr
