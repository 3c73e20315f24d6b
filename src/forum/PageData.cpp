#include "forum/PageData.h"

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
  if (State == kPageLoading) return false;
  PageInfo = {};
  Failure.clear();
  Images.clear();
  PageNo = 1;
  Title.clear();
  State = kPageLoading;
  Url = url;

  if (!Pattern) {
    // No site: nothing can be cut from the page; it ends as failed like a page without replies.
    TParsedTopicPage empty;
    empty.PageInfo.Url = url;
    empty.Failure = "no site pattern matches the URL";
    dispatcher_.Post([alive = std::weak_ptr<int>(alive_), this, empty]() mutable {
      if (alive.lock()) Finish(std::move(empty));
    });
    return true;
  }
  const TSiteList sites = Sites.empty() ? TSiteList{Pattern} : Sites;
  if (!parser_ || !parser_->MadeFor(sites, ImageStrs))
    parser_ = std::make_shared<TTopicSites>(sites, ImageStrs);

  TTopicParseSettings settings{FormatSettings, UsePreFilter, nullptr,
                               LocalPictures,  PicFolder,    Now ? Now() : 0};
  auto filter = std::make_shared<TFilter>(Filter);
  std::string cookie = cookies_ ? cookies_->For(url) : std::string();
  auto job = [this, url, parser = parser_, settings, filter, cookie = std::move(cookie), retry = Retry,
              alive = std::weak_ptr<int>(alive_)](TWorkerThread& worker) mutable {
    // The Cookie header is set or cleared on every load: never one left from another site.
    http_.SetCookie(cookie);
    auto page = std::make_shared<TParsedTopicPage>();
    TDownload download = DownloadPage(http_, url, parser->First().Encoding, retry, worker);
    if (download.Text) {
      settings.Filter = filter.get();
      *page = parser->Parse(platform::RegexSubject::Decoded(*download.Text), url, settings);
    } else {
      page->Failure = std::move(download.Error);
    }
    page->PageInfo.Url = url;
    if (worker.Cancelled()) return;
    dispatcher_.Post([alive, this, page] {
      if (alive.lock()) Finish(std::move(*page));
    });
  };
  worker_.Start(std::move(job), &http_);
  return true;
}

// The worker may still be letting go of its job (posting this was its last act): waiting for it
// here kept the main thread asleep whenever the post's wake-up ran it first. The next StartLoad
// waits for it instead, and nothing else the worker holds is read here.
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
