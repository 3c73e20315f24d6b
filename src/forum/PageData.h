// One download slot for topic pages: it loads one page at a time on a worker
// thread and keeps the parsed page (replies, pictures, page links, page
// information). The topic cache owns five slots, the library downloader eight.
// Main-thread object: every member is read and written on the thread that
// drains the dispatcher; the worker only hands its finished result over (and,
// with a chain, takes its next page from it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forum/Filter.h"
#include "forum/PageChain.h"
#include "forum/PageDownload.h"
#include "forum/PatternStru.h"
#include "forum/PostDate.h"
#include "forum/SiteChoice.h"
#include "forum/TopicPageParser.h"
#include "forum/WebPageInfo.h"
#include "forum/WorkerThread.h"
#include "platform/CookieSource.h"
#include "platform/Dispatcher.h"
#include "platform/HttpClient.h"

namespace forum {

// TPageData.State
inline constexpr uint8_t kPageIdle = 0;
inline constexpr uint8_t kPageLoading = 1;
inline constexpr uint8_t kPageDone = 2;
inline constexpr uint8_t kPageFailed = 3;

class TPageData {
 public:
  using FinishEvent = std::function<void(const TWebPageInfo& info, bool success)>;

  // The client is set up from the process-wide proxy settings. The dispatcher
  // must outlive the slot; cookies may be null (no Cookie header is sent).
  explicit TPageData(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies = nullptr);
  ~TPageData();  // cancels a running load and joins its worker
  TPageData(const TPageData&) = delete;
  TPageData& operator=(const TPageData&) = delete;

  // Starts loading the page: empties the lists, State becomes 1. While a load
  // runs (also one chained behind a page not yet released) nothing starts and
  // false comes back; the running load is left alone and reports when it ends.
  bool StartLoad(const std::string& url);

  // With a chain, a worker whose page loaded well and whose earlier pages
  // were all released asks the chain for the next URL and loads it at once,
  // behind the page it hands over. That load shows (State 1, then 2 or 3) only
  // once the page before it is released. Set while no load runs; not owned.
  TPageChain* Chain = nullptr;
  // A load chained behind the page held now runs or has ended unseen.
  bool Chained() const { return !chained_.empty(); }
  // The done or failed page has been dealt with: the slot goes idle, or shows
  // the load chained behind it. Nothing while a load runs.
  void Release();

  // Set by the owner before StartLoad; the load works on a copy.
  std::shared_ptr<const TPatternStru> Pattern;
  // Every site whose URL key the page's URL holds, Pattern first
  // (TPatterns::FindPatterns): the page is cut by the first that finds
  // replies on it (forum/SiteChoice.h). Empty: Pattern alone.
  TSiteList Sites;
  TImageStrs ImageStrs;
  TFormatSettings FormatSettings;
  TFilter Filter;  // the pre-filter
  bool UsePreFilter = false;
  bool LocalPictures = false;
  std::string PicFolder;
  // The replies hold only what the library stores (TTopicParseSettings::StoredFieldsOnly).
  bool StoredFieldsOnly = false;
  TRetryPolicy Retry;
  std::function<TDateTime()> Now = NowLocal;  // the clock "今天" and "昨天" are read against
  // Called on the main thread when a load ends, after State is set.
  FinishEvent OnFinish;

  // The last load.
  std::string Url;            // the URL being or last loaded
  uint8_t State = kPageIdle;  // 0 idle, 1 loading, 2 done, 3 failed; the owner may set 2 or 3 back to 0
  int32_t PageNo = 1;         // page number found on the page
  std::string Title;          // topic title
  std::string Failure;        // what failed when State is 3: the download, or the parse and which expression
  TWebPageInfo PageInfo;      // holds the reply and page link lists
  std::vector<TImgItem> Images;  // pictures to fetch (LocalPictures only)

  const std::vector<TReplyStru>& Replies() const { return PageInfo.Replies; }
  const std::vector<TUrlStru>& PageLinks() const { return PageInfo.PageLinks; }
  int32_t CurrentPage() const { return PageNo; }
  const std::string& PageUrl() const { return Url; }

  platform::HttpClient& Http() { return http_; }

 private:
  void ClearPage();
  void Arrive(TParsedTopicPage&& page, std::string next);
  void Finish(TParsedTopicPage&& page);

  platform::Dispatcher& dispatcher_;
  const platform::CookieSource* cookies_;
  platform::HttpClient http_;
  std::shared_ptr<const TTopicSites> parser_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted results check it before touching the slot
  // Pages posted by the worker and not yet released: the worker chains only
  // when none is, so a slot holds at most its page and the one behind it.
  std::atomic<int> unreleased_{0};
  // The URL loading behind the page held, and its page when it arrived
  // before its turn.
  std::string chained_;
  std::unique_ptr<TParsedTopicPage> behind_;
  TWorkerThread worker_;                                   // last member: joined before the others go
};

}  // namespace forum
