/*
 * Supplies the token handling, table naming, parameter binding and re-run support that concrete
 * SQL statements build on. One current token is shared by the parsing routines: the expecting
 * routine advances first and checks afterwards, so a name or list parser is entered with its first
 * token already current and normally ends on the token after what it consumed. Syntax errors leave
 * as exceptions carrying a line and column. Table references grow into join trees in place, each
 * new join pushing the previous content down into its left operand.
 */
#include "engine/sql/ACRSQLCommand.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRExprNode.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLParams.h"

namespace acr {

namespace {

// RaiseAtToken fills these with the token's text, line and column, so each format needs one %s and
// two %d in that order.
constexpr char kUnexpectedToken[] = "Unexpected token '%s' found at line %d, column %d";
constexpr char kFieldNameExpected[] = "Field name expected, but '%s' found at line %d, column %d";
constexpr char kTableNameExpected[] = "Table name expected, but '%s' found at line %d, column %d";

}  // namespace

const TTokenKinds kIdentifierKinds = {tktString, tktQuotedString, tktBracketedString, tktBackQuotedString};
const TTokenKinds kNameKinds = {tktString, tktQuotedString, tktBracketedString, tktBackQuotedString,
                                tktReservedWord};
const TTokenKinds kAnyKind = {};

bool IsTokenKindIn(const TToken& token, TTokenKinds kinds) {
  return kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), token.TokenType) != kinds.end();
}

bool TACRQueryContext::HasParams() const { return Params != nullptr && Params->GetCount() > 0; }

TACRSQLCommand::TACRSQLCommand(TACRLexer& lexer, TACRQueryContext* query) : Lexer(&lexer), Query(query) {}

TACRSQLCommand::~TACRSQLCommand() = default;

// The flag tells Execute that this is a repeated run. It is cleared on both ways out, because a
// later direct Execute would otherwise be taken for a re-run.
void TACRSQLCommand::Run(TACRQueryContext* query, bool requestLive, bool& resultReadOnly) {
  ReExecution = true;
  try {
    Execute(query, true, requestLive, resultReadOnly);
  } catch (...) {
    ReExecution = false;
    throw;
  }
  ReExecution = false;
}

void TACRSQLCommand::BindParams(const TACRSQLParams& params) {
  for (TACRExprNode* node : ParamNodes) {
    // Sub-query nodes are listed too; they take the values when they run.
    if (!node->IsParameter) continue;
    const int32_t i = params.IndexOfNameHash(node->ParamNameHash);
    // A parameter that has no entry in params keeps the value its node already holds, for example
    // from an earlier binding.
    if (i >= 0) node->Value.Assign(*params.GetItem(i), true);
  }
}

// --- Tokens ------------------------------------------------------------------------------

bool TACRSQLCommand::ReadCurrentToken() { return Lexer->GetCurrentToken(Token); }

bool TACRSQLCommand::ReadNextToken() { return Lexer->GetNextToken(Token); }

bool TACRSQLCommand::ExpectNextToken(TTokenKinds kinds, int32_t code, const char* format) {
  if (!ReadNextToken()) {
    // Code -1 makes this a probe: the caller gets False instead of an exception, but the token is
    // consumed all the same, so the caller goes on from Token without reading again.
    if (code == -1) return false;
    RaiseAtEnd(30161);
  }
  if (IsTokenKindIn(Token, kinds)) return true;
  if (code == -1) return false;
  RaiseAtToken(code, format);
}

void TACRSQLCommand::RaiseAtToken(int32_t code, const char* format) const {
  throw EACRException::CreateFmt(code, format, {TokenMessageText(Token), Token.Line, Token.Column});
}

void TACRSQLCommand::RaiseExpected(int32_t code, const char* format, const std::string& expected) const {
  throw EACRException::CreateFmt(code, format, {expected, TokenMessageText(Token), Token.Line, Token.Column});
}

void TACRSQLCommand::RaiseAtEnd(int32_t code) const {
  // Past the end the token keeps the last token's place.
  throw EACRException::CreateFmt(code, "Unexpected end of SQL command found at line %d, column %d",
                                 {Token.Line, Token.Column});
}

std::unique_ptr<TACRSQLExpression> TACRSQLCommand::NewExpression() const {
  auto e = std::make_unique<TACRSQLExpression>();
  if (Query != nullptr) {
    e->InMemory = Query->InMemory;
    e->DatabaseName = Query->DatabaseName;
    e->SessionName = Query->SessionName;
    e->Context = Query;
  }
  return e;
}

// For db.t, db is first stored as the table name; once the dot and t are read, db moves to
// DatabaseName and t becomes TableName. For a plain t the probe for the dot has already advanced
// to the token after the name, so no further read is needed.
void TACRSQLCommand::ParseTableName() {
  if (!IsTokenKindIn(Token, kNameKinds)) RaiseAtToken(30230, kTableNameExpected);
  // MEMORY counts as a prefix only as a reserved word, and an identifier must follow it. Any other
  // reserved word is taken as the table name itself.
  if (IsWord(rwMEMORY)) {
    InMemory = true;
    ExpectNextToken(kIdentifierKinds, 30231, kTableNameExpected);
  }
  TableName = Token.Text;
  if (ExpectNextToken({tktDot}, -1)) {
    if (ExpectNextToken(kIdentifierKinds, -1)) {
      DatabaseName = TableName;
      TableName = Token.Text;
      ReadNextToken();
    }
  }
  // The flag is inherited before the comparison below, so a plain name in an in-memory query also
  // gets the query's database. MEMORY t in a query that is not in memory leaves the flags
  // different, and DatabaseName stays empty.
  if (Query != nullptr && !InMemory && Query->InMemory) InMemory = true;
  if (Query != nullptr && Query->InMemory == InMemory && DatabaseName.empty())
    DatabaseName = Query->DatabaseName;
}

// Appends to the list without clearing it; a comma must be followed by another identifier.
void TACRSQLCommand::ParseFieldNameList(std::vector<std::string>& list) {
  if (!IsTokenKindIn(Token, kIdentifierKinds)) RaiseAtToken(10408, kFieldNameExpected);
  list.push_back(Token.Text);
  ReadNextToken();
  while (Token.TokenType == tktComma) {
    ExpectNextToken(kIdentifierKinds, 10406, kUnexpectedToken);
    list.push_back(Token.Text);
    ReadNextToken();
  }
}

TACRSelectListItem TACRSQLCommand::ParseFieldReference() {
  auto e = NewExpression();
  const TToken start = Token;
  e->ParseValueExpression(*Lexer);
  e->Lexer = nullptr;
  // The whole value expression is parsed before this test, so something like a + 1 is refused as a
  // unit, and the error points at its first token.
  if (!e->IsField()) {
    Token = start;
    RaiseAtToken(10409, kFieldNameExpected);
  }
  // The expression parser moves the lexer without updating this command's Token, so it is read
  // again before the caller looks for a comma.
  ReadCurrentToken();
  TACRSelectListItem item;
  e->GetFieldReference(item.TableName, item.FieldName);
  return item;
}

void TACRSQLCommand::ParseFieldReferenceList(TACRFields& fields) {
  fields.Add(ParseFieldReference());
  while (Token.TokenType == tktComma) {
    ExpectNextToken(kNameKinds, 10410, kUnexpectedToken);
    fields.Add(ParseFieldReference());
  }
}

// --- Table references ----------------------------------------------------------------------

TACRTableReference::TACRTableReference() = default;
// Defined here because the unique_ptr to TACRSQLExpression needs the complete type, which the
// header only forward-declares.
TACRTableReference::~TACRTableReference() = default;

// Called for b and then c on a reference to a, this gives (a, b) and then ((a, b), c), while
// pointers to the root stay valid.
void TACRTableReference::MakeJoin(std::unique_ptr<TACRTableReference> right, uint8_t joinKind,
                                  std::vector<std::string> usingColumns,
                                  std::unique_ptr<TACRSQLExpression> onCondition, bool natural) {
  auto left = std::make_unique<TACRTableReference>();
  left->Kind = Kind;
  left->SessionName = std::move(SessionName);
  left->DatabaseName = std::move(DatabaseName);
  left->TableName = std::move(TableName);
  left->SubQueryText = std::move(SubQueryText);
  left->SubQueryParams = std::move(SubQueryParams);
  left->Alias = std::move(Alias);
  left->Password = std::move(Password);
  left->InMemory = InMemory;
  left->Natural = Natural;
  left->JoinKind = JoinKind;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->UsingColumns = std::move(UsingColumns);
  left->OnCondition = std::move(OnCondition);
  // A moved-from string has unspecified content, so the names are emptied explicitly; otherwise
  // the join node could still seem to name a table.
  SessionName.clear(), DatabaseName.clear(), TableName.clear(), SubQueryText.clear();
  Alias.clear(), Password.clear();
  InMemory = false;
  Kind = trJoin;
  // The old operands and condition must already sit in the new left node, since these assignments
  // replace them.
  Left = std::move(left);
  Right = std::move(right);
  JoinKind = joinKind;
  Natural = natural;
  UsingColumns = std::move(usingColumns);
  OnCondition = std::move(onCondition);
}

}  // namespace acr
