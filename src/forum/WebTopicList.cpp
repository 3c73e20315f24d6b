#include "forum/WebTopicList.h"

#include "forum/EngineSettings.h"

namespace forum {

TWebTopicList::TWebTopicList(platform::Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

TWebTopicList::~TWebTopicList() {
  for (Job& job : jobs_) job.worker.Cancel();
  jobs_.clear();  // joins
}

void TWebTopicList::Load(const std::string& url) {
  for (Job& job : jobs_) job.worker.Cancel();
  PageInfo = {};
  Url = url;
  loading_ = true;
  const uint64_t generation = ++generation_;
  auto post = [this, generation, alive = std::weak_ptr<int>(alive_)](bool success, TWebListPageInfo info) {
    dispatcher_.Post([this, generation, alive, success, info]() mutable {
      if (alive.lock()) Finish(generation, success, std::move(info));
    });
  };
  if (!Pattern) {
    post(false, {});
    return;
  }
  if (!parser_ || &parser_->Pattern() != Pattern.get()) parser_ = std::make_shared<TBoardPageParser>(Pattern);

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
        if (auto text = DownloadPage(http, url, parser->Pattern().Encoding, retry, worker))
          page = parser->Parse(*text, url);
        post(page.Success, std::move(page.PageInfo));
      },
      &job.http);
}

void TWebTopicList::Finish(uint64_t generation, bool success, TWebListPageInfo&& info) {
  jobs_.remove_if([generation](const Job& job) { return job.generation == generation; });  // joins
  if (generation != generation_) return;  // a newer load replaced this one
  loading_ = false;
  PageInfo = std::move(info);
  if (OnListLoaded) OnListLoaded(success);
}

}  // namespace forum
