/*
 * Makes one parser for each candidate section and tries them on a page until one succeeds with
 * rows. Both constructors build their parsers in list order, which is also the order of trial.
 * Each Parse wraps its parser call in a lambda and hands it to the shared template Choose, which
 * picks the result and fills the optional list of attempts. MadeFor tells an owner whether an
 * object still fits its sites; after construction the parser lists are only read.
 */
#include "forum/SiteChoice.h"

#include <optional>

namespace forum {
namespace {

// Compares the fields that steer how pictures are found and rewritten; a difference in one means
// the first parser no longer fits.
bool SameImageStrs(const TImageStrs& a, const TImageStrs& b) {
  return a.Image == b.Image && a.ImagePath == b.ImagePath && a.ImageNewHtml == b.ImageNewHtml;
}

// Tries the sections in order (parse(i) cuts the page with section i) and
// keeps the first that found something, else the first whose table matched,
// else the first.
template <typename Parsed, typename Parser, typename ParseFn>
Parsed Choose(const std::vector<std::shared_ptr<const Parser>>& parsers, ParseFn parse,
              std::vector<TSiteAttempt>* attempts) {
  if (parsers.empty()) {
    Parsed none;
    none.Failure = "no site pattern matches the URL";
    return none;
  }
  // After the first round one of the two is filled: a page with a table goes to firstTable,
  // otherwise to first. The final return relies on this when it dereferences first. If only the
  // second and third of three sections match a table and neither cuts a row, the second is
  // returned.
  std::optional<Parsed> firstTable, first;
  size_t firstTableAt = 0;
  for (size_t i = 0; i < parsers.size(); ++i) {
    TSiteAttempt attempt;
    // The parser writes into the local attempt, so the attempt may be moved into the list only
    // after the parse has returned.
    TParseTrace* trace = attempts ? &attempt.Trace : nullptr;
    Parsed page = parse(*parsers[i], trace);
    const TPatternStru& site = parsers[i]->Pattern();
    attempt.Section = site.Section;
    attempt.Url = site.Url;
    attempt.TableFound = page.TableFound;
    attempt.Found = page.Found();
    attempt.Failure = page.Failure;
    if (attempts) attempts->push_back(std::move(attempt));
    // Rows alone do not settle it: a topic page whose search hit a limit has Success false, so
    // later sections still get their try.
    if (page.Success && page.Found() > 0) {
      if (attempts) attempts->back().Taken = true;
      return page;
    }
    if (page.TableFound && !firstTable) {
      firstTableAt = attempts ? attempts->size() - 1 : 0;
      firstTable = std::move(page);
    } else if (i == 0) {
      first = std::move(page);
    }
  }
  if (attempts && !attempts->empty()) (*attempts)[firstTable ? firstTableAt : 0].Taken = true;
  return firstTable ? std::move(*firstTable) : std::move(*first);
}

}  // namespace

TTopicSites::TTopicSites(const TSiteList& sites, const TImageStrs& firstImages) {
  for (size_t i = 0; i < sites.size(); ++i)
    parsers_.push_back(
        std::make_shared<TTopicPageParser>(sites[i], i == 0 ? firstImages : sites[i]->ImageStrs));
}

bool TTopicSites::MadeFor(const TSiteList& sites, const TImageStrs& firstImages) const {
  if (sites.size() != parsers_.size() || !SameImageStrs(parsers_.front()->ImageStrs(), firstImages))
    return false;
  // Compares addresses, not contents: a pattern read anew counts as different even when its text
  // is equal.
  for (size_t i = 0; i < sites.size(); ++i)
    if (&parsers_[i]->Pattern() != sites[i].get()) return false;
  return true;
}

TParsedTopicPage TTopicSites::Parse(std::string_view html, const std::string& url,
                                    const TTopicParseSettings& settings,
                                    std::vector<TSiteAttempt>* attempts) const {
  return Parse(platform::RegexSubject(html), url, settings, attempts);
}

TParsedTopicPage TTopicSites::Parse(const platform::RegexSubject& text, const std::string& url,
                                    const TTopicParseSettings& settings,
                                    std::vector<TSiteAttempt>* attempts) const {
  // Checked once for every section tried (unless its decoder knew).
  const platform::RegexSubject html =
      text.KnownValid() ? text : platform::RegexSubject::Checked(text.Bytes());
  auto parse = [&](const TTopicPageParser& parser, TParseTrace* trace) {
    // A copy for each section, so that each attempt gets its own trace. Without an attempts list
    // the caller's trace, if set, stays in place and adds up the counts of the sections tried.
    TTopicParseSettings s = settings;
    if (trace) s.Trace = trace;
    return parser.Parse(html, url, s);
  };
  return Choose<TParsedTopicPage>(parsers_, parse, attempts);
}

TBoardSites::TBoardSites(const TSiteList& sites) {
  for (const auto& site : sites) parsers_.push_back(std::make_shared<TBoardPageParser>(site));
}

bool TBoardSites::MadeFor(const TSiteList& sites) const {
  if (sites.size() != parsers_.size()) return false;
  for (size_t i = 0; i < sites.size(); ++i)
    if (&parsers_[i]->Pattern() != sites[i].get()) return false;
  return true;
}

TParsedBoardPage TBoardSites::Parse(std::string_view html, const std::string& url,
                                    std::vector<TSiteAttempt>* attempts) const {
  auto parse = [&](const TBoardPageParser& parser, TParseTrace* trace) {
    return parser.Parse(html, url, trace);
  };
  return Choose<TParsedBoardPage>(parsers_, parse, attempts);
}

}  // namespace forum
