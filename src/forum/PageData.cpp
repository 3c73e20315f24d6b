#include "forum/PageData.h"

#include <utility>

#include "forum/EngineSettings.h"

namespace forum {

TPageData::TPageData(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies)
    : dispatcher_(dispatcher), cookies_(cookies) {
  platform::HttpOptions o;
  o.readTimeout = kPageReadTimeout;
  http_.SetOptions(o);
  ApplyHttpSetup(SetupHttpProxy(ProxySettings()), http_);
}

TPageData::~TPageData() {
  worker_.Cancel();
  worker_.Join();
}

bool TPageData::StartLoad(const std::string& url) {
  if (State == kPageLoading || Chained()) return false;
  ClearPage();
  State = kPageLoading;
  Url = url;
  // The worker's earlier pages have all arrived (State is not loading and no
  // load is chained): any of them still held is replaced now.
  unreleased_.store(0);

  if (!Pattern) {
    // No site: nothing can be cut from the page; it ends as failed like a page without replies.
    TParsedTopicPage empty;
    empty.PageInfo.Url = url;
    empty.Failure = "no site pattern matches the URL";
    unreleased_.fetch_add(1);
    dispatcher_.Post([alive = std::weak_ptr<int>(alive_), this, empty]() mutable {
      if (alive.lock()) Arrive(std::move(empty), {});
    });
    return true;
  }
  const TSiteList sites = Sites.empty() ? TSiteList{Pattern} : Sites;
  if (!parser_ || !parser_->MadeFor(sites, ImageStrs))
    parser_ = std::make_shared<TTopicSites>(sites, ImageStrs);

  // A chain's pages are read against the clock of its first load.
  TTopicParseSettings settings{FormatSettings, UsePreFilter, nullptr, LocalPictures, PicFolder, Now ? Now() : 0};
  settings.StoredFieldsOnly = StoredFieldsOnly;
  auto filter = std::make_shared<TFilter>(Filter);
  std::string cookie = cookies_ ? cookies_->For(url) : std::string();
  auto job = [this, url, parser = parser_, settings, filter, cookie = std::move(cookie), retry = Retry,
              chain = Chain, alive = std::weak_ptr<int>(alive_)](TWorkerThread& worker) mutable {
    settings.Filter = filter.get();
    for (std::string at = std::move(url); !at.empty();) {
      // The Cookie header is set or cleared on every load: never one left from another site.
      http_.SetCookie(cookie);
      auto page = std::make_shared<TParsedTopicPage>();
      TDownload download = DownloadPage(http_, at, parser->First().Encoding, retry, worker);
      if (download.Text)
        *page = parser->Parse(platform::RegexSubject::Decoded(*download.Text), at, settings);
      else
        page->Failure = std::move(download.Error);
      page->PageInfo.Url = at;
      if (worker.Cancelled()) return;
      std::string next;
      if (chain && !page->Success)
        chain->Failed();
      else if (chain && unreleased_.load() == 0)
        next = chain->Next();
      if (!next.empty()) cookie = cookies_ ? cookies_->For(next) : std::string();
      unreleased_.fetch_add(1);
      dispatcher_.Post([alive, this, page, next] {
        if (alive.lock()) Arrive(std::move(*page), next);
      });
      at = std::move(next);
    }
  };
  worker_.Start(std::move(job), &http_);
  return true;
}

void TPageData::ClearPage() {
  PageInfo = {};
  Failure.clear();
  Images.clear();
  PageNo = 1;
  Title.clear();
}

// A page that arrives while the one before it in the chain is still held
// waits behind it (it was never chained itself: the worker saw a page not
// yet released).
void TPageData::Arrive(TParsedTopicPage&& page, std::string next) {
  if (State != kPageLoading && Chained()) {
    behind_ = std::make_unique<TParsedTopicPage>(std::move(page));
    return;
  }
  chained_ = std::move(next);
  Finish(std::move(page));
}

void TPageData::Release() {
  if (State == kPageLoading || State == kPageIdle) return;
  unreleased_.fetch_sub(1);
  if (chained_.empty()) {
    State = kPageIdle;
    return;
  }
  ClearPage();
  Url = std::exchange(chained_, {});
  State = kPageLoading;
  if (behind_) {
    const std::unique_ptr<TParsedTopicPage> page = std::move(behind_);
    Finish(std::move(*page));
  }
}

// The worker may still be letting go of its job (posting this was its last act, unless a load was
// chained): waiting for it here kept the main thread asleep whenever the post's wake-up ran it
// first. The next StartLoad waits for it instead, and nothing else the worker holds is read here.
void TPageData::Finish(TParsedTopicPage&& page) {
  PageInfo = std::move(page.PageInfo);
  Images = std::move(page.Images);
  PageNo = page.PageNo;
  Title = std::move(page.Title);
  Failure = std::move(page.Failure);
  State = page.Success ? kPageDone : kPageFailed;
  if (OnFinish) OnFinish(PageInfo, page.Success);
}

}  // namespace forum
