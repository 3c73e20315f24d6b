/*
 * Turns the text of a query into statement objects and runs them one after another, handing back
 * the cursor of the last one. ExecSQL is the way in: it settles whether parameter values changed,
 * then either parses and runs the text command by command or runs the kept statements again.
 * FirstRun chooses between the two, and a failure sets it back to true after the statements are
 * freed. While parsing, each command runs before the next one is read, so an earlier command has
 * taken effect by then.
 */
#include "engine/sql/ACRLocalSQLProcessor.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/sql/ACRLocalDataSets.h"
#include "engine/sql/ACRSQLDataChange.h"
#include "engine/sql/ACRSQLDatabaseStatements.h"
#include "engine/sql/ACRSQLTableStatements.h"
#include "engine/sql/ACRSQLUnion.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

namespace {

constexpr char kObjectTypeExpected[] = "Object type keyword expected, but '%s' found at line %d, column %d";
constexpr char kUnexpectedEnd[] = "Unexpected end of SQL command found at line %d, column %d";
constexpr char kSQLTokenExpected[] = "SQL token expected, but '%s' found at line %d, column %d";

// Being [[noreturn]] lets a case in CreateCommand end with this call, with no break and no fall
// into the next case.
[[noreturn]] void RaiseAt(int32_t code, const char* format, const TToken& t) {
  throw EACRException::CreateFmt(code, format, {TokenMessageText(t), t.Line, t.Column});
}

[[noreturn]] void RaiseEndAt(int32_t code, const TToken& t) {
  throw EACRException::CreateFmt(code, kUnexpectedEnd, {t.Line, t.Column});
}

}  // namespace

TACRLocalSQLProcessor::TACRLocalSQLProcessor(TACRBaseSession* session, TACRQueryContext* context)
    : TACRSQLProcessor(session, std::make_unique<TACRSQLParams>()), context_(context) {
  // A typed view of the list that the base's Params owns: replacing Params would leave both this
  // pointer and context_->Params dangling.
  params_ = static_cast<TACRSQLParams*>(Params.get());
  context_->Params = params_;
}

TACRLocalSQLProcessor::~TACRLocalSQLProcessor() { FreeCommands(); }

// Frees the result cursors along with their statements, so a cursor returned earlier must not be
// used after this. current_ goes first because it points at one of the objects freed next.
void TACRLocalSQLProcessor::FreeCommands() {
  current_ = nullptr;
  last_command_.reset();
  prepared_.clear();
}

void TACRLocalSQLProcessor::RebindParams() {
  for (auto& command : prepared_) command->BindParams(*params_);
  TACRSQLProcessor::RebindParams();
}

TACRCursor* TACRLocalSQLProcessor::ExecSQL() {
  ParamsRebound = false;
  if (params_->GetCount() > 0) {
    // Values are compared, not only hashed: two different lists may share a hash.
    if (!FirstRun && !params_->SameValues(last_values_)) RebindParams();
    // Taken on the first run too, so that the second has something to compare with. A failed run
    // also leaves its values here, but FirstRun then skips the comparison.
    last_values_.Assign(*params_);
    ParamsHash = params_->GetValuesHash();
  }
  // Finish adds to this, so it must start at 0; TACRQuery sets -1 beforehand to show that nothing
  // ran yet.
  RowsAffected = 0;
  TACRRunningQuery running(context_);
  ++context_->RunSerial;
  try {
    return FirstRun ? ParseAndRun() : RunPrepared();
  } catch (const ERuntimeError& e) {
    // Value arithmetic reports overflow and bad conversions with run-time
    // errors; a statement reports them as the engine's own error.
    FreeCommands();
    FirstRun = true;
    throw EACRException::CreateFmt(30360, "Expression evaluation error: %s", {std::string(e.what())});
  } catch (...) {
    FreeCommands();
    FirstRun = true;
    throw;
  }
}

// Each command overwrites the result, so only the last one counts: a SELECT followed by a
// statement without a cursor gives nullptr.
TACRCursor* TACRLocalSQLProcessor::RunPrepared() {
  TACRCursor* result = nullptr;
  for (auto& command : prepared_) {
    current_ = command.get();
    command->Run(context_, RequestLive, ResultReadOnly);
    result = Finish(*command);
  }
  return result;
}

TACRCursor* TACRLocalSQLProcessor::ParseAndRun() {
  FreeCommands();
  const bool withParams = params_->GetCount() > 0;
  TACRLexer lexer(SQL, params_);
  TACRCursor* result = nullptr;
  while (lexer.GetNextCommand()) {
    // Without parameters one statement is alive at a time: the previous one goes, with its result,
    // before the next is parsed.
    if (!withParams) {
      current_ = nullptr;
      last_command_.reset();
    }
    std::unique_ptr<TACRSQLCommand> command = ParseSQLCommand(lexer, context_);
    // This pointer stays good after the move below, since moving a unique_ptr leaves the object
    // where it is; command itself is empty by the time Finish is called.
    current_ = command.get();
    command->Execute(context_, true, RequestLive, ResultReadOnly);
    if (withParams) {
      prepared_.push_back(std::move(command));
    } else {
      last_command_ = std::move(command);
    }
    result = Finish(*current_);
  }
  // One command that cannot run again is enough to have the whole text parsed next time; the kept
  // ones are then freed at the start of ParseAndRun.
  if (withParams) {
    // The kept commands only run again when that gives what a parse would; otherwise the
    // text is parsed on every run, as a text without parameters is.
    FirstRun =
        !std::all_of(prepared_.begin(), prepared_.end(), [](const auto& c) { return c->CanRunAgain(); });
    current_ = nullptr;
  }
  return result;
}

// Sums over the commands of a run: an UPDATE of 3 rows and a DELETE of 2 give 5.
TACRCursor* TACRLocalSQLProcessor::Finish(TACRSQLCommand& command) {
  RowsAffected += command.RowsAffected;
  TACRCursor* cursor = command.GetResultCursor();
  if (cursor != nullptr) cursor->SetBOF();
  return cursor;
}

namespace {

// Chooses the class with as few tokens as possible and leaves the lexer on the last one read. The
// parser of a CREATE, DROP or ALTER statement therefore starts on the second keyword, that of a
// SELECT or INSERT on the first.
std::unique_ptr<TACRSQLCommand> CreateCommand(TACRLexer& lexer, TACRQueryContext* context) {
  TToken first;
  if (!lexer.GetCurrentToken(first)) RaiseACR(30146);
  if (first.TokenType == tktLeftParenthesis) return TACRSQLCommand::Create<TACRSQLUnion>(lexer, context);
  if (first.TokenType != tktReservedWord) RaiseAt(30154, kSQLTokenExpected, first);
  TToken second;
  auto readSecond = [&](int32_t endCode) {
    // There is no second token to point at, so the message gives the position of the first
    // keyword.
    if (!lexer.GetNextToken(second)) RaiseEndAt(endCode, first);
  };
  switch (first.ReservedWordID) {
    case rwSELECT:
      return TACRSQLCommand::Create<TACRSQLUnion>(lexer, context);
    case rwINSERT:
      return TACRSQLCommand::Create<TACRSQLInsert>(lexer, context);
    case rwUPDATE:
      return TACRSQLCommand::Create<TACRSQLUpdate>(lexer, context);
    case rwDELETE:
      return TACRSQLCommand::Create<TACRSQLDelete>(lexer, context);
    case rwCREATE:
      readSecond(30148);
      if (IsReservedWord(second, rwTABLE)) return TACRSQLCommand::Create<TACRDDLCreateTable>(lexer, context);
      // UNIQUE alone settles the choice; the word after it is left for the statement's parser to
      // read.
      if (IsReservedWord(second, rwUNIQUE) || IsReservedWord(second, rwINDEX))
        return TACRSQLCommand::Create<TACRDDLCreateIndex>(lexer, context);
      // One class serves both directions: true creates the database, false, under DROP, removes
      // it.
      if (IsReservedWord(second, rwDATABASE)) return TACRSQLCommand::Create<TACRDatabaseManagement>(lexer, context, true);
      RaiseAt(30147, kObjectTypeExpected, second);
    case rwDROP:
      readSecond(30150);
      if (IsReservedWord(second, rwTABLE)) return TACRSQLCommand::Create<TACRDDLDropTable>(lexer, context);
      if (IsReservedWord(second, rwINDEX)) return TACRSQLCommand::Create<TACRDDLDropIndex>(lexer, context);
      if (IsReservedWord(second, rwDATABASE)) return TACRSQLCommand::Create<TACRDatabaseManagement>(lexer, context, false);
      RaiseAt(30149, kObjectTypeExpected, second);
    case rwALTER:
      readSecond(30152);
      if (IsReservedWord(second, rwTABLE)) return TACRSQLCommand::Create<TACRDDLAlterTable>(lexer, context);
      RaiseAt(30151, kObjectTypeExpected, second);
    case rwRENAME:
      readSecond(30353);
      // TABLE is optional here: skipping it puts the lexer on the same token for both spellings.
      if (IsReservedWord(second, rwTABLE)) lexer.GetNextToken(second);
      return TACRSQLCommand::Create<TACRDDLRenameTable>(lexer, context);
    case rwSTART:
      return TACRSQLCommand::Create<TACRStartTransaction>(lexer, context);
    case rwCOMMIT:
      return TACRSQLCommand::Create<TACRCommit>(lexer, context);
    case rwROLLBACK:
      return TACRSQLCommand::Create<TACRRollback>(lexer, context);
    default:
      RaiseAt(30153, kSQLTokenExpected, first);
  }
}

}  // namespace

std::unique_ptr<TACRSQLCommand> ParseSQLCommand(TACRLexer& lexer, TACRQueryContext* context) {
  std::unique_ptr<TACRSQLCommand> command = CreateCommand(lexer, context);
  // A statement ends where its parser stopped: what follows is no part of it
  // (SELECT * FROM t WHER a = 1 must not run as a bare SELECT).
  TToken rest;
  if (lexer.GetCurrentToken(rest)) RaiseAt(30166, "Unexpected token '%s' found at line %d, column %d", rest);
  return command;
}

}  // namespace acr
