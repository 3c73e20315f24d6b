#include "engine/sql/ACRSQLUnion.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

TACRSQLUnion::TACRSQLUnion(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCursorCommand(lexer, query) {}

TACRSQLUnion::~TACRSQLUnion() = default;

void TACRSQLUnion::Parse() {
  ReadCurrentToken();
  Root = ParsePrimary();
  const TACRSQLSelect& select = *Root->Select;
  if (!select.IntoTableName.empty()) {
    IntoTableName = select.IntoTableName;
    IntoDatabaseName = select.IntoDatabaseName;
    InMemory = select.InMemory;
  }
}

std::unique_ptr<TACRQueryExprNode> TACRSQLUnion::ParsePrimary() {
  if (Token.TokenType == tktLeftParenthesis) {
    ReadNextToken();
    auto inner = ParsePrimary();
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    return inner;
  }
  if (!IsWord(rwSELECT)) RaiseExpected(30194, "Token '%s' expected, but '%s' found at line %d, column %d", "SELECT");
  auto leaf = std::make_unique<TACRQueryExprNode>();
  leaf->Select = Create<TACRSQLSelect>(*Lexer, Query);
  ReadCurrentToken();
  return leaf;
}

std::unique_ptr<TACRAO> TACRSQLUnion::BuildAO(TACRQueryContext* query) {
  BuildQuery = query;
  return Root->Select->BuildAO(query);
}

}  // namespace acr
