// Parsing of INSERT, UPDATE and DELETE.
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRSQLDataChange.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLSelect.h"
#include "engine/sql/ACRSQLUnion.h"

namespace acr {

namespace {

// The three strings that RaiseExpected takes here need two texts, the token wanted and the token
// found; the strings used with RaiseAtToken name only the token found.
constexpr char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr char kCloseOrComma[] = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

// A token made here never stood in the statement's text, so it borrows the line and column of one
// that did. An error raised on it later still names a place in the statement.
TToken MakeToken(TTokenType type, const std::string& text, uint16_t word, const TToken& place) {
  TToken t;
  t.TokenType = type;
  t.Text = text;
  t.ReservedWordID = word;
  t.Line = place.Line;
  t.Column = place.Column;
  return t;
}

}  // namespace

// UPDATE t SET a = 1 WHERE b = 2 has WHERE at position 6: the four tokens select * from t go in
// front of the last four, and the list ends with eight. What stood before `position` is lost, so a
// caller must have read all it needs from there first.
void RewriteAsSelect(TACRLexer& lexer, int32_t position, bool inMemory, const std::string& databaseName,
                     const std::string& tableName) {
  auto& tokens = lexer.Command.Tokens;
  const TToken place = tokens.empty() ? TToken{} : tokens.front();
  std::vector<TToken> prefix = {MakeToken(tktReservedWord, "select", rwSELECT, place),
                                MakeToken(tktString, "*", kNoReservedWord, place),
                                MakeToken(tktReservedWord, "from", rwFROM, place)};
  if (inMemory) prefix.push_back(MakeToken(tktReservedWord, "MEMORY", rwMEMORY, place));
  // The database stays with the name: db.t changes t of db, not a t of the query's database.
  if (!databaseName.empty() && databaseName != "MEMORY") {
    prefix.push_back(MakeToken(tktBracketedString, databaseName, kNoReservedWord, place));
    prefix.push_back(MakeToken(tktDot, ".", kNoReservedWord, place));
  }
  prefix.push_back(MakeToken(tktBracketedString, tableName, kNoReservedWord, place));
  // When the statement has no WHERE there may be no token at `position`. The clamp then copies
  // nothing, and the SELECT covers the whole table.
  const int32_t from = std::min<int32_t>(position, static_cast<int32_t>(tokens.size()));
  prefix.insert(prefix.end(), tokens.begin() + from, tokens.end());
  tokens = std::move(prefix);
  lexer.SetTokenCount(static_cast<int32_t>(tokens.size()));
}

// --- INSERT ------------------------------------------------------------------------------

TACRSQLInsert::TACRSQLInsert(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCommand(lexer, query) {}
// Defined here, where TACRSQLUnion is a complete type; the header only declares it, and a
// unique_ptr cannot delete an incomplete type.
TACRSQLInsert::~TACRSQLInsert() = default;

void TACRSQLInsert::Parse() {
  if (!ReadCurrentToken()) RaiseACR(30204);
  if (!ReadNextToken()) RaiseAtEnd(30205);
  if (!IsWord(rwINTO)) RaiseExpected(30206, kTokenExpected, "INTO");
  if (!ReadNextToken()) RaiseAtEnd(30205);
  ParseTableName();
  // Both ParseTableName and ParseColumns leave Token on what follows the part they read, so the
  // tests for VALUES and SELECT below work with or without a column list.
  if (Token.TokenType == tktLeftParenthesis) ParseColumns();
  if (IsWord(rwVALUES)) {
    ParseValues();
  } else if (IsWord(rwSELECT)) {
    Source = Create<TACRSQLUnion>(*Lexer, Query);
    ReadCurrentToken();
  }
  // Anything else is left where it stands: the processor refuses a statement
  // with tokens after its end, so no default row is inserted for it.
}

void TACRSQLInsert::ParseColumns() {
  for (;;) {
    if (!ReadNextToken()) RaiseAtEnd(30161);
    // A reserved word passes as a column name here.
    if (!IsIdentifierToken(Token) && Token.TokenType != tktReservedWord)
      RaiseAtToken(2156, "Field name expected, but '%s' found at line %d, column %d");
    Columns.push_back(Token.Text);
    ExpectNextToken({tktRightParenthesis, tktComma}, 30212, kCloseOrComma);
    if (Token.TokenType == tktRightParenthesis) {
      if (!ReadNextToken()) RaiseAtEnd(30213);
      return;
    }
  }
}

void TACRSQLInsert::ParseValues() {
  ExpectNextToken({tktLeftParenthesis}, 30214, "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    if (!ReadNextToken()) RaiseAtEnd(30203);
    auto e = NewExpression();
    // The expression reads through the same lexer but into its own Token. This command's Token is
    // behind afterwards, so ReadCurrentToken must run before the separator is tested or an error
    // names a token.
    e->ParseValueExpression(*Lexer);
    // The statement keeps the expression after parsing, so the pointer to the lexer is dropped.
    e->Lexer = nullptr;
    ReadCurrentToken();
    if (!e->Root) RaiseAtToken(30357, "Error parsing parameter '%s' at line %d, column %d");
    if (QueryHasParams()) e->CollectParams(ParamNodes);
    Values.push_back(std::move(e));
    if (Token.TokenType == tktRightParenthesis) break;
    if (AtEnd()) RaiseAtEnd(30203);
    // The values are separated by commas; anything else is no value list.
    if (Token.TokenType != tktComma) RaiseAtToken(30208, kCloseOrComma);
  }
  ReadNextToken();
  // (a, b) VALUES (1) raises 30207 with the counts 2 and 1. Without a column list Columns is empty
  // and the number of values is not checked here.
  if (!Columns.empty() && Columns.size() != Values.size())
    RaiseACR(30207, static_cast<int32_t>(Columns.size()), static_cast<int32_t>(Values.size()));
}

// --- UPDATE ------------------------------------------------------------------------------

TACRSQLUpdate::TACRSQLUpdate(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCommand(lexer, query) {}
TACRSQLUpdate::~TACRSQLUpdate() = default;

// The SET list is read completely before the rewriting, which discards its tokens. Columns and
// SetValues grow together, so the same index gives a column and its value.
void TACRSQLUpdate::Parse() {
  if (!ReadCurrentToken()) RaiseACR(30216);
  ExpectNextToken(kNameKinds, 30217, "Table name expected, but '%s' found at line %d, column %d");
  ParseTableName();
  if (!IsWord(rwSET)) RaiseExpected(30220, kTokenExpected, "SET");
  for (;;) {
    if (!ReadNextToken()) RaiseAtEnd(30223);
    Columns.push_back(Token.Text);
    ReadNextToken();
    if (!(Token.TokenType == tktString && Token.Text == "=")) RaiseExpected(30221, kTokenExpected, "=");
    if (!ReadNextToken()) RaiseAtEnd(30223);
    auto e = NewExpression();
    e->ParseValueExpression(*Lexer);
    e->Lexer = nullptr;
    ReadCurrentToken();
    if (!e->Root) RaiseAtToken(30357, "Error parsing parameter '%s' at line %d, column %d");
    if (QueryHasParams()) e->CollectParams(ParamNodes);
    SetValues.push_back(std::move(e));
    if (AtEnd() || IsWord(rwWHERE)) break;
    if (Token.TokenType != tktComma) RaiseExpected(30222, kTokenExpected, ",");
  }
  // The loop stops with WHERE as the current token, so GetPosition gives the first token to keep.
  RewriteAsSelect(*Lexer, Lexer->GetPosition(), InMemory, DatabaseName, TableName);
  ReadCurrentToken();
  Select = Create<TACRSQLSelect>(*Lexer, Query);
  ReadCurrentToken();
}

// --- DELETE ------------------------------------------------------------------------------

TACRSQLDelete::TACRSQLDelete(TACRLexer& lexer, TACRQueryContext* query) : TACRSQLCommand(lexer, query) {}
TACRSQLDelete::~TACRSQLDelete() = default;

void TACRSQLDelete::Parse() {
  auto& tokens = Lexer->Command.Tokens;
  if (tokens.empty()) RaiseAtEnd(30224);
  // A copy, because the next two lines overwrite the front token and shift the list. DELETE FROM t
  // turns into select * FROM t, one token longer.
  const TToken place = tokens.front();
  tokens.front() = MakeToken(tktString, "*", kNoReservedWord, place);
  tokens.insert(tokens.begin(), MakeToken(tktReservedWord, "select", rwSELECT, place));
  Lexer->SetTokenCount(static_cast<int32_t>(tokens.size()));
  if (!ReadCurrentToken()) RaiseAtEnd(30224);
  Select = Create<TACRSQLSelect>(*Lexer, Query);
  ReadCurrentToken();
}

}  // namespace acr
