// TACRLocalSQLProcessor: runs the SQL text of a query. It splits the text into
// commands, chooses a statement class for each by its first keywords, lets the
// statement parse itself and run, adds up the rows the statements changed and
// hands back the result cursor of the last one. With parameters the parsed
// statements are kept and run again, re-bound when the values changed.
// One thread at a time (the query's).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRSQLCommand.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/tables/ACRSQLProcessor.h"

namespace acr {

class TACRLocalSQLProcessor : public TACRSQLProcessor {
 public:
  // `context` describes the query that runs the text (its database, session,
  // in-memory flag and components); not owned, and it must outlive the
  // processor. Its Params is pointed at the processor's own list.
  TACRLocalSQLProcessor(TACRBaseSession* session, TACRQueryContext* context);
  ~TACRLocalSQLProcessor() override;

  // Runs every command of the text; the result cursor of the last command, or
  // nullptr when it gives none. A failure frees the commands, makes the next
  // run parse again and passes on; commands that ran before it keep their effects.
  TACRCursor* ExecSQL() override;
  void RebindParams() override;

  TACRSQLParams& GetParams() { return *params_; }
  // The command run last (kept until the next run, a failure or destruction).
  TACRSQLCommand* GetLastCommand() const {
    return prepared_.empty() ? last_command_.get() : prepared_.back().get();
  }

 private:
  TACRCursor* RunPrepared();
  TACRCursor* ParseAndRun();
  TACRCursor* Finish(TACRSQLCommand& command);
  void FreeCommands();

  TACRQueryContext* context_;
  TACRSQLParams* params_;
  // The parameter values of the last run, to see whether they changed.
  TACRSQLParams last_values_;
  std::unique_ptr<TACRSQLCommand> last_command_;
  std::vector<std::unique_ptr<TACRSQLCommand>> prepared_;
  TACRSQLCommand* current_ = nullptr;
};

// The statement object for the lexer's current command, parsed: the class is
// chosen by the first keywords. A statement must end where its parser stopped:
// a token after it raises 30166.
std::unique_ptr<TACRSQLCommand> ParseSQLCommand(TACRLexer& lexer, TACRQueryContext* context);

}  // namespace acr
