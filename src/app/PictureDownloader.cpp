#include "app/PictureDownloader.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <string_view>

#include "app/LibraryPaths.h"

namespace app {
namespace {

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Adds the paths of the files in `folder` (ending in "/") to `files`; false
// when the folder cannot be read (one that is not there holds nothing).
bool ReadFolder(const std::string& folder, std::unordered_set<std::string>& files) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return errno == ENOENT;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") files.insert(folder + std::string(name));
  }
  ::closedir(dir);
  return true;
}

// Whether a file is at the item's path. A group answers from its folder's
// files, read once; reading the folder for each picture would wait on the
// folder's lock while the file threads name files in it.
bool FileThere(const TDownItem& item) {
  if (!item.Group) return PathExists(item.LocalPath);
  TDownGroup& group = *item.Group;
  std::string folder = item.LocalPath.substr(0, item.LocalPath.rfind('/') + 1);
  std::lock_guard lock(group.filesMutex);
  if (!group.folders.contains(folder)) {
    if (!ReadFolder(folder, group.files)) return PathExists(item.LocalPath);
    group.folders.insert(std::move(folder));
  }
  return group.files.contains(item.LocalPath);
}

// The item's file is there now: its group knows it.
void Remember(const TDownItem& item) {
  if (!item.Group) return;
  std::lock_guard lock(item.Group->filesMutex);
  item.Group->files.insert(item.LocalPath);
}

// Puts the finished temporary file in place unless a file of that name is
// there already; 0, or the error that kept it out (EEXIST: the name is
// taken). The temporary file never stays under its own name.
int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  const TDownLoad::FileCalls& calls = TDownLoad::fileCalls;
  if (calls.renameNoReplace(from.c_str(), to.c_str()) == 0) return 0;
  int error = errno;
  if (error == EINVAL || error == ENOSYS)  // a file system without it: a hard link never replaces either
    error = calls.link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  ::unlink(from.c_str());
  return error;
}

// Gives the unnamed file open as `fd` the name `to`; false (errno EEXIST)
// when a file of that name is there. The file is named by its descriptor
// where the kernel allows that to its opener (or the process may read any
// file); elsewhere (ENOENT) by its /proc path, whose walk costs more.
bool LinkUnnamed(int fd, const std::string& to) {
  static std::atomic<bool> byDescriptor{true};
  if (byDescriptor.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  // The folder is there, so the descriptor's name was refused: not asked again.
  byDescriptor.store(false, std::memory_order_relaxed);
  return true;
}

// The calling thread runs `steps` nice steps below what it had (Linux keeps a
// nice value per thread).
void LowerOwnPriority(int steps) {
  const auto self = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + steps, 19));
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A body's buffer worth keeping for the next body, or an empty one: a large
// picture's memory is given back.
std::string Spare(std::string buffer) {
  if (buffer.capacity() > TDownLoad::kSpareBufferBytes) return {};
  buffer.clear();
  return buffer;
}

// Holds the item's group while a file goes into its folder; false when the
// group was dropped (then nothing may be written).
class GroupGuard {
 public:
  explicit GroupGuard(const TDownItem& item) {
    if (item.Group) lock_ = std::shared_lock(item.Group->mutex);
    live_ = !item.Group || !item.Group->dropped.load();
  }
  bool Live() const { return live_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  bool live_ = true;
};

// Whether to ask for the picture at all; whether to write it is decided
// under the group's mutex.
bool Dropped(const TDownItem& item) { return item.Group && item.Group->dropped.load(); }

}  // namespace

// A picture's body on its way to its file. The file has no name in the
// picture's folder until the body is whole (a link never replaces a file that
// is there); a body cut short, or a killed program, leaves nothing behind.
// Where the file system has no such files, a temporary file beside the
// picture (its name starts with a dot and is never a picture's name) is
// renamed without replacing. A small body waits in memory and its file is
// made only once it is whole.
class TDownLoad::Body {
 public:
  // `buffer` (emptied) holds the body while it is in memory.
  explicit Body(std::string buffer = {}) : bytes_(std::move(buffer)) { bytes_.clear(); }
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body() { Drop(); }

  // Takes the next piece of the body; false when it cannot be kept (the
  // transfer then stops).
  bool Append(std::string_view piece, const TDownItem& item) {
    size_ += piece.size();
    if (fd_ < 0 && bytes_.size() + piece.size() <= kMemoryBodyBytes) {
      bytes_.append(piece);
      return true;
    }
    if (fd_ < 0) {
      if (!Open(item) || !WriteAll(fd_, bytes_)) return false;
      bytes_ = std::string();
    }
    if (WriteAll(fd_, piece)) return true;
    refusal_ = Outcome::kFailed;
    return false;
  }
  // The body announced its length: a body to be kept in memory gets its room
  // at once.
  void Expect(std::size_t bytes) {
    if (fd_ < 0 && bytes <= kMemoryBodyBytes && bytes > bytes_.capacity()) bytes_.reserve(bytes);
  }
  std::size_t Size() const { return size_; }
  // Why Append refused a piece.
  Outcome Refusal() const { return refusal_; }

  // The whole body gets the picture's name, unless a file has it already;
  // either way the item's group knows the file is there.
  Outcome Store(const TDownItem& item) {
    const Outcome stored = Place(item);
    if (stored == Outcome::kWritten || stored == Outcome::kExists) Remember(item);
    return stored;
  }

  // The memory buffer, for another body.
  std::string TakeBuffer() { return std::move(bytes_); }

  void Drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

 private:
  // Puts the body under the item's name, never over a file there.
  Outcome Place(const TDownItem& item) {
    if (fd_ < 0 && (!Open(item) || !WriteAll(fd_, bytes_))) {
      Drop();
      return refusal_;
    }
    bytes_.clear();
    const int fd = std::exchange(fd_, -1);
    if (temp_.empty()) {
      bool linked = false;
      int linkError = 0;
      {
        GroupGuard group(item);
        if (!group.Live()) {
          ::close(fd);
          return Outcome::kDropped;
        }
        linked = LinkUnnamed(fd, item.LocalPath);
        linkError = errno;
      }
      if (::close(fd) != 0) {
        if (linked) ::unlink(item.LocalPath.c_str());  // the name is ours: nothing else could link it
        return Outcome::kFailed;
      }
      if (linked) return Outcome::kWritten;
      return linkError == EEXIST ? Outcome::kExists : Outcome::kFailed;
    }
    const std::string temp = std::exchange(temp_, std::string());
    if (::close(fd) != 0) {
      ::unlink(temp.c_str());
      return Outcome::kFailed;
    }
    GroupGuard group(item);
    if (!group.Live()) {
      ::unlink(temp.c_str());
      return Outcome::kDropped;
    }
    // Only a name that is taken means the picture is there; any other error
    // leaves it missing, to be asked for again.
    const int error = RenameWithoutReplacing(temp, item.LocalPath);
    return error == 0 ? Outcome::kWritten : error == EEXIST ? Outcome::kExists : Outcome::kFailed;
  }

  bool Open(const TDownItem& item) {
    const std::string folder = item.LocalPath.substr(0, item.LocalPath.rfind('/') + 1);
    fd_ = fileCalls.openUnnamed(folder.c_str());
    if (fd_ >= 0) return true;
    refusal_ = Outcome::kFailed;
    GroupGuard group(item);  // a named file must not appear in a folder being deleted
    if (!group.Live()) {
      refusal_ = Outcome::kDropped;
      return false;
    }
    temp_ = folder + ".part-XXXXXX";
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) temp_.clear();
    return fd_ >= 0;
  }

  std::string bytes_;  // the body while it is in memory
  std::size_t size_ = 0;
  int fd_ = -1;
  std::string temp_;  // the temporary file's name, when it has one
  Outcome refusal_ = Outcome::kFailed;
};

TDownLoad::FileCalls TDownLoad::fileCalls = {
    [](const char* folder) { return ::open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); },
    [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
    [](const char* from, const char* to) { return ::link(from, to); },
};

TDownLoad::TDownLoad(platform::Dispatcher& dispatcher, platform::HttpOptions http, std::string dataFolder,
                     int slotCount)
    : dispatcher_(dispatcher), http_(std::move(http)), dataFolder_(std::move(dataFolder)) {
  http_.readTimeout = std::chrono::milliseconds(8000);
  http_.maxBodyBytes = std::min(http_.maxBodyBytes, kMaxPictureBytes);
  SetSlotCount(slotCount);
  timer_.setInterval(kTickMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
}

TDownLoad::~TDownLoad() {
  timer_.stop();
  for (Slot& s : slots_) {
    {
      std::lock_guard lock(s.mutex);
      s.quit = true;
      if (s.http) s.http->Cancel();
    }
    s.wake.notify_all();
  }
  for (Slot& s : slots_)
    if (s.thread.joinable()) s.thread.join();
  // The bodies fetched are whole: they are written before the file threads end.
  for (Slot& s : slots_) {
    {
      std::lock_guard lock(s.mutex);
      s.writerQuit = true;
    }
    s.writeWake.notify_all();
    if (s.writer.joinable()) s.writer.join();
  }
}

void TDownLoad::SetSlotCount(int n) { slotCount_ = std::clamp(n, 1, kMaxSlots); }

void TDownLoad::Add(std::string url, std::string localPath, std::string referer,
                    std::shared_ptr<TDownGroup> group) {
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back({std::move(url), std::move(localPath), std::move(referer), std::move(group)});
  }
  // A task's pictures load as soon as its replies are stored; the run that
  // shows them comes later.
  if (held_.load()) HandOut();
}

void TDownLoad::Add(std::vector<TDownItem> items) {
  if (items.empty()) return;
  {
    std::lock_guard lock(queueMutex_);
    queue_.insert(queue_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  if (held_.load()) HandOut();
}

void TDownLoad::DropGroup(const std::shared_ptr<TDownGroup>& group) {
  if (!group) return;
  // Set first, so that no file thread takes the mutex to name a file any
  // more (they share it, and would keep the drop waiting while they go on);
  // taking it whole then waits out each one that found the group live.
  group->dropped.store(true);
  { std::lock_guard waitOut(group->mutex); }
  std::lock_guard lock(queueMutex_);
  std::erase_if(queue_, [&](const TDownItem& item) { return item.Group == group; });
}

void TDownLoad::Hold(bool on) {
  // A stop is of the pictures queued before it: a task that starts adding
  // once the stopped run has ended has its own loaded.
  if (on && !timer_.isActive()) stopped_.store(false);
  held_.store(on);
  if (!on && running_.load()) Tick();
}

std::size_t TDownLoad::QueueCount() const {
  std::lock_guard lock(queueMutex_);
  return queue_.size();
}

bool TDownLoad::TakeNext(TDownItem& item) {
  std::lock_guard lock(queueMutex_);
  if (stopped_.load() || queue_.empty() || !(running_.load() || held_.load())) return false;
  item = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void TDownLoad::Start() {
  stopped_.store(false);
  if (OnStart) OnStart();
  // Also right after a stop, while the timer has not yet seen it: the run
  // goes on.
  running_.store(true);
  if (!timer_.isActive()) timer_.start();
  Tick();
}

void TDownLoad::Stop() {
  std::lock_guard lock(queueMutex_);
  stopped_.store(true);
  running_.store(false);
  queue_.clear();
}

int TDownLoad::BusySlots() const {
  int busy = 0;
  for (const Slot& s : slots_) busy += s.busy.load();
  return busy;
}

void TDownLoad::Tick() {
  // No run shown (none started, or its end was reported already): only a
  // held queue is handed out, and nothing is reported.
  if (!timer_.isActive()) {
    if (held_.load()) HandOut();
    return;
  }
  if (QueueCount() == 0) {
    if (!held_.load() || stopped_.load()) {
      End();
      return;
    }
  } else if (HandOut() && stopped_.load()) {
    End();
    return;
  }
  ShowCount();
}

bool TDownLoad::HandOut() {
  bool allFree = true;
  for (int i = 0; i < slotCount_; ++i) {
    TDownItem item;
    Slot& s = slots_[static_cast<std::size_t>(i)];
    if (s.busy.load()) {
      allFree = false;
      // A slot waiting for its files to be written takes items itself.
      if (s.waiting.load()) Nudge(s);
    } else if (TakeNext(item)) {
      Hand(i, std::move(item));
    }
  }
  return allFree;
}

void TDownLoad::End() {
  timer_.stop();
  running_.store(false);
  // A tick may have shown the 0 already: the last item was taken between its
  // look at the queue and the count it showed.
  if (std::exchange(shownCount_, -1) != 0 && OnCount) OnCount(0);
  if (OnFinish) OnFinish();
}

// The number drops as workers take items, picture by picture: a tick shows it
// (twenty times a second at most, and as a slot comes free), instead of each
// worker waking the main thread to show it as it starts a request.
void TDownLoad::ShowCount() {
  const int count = static_cast<int>(QueueCount());
  if (count == shownCount_) return;
  shownCount_ = count;
  if (OnCount) OnCount(count);
}

void TDownLoad::Hand(int index, TDownItem item) {
  Slot& s = slots_[static_cast<std::size_t>(index)];
  s.busy.store(true);
  {
    std::lock_guard lock(s.mutex);
    s.item = std::make_unique<TDownItem>(std::move(item));
    if (!s.http) s.http = std::make_unique<platform::HttpClient>(http_);
  }
  if (!s.thread.joinable()) s.thread = std::thread([this, &s] { Work(s); });
  s.wake.notify_all();
}

void TDownLoad::Work(Slot& s) {
  for (;;) {
    std::unique_ptr<TDownItem> item;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.quit || s.item; });
      if (s.quit) return;
      item = std::move(s.item);
    }
    std::string buffer;  // for the next body
    for (bool more = true; more;) {
      if (!Dropped(*item) && !Refusal(*item, dataFolder_)) {
        auto body = std::make_unique<Body>(std::exchange(buffer, std::string()));
        if (Load(*s.http, *item, *body))
          buffer = Spare(body->TakeBuffer());  // ended without a file
        else
          QueueWrite(s, std::move(*item), std::move(body));
      }
      {
        std::lock_guard lock(s.mutex);
        if (s.quit) return;
        if (buffer.capacity() <= std::string().capacity() && !s.spare.empty()) {
          buffer = std::move(s.spare.back());
          s.spare.pop_back();
        }
      }
      more = TakeNext(*item) || WaitForWritesOrItem(s, *item);
      while (!more && WriteForAnother(s)) more = TakeNext(*item);
    }
    s.busy.store(false);
    // While a task holds the run without showing it and nothing is queued,
    // the main thread would find nothing to do: an item queued from now on
    // sees the slot free and is handed out as it is added.
    if (held_.load() && !running_.load() && !stopped_.load() && QueueCount() == 0) continue;
    // Nothing left for this slot: the main thread sees whether all is done.
    dispatcher_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock() && (running_.load() || held_.load())) Tick();
    });
  }
}

void TDownLoad::QueueWrite(Slot& s, TDownItem item, std::unique_ptr<Body> body) {
  const std::size_t bytes = body->Size();
  {
    std::unique_lock lock(s.mutex);
    s.writeDone.wait(lock, [&] { return s.pending == 0 || s.pendingBytes + bytes <= kWriteBytesPerSlot; });
    ++s.pending;
    s.pendingBytes += bytes;
    s.writes.push_back({std::move(item), std::move(body), bytes});
    if (!s.writer.joinable()) s.writer = std::thread([&s] { WriteLoop(s); });
  }
  s.writeWake.notify_one();
}

bool TDownLoad::WaitForWritesOrItem(Slot& s, TDownItem& item) {
  // Set before the queue is looked at again: whoever queues an item after
  // that look sees the mark and wakes the slot.
  s.waiting.store(true);
  bool taken = TakeNext(item);
  while (!taken) {
    bool written = false;
    {
      std::unique_lock lock(s.mutex);
      s.writeDone.wait(lock, [&] { return s.pending == 0 || s.nudged || WritesItself(s); });
      written = s.pending == 0;
      if (!s.nudged && WritesItself(s)) StoreFirst(s, lock);
      s.nudged = false;
    }
    // What was queued meanwhile is the slot's own, also once all is written.
    taken = TakeNext(item);
    if (written) break;
  }
  s.waiting.store(false);
  return taken;
}

void TDownLoad::Nudge(Slot& s) {
  {
    std::lock_guard lock(s.mutex);
    s.nudged = true;
  }
  s.writeDone.notify_all();
}

// Files are made, written and named here, beside the transfers, which the
// file system's work (its journal, shared with every other writer, held up
// while a sync runs) would otherwise hold up picture by picture. The file
// threads run below the program's other threads: where processors are short,
// a task's pages and the storing of its replies (what the task's end waits
// for) and the transfers go first, and the bodies wait in memory (within
// kWriteBytesPerSlot) until processors are free.
void TDownLoad::WriteLoop(Slot& s) {
  LowerOwnPriority(kFileNiceStep);
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.writeWake.wait(lock, [&] { return s.writerQuit || !s.writes.empty(); });
    if (s.writes.empty()) return;
    StoreFirst(s, lock);
  }
}

// While the file thread (at a lower priority) is on one body, the slot, which
// has nothing to fetch, writes the next one itself; once no more items are
// coming (the run is not held), also one the file thread has not woken for:
// the slot would only wait for it to be given a processor.
bool TDownLoad::WritesItself(const Slot& s) const {
  return FileThreadBehind(s) || (!s.writes.empty() && !held_.load());
}

bool TDownLoad::FileThreadBehind(const Slot& s) {
  return !s.writes.empty() && static_cast<std::size_t>(s.pending) > s.writes.size();
}

void TDownLoad::StoreFirst(Slot& s, std::unique_lock<std::mutex>& lock) {
  Write w = std::move(s.writes.front());
  s.writes.pop_front();
  // A worker waiting for its writes may take the next body now.
  if (s.waiting.load() && FileThreadBehind(s)) s.writeDone.notify_all();
  lock.unlock();
  w.body->Store(w.item);
  std::string buffer = Spare(w.body->TakeBuffer());
  w.body.reset();
  lock.lock();
  if (s.spare.size() < kSpareBuffers && buffer.capacity() > std::string().capacity())
    s.spare.push_back(std::move(buffer));
  --s.pending;
  s.pendingBytes -= w.bytes;
  s.writeDone.notify_all();
}

// The bodies left at the end of a run wait in line at the slots that fetched
// them, behind one file thread each (below the other threads) and the slot
// itself; the other slots, done with theirs, take a share. While the run is
// held, more items may come any moment, and the file threads keep the bodies.
// A body is taken from the back of its line: the slot and its file thread
// take from the front. The slot it came from stays busy until it is written.
bool TDownLoad::WriteForAnother(const Slot& self) {
  if (held_.load()) return false;
  const auto first = static_cast<std::size_t>(&self - slots_.data());
  for (std::size_t i = 1; i < slots_.size(); ++i) {
    Slot& other = slots_[(first + i) % slots_.size()];
    Write w;
    {
      std::lock_guard lock(other.mutex);
      if (other.writes.empty()) continue;
      w = std::move(other.writes.back());
      other.writes.pop_back();
    }
    w.body->Store(w.item);
    w.body.reset();
    {
      std::lock_guard lock(other.mutex);
      --other.pending;
      other.pendingBytes -= w.bytes;
    }
    other.writeDone.notify_all();
    return true;
  }
  return false;
}

std::optional<TDownLoad::Outcome> TDownLoad::Refusal(const TDownItem& item, const std::string& dataFolder) {
  if (!IsPicturePath(dataFolder, item.LocalPath)) return Outcome::kRefused;
  if (!platform::IsHttpUrl(item.Url)) return Outcome::kRefused;
  if (FileThere(item)) return Outcome::kExists;
  return std::nullopt;
}

std::optional<TDownLoad::Outcome> TDownLoad::Load(platform::HttpClient& http, const TDownItem& item, Body& body) {
  http.SetReferer(item.Referer);
  const platform::HttpResponse r = http.GetTo(
      item.Url, [&](std::string_view piece) { return body.Append(piece, item); },
      [&](std::size_t bytes) { body.Expect(bytes); });
  if (r.ok() && body.Size() >= kMinPictureBytes) return std::nullopt;
  body.Drop();
  if (r.ok()) return Outcome::kTooSmall;
  return r.error == platform::HttpError::kSink ? body.Refusal() : Outcome::kFailed;
}

TDownLoad::Outcome TDownLoad::Fetch(platform::HttpClient& http, const TDownItem& item,
                                    const std::string& dataFolder) {
  if (const std::optional<Outcome> refused = Refusal(item, dataFolder)) return *refused;
  Body body;
  if (const std::optional<Outcome> ended = Load(http, item, body)) return *ended;
  return body.Store(item);
}

}  // namespace app
