#include "app/TopicDownloader.h"

#include <QtCore/QMetaObject>
#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>
#include <strings.h>

namespace app {
namespace {

// Reply dates compared to the millisecond: a date read back from the table
// equals the one parsed from the page.
int64_t Millis(double dateTime) { return std::llround(dateTime * 86400000.0); }

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

void TUrlList::Add(std::string url, int32_t pageNo) { items_.push_back({pageNo, std::move(url)}); }

forum::TUrlStru TUrlList::Pop() {
  if (items_.empty()) return {-1, {}};
  forum::TUrlStru first = std::move(items_.front());
  items_.pop_front();
  return first;
}

void TUrlList::Merge(const std::vector<forum::TUrlStru>& links) {
  for (const forum::TUrlStru& link : links) {
    if (link.PageNo <= LastPageNo) continue;
    if (LastPageNo != 0 && link.PageNo > LastPageNo + 1) return;  // only an unbroken run
    LastPageNo = link.PageNo;
    Add(link.Url, link.PageNo);
  }
}

std::string TTopicData::SharedUrls::Next() {
  std::lock_guard lock(mutex);
  if (!open || full) return {};
  return list.Pop().Url;
}

void TTopicData::SharedUrls::Failed() { Close(); }

void TTopicData::SharedUrls::Close() {
  std::lock_guard lock(mutex);
  open = false;
}

TTopicData::TTopicData(PageSlotFactory slotFactory) : makeSlot_(std::move(slotFactory)) {
  for (int i = 0; i < kSlotCount; ++i) slots_.push_back(MakeSlot());
  slotGeneration_.assign(kSlotCount, 0);
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
  kick_.setSingleShot(true);
  kick_.setInterval(0);
  QObject::connect(&kick_, &QTimer::timeout, [this] { Tick(); });
}

TTopicData::~TTopicData() {
  timer_.stop();
  kick_.stop();
  slots_.clear();  // each slot cancels and joins its load
  {
    std::lock_guard lock(writeMutex_);
    quit_ = true;
    toWrite_.clear();
  }
  writeWake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::unique_ptr<PageSlot> TTopicData::MakeSlot() {
  std::unique_ptr<PageSlot> slot = makeSlot_();
  slot->OnLoadEnded = [this] { Kick(); };
  slot->SetChain(&urls_);
  return slot;
}

void TTopicData::Kick() {
  if ((running_ || ending_) && !kick_.isActive()) kick_.start();
}

// A slot still loading a page of another task (also behind a page it holds)
// is replaced: its load is cancelled and joined, and the page never comes.
// The chain is closed first, so no worker takes a page meanwhile.
void TTopicData::CancelLoads() {
  urls_.Close();
  for (auto& slot : slots_)
    if (slot->Current() == PageSlot::kLoading || slot->Chained()) slot = MakeSlot();
}

void TTopicData::Start(const TTopicTask& task) {
  task_ = task;
  result_ = {};
  result_.LastUrl = task.Url;
  newCount_ = 0;
  ++generation_;
  sealing_ = false;
  ending_ = false;
  lastWritten_ = false;
  CancelLoads();
  DropWrites();
  asideTable_ = Table;  // the writer is idle
  wroteAside_ = false;
  SlotSetup setup{Pattern, FormatSettings, Filter, EnablePreFilter, DownPic, PictureFolder};
  for (auto& slot : slots_) {
    slot->MakeIdle();
    slot->Prepare(setup);
  }

  const int32_t count = Table ? Table->RecordCount() : 0;
  recordCount_ = count;
  isNew_ = count == 0;
  newFile_ = task.Kind == TTopicTask::kNewTopic;
  undurable_ = false;
  passedLast_ = isNew_;
  firstAuthor_.clear();
  lastAuthor_.clear();
  lastPostDate_ = 0;
  if (!isNew_) {
    firstAuthor_ = Table->Record(1).Author;
    const TopicRecord last = Table->Record(count);
    lastAuthor_ = last.Author;
    lastPostDate_ = last.PostDate;
  }

  held_.clear();
  early_.clear();
  startUrl_ = task.Url;
  {
    std::lock_guard lock(urls_.mutex);
    urls_.list.Clear();
    urls_.list.LastPageNo = 0;
    urls_.list.Add(task.Url, 1);
    urls_.open = true;
    urls_.full = false;
  }
  nextPage_ = 1;
  running_ = true;
  timer_.start();
  StartLoads();  // the first page is asked for at once
  if (WriteAside && !Table) {  // and the table is made meanwhile
    Batch make;
    make.make = true;
    Post(std::move(make));
  }
}

void TTopicData::Stop() {
  running_ = false;
  sealing_ = false;
  ending_ = false;
  timer_.stop();
  kick_.stop();
  ++generation_;
  CancelLoads();
  DropWrites();
  held_.clear();
  early_.clear();
}

// A tick takes every finished page out of its slot (into the held list, as
// room allows), takes the held pages that continue the written ones in page
// order, sets the freed slots to the next pages, and only then writes what it
// took, all of it as one unit of work: the slots load while the store
// commits, and pages that arrived together cost one durable commit. A crash
// keeps either the whole batch or none of it; an update fetches again
// whatever was not stored. Written aside, the batch is handed to the writer
// and the tick first counts the writes that ended.
void TTopicData::Tick() {
  if (!running_ && !ending_) return;
  Spent spent;  // freed as the tick ends, once the slots are loading again
  if (std::string failure; !TakeWritten(failure, spent)) {
    Finish(false, std::move(failure));
    return;
  }
  if (OnProgress) OnProgress(nextPage_, newCount_);
  if (ending_) {
    if (lastWritten_) EndWritten();
    return;
  }
  if (!running_) return;
  Batch batch;
  std::string failure;
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      PageSlot& slot = *slots_[i];
      const PageSlot::State state = slot.Current();
      if (state == PageSlot::kIdle || state == PageSlot::kLoading) continue;
      if (slotGeneration_[i] != generation_) {  // a page of an earlier task
        slot.MakeIdle();
        continue;
      }
      if (state == PageSlot::kFailed) {  // ends the task once the pages before it are written
        if (failure.empty())
          failure = slot.PageUrl() + ": " + (slot.Failure().empty() ? "the page failed" : slot.Failure());
        continue;
      }
      if (Hold(slot)) progress = true;
    }
    for (auto next = held_.find(nextPage_); next != held_.end(); next = held_.find(nextPage_)) {
      HeldPage& page = next->second;
      // Again in page order: a run that a page arriving later carried on
      // goes on from this page's links as well.
      {
        std::lock_guard lock(urls_.mutex);
        urls_.list.Merge(page.links);
      }
      if (page.pageNo == 1 && isNew_) {
        result_.Title = page.title;
        firstAuthor_ = page.replies.empty() ? std::string() : page.replies.front().Author;
      }
      TakePage(page, batch);
      held_.erase(next);
      ++nextPage_;
      progress = true;
    }
  }
  if (failure.empty())
    StartLoads();
  else
    urls_.Close();
  // Nothing of this task is loading: no page can come any more.
  const bool last = failure.empty() && !Loading();
  batch.last = last;
  if (!WriteBatch(std::move(batch))) return;
  if (!failure.empty()) {
    // The pages before the failed one are stored first (a write of theirs
    // that failed says so instead).
    if (WaitForWrites(spent)) Finish(false, std::move(failure));
    return;
  }
  HandOnHeld();
  if (!last) return;
  if (WriteAside)
    EndAside();
  else if (WaitForWrites(spent))
    Finish(true, {});
}

// The seal goes to the writer behind the last pages: it makes the table
// durable as soon as they are stored, without a turn of the main thread in
// between, and the main thread does not wait for their write.
void TTopicData::EndAside() {
  running_ = false;
  ending_ = true;
  sealing_ = true;
  Batch seal;
  seal.seal = true;
  seal.last = true;
  seal.durable = std::exchange(undurable_, false);
  Post(std::move(seal));
}

// The last pages of a task written aside are stored: its end is a success so
// far, and the writer makes it durable meanwhile.
void TTopicData::EndWritten() {
  ending_ = false;
  timer_.stop();
  kick_.stop();
  ++generation_;
  CancelLoads();
  held_.clear();
  result_.Author = firstAuthor_;
  result_.NewCount = newCount_;
  result_.Failure.clear();
  HandOnEarly();
  early_.clear();
  if (OnWritten) OnWritten();
}

bool TTopicData::Loading() const {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if ((slots_[i]->Current() == PageSlot::kLoading || slots_[i]->Chained()) && slotGeneration_[i] == generation_)
      return true;
  return false;
}

void TTopicData::StartLoads() {
  std::lock_guard lock(urls_.mutex);
  urls_.full = held_.size() >= kHeldPages;
  for (std::size_t i = 0; i < slots_.size() && !urls_.list.Empty(); ++i) {
    if (slots_[i]->Current() != PageSlot::kIdle) continue;
    const forum::TUrlStru next = urls_.list.Pop();
    slotGeneration_[i] = generation_;
    slots_[i]->StartLoad(next.Url);
  }
}

bool TTopicData::IsNewReply(const forum::TReplyStru& reply) {
  if (passedLast_) return true;
  if (Millis(reply.PostDate) > Millis(lastPostDate_)) {
    passedLast_ = true;
    return true;
  }
  if (reply.Author == lastAuthor_ && Millis(reply.PostDate) == Millis(lastPostDate_)) {
    passedLast_ = true;  // the last stored reply itself
  }
  return false;
}

bool TTopicData::Hold(PageSlot& slot) {
  int32_t lastQueued = 0;
  {
    std::lock_guard lock(urls_.mutex);
    // An update starts at whatever page its last URL is.
    if (SameTextIgnoringCase(slot.PageUrl(), startUrl_)) urls_.list.LastPageNo = nextPage_ = slot.PageNo();
    // Its links at once: the freed slots need the pages after it now, not
    // once the pages before it are written.
    urls_.list.Merge(slot.PageLinks());
    lastQueued = urls_.list.LastPageNo;
  }
  if (slot.PageNo() != nextPage_ && held_.size() >= kHeldPages) return false;  // waits for its turn in the slot
  HeldPage page{slot.PageNo(), slot.PageUrl(), slot.Title(), slot.TakeReplies(), slot.TakeImages(), {}};
  // The links are kept for the page's turn only where some lie past the pages
  // queued: the queue only grows, so the others would add nothing then.
  const std::vector<forum::TUrlStru>& links = slot.PageLinks();
  if (std::any_of(links.begin(), links.end(), [&](const forum::TUrlStru& l) { return l.PageNo > lastQueued; }))
    page.links = links;
  held_.emplace(page.pageNo, std::move(page));
  slot.MakeIdle();
  return true;
}

void TTopicData::TakePage(HeldPage& page, Batch& batch) {
  std::vector<forum::TReplyStru>& replies = page.replies;
  std::size_t cut = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    forum::TReplyStru& reply = replies[i];
    if (!IsNewReply(reply)) {
      cut = i;
      continue;
    }
    TopicRecord r;
    const bool starter = reply.Author == firstAuthor_;
    if (isNew_)
      r.Type = recordCount_ + static_cast<int32_t>(batch.records.size()) == 0 ? kTypeFirstRecord
                                                                              : (starter ? kTypeStarter : kTypeOther);
    else
      r.Type = starter ? kTypeStarterUnread : kTypeOtherUnread;
    r.PostDate = reply.PostDate;
    r.HasPic = reply.HasPic;
    r.Author = std::move(reply.Author);
    r.Detail = std::move(reply.Detail);
    batch.records.push_back(std::move(r));
  }
  if (DownPic && OnPictures)
    for (forum::TImgItem& picture : page.images)
      if (picture.ReplyIndex >= static_cast<int32_t>(cut)) batch.pictures.push_back(std::move(picture));
  batch.lastUrl = std::move(page.url);
  ++batch.pages;
}

bool TTopicData::HaveTable(std::string& failure) {
  if (Table) return true;
  try {
    if (MakeTable) Table = MakeTable();
  } catch (const std::exception& e) {
    failure = std::string("the topic database could not be created: ") + e.what();
    return false;
  }
  if (!Table) failure = "the topic database could not be created";
  return Table != nullptr;
}

bool TTopicData::WriteBatch(Batch&& batch) {
  if (batch.pages == 0) return true;
  if (WriteAside) {
    recordCount_ += static_cast<int32_t>(batch.records.size());
    // A new download's pictures need not wait for the store: a write that
    // fails ends it, and its folder is deleted with them.
    std::vector<forum::TImgItem> pictures;
    if (newFile_) pictures.swap(batch.pictures);
    Post(std::move(batch));
    HandOn(std::move(pictures));
    return true;
  }
  if (std::string failure; !batch.records.empty() && !HaveTable(failure)) {
    Finish(false, std::move(failure));
    return false;
  }
  try {
    if (!batch.records.empty()) Table->Append(batch.records, !newFile_);
  } catch (const std::exception& e) {
    Finish(false, std::string("the topic could not be written: ") + e.what());
    return false;
  }
  recordCount_ += static_cast<int32_t>(batch.records.size());
  Stored(batch.records.size(), batch.lastUrl, std::move(batch.pictures));
  return true;
}

void TTopicData::Stored(std::size_t records, const std::string& lastUrl,
                        std::vector<forum::TImgItem>&& pictures) {
  undurable_ = undurable_ || (newFile_ && records > 0);
  newCount_ += static_cast<int32_t>(records);
  result_.LastUrl = lastUrl;
  if (!pictures.empty()) OnPictures(std::move(pictures));
}

void TTopicData::HandOn(std::vector<forum::TImgItem>&& pictures) {
  if (!Table) {
    early_.insert(early_.end(), std::make_move_iterator(pictures.begin()), std::make_move_iterator(pictures.end()));
    return;
  }
  HandOnEarly();
  if (!pictures.empty()) OnPictures(std::move(pictures));
}

void TTopicData::HandOnHeld() {
  if (!(WriteAside && newFile_ && isNew_ && DownPic && OnPictures)) return;
  std::vector<forum::TImgItem> pictures;
  for (auto& [pageNo, page] : held_) {
    pictures.insert(pictures.end(), std::make_move_iterator(page.images.begin()),
                    std::make_move_iterator(page.images.end()));
    page.images.clear();
  }
  if (!pictures.empty()) HandOn(std::move(pictures));
}

void TTopicData::HandOnEarly() {
  if (!early_.empty()) OnPictures(std::exchange(early_, {}));
}

void TTopicData::Post(Batch&& batch) {
  {
    std::lock_guard lock(writeMutex_);
    toWrite_.push_back(std::move(batch));
  }
  if (!writer_.joinable()) writer_ = std::thread([this] { WriteLoop(); });
  writeWake_.notify_all();
}

void TTopicData::WriteLoop() {
  std::unique_lock lock(writeMutex_);
  for (;;) {
    writeWake_.wait(lock, [this] { return quit_ || !toWrite_.empty(); });
    if (quit_) return;
    // The batches waiting follow each other in page order: they are written
    // as one unit, since a unit costs nearly as much for a page as for many.
    // A seal comes after the batches before it, alone. An update's durable
    // units take no more pages than one tick can (the slots' and the held
    // ones), as on the main thread: a killed program loses no more than that.
    std::deque<Batch> waiting;
    if (toWrite_.front().seal) {
      waiting.push_back(std::move(toWrite_.front()));
      toWrite_.pop_front();
    } else {
      constexpr std::size_t kUnitPages = kSlotCount + kHeldPages;
      for (std::size_t pages = 0; !toWrite_.empty() && !toWrite_.front().seal;) {
        pages += toWrite_.front().pages;
        if (!newFile_ && !waiting.empty() && pages > kUnitPages) break;
        waiting.push_back(std::move(toWrite_.front()));
        toWrite_.pop_front();
      }
    }
    if (writeFailed_) {
      toWrite_.clear();
      continue;
    }
    writing_ = true;
    const bool durable = !newFile_;
    lock.unlock();
    Batch batch = std::move(waiting.front());
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      Batch& next = waiting[i];
      batch.records.insert(batch.records.end(), std::make_move_iterator(next.records.begin()),
                           std::make_move_iterator(next.records.end()));
      batch.pictures.insert(batch.pictures.end(), std::make_move_iterator(next.pictures.begin()),
                            std::make_move_iterator(next.pictures.end()));
      if (next.pages > 0) batch.lastUrl = std::move(next.lastUrl);
      batch.pages += next.pages;
      batch.make = batch.make || next.make;
      batch.last = batch.last || next.last;
    }
    if (batch.seal) {
      Written w;
      Seal(batch, w);
      lock.lock();
      writing_ = false;
      written_.push_back(std::move(w));
      writeIdle_.notify_all();
      QMetaObject::invokeMethod(&kick_, [this] { TakeSeal(); }, Qt::QueuedConnection);
      continue;
    }
    Written w;
    w.pages = batch.pages > 0;
    w.last = batch.last;
    w.records = batch.records.size();
    w.pictures = std::move(batch.pictures);
    w.lastUrl = std::move(batch.lastUrl);
    if ((batch.make || !batch.records.empty()) && !asideTable_) MakeAsideTable(w);
    // The task's last pages, handed over while this unit is written, join
    // it: they need not wait for its commit and a unit of their own.
    std::deque<Batch> joined;
    const auto more = [&] {
      std::lock_guard hold(writeMutex_);
      while (!durable && !toWrite_.empty() && toWrite_.back().last && !toWrite_.front().seal) {
        joined.push_back(std::move(toWrite_.front()));
        toWrite_.pop_front();
        if (!joined.back().records.empty()) return std::span<const TopicRecord>(joined.back().records);
      }
      return std::span<const TopicRecord>();
    };
    if (w.failure.empty() && !batch.records.empty()) {
      try {
        asideTable_->AppendJoining(batch.records, durable, more);
        wroteAside_ = wroteAside_ || !durable;
      } catch (const std::exception& e) {
        w.failure = std::string("the topic could not be written: ") + e.what();
      }
    }
    w.spent.push_back(std::move(batch.records));
    for (Batch& next : joined) {
      w.records += next.records.size();
      w.pictures.insert(w.pictures.end(), std::make_move_iterator(next.pictures.begin()),
                        std::make_move_iterator(next.pictures.end()));
      if (next.pages > 0) w.lastUrl = std::move(next.lastUrl);
      w.pages = w.pages || next.pages > 0;
      w.last = w.last || next.last;
      w.spent.push_back(std::move(next.records));
    }
    lock.lock();
    writing_ = false;
    writeFailed_ = !w.failure.empty();
    written_.push_back(std::move(w));
    writeIdle_.notify_all();
    // The main thread counts it at its next tick, at once.
    QMetaObject::invokeMethod(&kick_, [this] { Kick(); }, Qt::QueuedConnection);
  }
}

bool TTopicData::TakeWritten(std::string& failure, Spent& spent) {
  std::deque<Written> done;
  {
    std::lock_guard lock(writeMutex_);
    // A seal's outcome is TakeSeal's; it comes after every write.
    while (!written_.empty() && !written_.front().sealed) {
      done.push_back(std::move(written_.front()));
      written_.pop_front();
    }
  }
  for (Written& w : done) {
    for (std::vector<TopicRecord>& records : w.spent) spent.push_back(std::move(records));
    if (w.made) Table = w.made;
    if (!w.failure.empty()) {
      failure = std::move(w.failure);
      return false;
    }
    if (w.pages) Stored(w.records, w.lastUrl, std::move(w.pictures));
    lastWritten_ = lastWritten_ || w.last;
  }
  if (Table) HandOnEarly();
  return true;
}

bool TTopicData::WaitForWrites(Spent& spent) {
  if (!running_) return false;
  {
    std::unique_lock lock(writeMutex_);
    writeIdle_.wait(lock, [this] { return toWrite_.empty() && !writing_; });
  }
  std::string failure;
  if (TakeWritten(failure, spent)) return running_;
  Finish(false, std::move(failure));
  return false;
}

void TTopicData::DropWrites() {
  std::unique_lock lock(writeMutex_);
  toWrite_.clear();
  writeIdle_.wait(lock, [this] { return !writing_; });
  for (const Written& w : written_) {
    if (w.made) Table = w.made;
    if (w.released) Table = nullptr;
  }
  written_.clear();
  writeFailed_ = false;
}

void TTopicData::Finish(bool success, std::string failure) {
  running_ = false;
  timer_.stop();
  kick_.stop();
  ending_ = false;
  sealing_ = false;
  ++generation_;
  CancelLoads();
  DropWrites();  // after a failure nothing more is written
  held_.clear();
  result_.Author = firstAuthor_;
  result_.NewCount = newCount_;
  result_.Failure = std::move(failure);
  // A success that wrote nothing still leaves its (empty) topic.
  if (success && !HaveTable(result_.Failure)) success = false;
  if (success) HandOnEarly();
  early_.clear();
  if (success && OnWritten) OnWritten();
  // A new topic's file goes into the library only now: what it holds is made
  // durable first, once, instead of at every write (written aside, on the
  // writer: see EndAside).
  if (success && undurable_) {
    try {
      Table->MakeDurable();
    } catch (const std::exception& e) {
      result_.Failure = std::string("the topic could not be written: ") + e.what();
      success = false;
    }
  }
  undurable_ = false;
  try {
    result_.ReplyCount = Table ? Table->RecordCount() : 0;
  } catch (const std::exception& e) {
    if (success) result_.Failure = std::string("the topic could not be read: ") + e.what();
    success = false;
  }
  if (OnFinish) OnFinish(success, result_, task_);
}

// The writer's table, made at its first write (or at the seal of a task that
// stored nothing); a failure is the write's.
bool TTopicData::MakeAsideTable(Written& w) {
  try {
    if (MakeTable) asideTable_ = MakeTable();
    if (!asideTable_) w.failure = "the topic database could not be created";
  } catch (const std::exception& e) {
    w.failure = std::string("the topic database could not be created: ") + e.what();
  }
  w.made = asideTable_;
  return asideTable_ != nullptr;
}

void TTopicData::Seal(const Batch& seal, Written& w) {
  w.sealed = true;
  if (!asideTable_ && !MakeAsideTable(w)) return;
  if (seal.durable || std::exchange(wroteAside_, false)) {
    try {
      asideTable_->MakeDurable();
    } catch (const std::exception& e) {
      w.failure = std::string("the topic could not be written: ") + e.what();
    }
  }
  try {
    w.records = static_cast<std::size_t>(asideTable_->RecordCount());
  } catch (const std::exception& e) {
    if (w.failure.empty()) w.failure = std::string("the topic could not be read: ") + e.what();
  }
  if (ReleaseTable) {
    ReleaseTable();
    asideTable_ = nullptr;
    w.released = true;
  }
}

void TTopicData::TakeSeal() {
  if (!sealing_) return;  // stopped meanwhile
  Written w;
  {
    std::lock_guard lock(writeMutex_);
    const auto it = std::find_if(written_.begin(), written_.end(), [](const Written& x) { return x.sealed; });
    if (it == written_.end()) return;
    w = std::move(*it);
    written_.erase(it);
  }
  // The writes before the seal are counted first, and their end raised if no
  // tick did yet.
  Spent spent;
  if (std::string failure; !TakeWritten(failure, spent)) {
    if (w.released) Table = nullptr;
    Finish(false, std::move(failure));
    return;
  }
  if (ending_) EndWritten();
  sealing_ = false;
  if (w.made) Table = w.made;
  if (w.released) Table = nullptr;
  result_.ReplyCount = static_cast<int32_t>(w.records);
  const bool success = w.failure.empty();
  if (!success) result_.Failure = std::move(w.failure);
  if (OnFinish) OnFinish(success, result_, task_);
}

}  // namespace app
