// The SELECT parser: the clauses in their fixed order, table references and joins.
#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/sql/ACRSQLSelect.h"

namespace acr {

namespace {

// Reads a SELECT statement by recursive descent with one current token, Token, and fills the
// fields that BuildAO later turns into operators. Parse calls a method for each clause in fixed
// order, and each method leaves Token on the first token it did not consume, which is how the next
// clause is recognised. Expressions are read by their own parser straight from the lexer, so Token
// must be reloaded after each of them. Joins fold into a single reference tree, while a derived
// table is kept as SQL text with its own parameter set. Errors are raised with a numeric code that
// tells the position in the grammar.
constexpr char kTokenExpected[] = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr char kUnexpectedToken[] = "Unexpected token '%s' found at line %d, column %d";
constexpr char kTableNameExpected[] = "Table name expected, but '%s' found at line %d, column %d";
constexpr char kFieldNameExpected[] = "Field name expected, but '%s' found at line %d, column %d";
constexpr char kPseudonymExpected[] = "Field pseudonym expected, but '%s' found at line %d, column %d";
constexpr char kIntegerExpected[] = "Integer expected, but '%s' found at line %d, column %d";
// Takes only a line and a column, unlike the formats above, which also print token text.
constexpr char kMissingClose[] = "Missing symbol ')' at line %d, column %d";

// Tokens that can begin an ORDER BY item: names in each quoting, column numbers, reserved words.
const TTokenKinds kSortKinds = {tktString,       tktQuotedString, tktBracketedString,
                                tktInt,          tktReservedWord, tktBackQuotedString};

// Looks at the first character only, and counts an empty text as an operator. It is needed because
// symbols such as * arrive with the same token type, tktString, as plain words.
bool IsOperatorSymbol(const std::string& text) {
  return text.empty() || std::string_view("=<>!+-*/|&~^%?:;,.").find(text[0]) != std::string_view::npos;
}

int32_t IntegerOf(const TToken& t) {
  try {
    return static_cast<int32_t>(std::stol(t.Text));
  } catch (const std::exception&) {
    return -1;
  }
}

// A derived table's token written back as SQL.
std::string SourceText(const TToken& t) {
  // The colon is put back and the name quoted, so a parameter is written as :'name' and can be
  // read as a parameter again when the text is parsed.
  if (t.TokenType == tktParameter) return ":" + QuoteSQLText(t.Text, '\'', '\'');
  return TokenSQLText(t, '\'');
}

}  // namespace

// Reserved words are not accepted here, and this is what keeps an optional alias from swallowing
// the next clause: in FROM t WHERE, the word WHERE is not taken as an alias of t. Quoted forms are
// accepted whatever their text.
bool IsIdentifierToken(const TToken& token) {
  switch (token.TokenType) {
    case tktString:
      return !IsOperatorSymbol(token.Text);
    case tktQuotedString:
    case tktBracketedString:
    case tktBackQuotedString:
      return true;
    default:
      return false;
  }
}

// Reads the clauses in order; a clause that is absent is skipped because its leading word does not
// match. The select list comes before FROM, WHERE and HAVING, since ParseCondition resolves
// aliases against it.
void TACRSQLSelect::Parse() {
  if (!ReadCurrentToken()) RaiseACR(30155);
  if (!IsWord(rwSELECT))
    throw EACRException::CreateFmt(30156, "SQL token expected, but '%s' found at line %d, column %d",
                                   {TokenMessageText(Token), Token.Line, Token.Column});
  ReadNextToken();
  if (IsWord(rwALL)) {
    ReadNextToken();
  } else if (IsWord(rwDISTINCT)) {
    Distinct = true;
    ReadNextToken();
  }
  if (IsWord(rwTOP)) {
    ExpectNextToken({tktInt}, 30158, kIntegerExpected);
    TopCount = IntegerOf(Token);
    ReadNextToken();
    // The number after the comma is the start: TOP 10, 5 gives TopCount 10 and TopStart 5. Without
    // a comma TopStart stays -1.
    if (Token.TokenType == tktComma) {
      ExpectNextToken({tktInt}, 30159, kIntegerExpected);
      TopStart = IntegerOf(Token);
      ReadNextToken();
    }
  }
  ParseSelectList();
  ParseInto();
  ParseFrom();
  // ParseInto has already run before FROM, so an INTO found here is out of place and gets an error
  // of its own.
  if (IsWord(rwINTO))
    throw EACRException::CreateFmt(11337, "INTO clause should be before FROM, line %d, column %d",
                                   {Token.Line, Token.Column});
  if (IsWord(rwWHERE)) {
    ReadNextToken();
    WhereCondition = ParseCondition();
  }
  if (IsWord(rwGROUP)) {
    ReadNextToken();
    if (!IsWord(rwBY)) RaiseExpected(30185, kTokenExpected, "BY");
    ReadNextToken();
    ParseFieldReferenceList(GroupByFields);
  }
  if (IsWord(rwHAVING)) {
    ReadNextToken();
    HavingCondition = ParseCondition();
  }
  if (IsWord(rwORDER)) ParseOrderBy();
}

// Reads one condition for WHERE, HAVING or a join's ON. The expression's lexer pointer is cleared
// once parsing is done, as the expression outlives this step. With SELECT * there are no list
// items whose aliases could be resolved.
std::unique_ptr<TACRSQLExpression> TACRSQLSelect::ParseCondition() {
  auto e = NewExpression();
  e->ParseSearchCondition(*Lexer);
  e->Lexer = nullptr;
  if (!SelectStar) e->ResolveAliases(SelectList);
  // The expression parser has moved the lexer on by itself, so Token is stale until it is read
  // again.
  ReadCurrentToken();
  return e;
}

void TACRSQLSelect::ParseSelectList() {
  // A lone * ends the list at once and leaves SelectList empty; SelectStar carries the meaning
  // from here on.
  if (Token.TokenType == tktString && Token.Text == "*") {
    SelectStar = true;
    ReadNextToken();
    return;
  }
  for (;;) {
    TACRSelectListItem item;
    TToken dot, star;
    const auto& tokens = Lexer->Command.Tokens;
    const int32_t at = Lexer->GetPosition();
    // Looks two tokens ahead without consuming anything, so t.* is told apart from t.name, which
    // must go to the expression parser whole. The bound on at + 2 keeps the look-ahead inside the
    // token list.
    if (IsIdentifierToken(Token) && at + 2 < Lexer->Command.TokenCount && tokens[at + 1].TokenType == tktDot &&
        tokens[at + 2].TokenType == tktString && tokens[at + 2].Text == "*") {
      // t.* : every column of one table.
      item.TableName = Token.Text;
      item.FieldName = "*";
      item.AllFields = true;
      // Steps over the name, the dot and the star.
      ReadNextToken(), ReadNextToken(), ReadNextToken();
    } else {
      auto e = NewExpression();
      e->ParseValueExpression(*Lexer);
      e->Lexer = nullptr;
      if (!e->Root) RaiseAtToken(30160, "Expression expected, but '%s' found at line %d, column %d");
      ReadCurrentToken();
      // A bare column is stored by name, and only a computed item keeps its expression. BuildAO
      // depends on this: it reads Expression only where IsExpression is set.
      if (e->IsField()) {
        e->GetFieldReference(item.TableName, item.FieldName);
        item.AllFields = item.FieldName == "*";
      } else {
        item.IsExpression = true;
        item.Expression = std::move(e);
      }
    }
    // After AS an alias is mandatory; without AS, a following identifier is taken as the alias and
    // anything else means there is none.
    if (IsWord(rwAS)) {
      if (!ExpectNextToken(kIdentifierKinds, 30162, kPseudonymExpected) || !IsIdentifierToken(Token))
        RaiseAtToken(30162, kPseudonymExpected);
      item.Alias = Token.Text;
      ReadNextToken();
    } else if (IsIdentifierToken(Token)) {
      item.Alias = Token.Text;
      ReadNextToken();
    }
    SelectList.push_back(std::move(item));
    if (Token.TokenType != tktComma) return;
    ReadNextToken();
  }
}

void TACRSQLSelect::ParseInto() {
  // ParseTableName works through the shared TableName and DatabaseName fields, so they are cleared
  // first and the result is copied to the Into fields. An empty IntoTableName is how Execute knows
  // there is no INTO.
  TableName.clear(), DatabaseName.clear();
  InMemory = false;
  if (!IsWord(rwINTO)) return;
  ExpectNextToken(kNameKinds, 30165, kTableNameExpected);
  ParseTableName();
  IntoTableName = TableName;
  IntoDatabaseName = DatabaseName;
}

void TACRSQLSelect::ParseFrom() {
  if (!IsWord(rwFROM)) RaiseExpected(30184, kTokenExpected, "FROM");
  ReadNextToken();
  // The code tells the first table, 30180, from one missing after a comma, 30181.
  int32_t code = 30180;
  for (;;) {
    if (!IsTokenKindIn(Token, kNameKinds) && Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(code, kTableNameExpected);
    TableReferences.push_back(ParseTableReference());
    if (Token.TokenType != tktComma) return;
    ReadNextToken();
    code = 30181;
  }
}

// Each ParseJoin call turns ref into a join with the former ref as its left side, so a JOIN b JOIN
// c is read as (a JOIN b) JOIN c.
std::unique_ptr<TACRTableReference> TACRSQLSelect::ParseTableReference() {
  auto ref = ParseTablePrimary(30179);
  while (ParseJoin(*ref)) {
  }
  return ref;
}

// Reads one operand without the joins that follow it. An opening parenthesis is ambiguous: the
// token after it decides between a derived table, if it is SELECT, and a nested reference such as
// (a JOIN b), which is read recursively.
std::unique_ptr<TACRTableReference> TACRSQLSelect::ParseTablePrimary(int32_t missingCode) {
  auto ref = std::make_unique<TACRTableReference>();
  if (Token.TokenType == tktLeftParenthesis) {
    TToken ahead;
    Lexer->LookAhead(ahead);
    if (IsReservedWord(ahead, rwSELECT)) {
      ParseDerivedTable(*ref);
      return ref;
    }
    ReadNextToken();
    if (!IsTokenKindIn(Token, kNameKinds) && Token.TokenType != tktLeftParenthesis)
      RaiseAtToken(30179, kFieldNameExpected);
    ref = ParseTableReference();
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
    return ref;
  }
  if (!IsTokenKindIn(Token, kNameKinds)) RaiseAtToken(missingCode, kTableNameExpected);
  ParseTableForm(*ref);
  return ref;
}

// Reads [database.]table with optional alias and password. The query's database is the default,
// MEMORY before the name selects the in-memory database, and an explicit qualifier replaces either
// one.
void TACRSQLSelect::ParseTableForm(TACRTableReference& ref) {
  ref.Kind = TACRTableReference::trTable;
  if (IsWord(rwMEMORY)) {
    ref.InMemory = true;
    ref.DatabaseName = "MEMORY";
    ExpectNextToken(kNameKinds, 30180, kTableNameExpected);
  } else if (Query != nullptr) {
    ref.InMemory = Query->InMemory;
    ref.DatabaseName = Query->DatabaseName;
  }
  ref.TableName = Token.Text;
  if (ReadNextToken() && Token.TokenType == tktDot) {
    ExpectNextToken(kNameKinds, 30180, kTableNameExpected);
    // Only the dot shows that the first name was a database. For db.t, TableName holds db at this
    // point and is moved to DatabaseName before t takes its place.
    ref.DatabaseName = ref.TableName;
    ref.TableName = Token.Text;
    ReadNextToken();
  }
  ParseAlias(ref, 30177);
  if (IsWord(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString}, 30178,
                    "Quoted password expected (for PASSWORD \"mcjzfsvzQslc\"), but '%s' found at line %d, column %d");
    ref.Password = Token.Text;
    ReadNextToken();
  }
  // The session is passed on only for tables in the query's own database; it must come after a
  // qualifier has been applied.
  if (Query != nullptr && !Query->SessionName.empty() && Query->DatabaseName == ref.DatabaseName)
    ref.SessionName = Query->SessionName;
}

void TACRSQLSelect::ParseAlias(TACRTableReference& ref, int32_t code) {
  if (IsWord(rwAS)) {
    if (!ExpectNextToken(kIdentifierKinds, code, kPseudonymExpected) || !IsIdentifierToken(Token))
      RaiseAtToken(code, kPseudonymExpected);
    ref.Alias = Token.Text;
    ReadNextToken();
  } else if (IsIdentifierToken(Token)) {
    ref.Alias = Token.Text;
    ReadNextToken();
  }
}

// Collects the inner SELECT as text instead of parsing it, by writing its tokens back with single
// spaces between them. The enclosing parentheses are not part of the text.
void TACRSQLSelect::ParseDerivedTable(TACRTableReference& ref) {
  ref.Kind = TACRTableReference::trDerived;
  ReadNextToken();  // SELECT
  std::string text = Token.Text;
  const std::string keyword = Token.Text;
  if (!ReadNextToken())
    throw EACRException::CreateFmt(11656, "Error parsing sub-query - invalid SQL statement: \r\n%s", {keyword});
  // Starts at 1 for the parenthesis already consumed. In (SELECT a FROM (SELECT b FROM t) x) the
  // inner pair takes depth to 2 and back to 1, so both are copied; the last one brings it to 0 and
  // ends the loop.
  int32_t depth = 1;
  for (;;) {
    if (Token.TokenType == tktLeftParenthesis) ++depth;
    if (Token.TokenType == tktRightParenthesis && --depth == 0) break;
    text += ' ' + SourceText(Token);
    if (!ReadNextToken()) throw EACRException::CreateFmt(11657, kMissingClose, {Token.Line, Token.Column});
  }
  if (!ReadNextToken()) throw EACRException::CreateFmt(11658, kMissingClose, {Token.Line, Token.Column});
  ref.SubQueryText = std::move(text);
  if (Query != nullptr) {
    ref.DatabaseName = Query->DatabaseName;
    ref.SessionName = Query->SessionName;
    ref.InMemory = Query->InMemory;
    // The inner statement gets a parameter set of its own, made only if the outer query has
    // parameters.
    if (Query->HasParams()) {
      ref.SubQueryParams = std::make_shared<TACRSQLParams>();
      ref.SubQueryParams->Assign(*Query->Params);
    }
  }
  ParseAlias(ref, 11659);
}

// Reads one join and folds it into ref. False means that no join starts here and nothing was
// consumed, which ends the caller's loop.
bool TACRSQLSelect::ParseJoin(TACRTableReference& ref) {
  bool natural = false, sawWord = false;
  uint8_t kind = TACRTableReference::jtInner;
  // Moves past a join word and records that one was seen. Each such word must be followed by
  // another reserved word, at the latest JOIN.
  auto next = [&](int32_t code) {
    sawWord = true;
    ExpectNextToken({tktReservedWord}, code, kUnexpectedToken);
  };
  if (IsWord(rwCROSS)) {
    kind = TACRTableReference::jtCross;
    next(30168);
  } else if (IsWord(rwNATURAL)) {
    natural = true;
    next(30169);
  }
  if (kind != TACRTableReference::jtCross) {
    if (IsWord(rwINNER)) {
      next(30170);
    } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
      kind = IsWord(rwLEFT) ? TACRTableReference::jtLeft
             : IsWord(rwRIGHT) ? TACRTableReference::jtRight
                               : TACRTableReference::jtFull;
      // LEFT, RIGHT and FULL differ only in the error code used if the next word is missing; OUTER
      // after them is optional and changes nothing.
      next(kind == TACRTableReference::jtLeft ? 30171 : kind == TACRTableReference::jtRight ? 30172 : 30173);
      if (IsWord(rwOUTER)) next(30174);
    } else if (natural && IsWord(rwOUTER)) {
      next(30174);
    }
  }
  if (!IsWord(rwJOIN)) {
    // Once a word such as LEFT or NATURAL has been consumed, JOIN is mandatory, because the tokens
    // cannot be given back.
    if (sawWord) RaiseExpected(30175, kTokenExpected, "JOIN");
    return false;
  }
  ReadNextToken();
  if (AtEnd()) RaiseAtToken(30176, kTableNameExpected);
  // Only a primary is read on the right, so a following JOIN is left for the caller's loop and the
  // tree stays left-deep.
  auto right = ParseTablePrimary(30176);
  std::vector<std::string> usingColumns;
  std::unique_ptr<TACRSQLExpression> on;
  if (IsWord(rwON)) {
    ReadNextToken();
    on = ParseCondition();
  } else if (IsWord(rwUSING)) {
    if (!ReadNextToken()) RaiseAtEnd(30161);
    if (Token.TokenType != tktLeftParenthesis) RaiseExpected(30167, kTokenExpected, "(");
    ReadNextToken();
    ParseFieldNameList(usingColumns);
    if (Token.TokenType == tktRightParenthesis) ReadNextToken();
  }
  ref.MakeJoin(std::move(right), kind, std::move(usingColumns), std::move(on), natural);
  return true;
}

void TACRSQLSelect::ParseOrderBy() {
  ReadNextToken();
  if (!IsWord(rwBY)) RaiseExpected(30188, kTokenExpected, "BY");
  ReadNextToken();
  // ORDER BY INDEX takes a single index name and no column list, so OrderBy stays empty; BuildAO
  // accepts either form.
  if (IsWord(rwINDEX)) {
    if (!ExpectNextToken(kIdentifierKinds, 11244, kUnexpectedToken) || !IsIdentifierToken(Token))
      RaiseAtToken(11244, kUnexpectedToken);
    OrderByIndexName = Token.Text;
    ReadNextToken();
    return;
  }
  if (!IsTokenKindIn(Token, kSortKinds) || AtEnd()) RaiseAtToken(30187, kFieldNameExpected);
  OrderBy.push_back(ParseSortSpecification());
  while (Token.TokenType == tktComma) {
    ExpectNextToken(kSortKinds, 30189, kUnexpectedToken);
    OrderBy.push_back(ParseSortSpecification());
  }
}

TACRSortSpecification TACRSQLSelect::ParseSortSpecification() {
  TACRSortSpecification s;
  if (Token.TokenType == tktInt) {
    s.FieldNo = IntegerOf(Token);
  } else {
    s.FieldName = Token.Text;
  }
  ReadNextToken();
  if (Token.TokenType == tktDot) {
    ExpectNextToken(kNameKinds, 30186, kUnexpectedToken);
    // What came before the dot was a qualifier, not a column. For 1.x the number 1 becomes the
    // table name "1", and FieldNo returns to -1 so that the item counts as named.
    s.TableName = s.FieldNo >= 0 ? std::to_string(s.FieldNo) : s.FieldName;
    s.FieldName = Token.Text;
    s.FieldNo = -1;
    ReadNextToken();
  }
  // The direction comes before NOCASE: name DESC NOCASE sets both flags.
  if (IsWord(rwASC)) {
    ReadNextToken();
  } else if (IsWord(rwDESC)) {
    s.Descending = true;
    ReadNextToken();
  }
  if (IsWord(rwNOCASE)) {
    s.CaseInsensitive = true;
    ReadNextToken();
  }
  return s;
}

}  // namespace acr
