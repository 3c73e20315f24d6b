#include "forum/SiteExpr.h"

namespace forum {

using platform::RegexMatch;
using platform::RegexSubject;

TSiteExpr CompileSiteExpr(const char* key, const std::string& pattern) {
  return {key, platform::CompileCached(pattern)};
}

TExprCount& TParseTrace::Find(const TSiteExpr& e) {
  for (TExprCount& c : counts_)
    if (c.Key == e.Key) return c;
  return counts_.emplace_back(TExprCount{e.Key, e.Rx->Pattern()});
}

void TParseTrace::Declare(const TSiteExpr& e) {
  if (!e.Empty()) Find(e);
}

void TParseTrace::Note(const TSiteExpr& e, bool newTry, bool matched, const std::string& failure) {
  TExprCount& c = Find(e);
  c.Tries += newTry;
  c.Matches += matched;
  if (c.Failure.empty()) c.Failure = failure;
}

bool TExprRunner::Done(const TSiteExpr& e, bool found, const RegexMatch& m, bool stepping) {
  if (!found && !m.Failure().empty() && failure_.empty())
    failure_ = "\"" + std::string(e.Key) + "\" stopped: " + m.Failure();
  if (trace_ && !e.Empty()) trace_->Note(e, !stepping, found, found ? std::string() : m.Failure());
  return found;
}

bool TExprRunner::Exec(const TSiteExpr& e, std::string_view subject, RegexMatch& m) {
  return Exec(e, RegexSubject(subject), m);
}

bool TExprRunner::Exec(const TSiteExpr& e, const RegexSubject& subject, RegexMatch& m) {
  // Once a search has stopped at a limit the page has failed: a pattern that
  // runs away on every reply of a long page would otherwise spend the limit
  // on each of them, and the parse would hang for minutes.
  if (!failure_.empty()) return false;
  return Done(e, e.Rx->Exec(subject, m), m, false);
}

bool TExprRunner::ExecNext(const TSiteExpr& e, std::string_view subject, RegexMatch& m) {
  return ExecNext(e, RegexSubject(subject), m);
}

bool TExprRunner::ExecNext(const TSiteExpr& e, const RegexSubject& subject, RegexMatch& m) {
  if (!failure_.empty()) return false;
  return Done(e, e.Rx->ExecNext(subject, m), m, true);
}

bool TExprRunner::Capture(const TSiteExpr& e, std::string_view subject, std::string& out, size_t group) {
  return Capture(e, RegexSubject(subject), out, group);
}

bool TExprRunner::Capture(const TSiteExpr& e, const RegexSubject& subject, std::string& out, size_t group) {
  // A site leaves most refining expressions empty, and an empty one never
  // matches: no search is set up for it (it is never traced either).
  if (e.Empty()) return false;
  RegexMatch m;
  if (!Exec(e, subject, m)) return false;
  out.assign(m.Group(group));
  return true;
}

std::string TExprRunner::Delete(const TSiteExpr& e, std::string_view subject) {
  std::string out(subject);
  DeleteFrom(e, out);
  return out;
}

void TExprRunner::DeleteFrom(const TSiteExpr& e, std::string& text) {
  RegexMatch m;
  if (!Exec(e, text, m)) return;  // most texts hold nothing to cut: no copy
  const std::string_view subject = text;
  const size_t first = m.Pos(0), firstEnd = m.End();
  if (!ExecNext(e, subject, m)) {  // one match (a signature): cut where it stands
    text.erase(first, firstEnd - first);
    return;
  }
  std::string out;
  out.reserve(text.size());
  out.append(subject.substr(0, first));
  size_t copied = firstEnd;
  do {
    out.append(subject.substr(copied, m.Pos(0) - copied));
    copied = m.End();
  } while (ExecNext(e, subject, m));
  out.append(subject.substr(copied));
  text = std::move(out);
}

}  // namespace forum
