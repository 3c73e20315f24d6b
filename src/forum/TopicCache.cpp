#include "forum/TopicCache.h"

#include <algorithm>
#include <cctype>

namespace forum {
namespace {

bool SameUrl(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

TTopicCache::TTopicCache(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies) {
  for (int k = 0; k < kRingSize; ++k) {
    ring_[k].PageData = std::make_unique<TPageData>(dispatcher, cookies);
    ring_[k].PageData->OnFinish = [this, k](const TWebPageInfo& info, bool success) {
      PageFinished(k, info, success);
    };
  }
}

TTopicCache::~TTopicCache() = default;

void TTopicCache::AssignFilter() {
  for (auto& slot : ring_) slot.PageData->Filter = Filter;
}

void TTopicCache::PrepareSlots() {
  for (auto& slot : ring_) {
    TPageData& d = *slot.PageData;
    d.ImageStrs = Pattern ? Pattern->ImageStrs : TImageStrs{};
    d.FormatSettings = FormatSettings;
    d.UsePreFilter = EnablePreFilter;
    d.Pattern = Pattern;
    d.Sites = Sites;
    d.Retry = Retry;
    d.Now = Now;
  }
}

void TTopicCache::OpenTopic(const std::string& url, int32_t page) {
  PrepareSlots();
  CurrentUrl = url;
  RequestPage = page;
  for (int k = 0; k < kRingSize; ++k) {
    if (!SameUrl(ring_[k].Url, url)) continue;
    current_ = k;
    const TPageData& d = *ring_[k].PageData;
    if (d.State == kPageDone && SameUrl(d.Url, url)) {
      Show(k);
    } else if (d.State != kPageLoading || !SameUrl(d.Url, url)) {
      LoadSlot(k);  // failed before, or still busy with an older page: load it (again)
    }
    // A load of this page still running: it is shown when it ends.
    Prefetch();
    return;
  }
  ClearRing();
  current_ = Next(current_);
  TPageRing& slot = ring_[current_];
  slot.Loading = true;
  slot.Url = url;
  slot.PageNo = -1;
  LoadSlot(current_);
}

void TTopicCache::ClearRing() {
  for (auto& slot : ring_) {
    slot.Url.clear();
    slot.PageNo = -1;
    slot.Loading = false;
  }
}

// Starts the slot's load, or leaves it to start when the slot's running load ends.
void TTopicCache::LoadSlot(int k) {
  TPageRing& slot = ring_[k];
  slot.Loading = true;
  slot.PageData->StartLoad(slot.Url);
}

// The slot's page becomes the page shown.
void TTopicCache::Show(int k) {
  const TPageData& d = *ring_[k].PageData;
  Failure.clear();
  PageInfo = d.PageInfo;
  PageLinks = d.PageInfo.PageLinks;
  Title = d.Title;
  if (d.PageNo == 1) {
    TopicUrl = d.Url;
    if (!d.PageInfo.Replies.empty()) FirstAuthor = d.PageInfo.Replies.front().Author;
  }
  if (OnPageLoaded) OnPageLoaded(true);
}

void TTopicCache::PageFinished(int k, const TWebPageInfo& info, bool success) {
  TPageRing& slot = ring_[k];
  if (!SameUrl(slot.Url, info.Url)) {
    // The ring moved on while this load ran: the result is not kept. Start
    // what the slot is wanted for now.
    if (slot.Loading && !slot.Url.empty()) slot.PageData->StartLoad(slot.Url);
    return;
  }
  if (k == current_ && SameUrl(info.Url, CurrentUrl)) {
    if (success) {
      slot.PageNo = info.CurrentPage;
      slot.Url = info.Url;
      Show(k);
    } else {
      // The page asked for did not come: the reader is told why; the page
      // shown before stays.
      Failure = slot.PageData->Failure;
      if (OnPageLoaded) OnPageLoaded(false);
    }
  }
  Prefetch();
}

bool TTopicCache::Prefetch() {
  // Without the shown page's number there are no neighbours to find; the page
  // links may still be those of another topic. The number is the page's own
  // text: its neighbours are counted on past the 32-bit range, where no link lies.
  const int64_t c = ring_[current_].PageNo;
  if (c < 1) return false;
  bool held = true;
  for (int k = 1; k <= 3; ++k) held &= PrefetchInto(Next(current_, k), c + k);
  if (c - 1 > 0) held &= PrefetchInto(Prev(current_), c - 1);
  return held;
}

// Loads the page into the slot unless the slot holds it already; a page without
// a link on the page shown is not prefetched.
bool TTopicCache::PrefetchInto(int k, int64_t page) {
  TPageRing& slot = ring_[k];
  if (slot.PageNo == page) return true;
  auto link = std::find_if(PageLinks.begin(), PageLinks.end(),
                           [page](const TUrlStru& u) { return u.PageNo == page; });
  if (link == PageLinks.end()) return false;
  slot.Url = link->Url;
  slot.PageNo = link->PageNo;
  LoadSlot(k);
  return false;
}

}  // namespace forum
