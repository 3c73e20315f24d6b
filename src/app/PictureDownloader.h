// The picture downloader (TDownLoad): fetches the pictures of downloaded
// replies into their topics' picture folders. Items wait in a queue on the
// main thread; each tick (every 50 ms, and at once when a slot comes free)
// hands the first items to the free slots, at most one per slot. A slot is a
// worker thread with its own HTTP client that fetches one picture at a time,
// with its page as Referer.
//
// A picture is written only inside the data root's "Data" folder, as
// "Data/<plain folder>/<plain name>"; only http and https are fetched (also
// after redirects), bodies are capped, and a picture goes to a temporary file
// that is renamed into place without replacing: a file that exists is never
// overwritten, and a failed transfer leaves nothing behind.
//
// A run may be held open while a task still adds items: an empty queue then
// does not end it, and the end is reported once, when it is let go. While
// held, items are fetched as they are added even when no run is presented:
// the task's pictures load beside its pages, and the run (its start, counts
// and end) is shown only once Start is called. A task's
// items may belong to a group; a dropped group's items are taken out of the
// queue and none of its pictures is written any more, so that the folder can
// be deleted.
//
// A slot's worker only fetches: a whole body goes to the slot's file thread,
// which writes it into its file, and the worker goes on to its next picture
// meanwhile (until kWriteBytesPerSlot of bodies wait for the file thread; at
// least one may). A body stays in memory up to kMemoryBodyBytes; a larger one
// goes into its unnamed file as it arrives, and the file thread only names
// it. A slot is busy until its last picture is written; while it waits for
// that, it takes what is queued meanwhile itself, and writes the bodies that
// wait while its file thread is on another one (once the run is not held,
// any that wait). Once the run is not held, a slot with nothing left of its
// own writes bodies that wait for other slots. File threads run at a lower
// priority than the program's other threads.
//
// The events and the running state belong to the main thread. The queue is
// shared under a lock: a worker that finishes a picture takes the next queued
// item itself, so a free slot never waits for a tick while items wait. The
// slots' busy flags are atomics. How many items are queued is shown by the
// ticks on the main thread, when it changed; workers do not wake the main
// thread picture by picture to show it. The destructor cancels running
// transfers, joins every worker, and then the file threads once the bodies
// fetched are written.
#pragma once

#include <QtCore/QTimer>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/Dispatcher.h"
#include "platform/HttpClient.h"

namespace app {

// The pictures of one task. Once dropped, none of them is written any more:
// the check and a picture's link into its folder happen under its mutex,
// shared (the slots' file threads name their files side by side), and the
// drop sets the mark and then takes the mutex whole, so whoever deletes the
// folder after DropGroup returned finds every file that will ever be there. A
// worker about to ask for a picture reads the mark without the mutex.
//
// A picture whose file is there is not asked for. A group reads each of its
// folders once, at the folder's first picture, and then adds the files its
// pictures are given; an item without a group looks for its file.
struct TDownGroup {
  std::shared_mutex mutex;
  std::atomic<bool> dropped{false};
  std::mutex filesMutex;
  std::unordered_set<std::string> folders;  // read; under filesMutex
  std::unordered_set<std::string> files;    // paths; under filesMutex
};

struct TDownItem {
  std::string Url;
  std::string LocalPath;
  std::string Referer;
  std::shared_ptr<TDownGroup> Group = nullptr;  // may be null
};

class TDownLoad {
 public:
  static constexpr int kMaxSlots = 11;
  static constexpr int kTickMs = 50;
  static constexpr std::size_t kMaxPictureBytes = std::size_t{32} << 20;
  static constexpr std::size_t kMinPictureBytes = 11;  // 10 bytes or less is no picture
  static constexpr std::size_t kMemoryBodyBytes = std::size_t{1} << 20;
  static constexpr std::size_t kWriteBytesPerSlot = std::size_t{4} << 20;
  static constexpr std::size_t kSpareBuffers = 2;  // per slot
  static constexpr std::size_t kSpareBufferBytes = std::size_t{256} << 10;
  static constexpr int kFileNiceStep = 6;  // file threads run this much nicer than the rest

  // `http` configures every slot's client (proxy, user agent); the read
  // time-out becomes 8 s and the body cap kMaxPictureBytes unless lower.
  // `dataFolder` is the data root's "Data" folder, ending in "/".
  TDownLoad(platform::Dispatcher& dispatcher, platform::HttpOptions http, std::string dataFolder,
            int slotCount);
  ~TDownLoad();
  TDownLoad(const TDownLoad&) = delete;
  TDownLoad& operator=(const TDownLoad&) = delete;

  // Slots at most kMaxSlots; below 1 counts as 1.
  void SetSlotCount(int n);
  int SlotCount() const { return slotCount_; }

  void Add(std::string url, std::string localPath, std::string referer,
           std::shared_ptr<TDownGroup> group = nullptr);
  // Adds the items in their order; the slots are handed them once.
  void Add(std::vector<TDownItem> items);
  void Start();
  // While held, more items are coming: an empty queue does not end the run,
  // and items are handed out as they are added, also before Start (without
  // any start, count or end being reported for them). Letting go ends a
  // running run at once when nothing is queued; without a run, what is still
  // queued waits for the next Start. Holding again after a stop whose run
  // has ended hands out items again.
  void Hold(bool on);
  // The group's queued items are dropped, and none of its pictures being
  // fetched is written from now on.
  void DropGroup(const std::shared_ptr<TDownGroup>& group);
  // No further picture starts; the queue is emptied; pictures being fetched
  // are finished.
  void Stop();
  // One round of handing out; the timer calls it, tests may too.
  void Tick();

  bool Running() const { return running_.load(); }
  bool Stopped() const { return stopped_.load(); }
  std::size_t QueueCount() const;
  int BusySlots() const;

  // Pictures still queued, shown by a tick of a running run when the number
  // changed, and 0 as the run ends.
  std::function<void(int count)> OnCount;
  std::function<void()> OnFinish;  // nothing is left to hand out
  std::function<void()> OnStart;

  // What a worker and the file thread do with one item, on one thread:
  // exposed for tests.
  enum class Outcome { kWritten, kExists, kRefused, kFailed, kTooSmall, kDropped };
  static Outcome Fetch(platform::HttpClient& http, const TDownItem& item, const std::string& dataFolder);

  // The system calls that give a picture's file its name, each answering as
  // the call does (-1 and errno on failure): exposed so that tests can stand
  // in for a file system without unnamed files or with a rename that fails.
  // Changed only while no picture is written.
  struct FileCalls {
    int (*openUnnamed)(const char* folder);  // an unnamed file in the folder, for writing
    int (*renameNoReplace)(const char* from, const char* to);
    int (*link)(const char* from, const char* to);
  };
  static FileCalls fileCalls;

 private:
  class Body;
  struct Write {
    TDownItem item;
    std::unique_ptr<Body> body;
    std::size_t bytes = 0;
  };
  struct Slot {
    std::atomic<bool> busy{false};
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    std::unique_ptr<TDownItem> item;  // handed over under the mutex
    std::unique_ptr<platform::HttpClient> http;
    std::thread thread;
    // The slot's file thread and what waits for it, under the mutex.
    std::condition_variable writeWake;  // a body is queued, or the file thread is to end
    std::condition_variable writeDone;  // a body was written
    std::deque<Write> writes;
    // Buffers of written bodies, for the next bodies: their memory is not
    // asked for and touched afresh picture by picture.
    std::vector<std::string> spare;
    int pending = 0;  // bodies queued or being written
    // The worker waits for its bodies to be written with nothing to fetch;
    // `nudged` (under the mutex) tells it that items were queued.
    std::atomic<bool> waiting{false};
    bool nudged = false;
    std::size_t pendingBytes = 0;
    bool writerQuit = false;
    std::thread writer;
  };
  // Why the item is not asked for at all, when it is not.
  static std::optional<Outcome> Refusal(const TDownItem& item, const std::string& dataFolder);
  // The body of an item that was not refused, whole, or the outcome that ends
  // the item without a file.
  static std::optional<Outcome> Load(platform::HttpClient& http, const TDownItem& item, Body& body);
  void Hand(int index, TDownItem item);
  void Work(Slot& slot);
  // Gives the body to the slot's file thread, once there is room for it.
  static void QueueWrite(Slot& slot, TDownItem item, std::unique_ptr<Body> body);
  // With nothing queued for it, the slot writes its bodies that wait for the
  // file thread, and waits until they are all written or an item is queued;
  // false when it is free then.
  bool WaitForWritesOrItem(Slot& slot, TDownItem& item);
  // Wakes a slot waiting in WaitForWritesOrItem to look at the queue.
  static void Nudge(Slot& slot);
  static void WriteLoop(Slot& slot);
  // Whether bodies wait while the file thread is on another one.
  static bool FileThreadBehind(const Slot& slot);
  // Whether a slot with nothing to fetch writes its first waiting body itself.
  bool WritesItself(const Slot& slot) const;
  // Writes the slot's first queued body; `lock` holds the slot's mutex before
  // and after, and lets it go meanwhile.
  static void StoreFirst(Slot& slot, std::unique_lock<std::mutex>& lock);
  // Once the run is not held, writes one body that waits for another slot;
  // false when there is none (or the run is held).
  bool WriteForAnother(const Slot& self);
  // Hands queued items to the free slots; true when every slot was free.
  bool HandOut();
  // Takes the first queued item unless stopped, or neither running nor
  // held; false when there is none.
  bool TakeNext(TDownItem& item);
  // Shows how many items are queued, unless that was the last number shown.
  void ShowCount();
  // The run ends: the queue is shown empty, then the end is reported.
  void End();

  platform::Dispatcher& dispatcher_;
  platform::HttpOptions http_;
  std::string dataFolder_;
  int slotCount_ = 1;
  // Set on the main thread; workers read them to know whether to go on.
  std::atomic<bool> running_{false};
  std::atomic<bool> held_{false};
  std::atomic<bool> stopped_{false};
  mutable std::mutex queueMutex_;
  std::deque<TDownItem> queue_;
  int shownCount_ = -1;  // on the main thread; -1 before a run's first count
  std::array<Slot, kMaxSlots> slots_;
  QTimer timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted calls check it
};

}  // namespace app
