// What the main window needs of the forum engine to browse forums: load and
// draw board pages, open and draw topic pages. The application's adapter
// (ForumWebEngine) implements it over the site patterns, the board loader,
// the topic page cache and the two web page generators; tests use a fake.
// Main thread only. Completions are reported on the main thread through the
// handlers, never from a worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forum/Filter.h"
#include "forum/WebListPageInfo.h"
#include "forum/WebPageInfo.h"

namespace forum {
class TPatterns;
}

namespace app {

// The topic page the cache holds ready to show.
struct TopicView {
  std::string CurrentUrl;  // URL last requested
  std::string TopicUrl;    // page 1 of the topic, once page 1 was shown
  std::string Title;       // set when page 1 arrived
  std::string FirstAuthor;
  forum::TWebPageInfo PageInfo;
};

// The filters and highlighted authors pages are drawn and parsed with.
struct PageFilters {
  forum::TFilter View;  // the display filter of drawn topic pages
  forum::TFilter Pre;   // the pre-filter of parsed topic pages
  std::vector<std::string> Highlights;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;

  // Board pages. `onBoardLoaded(success)` runs when a board page load ended:
  // parsed, or failed (BoardFailure says why).
  virtual bool BoardLoading() const = 0;
  // Finds the board's site by URL and starts loading the page.
  virtual void LoadBoard(const std::string& url) = 0;
  virtual std::string BoardUrl() const = 0;  // URL of the page last loaded
  virtual const forum::TWebListPageInfo& BoardPage() const = 0;
  // What failed in the last board load: the site, the download or an expression.
  virtual std::string BoardFailure() const = 0;
  // The board page drawn with the list template of the site that
  // `templateUrl` belongs to; nullopt when no such template is loaded.
  virtual std::optional<std::string> RenderBoard(const std::string& templateUrl) = 0;

  // Topic pages. `onPageLoaded(success)` runs when the requested page is
  // ready (or failed).
  // Finds the topic's site; false when no site pattern matches (nothing is
  // loaded). Otherwise shows a cached page at once or starts loading it.
  virtual bool OpenTopic(const std::string& url) = 0;
  virtual void ClearRing() = 0;
  virtual TopicView Topic() const = 0;
  // What failed in the last topic page load.
  virtual std::string TopicFailure() const = 0;
  // The ready topic page drawn with the page template of its site; nullopt
  // when there is none.
  virtual std::optional<std::string> RenderTopic(bool onlyAuthor, bool useViewFilter) = 0;

  virtual PageFilters Filters() const = 0;
  // Pages drawn or parsed from now on use these.
  virtual void SetFilters(const PageFilters& filters) = 0;
  // The site patterns the library's downloads and pages use too; null when
  // the engine has none (a fake).
  virtual const forum::TPatterns* Patterns() const { return nullptr; }
  // Once the site patterns are read (waiting for them if need be), what of
  // them could not be read, for the user; empty when nothing failed.
  virtual std::string PatternsProblem() { return {}; }

  std::function<void(bool success)> onBoardLoaded;
  std::function<void(bool success)> onPageLoaded;
};

}  // namespace app
