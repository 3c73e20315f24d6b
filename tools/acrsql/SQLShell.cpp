/*
 * Executes SQL text piece by piece and prints the rows. The constructor sets up either a file
 * session or a uniquely named in-memory database, and both ways end in the components whose
 * context RunOne hands to a processor. Run cuts the text with the lexer and passes each piece to
 * RunOne, whose exceptions come back to Run to be counted and printed.
 */
#include "SQLShell.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "engine/components/ACRDatabaseDataRegistry.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/sql/ACRLexer.h"
#include "engine/sql/ACRLocalDataSets.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/tables/ACRDatabaseData.h"

namespace acr::shell {

std::string ValueText(const TACRVariant& value) {
  if (value.IsNull()) return "NULL";
  if (value.DataType() == bftBoolean) return value.GetAsBoolean() != 0 ? "TRUE" : "FALSE";
  return value.GetAsString();
}

TSQLShell::TSQLShell(const std::string& fileName) {
  if (fileName.empty()) {
    static std::atomic<int> serial{0};
    // Process id and counter keep shells apart: in process 812 the first is ACRSQL_812_1, the
    // second ACRSQL_812_2.
    memory_name_ = "ACRSQL_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
    components_ = std::make_unique<TACRLocalSQLComponents>(nullptr, memory_name_);
    return;
  }
  session_ = std::make_unique<TACRLocalSession>();
  // The file name without folder and last extension: "data/shop.db" gives "shop". The components
  // below are built with the same name.
  session_->DatabaseName = std::filesystem::path(fileName).stem().string();
  session_->DatabaseFileName = fileName;
  if (!std::filesystem::exists(fileName)) session_->CreateDatabase();
  session_->SetConnected(true);
  components_ = std::make_unique<TACRLocalSQLComponents>(session_.get(), session_->DatabaseName);
}

TSQLShell::~TSQLShell() {
  std::shared_ptr<TACRDatabaseData> memory;
  // Taken while the components still exist; this shared pointer keeps the data alive past their
  // reset, until the release at the end.
  if (!memory_name_.empty()) memory = components_->SessionFor(memory_name_, true, false).GetDatabaseData();
  components_.reset();
  if (session_) {
    try {
      session_->SetConnected(false);
    } catch (...) {
      // A destructor never throws; the file was written at each commit.
    }
  }
  // The shell's own in-memory database goes with it.
  if (memory) ReleaseRegisteredDatabaseData(memory.get());
}

int TSQLShell::Run(const std::string& text, std::ostream& out, std::ostream& err) {
  int failures = 0;
  TACRLexer lexer(text, nullptr);
  size_t start = 0;
  for (;;) {
    bool more = false;
    try {
      more = lexer.GetNextCommand();
      if (!more) break;
      RunOne(text.substr(start, lexer.GetTextPosition() - start), out);
    } catch (const EACRException& e) {
      ++failures;
      // The message ends with the engine code ("... - Native error: 30166").
      err << "error: " << e.what() << "\n";
      // When GetNextCommand itself threw, `more` is still false, and the check below would end the
      // run.
      more = true;
    } catch (const std::exception& e) {
      // Anything else is a fault of the engine: reported, never swallowed.
      ++failures;
      err << "internal error: " << e.what() << "\n";
      more = true;
    }
    start = lexer.GetTextPosition();
    if (!more || start >= text.size()) break;
  }
  return failures;
}

void TSQLShell::RunOne(const std::string& statement, std::ostream& out) {
  TACRQueryContext context = components_->Context;
  TACRLocalSQLProcessor processor(nullptr, &context);
  processor.SQL = statement;
  processor.ExecSQL();
  // Only the last command's result is printed; without one, the statement prints nothing.
  TACRSQLCommand* last = processor.GetLastCommand();
  TACRSQLDataSet* result = last != nullptr ? last->GetResultDataset() : nullptr;
  if (result == nullptr) return;
  TACRVariant value;
  for (result->First(); !result->Eof(); result->Next()) {
    std::string line;
    for (int32_t i = 0; i < result->FieldCount(); ++i) {
      result->GetFieldValue(i, value);
      if (i > 0) line += '\t';
      line += ValueText(value);
    }
    // Written once the row is complete, so a field that throws leaves the earlier rows but no
    // partial line.
    out << line << "\n";
  }
}

}  // namespace acr::shell
