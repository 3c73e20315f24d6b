#include "app/PictureDownloader.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "app/LibraryPaths.h"

namespace app {
namespace {

bool PathExists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Puts the finished temporary file in place unless a file of that name is
// there already (then the temporary file is dropped).
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS) {  // a file system without it: a hard link never replaces either
    const bool linked = ::link(from.c_str(), to.c_str()) == 0;
    ::unlink(from.c_str());
    return linked;
  }
  ::unlink(from.c_str());
  return false;
}

// Gives the unnamed file open as `fd` the name `to`; false (errno EEXIST)
// when a file of that name is there.
bool LinkUnnamed(int fd, const std::string& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Holds the item's group while a file goes into its folder; false when the
// group was dropped (then nothing may be written).
class GroupGuard {
 public:
  explicit GroupGuard(const TDownItem& item) {
    if (item.Group) lock_ = std::unique_lock(item.Group->mutex);
    live_ = !item.Group || !item.Group->dropped;
  }
  bool Live() const { return live_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool live_ = true;
};

bool Dropped(const TDownItem& item) { return !GroupGuard(item).Live(); }

}  // namespace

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

void TDownLoad::DropGroup(const std::shared_ptr<TDownGroup>& group) {
  if (!group) return;
  {
    std::lock_guard lock(group->mutex);
    group->dropped = true;
  }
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
    if (held_.load() && !stopped_.load()) return;
    End();
    return;
  }
  if (HandOut() && stopped_.load()) End();
}

bool TDownLoad::HandOut() {
  bool allFree = true;
  for (int i = 0; i < slotCount_; ++i) {
    TDownItem item;
    if (slots_[static_cast<std::size_t>(i)].busy.load()) {
      allFree = false;
    } else if (TakeNext(item)) {
      Hand(i, std::move(item));
    }
  }
  return allFree;
}

void TDownLoad::End() {
  timer_.stop();
  running_.store(false);
  if (OnCount) OnCount(0);
  if (OnFinish) OnFinish();
}

// A worker starting a request says so; the main thread then reports how many
// items are still queued. One report waits at a time: the number is read when
// it is shown, so it is never stale.
void TDownLoad::ReportCount() {
  if (countPosted_.exchange(true)) return;
  dispatcher_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    countPosted_.store(false);
    // A report that arrives after the run ended would show a count again
    // once the panes were cleared.
    if (OnCount && running_.load()) OnCount(static_cast<int>(QueueCount()));
  });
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
  // Pictures load beside the topic's pages: a worker yields the processor to
  // the page workers and to the main thread storing the replies, which the end
  // of the task waits for. On Linux a nice value is the calling thread's own;
  // a refusal changes nothing.
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (errno == 0) ::setpriority(PRIO_PROCESS, self, std::min(nice + kWorkerNiceStep, 19));
  for (;;) {
    std::unique_ptr<TDownItem> item;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return s.quit || s.item; });
      if (s.quit) return;
      item = std::move(s.item);
    }
    for (bool more = true; more;) {
      if (IsPicturePath(dataFolder_, item->LocalPath) && !PathExists(item->LocalPath) && !Dropped(*item)) {
        if (running_.load()) ReportCount();  // a count only for a run that is shown
        Fetch(*s.http, *item, dataFolder_);
      }
      {
        std::lock_guard lock(s.mutex);
        if (s.quit) return;
      }
      more = TakeNext(*item);
    }
    s.busy.store(false);
    // Nothing left for this slot: the main thread sees whether all is done.
    dispatcher_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock() && (running_.load() || held_.load())) Tick();
    });
  }
}

TDownLoad::Outcome TDownLoad::Fetch(platform::HttpClient& http, const TDownItem& item,
                                    const std::string& dataFolder) {
  if (!IsPicturePath(dataFolder, item.LocalPath)) return Outcome::kRefused;
  if (!platform::IsHttpUrl(item.Url)) return Outcome::kRefused;
  if (PathExists(item.LocalPath)) return Outcome::kExists;
  // The body goes into a file without a name in the picture's folder, which
  // gets the picture's name only once it is whole (a link never replaces a
  // file that is there); a body cut short, or a killed program, leaves
  // nothing behind. Where the file system has no such files, a temporary file
  // beside the picture (its name starts with a dot and is never a picture's
  // name) is renamed without replacing.
  const std::size_t slash = item.LocalPath.rfind('/');
  const std::string folder = item.LocalPath.substr(0, slash + 1);
  std::string temp;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    GroupGuard group(item);  // a named file must not appear in a folder being deleted
    if (!group.Live()) return Outcome::kDropped;
    temp = folder + ".part-XXXXXX";
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Outcome::kFailed;
  }
  auto dropTemp = [&] {
    if (!temp.empty()) ::unlink(temp.c_str());
  };
  std::size_t written = 0;
  bool writeFailed = false;
  http.SetReferer(item.Referer);
  const platform::HttpResponse r = http.GetTo(item.Url, [&](std::string_view piece) {
    while (!piece.empty()) {
      const ssize_t n = ::write(fd, piece.data(), piece.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeFailed = true;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::size_t>(n);
    }
    return true;
  });
  if (!r.ok() || writeFailed || written < kMinPictureBytes) {
    ::close(fd);
    dropTemp();
    return r.ok() && !writeFailed ? Outcome::kTooSmall : Outcome::kFailed;
  }
  if (temp.empty()) {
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
  if (::close(fd) != 0) {
    dropTemp();
    return Outcome::kFailed;
  }
  GroupGuard group(item);
  if (!group.Live()) {
    dropTemp();
    return Outcome::kDropped;
  }
  return RenameWithoutReplacing(temp, item.LocalPath) ? Outcome::kWritten : Outcome::kExists;
}

}  // namespace app
