// Loads one board page at a time on a worker thread and keeps what it found:
// the board title, the page information and the topic rows. Main-thread
// object: its members are read and written on the thread that drains the
// dispatcher; workers only hand their finished results over.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "forum/BoardPageParser.h"
#include "forum/PageDownload.h"
#include "forum/PatternStru.h"
#include "forum/SiteChoice.h"
#include "forum/WebListPageInfo.h"
#include "forum/WorkerThread.h"
#include "platform/Dispatcher.h"
#include "platform/HttpClient.h"

namespace forum {

class TWebTopicList {
 public:
  // The dispatcher must outlive the object.
  explicit TWebTopicList(platform::Dispatcher& dispatcher);
  ~TWebTopicList();  // cancels running loads and joins their workers
  TWebTopicList(const TWebTopicList&) = delete;
  TWebTopicList& operator=(const TWebTopicList&) = delete;

  // Clears the previous result and starts loading the board page. A load that
  // is still running is cancelled: only the newest load fills the lists and reports.
  void Load(const std::string& url);

  // True from Load until the result is in (the main window checks it before a load).
  bool Loading() const { return loading_; }
  bool Busy() const { return loading_; }

  std::shared_ptr<const TPatternStru> Pattern;  // set by the caller before each load
  // Every site whose URL key the board URL holds, Pattern first: the page is
  // cut by the first that finds topic rows on it. Empty: Pattern alone.
  TSiteList Sites;
  TRetryPolicy Retry;
  // Called once per load on the main thread: true when the block of topic rows was found.
  std::function<void(bool success)> OnListLoaded;

  TWebListPageInfo PageInfo;  // title, page information, Topics and PageLinks of the last load
  std::string Url;            // the board page URL of the current or last load
  std::string Failure;  // what failed in the last load (download, or which expression); empty on success

  const std::vector<TTopicListStru>& Topics() const { return PageInfo.Topics; }
  const std::vector<TUrlStru>& PageLinks() const { return PageInfo.PageLinks; }

 private:
  struct Job {
    uint64_t generation = 0;
    platform::HttpClient http;
    TWorkerThread worker;  // after http: joined before the client goes
  };
  void Finish(uint64_t generation, TParsedBoardPage&& page);

  platform::Dispatcher& dispatcher_;
  std::shared_ptr<const TBoardSites> parser_;
  uint64_t generation_ = 0;
  bool loading_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::list<Job> jobs_;  // running or not yet collected; last member
};

}  // namespace forum
