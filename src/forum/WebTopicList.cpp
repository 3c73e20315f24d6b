/*
 * Runs board page loads, each as a job with its own HTTP client and worker, and brings the results
 * back through the dispatcher. Load numbers each request; the worker downloads, parses and posts;
 * Finish removes the job and keeps the page only if its number is still the newest. A cancelled
 * job stays in the list until its own result arrives.
 */
#include "forum/WebTopicList.h"

#include "forum/EngineSettings.h"

namespace forum {

TWebTopicList::TWebTopicList(platform::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

TWebTopicList::~TWebTopicList() {
  // All are cancelled before the first join, so the workers wind down together and not one after
  // another.
  for (Job& job : jobs_) job.worker.Cancel();
  jobs_.clear();  // joins
}

void TWebTopicList::Load(const std::string& url) {
  for (Job& job : jobs_) job.worker.Cancel();
  PageInfo = {};
  Url = url;
  loading_ = true;
  const uint64_t generation = ++generation_;
  Failure.clear();
  auto post = [this, generation, alive = std::weak_ptr<int>(alive_)](TParsedBoardPage page) {
    dispatcher_.Post([this, generation, alive, page = std::move(page)]() mutable {
      // A result may be drained after the object is gone; the weak pointer is tested before this
      // is touched.
      if (alive.lock()) Finish(generation, std::move(page));
    });
  };
  if (!Pattern) {
    TParsedBoardPage none;
    none.Failure = "no site pattern matches the URL";
    post(std::move(none));
    return;
  }
  const TSiteList sites = Sites.empty() ? TSiteList{Pattern} : Sites;
  // The parser is kept between loads as long as the site list is the same.
  if (!parser_ || !parser_->MadeFor(sites)) parser_ = std::make_shared<TBoardSites>(sites);

  Job& job = jobs_.emplace_back();
  job.generation = generation;
  platform::HttpOptions o;
  o.readTimeout = kPageReadTimeout;
  job.http.SetOptions(o);
  ApplyHttpSetup(SetupHttpProxy(ProxySettings()), job.http);
  // Board pages go without the browser's cookies.
  job.worker.Start(
      [&http = job.http, url, parser = parser_, retry = Retry, post](TWorkerThread& worker) {
        TParsedBoardPage page;
        TDownload download = DownloadPage(http, url, parser->First().Encoding, retry, worker);
        if (download.Text)
          page = parser->Parse(download.Text->bytes, url);
        else
          page.Failure = std::move(download.Error);
        post(std::move(page));
      },
      &job.http);
}

void TWebTopicList::Finish(uint64_t generation, TParsedBoardPage&& page) {
  jobs_.remove_if([generation](const Job& job) { return job.generation == generation; });  // joins
  if (generation != generation_) return;  // a newer load replaced this one
  loading_ = false;
  PageInfo = std::move(page.PageInfo);
  Failure = std::move(page.Failure);
  if (OnListLoaded) OnListLoaded(page.Success);
}

}  // namespace forum
