// The topic downloader (TTopicData): fetches the pages of one topic through
// eight page slots and writes their replies into the topic's table strictly
// in page order. Further pages are learnt from each page's links as it
// arrives. An update keeps only the replies after the last stored one (by its
// author and date, or any later date). The replies' pictures are handed on
// for the picture downloader.
//
// A finished page leaves its slot at once, also before its turn: it waits in
// a short list held in page order, so one slow page does not keep the slots
// behind it from loading the next pages. The list is bounded (a page that
// never comes must not make it grow without end); while it is full, a page
// that is not next waits in its slot.
//
// A slot that finished a page takes the next page of the queue itself, on its
// worker, while the task runs, no page has failed and the held list has room:
// the next fetch need not wait for the main thread. The main thread still
// learns the links, keeps the page order and writes.
//
// It runs in ticks on the main thread: every 100 ms and as soon as a slot has
// finished a page. The pages a tick finds ready are written together, as one
// unit of work of the table (durable at once for an update; for a new download
// made durable when it ends with success). A task ends with success once no slot is loading (nothing
// more can arrive) and every page taken is written, with failure at the first
// page that fails or a write that fails, and without any report after Stop.
// Each task carries a generation number: a page a slot loaded for an earlier
// task is dropped, never written.
//
// A task whose store nothing else uses while it runs may be written aside: its
// table is made (a new download's) and its batches appended on the
// downloader's writer thread, in the order they were taken (the batches that
// wait for the writer together as one unit), while the main thread goes on
// taking pages and refilling the slots. An update's units are durable each
// and hold at most as many pages as one tick can take (the slots' and the
// held ones), as on the main thread; other handles of its file (the window's
// view) read it meanwhile under the database's own locks.
// What a batch stored (its replies, its last URL, its pictures) counts from
// the tick after its write ended. A new download's pictures are handed on
// earlier, at the tick that takes their page out of its slot (once its table
// is made), also ahead of the pages before it: if a write or a page fails,
// the task fails and its file and picture folder are deleted with whatever
// loaded. A task written aside that ends with success is also made durable
// and counted on the writer, and its table let go there (ReleaseTable): a
// sync may take long on a slow disk, and the main thread (the window's) goes
// on meanwhile; the finish is raised once that is done. The writer goes on to
// that as soon as it has stored the last pages, without waiting for a turn of
// the main thread, which does not wait for their write either. Any other end
// hands the table back to the main thread, where it is counted.
// Everything else runs on the main thread.
#pragma once

#include <QtCore/QTimer>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/PageSlot.h"
#include "app/TopicStore.h"
#include "app/TopicTask.h"

namespace app {

// The downloader's page queue (TUrlList).
class TUrlList {
 public:
  void Add(std::string url, int32_t pageNo);
  // Removes and gives the first item; PageNo -1 when the queue is empty.
  forum::TUrlStru Pop();
  void Clear() { items_.clear(); }  // LastPageNo stays
  bool Empty() const { return items_.empty(); }
  const std::deque<forum::TUrlStru>& Items() const { return items_; }
  // Queues the links, in their order, that continue the pages known so far
  // without a gap; with none known yet the first link above 0 starts them.
  void Merge(const std::vector<forum::TUrlStru>& links);

  int32_t LastPageNo = 0;  // highest page number queued so far, 0 when unknown

 private:
  std::deque<forum::TUrlStru> items_;
};

class TTopicData {
 public:
  static constexpr int kSlotCount = 8;
  static constexpr int kTickMs = 100;
  // Finished pages held out of their slots until their turn, at most.
  static constexpr std::size_t kHeldPages = 3 * kSlotCount;

  explicit TTopicData(PageSlotFactory slotFactory);
  ~TTopicData();  // cancels and joins every slot's load; lets a running write end and joins the writer
  TTopicData(const TTopicData&) = delete;
  TTopicData& operator=(const TTopicData&) = delete;

  // Set before Start. A new download may start with Table null (its table
  // is empty) and MakeTable set: the table is then made at the first write,
  // once the pages after the first are loading, or at a success that wrote
  // nothing; written aside, it is made on the writer as the task starts,
  // while the first page loads. A MakeTable that throws ends the task with
  // failure.
  TopicStore* Table = nullptr;  // the open "Topic" table; not owned
  std::function<TopicStore*()> MakeTable;
  // The task is written aside (see above): its units are written, and
  // MakeTable is called, on the writer thread. Only for a store that nothing
  // but this object uses meanwhile (other handles of its file may read it).
  bool WriteAside = false;
  // Set for tasks written aside (may be empty): closes the table of a task
  // that ended with success, on the writer, once it is made durable and
  // counted, before the finish is raised. Table is null then.
  std::function<void()> ReleaseTable;
  std::shared_ptr<const forum::TPatternStru> Pattern;
  bool DownPic = false;
  std::string PictureFolder;  // ending in "/"
  forum::TFilter Filter;      // the pre-filter, handed to every slot
  bool EnablePreFilter = false;
  forum::TFormatSettings FormatSettings;

  // Raised at every tick with the next page to write and the replies written.
  std::function<void(int32_t nextPage, int32_t newCount)> OnProgress;
  // Raised once per task that was not stopped; a new download's only once
  // what it wrote is durable.
  std::function<void(bool success, const TTopicStru& result, const TTopicTask& task)> OnFinish;
  // Pictures of written replies, in page order (only when DownPic), handed
  // over: those a tick or a write brings come together. A new download
  // written aside raises them at the tick that takes the replies' page out
  // of its slot, once the table is made, before the replies are stored: the
  // pages a tick finds go in page order, but ahead of the pages before them
  // that are still loading.
  std::function<void(std::vector<forum::TImgItem>&& pictures)> OnPictures;
  // Raised once a task's last page is written and its end is a success so
  // far, before the finish is raised; written aside, what it wrote may be
  // being made durable meanwhile.
  std::function<void()> OnWritten;

  // Begins a task and asks for its first page. Throws when the table cannot
  // be read.
  void Start(const TTopicTask& task);
  // Ends the running task at once: running loads are cancelled, a write
  // running aside ends before Stop returns (the table is then free to close
  // or delete), nothing more is written and no finish is reported.
  void Stop();
  // One round of work; the timers call it, tests may call it directly.
  void Tick();

  // The task takes pages; not while its end waits for the writer.
  bool Running() const { return running_; }
  int32_t NextPage() const { return nextPage_; }
  int32_t NewCount() const { return newCount_; }
  PageSlot& Slot(int i) { return *slots_[static_cast<std::size_t>(i)]; }

 private:
  // The pages a tick writes together.
  struct Batch {
    std::vector<TopicRecord> records;
    std::vector<forum::TImgItem> pictures;
    std::string lastUrl;  // of the last page taken
    std::size_t pages = 0;  // pages taken (a page may hold no new reply)
    bool make = false;    // the table is made now, before any page
    bool last = false;    // the task's last pages: no page loads any more
    // The task ended with success: what it wrote is made durable (when
    // `durable`), the table counted and let go. Comes alone.
    bool seal = false;
    bool durable = false;
  };
  // What the writer did with one batch.
  struct Written {
    bool pages = false;
    std::size_t records = 0;
    std::vector<forum::TImgItem> pictures;
    std::string lastUrl;
    TopicStore* made = nullptr;  // the table, when this write made it
    std::string failure;         // empty when stored
    // The records written, freed by the main thread: on the writer that
    // would delay the next unit.
    std::vector<std::vector<TopicRecord>> spent;
    bool last = false;      // the task's last pages were among them
    bool sealed = false;    // a seal's outcome: records holds the table's count
    bool released = false;  // the table was let go
  };
  using Spent = std::vector<std::vector<TopicRecord>>;
  // The page queue, shared with the slots' workers: they take their next
  // page from it themselves while it is open.
  class SharedUrls : public forum::TPageChain {
   public:
    std::string Next() override;
    void Failed() override;
    // No slot takes another page by itself.
    void Close();

    std::mutex mutex;
    TUrlList list;      // guarded by mutex, as are the flags
    bool open = false;  // the task runs and no page has failed
    bool full = false;  // the held pages are at their bound
  };
  // A finished page out of its slot.
  struct HeldPage {
    int32_t pageNo = 0;
    std::string url, title;
    std::vector<forum::TReplyStru> replies;
    std::vector<forum::TImgItem> images;
    std::vector<forum::TUrlStru> links;
  };
  bool IsNewReply(const forum::TReplyStru& reply);
  // Learns the finished page's links and moves it out of its slot; false
  // (it stays) while the held list is full and the page is not next.
  bool Hold(PageSlot& slot);
  void TakePage(HeldPage& page, Batch& batch);
  // Writes the batch now, or hands it to the writer when the task is written
  // aside; false (the task ended) when it cannot be.
  bool WriteBatch(Batch&& batch);
  void Post(Batch&& batch);  // to the writer
  // A new download's pictures, raised at once when its table is made, else
  // kept until it is.
  void HandOn(std::vector<forum::TImgItem>&& pictures);
  void HandOnEarly();
  // A new download's pictures need not wait for their page's turn, where a
  // slow page would hold back those of every page after it: the pictures of
  // the pages held are handed on at once, in page order.
  void HandOnHeld();
  // Whether a page of this task loads, or a slot may take one by itself.
  bool Loading() const;
  // Counts what was stored, as a write on the main thread does.
  void Stored(std::size_t records, const std::string& lastUrl, std::vector<forum::TImgItem>&& pictures);
  void WriteLoop();
  // Counts the writes aside that have ended; false (failure set) at one
  // that failed. Their records go to `spent`.
  bool TakeWritten(std::string& failure, Spent& spent);
  // Waits until every batch handed to the writer is written and counts it;
  // a write that failed ends the task. False when the task has ended.
  bool WaitForWrites(Spent& spent);
  // Drops the batches not yet written and waits for the running write.
  void DropWrites();
  // The table, made now if it is not yet; false (failure set) when it cannot be.
  bool HaveTable(std::string& failure);
  void StartLoads();
  void Finish(bool success, std::string failure);
  // A task written aside took its last pages: its seal is posted behind them.
  void EndAside();
  // ...and they are stored: the end is a success so far (OnWritten).
  void EndWritten();
  // Runs a seal (see Batch) on the writer; the lock is not held.
  bool MakeAsideTable(Written& w);
  void Seal(const Batch& seal, Written& w);
  // Raises the finish once the writer has sealed the task.
  void TakeSeal();
  void CancelLoads();
  void Kick();
  std::unique_ptr<PageSlot> MakeSlot();

  PageSlotFactory makeSlot_;
  SharedUrls urls_;  // before the slots: their workers use it until they are joined
  std::vector<std::unique_ptr<PageSlot>> slots_;
  std::vector<uint64_t> slotGeneration_;  // the task each slot's load belongs to
  uint64_t generation_ = 0;
  QTimer timer_;
  QTimer kick_;  // a tick at the loop's next turn, after a slot finished

  TTopicTask task_;
  TTopicStru result_;
  bool running_ = false;
  bool sealing_ = false;  // the task ended; its seal runs on the writer
  bool ending_ = false;   // its last pages are being stored before the seal
  bool lastWritten_ = false;  // the last pages are stored
  int32_t nextPage_ = 1;
  int32_t newCount_ = 0;
  int32_t recordCount_ = 0;  // records in the table
  bool isNew_ = false;
  // A new download's writes are made durable once, when it ends with
  // success; before that no row of the library names its file, and a failed
  // or stopped one is deleted. An update's writes are durable each.
  bool newFile_ = false;
  bool undurable_ = false;  // written without being made durable yet
  std::string firstAuthor_, lastAuthor_;
  double lastPostDate_ = 0;
  bool passedLast_ = false;
  std::string startUrl_;
  std::multimap<int32_t, HeldPage> held_;  // by page number; this task's only
  // Pictures of batches handed to the writer before the table was made: a
  // table that cannot be made leaves no picture in the folder.
  std::vector<forum::TImgItem> early_;

  // The writer thread, started at the first batch written aside. A failed
  // write makes it skip the task's later batches: the table keeps an
  // unbroken run of pages. asideTable_ is the writer's own.
  std::mutex writeMutex_;
  std::condition_variable writeWake_;  // a batch to write, or quit
  std::condition_variable writeIdle_;  // a write ended
  std::deque<Batch> toWrite_;
  std::deque<Written> written_;
  TopicStore* asideTable_ = nullptr;
  bool wroteAside_ = false;  // the writer appended what its seal must make durable
  bool writing_ = false;
  bool writeFailed_ = false;
  bool quit_ = false;
  std::thread writer_;
};

}  // namespace app
