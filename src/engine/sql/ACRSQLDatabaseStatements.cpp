/*
 * Parses the statements that act on a whole database and hands their work to the components of the
 * query context. Parse only reads tokens into fields such as DoFlush and Database; Execute then
 * passes these on, so a statement has to be parsed first. Each Execute sets RowsAffected to zero
 * before it calls the components, and fails with 30339 when the context has none.
 */
#include "engine/sql/ACRSQLDatabaseStatements.h"

#include "engine/foundation/ACRExcept.h"
#include "platform/Collation.h"

namespace acr {

namespace {

constexpr char kNameExpected[] =
    "Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

// A word of these statements that the lexer does not reserve (TRANSACTION, NOFLUSH, FILE, ...).
bool IsKeyword(const TToken& token, const char* word) {
  // The token's text is raised to upper case and `word` is not, so `word` must be given in
  // capitals. Both token kinds are accepted, so a keyword is found whether or not the lexer
  // reserves it.
  return (token.TokenType == tktString || token.TokenType == tktReservedWord) &&
         platform::UpperCaseAnsi(token.Text) == word;
}

TACRSQLComponents& ComponentsOf(TACRQueryContext* query) {
  if (query == nullptr || query->Components == nullptr) RaiseACR(30339, "Execute", "TACRSQLCommand");
  return *query->Components;
}

}  // namespace

// --- Transactions -----------------------------------------------------------------------------------

void TACRStartTransaction::Parse() {
  ReadCurrentToken();
  const TToken start = Token;
  if (!ReadNextToken()) {
    // The failed read may have changed Token; START is put back so that it is the current token
    // when the error is raised.
    Token = start;
    RaiseAtEnd(10845);
  }
  if (!IsKeyword(Token, "TRANSACTION"))
    RaiseAtToken(10846, "SQL token expected, but '%s' found at line %d, column %d");
  ReadNextToken();
}

void TACRStartTransaction::Execute(TACRQueryContext* query, bool, bool, bool&) {
  RowsAffected = 0;
  ComponentsOf(query).StartTransaction();
}

void TACRCommit::Parse() {
  ReadCurrentToken();
  // Flushing is the default, and only NOFLUSH as the first word after COMMIT turns it off.
  DoFlush = true;
  if (!ReadNextToken()) return;
  if (IsKeyword(Token, "NOFLUSH")) DoFlush = false;
  ReadNextToken();
}

void TACRCommit::Execute(TACRQueryContext* query, bool, bool, bool&) {
  RowsAffected = 0;
  ComponentsOf(query).Commit(DoFlush);
}

void TACRRollback::Parse() {
  ReadCurrentToken();
  ReadNextToken();
}

void TACRRollback::Execute(TACRQueryContext* query, bool, bool, bool&) {
  RowsAffected = 0;
  ComponentsOf(query).Rollback();
}

// --- CREATE and DROP DATABASE -----------------------------------------------------------------------

TACRDatabaseManagement::TACRDatabaseManagement(TACRLexer& lexer, TACRQueryContext* query, bool create)
    : TACRSQLCommand(lexer, query), Create(create) {}

void TACRDatabaseManagement::Parse() {
  ReadCurrentToken();
  if (!ReadNextToken()) RaiseACR(Create ? 11748 : 11752);
  if (!IsTokenKindIn(Token, kNameKinds)) RaiseAtToken(Create ? 11749 : 11753, kNameExpected);
  if (IsKeyword(Token, "FILE")) {
    Database.InMemory = false;
    ExpectNextToken(kNameKinds, Create ? 11755 : 11758, kNameExpected);
    // A disk database has no separate name in the statement: the one token serves as both file
    // name and database name.
    Database.FileName = Database.Name = Token.Text;
    ReadNextToken();
    // Options: a reserved word or a word, each option name followed by an integer.
    while (Create && (Token.TokenType == tktReservedWord || Token.TokenType == tktString) && !AtEnd()) {
      const bool pageSize = IsKeyword(Token, "PAGESIZE"), sessions = IsKeyword(Token, "MAXSESSIONSCOUNT");
      // An unknown word ends the options and stays the current token, unread.
      if (!pageSize && !sessions) break;
      if (!ReadNextToken()) break;
      if (Token.TokenType == tktInt) {
        int32_t value = 0;
        try {
          value = std::stoi(Token.Text);
        } catch (...) {
          // std::stoi throws when the number does not fit an int: PAGESIZE 3000000000 ends up as
          // 0, which stands for "not given".
          value = 0;
        }
        (pageSize ? Database.PageSize : Database.MaxSessionsCount) = value;
      }
      ReadNextToken();
    }
    return;
  }
  if (IsWord(rwMEMORY)) {
    Database.InMemory = true;
    ExpectNextToken(kNameKinds, Create ? 11750 : 11754, kNameExpected);
    Database.Name = Token.Text;
    ReadNextToken();
    return;
  }
  RaiseExpected(Create ? 11756 : 11757, "Token '%s' expected, but '%s' found at line %d, column %d", "MEMORY");
}

void TACRDatabaseManagement::Execute(TACRQueryContext* query, bool, bool, bool&) {
  RowsAffected = 0;
  if (Create) {
    ComponentsOf(query).CreateDatabase(Database);
  } else {
    ComponentsOf(query).DropDatabase(Database);
  }
}

}  // namespace acr

namespace acr {

// These five have bodies instead of being pure, so components that work without a database can
// leave them out. The error then comes when the statement is executed, not when it is parsed.
void TACRSQLComponents::StartTransaction() { RaiseACR(30339, "StartTransaction", "TACRSQLComponents"); }
void TACRSQLComponents::Commit(bool) { RaiseACR(30339, "Commit", "TACRSQLComponents"); }
void TACRSQLComponents::Rollback() { RaiseACR(30339, "Rollback", "TACRSQLComponents"); }
void TACRSQLComponents::CreateDatabase(const TACRSQLDatabaseSpec&) {
  RaiseACR(30339, "CreateDatabase", "TACRSQLComponents");
}
void TACRSQLComponents::DropDatabase(const TACRSQLDatabaseSpec&) {
  RaiseACR(30339, "DropDatabase", "TACRSQLComponents");
}

}  // namespace acr
