// One page slot of the topic downloader: it loads one topic page at a time in
// the background and then holds the parsed page (replies, pictures, page
// links). The forum engine's page slot does the work; tests use fakes that
// finish pages in the order they choose.
// Main thread only: a slot reports the end of a load on the main thread.
#pragma once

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
#include "forum/WebPageInfo.h"
#include "platform/CookieSource.h"
#include "platform/Dispatcher.h"

namespace app {

// What a slot is told before a task's pages.
struct SlotSetup {
  std::shared_ptr<const forum::TPatternStru> Pattern;
  forum::TFormatSettings FormatSettings;
  forum::TFilter Filter;  // the pre-filter
  bool UsePreFilter = false;
  bool DownPic = false;        // collect the pages' pictures
  std::string PictureFolder;   // where they go, ending in "/"
};

class PageSlot {
 public:
  // The forum engine's slot states.
  enum State : uint8_t { kIdle = 0, kLoading = 1, kDone = 2, kFailed = 3 };

  virtual ~PageSlot() = default;  // cancels a running load and joins its worker
  virtual void Prepare(const SlotSetup& setup) = 0;
  // Starts loading; false (nothing started) while a load runs.
  virtual bool StartLoad(const std::string& url) = 0;
  virtual State Current() const = 0;
  // A done or failed page has been dealt with: the slot goes idle, or shows
  // the load chained behind the page (kLoading, then kDone or kFailed).
  virtual void MakeIdle() = 0;
  // Where the slot's worker takes its next page itself once a page is
  // loaded (see forum::TPageChain); null for none. Set while no load runs.
  // A slot that cannot chain ignores it.
  virtual void SetChain(forum::TPageChain* /*chain*/) {}
  // A load is chained behind the page the slot holds: the slot is busy
  // although its state is kDone.
  virtual bool Chained() const { return false; }

  // The page last loaded, read in state kDone.
  virtual const std::string& PageUrl() const = 0;
  virtual int32_t PageNo() const = 0;
  virtual const std::string& Title() const = 0;
  virtual const std::vector<forum::TReplyStru>& Replies() const = 0;
  // The replies of a done page, handed over without a copy (the downloader
  // stores each page's replies once); Replies() is empty afterwards.
  virtual std::vector<forum::TReplyStru> TakeReplies() = 0;
  virtual const std::vector<forum::TImgItem>& Images() const = 0;
  // The pictures of a done page, handed over (moved where the slot can);
  // Images() may be empty afterwards.
  virtual std::vector<forum::TImgItem> TakeImages() { return Images(); }
  virtual const std::vector<forum::TUrlStru>& PageLinks() const = 0;
  virtual const std::string& Failure() const = 0;  // state kFailed: what failed

  // Called on the main thread when a load has ended, after the state is set.
  std::function<void()> OnLoadEnded;
};

using PageSlotFactory = std::function<std::unique_ptr<PageSlot>()>;

// Slots of the forum engine: pages are downloaded with the process-wide proxy
// settings and the cookies given (may be null), a failed try is repeated as
// `retry` says; results come back through the dispatcher, which must outlive
// every slot made. Their replies hold what the downloader stores (author,
// date, text, pictures), not the fields only a shown page uses (floor number,
// author picture, extra fields).
PageSlotFactory ForumPageSlots(platform::Dispatcher& dispatcher, const platform::CookieSource* cookies,
                               forum::TRetryPolicy retry = {});

}  // namespace app
