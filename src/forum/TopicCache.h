// The topic pages the user reads on the web: five page slots in a ring. A page
// that a slot holds is shown at once; any other page resets the ring and is
// loaded. Whenever a page is shown or a load ends, the next three pages and the
// previous one are prefetched into the neighbouring slots.
// Main-thread object: every member is used on the thread that drains the
// dispatcher; the slots' workers hand their results over through it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forum/Filter.h"
#include "forum/PageData.h"
#include "forum/PatternStru.h"
#include "forum/PostDate.h"
#include "forum/WebPageInfo.h"
#include "platform/CookieSource.h"
#include "platform/Dispatcher.h"

namespace forum {

// One slot of the ring.
struct TPageRing {
  std::string Url;       // the page the slot holds or is to load; empty when free
  int32_t PageNo = -1;   // that page's number; -1 when free or not yet known
  bool Loading = false;  // a load was asked for since the ring was last reset
  std::unique_ptr<TPageData> PageData;
};

class TTopicCache {
 public:
  static constexpr int kRingSize = 5;

  // The dispatcher must outlive the cache; cookies may be null.
  explicit TTopicCache(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies = nullptr);
  ~TTopicCache();

  // Copies the lists and word count of Filter into each slot's pre-filter.
  void AssignFilter();
  // Shows the page when a slot holds it (OnPageLoaded(true) at once, or when
  // its running load ends), else resets the ring and loads it; then prefetches.
  // `page` is the page number the caller expects; the page's own number wins
  // once it is loaded.
  void OpenTopic(const std::string& url, int32_t page = 1);
  // Forgets every cached page; loads still running are not shown.
  void ClearRing();

  TFilter Filter;                               // the pre-filter lists
  bool EnablePreFilter = false;                 // the slots apply the pre-filter while parsing
  std::shared_ptr<const TPatternStru> Pattern;  // the site of the pages; set before OpenTopic
  TSiteList Sites;                 // every site the URL's key fits, Pattern first; empty: Pattern alone
  TFormatSettings FormatSettings;  // "-", ":", "yyyy-mm-dd", "hh:nn:ss"
  TRetryPolicy Retry;              // given to every slot at OpenTopic
  std::function<TDateTime()> Now = NowLocal;  // given to every slot at OpenTopic
  // Called on the main thread when the page asked for is ready (true), or
  // when its load failed (false; Failure says why).
  std::function<void(bool success)> OnPageLoaded;
  std::string Failure;  // why the page last asked for did not load; empty once a page is shown

  std::string CurrentUrl;           // the URL last asked for
  int32_t RequestPage = 1;          // the page number given with it
  std::string TopicUrl;             // URL of page 1 of the topic, once page 1 was shown
  std::string FirstAuthor;          // author of the first reply of page 1, once page 1 was shown
  std::string Title;                // topic title of the page shown
  TWebPageInfo PageInfo;            // the page shown, with its replies and page links
  std::vector<TUrlStru> PageLinks;  // page links of the page shown: where neighbours are found

  // The slot of the page shown, and the ring itself (for the generators and tests).
  int CurrentSlot() const { return current_; }
  const TPageRing& Ring(int slot) const { return ring_[slot]; }

 private:
  int Next(int slot, int steps = 1) const { return (slot + steps) % kRingSize; }
  int Prev(int slot) const { return (slot + kRingSize - 1) % kRingSize; }
  void PrepareSlots();
  void LoadSlot(int slot);
  void Show(int slot);
  void PageFinished(int slot, const TWebPageInfo& info, bool success);
  bool Prefetch();
  bool PrefetchInto(int slot, int64_t page);

  std::array<TPageRing, kRingSize> ring_;
  int current_ = 0;
};

}  // namespace forum
