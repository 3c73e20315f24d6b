// TACRSQLCommand: the base of every SQL statement object. A statement is made
// on the lexer positioned at its first token, parses itself (Parse, called by
// Create) and runs through Execute; the base holds the current token, the
// statement's parameter nodes and the table naming fields, and offers the
// token routines every statement parser uses. TACRTableReference is one item
// of a FROM clause. A command and its lexer are used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRFieldLists.h"
#include "engine/sql/ACRLexer.h"

namespace acr {

class TACRCursor;
class TACRExprNode;
class TACRSQLExpression;
class TACRSQLParams;
class TACRSQLDataSet;
class TACRSQLComponents;

// What a statement reads of the query that runs it: where its unqualified
// tables live, its parameter values and the components it works through.
struct TACRQueryContext {
  std::string DatabaseName;
  std::string SessionName;
  bool InMemory = false;
  bool RequestLive = false;
  // The parameter values; nullptr or empty when the text has none.
  TACRSQLParams* Params = nullptr;
  // How statements open tables and sub-queries; nullptr while parsing only.
  TACRSQLComponents* Components = nullptr;
  // Counts the runs of the query's statements: a sub-query of a statement runs
  // once per run.
  uint64_t RunSerial = 0;

  bool HasParams() const;
};

// Token kinds a parser accepts at a place.
using TTokenKinds = std::initializer_list<TTokenType>;
// tktString, tktQuotedString, tktBracketedString, tktBackQuotedString.
extern const TTokenKinds kIdentifierKinds;
// The identifier kinds and tktReservedWord.
extern const TTokenKinds kNameKinds;
// The empty set: any kind.
extern const TTokenKinds kAnyKind;
bool IsTokenKindIn(const TToken& token, TTokenKinds kinds);

class TACRSQLCommand {
 public:
  TACRSQLCommand(TACRLexer& lexer, TACRQueryContext* query);
  virtual ~TACRSQLCommand();
  TACRSQLCommand(const TACRSQLCommand&) = delete;
  TACRSQLCommand& operator=(const TACRSQLCommand&) = delete;

  // Makes a command of class T on the lexer and lets it parse itself; a parse
  // failure destroys the half-built command and passes on.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(TACRLexer& lexer, TACRQueryContext* query, Args&&... args) {
    auto command = std::make_unique<T>(lexer, query, std::forward<Args>(args)...);
    command->Parse();
    return command;
  }

  // A run of a prepared command: Execute with ReExecution set (cleared again,
  // also after a failure).
  virtual void Run(TACRQueryContext* query, bool requestLive, bool& resultReadOnly);
  // Copies the values of `params` into ParamNodes, matched by name hash.
  virtual void BindParams(const TACRSQLParams& params);
  virtual void Parse() {}
  virtual void Execute(TACRQueryContext* query, bool isRoot, bool requestLive, bool& resultReadOnly) = 0;
  virtual TACRCursor* GetResultCursor() { return nullptr; }
  virtual TACRSQLDataSet* GetResultDataset() { return nullptr; }
  // After a run: whether running the command again (Run) gives what parsing and running it
  // anew would give.
  virtual bool CanRunAgain() { return true; }

  // --- Token routines ---
  // Token := the lexer's current token; False past the end.
  bool ReadCurrentToken();
  // Advances; Token := the new current token; False past the end.
  bool ReadNextToken();
  // Advances and checks the new token's kind (an empty set takes any kind).
  // Past the end: False when code is -1, else 30161. A kind not in the set:
  // False when code is -1, else raises `code` with `format` (token text, line,
  // column). The lexer has advanced in every outcome.
  bool ExpectNextToken(TTokenKinds kinds, int32_t code, const char* format = nullptr);
  // [MEMORY] name [. name] into InMemory, DatabaseName and TableName; leaves
  // the current token on the first one after the name.
  void ParseTableName();
  // name {, name} into `list`.
  void ParseFieldNameList(std::vector<std::string>& list);
  // field-reference {, field-reference} into `fields`.
  void ParseFieldReferenceList(TACRFields& fields);

  // A parse error naming the current token: the format takes its text, line and column.
  [[noreturn]] void RaiseAtToken(int32_t code, const char* format) const;
  // The same with one more argument before the token's text ("Token '%s' expected, but '%s' ...").
  [[noreturn]] void RaiseExpected(int32_t code, const char* format, const std::string& expected) const;
  // "Unexpected end of SQL command found at line %d, column %d" at the last token.
  [[noreturn]] void RaiseAtEnd(int32_t code) const;
  // A new expression set up as the statement's expressions are (the query's
  // database, session and in-memory flag).
  std::unique_ptr<TACRSQLExpression> NewExpression() const;
  bool IsWord(uint16_t reservedWord) const { return IsReservedWord(Token, reservedWord); }
  bool AtEnd() const { return Token.TokenType == tktNone; }
  bool QueryHasParams() const { return Query != nullptr && Query->HasParams(); }

  TACRLexer* Lexer;
  TToken Token;
  TACRQueryContext* Query;
  int32_t RowsAffected = 0;
  bool ReExecution = false;
  // The parameter constant nodes of the statement's expressions; the nodes
  // belong to the expressions (or the operator tree) that hold them.
  std::vector<TACRExprNode*> ParamNodes;
  bool InMemory = false;
  std::string IntoDatabaseName;
  std::string IntoTableName;
  std::string DatabaseName;
  std::string TableName;

 private:
  TACRSelectListItem ParseFieldReference();
};

// One item of a FROM clause, or one operand of a join.
struct TACRTableReference {
  enum Kinds : uint8_t { trTable = 0, trJoin = 1, trDerived = 2 };
  enum JoinKinds : uint8_t { jtCross = 0, jtInner = 1, jtLeft = 2, jtRight = 3, jtFull = 4 };

  TACRTableReference();
  ~TACRTableReference();
  TACRTableReference(const TACRTableReference&) = delete;
  TACRTableReference& operator=(const TACRTableReference&) = delete;

  // This reference becomes a join node whose left operand is a new reference
  // holding everything this one held; so joins nest to the left and the FROM
  // item stays the root of its join tree.
  void MakeJoin(std::unique_ptr<TACRTableReference> right, uint8_t joinKind, std::vector<std::string> usingColumns,
                std::unique_ptr<TACRSQLExpression> onCondition, bool natural);

  uint8_t Kind = trTable;
  std::string SessionName;
  std::string DatabaseName;
  std::string TableName;
  std::string SubQueryText;
  // The query's parameter values at parse time, for a derived table.
  std::shared_ptr<TACRSQLParams> SubQueryParams;
  std::string Alias;
  std::string Password;
  bool InMemory = false;
  bool Natural = false;
  uint8_t JoinKind = jtInner;
  std::unique_ptr<TACRTableReference> Left, Right;
  std::vector<std::string> UsingColumns;
  std::unique_ptr<TACRSQLExpression> OnCondition;
};

}  // namespace acr
