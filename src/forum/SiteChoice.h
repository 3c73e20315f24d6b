// Which section of the pattern file cuts a page. Several sections may claim
// one URL (their keys occur in it: "showthread.php" is vBulletin's and
// MyBB's, "/forum/" Invision's and vBulletin 5's, "/thread-" Discuz!'s and
// MyBB's), so the page decides: the sections are tried in file order and the
// first that cuts replies (topic rows) from it is taken; when none cuts any,
// the first whose reply table (topic list) matches, else the first.
// Immutable once made: one object may serve any number of threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forum/BoardPageParser.h"
#include "forum/PatternStru.h"
#include "forum/SiteExpr.h"
#include "forum/TopicPageParser.h"

namespace forum {

using TSiteList = std::vector<std::shared_ptr<const TPatternStru>>;

// One section tried on a page, for a developer who asks why a page was cut so.
struct TSiteAttempt {
  std::string Section;      // "Web4"
  std::string Url;          // its URL key
  bool TableFound = false;  // its reply table or topic list matched
  size_t Found = 0;         // replies or topic rows it cut
  bool Taken = false;       // the page is cut with this section
  std::string Failure;      // what failed when the table was not found
  TParseTrace Trace;        // what each of its expressions did
};

class TTopicSites {
 public:
  // The first site's pictures are read with `firstImages` (the slot's copy,
  // which its owner may have changed); the others with their own.
  TTopicSites(const TSiteList& sites, const TImageStrs& firstImages);

  // With `attempts`, every section tried is listed with its trace.
  TParsedTopicPage Parse(std::string_view html, const std::string& url, const TTopicParseSettings& settings,
                         std::vector<TSiteAttempt>* attempts = nullptr) const;
  TParsedTopicPage Parse(const platform::RegexSubject& html, const std::string& url,
                         const TTopicParseSettings& settings,
                         std::vector<TSiteAttempt>* attempts = nullptr) const;

  // True when this object was made for these sites and pictures.
  bool MadeFor(const TSiteList& sites, const TImageStrs& firstImages) const;
  const TPatternStru& First() const { return parsers_.front()->Pattern(); }

 private:
  std::vector<std::shared_ptr<const TTopicPageParser>> parsers_;
};

class TBoardSites {
 public:
  explicit TBoardSites(const TSiteList& sites);

  TParsedBoardPage Parse(std::string_view html, const std::string& url,
                         std::vector<TSiteAttempt>* attempts = nullptr) const;

  bool MadeFor(const TSiteList& sites) const;
  const TPatternStru& First() const { return parsers_.front()->Pattern(); }

 private:
  std::vector<std::shared_ptr<const TBoardPageParser>> parsers_;
};

}  // namespace forum
