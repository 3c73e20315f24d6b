// The expressions of a site as the page parsers run them: each keeps its key
// in the pattern file, so a parse can tell which expression matched how often
// (forum-render --explain) and which one stopped at a search limit (the
// page's failure). A TSiteExpr is immutable and shared; a TExprRunner belongs
// to one parse on one thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegExpr.h"

namespace forum {

struct TSiteExpr {
  const char* Key = "";
  std::shared_ptr<const platform::RegExpr> Rx;
  bool Empty() const { return Rx->Pattern().empty(); }
};

// The site's pattern under its key, compiled once for the process.
TSiteExpr CompileSiteExpr(const char* key, const std::string& pattern);

// What one expression did on one page.
struct TExprCount {
  std::string Key;
  std::string Pattern;
  int Tries = 0;    // searches run with it
  int Matches = 0;  // matches found (each match of a stepping search counts)
  std::string Failure{};  // the first search limit it hit, empty when none
};

// The expressions of one parse in the order the parser holds them.
class TParseTrace {
 public:
  void Declare(const TSiteExpr& e);
  // A search with e: a new try, or the next step of a stepping search.
  void Note(const TSiteExpr& e, bool newTry, bool matched, const std::string& failure);
  const std::vector<TExprCount>& Counts() const { return counts_; }

 private:
  TExprCount& Find(const TSiteExpr& e);
  std::vector<TExprCount> counts_;
};

// Runs the searches of one parse: counts them in the trace when there is one
// and keeps the first search limit hit as the parse's failure. After that
// hit no further search runs: each finds nothing.
class TExprRunner {
 public:
  explicit TExprRunner(TParseTrace* trace) : trace_(trace) {}

  bool Exec(const TSiteExpr& e, std::string_view subject, platform::RegexMatch& m);
  bool Exec(const TSiteExpr& e, const platform::RegexSubject& subject, platform::RegexMatch& m);
  // The match after m (a stepping search: every match is counted).
  bool ExecNext(const TSiteExpr& e, std::string_view subject, platform::RegexMatch& m);
  bool ExecNext(const TSiteExpr& e, const platform::RegexSubject& subject, platform::RegexMatch& m);
  // Group `group` of the first match into out; false (out untouched) when none.
  bool Capture(const TSiteExpr& e, std::string_view subject, std::string& out, size_t group = 1);
  bool Capture(const TSiteExpr& e, const platform::RegexSubject& subject, std::string& out, size_t group = 1);
  // The subject with every match removed.
  std::string Delete(const TSiteExpr& e, std::string_view subject);
  // The same in place: the text is left as it is where nothing matches.
  void DeleteFrom(const TSiteExpr& e, std::string& text);

  // "<key>" and why the search stopped, for the first search that hit a limit.
  const std::string& Failure() const { return failure_; }

 private:
  bool Done(const TSiteExpr& e, bool found, const platform::RegexMatch& m, bool stepping);
  TParseTrace* trace_;
  std::string failure_;
};

}  // namespace forum
