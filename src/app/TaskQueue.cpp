#include "app/TaskQueue.h"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <utility>

#include "app/LibraryPaths.h"
#include "forum/HalvikFunctions.h"

namespace app {
namespace {

// The plain name of a database file of the library, empty when the path is
// not one ("Data/" + a plain name).
std::string LibraryFileName(const std::string& appPath, const std::string& path) {
  const std::string data = DataFolder(appPath);
  if (path.compare(0, data.size(), data) != 0) return {};
  std::string name = path.substr(data.size());
  return IsPlainDataName(name) ? name : std::string();
}

}  // namespace

TTaskQueue::TTaskQueue(TopicFiles& files, PatternLookup findPattern, PageSlotFactory slotFactory,
                       platform::Dispatcher& dispatcher, TaskQueueSettings settings)
    : files_(files),
      findPattern_(std::move(findPattern)),
      settings_(std::move(settings)),
      topics_(std::move(slotFactory)),
      pictures_(dispatcher, settings_.PictureHttp, DataFolder(settings_.AppPath), settings_.PicThreadCount) {
  topics_.Filter = settings_.PreFilter;
  topics_.EnablePreFilter = settings_.EnablePreFilter;
  topics_.OnProgress = [this](int32_t nextPage, int32_t) {
    if (OnPageProgress) OnPageProgress(nextPage, static_cast<int32_t>(tasks_.size()));
  };
  topics_.OnFinish = [this](bool success, const TTopicStru& result, const TTopicTask& task) {
    TopicFinished(success, result, task);
  };
  // A picture loads as soon as the reply it belongs to is stored, a new
  // download's as soon as its page has arrived (the held downloader hands it
  // out at once), beside the topic's later pages.
  topics_.OnPictures = [this](std::vector<forum::TImgItem>&& handed) {
    taskPictures_ += static_cast<int>(handed.size());
    std::vector<TDownItem> items;
    items.reserve(handed.size());
    for (forum::TImgItem& p : handed)
      items.push_back({std::move(p.Url), std::move(p.FileName), std::move(p.Referer), pictureGroup_});
    pictures_.Add(std::move(items));
  };
  // The picture run is shown once the topic's last page is written, while the
  // topic is made durable and closed: no picture comes after it, so the run
  // may end, at once when its pictures all loaded beside the pages. A run
  // shown already (started before this task) ends when its queue is empty.
  topics_.OnWritten = [this] {
    const bool shown = pictures_.Running();
    pictures_.Hold(false);
    if (shown || (taskPictures_ == 0 && pictures_.QueueCount() == 0)) return;
    pictures_.Start();
  };
  // A finished new download's file is closed on the writer that made it
  // durable, off the main thread, before its end is reported.
  topics_.ReleaseTable = [this] { store_.reset(); };
  pictures_.OnStart = [this] {
    if (OnPicturesStart) OnPicturesStart();
  };
  pictures_.OnCount = [this](int count) {
    if (OnPictureCount) OnPictureCount(count);
  };
  pictures_.OnFinish = [this] {
    if (OnPicturesDone) OnPicturesDone();
  };
  for (QTimer* t : {&nextTask_, &startPictures_}) {
    t->setSingleShot(true);
    t->setInterval(0);
  }
  QObject::connect(&nextTask_, &QTimer::timeout, [this] { RunNextTask(); });
  QObject::connect(&startPictures_, &QTimer::timeout, [this] { pictures_.Start(); });
}

// Going (the program ends, or the library is closed for a restore) ends the
// tasks as the stop button does: a new download that was running leaves no
// file and picture folder that no row of the library would ever name.
TTaskQueue::~TTaskQueue() { CancelTasks(); }

bool TTaskQueue::HasUrl(const std::string& url) const {
  for (const TTopicTask& t : tasks_)
    if (t.Kind == TTopicTask::kNewTopic && t.Url == url) return true;
  return false;
}

bool TTaskQueue::HasFile(const std::string& fileName) const {
  for (const TTopicTask& t : tasks_)
    if (t.FileName == fileName) return true;
  return false;
}

bool TTaskQueue::AddTask(TTopicTask task) {
  if ((task.Kind == TTopicTask::kNewTopic && HasUrl(task.Url)) || HasFile(task.FileName)) return false;
  for (const TTopicTask& t : tasks_)
    if (task.Kind == TTopicTask::kUpdate && t.Kind == TTopicTask::kUpdate && t.FolderID == task.FolderID)
      return false;
  tasks_.push_back(std::move(task));
  if (!busy_) Later(nextTask_);
  return true;
}

void TTaskQueue::RunNextTask() {
  if (busy_) return;
  while (!tasks_.empty()) {
    if (OnTaskStart) OnTaskStart();
    std::string why;
    if (StartTask(tasks_.front(), why)) return;
    const TTopicTask dropped = tasks_.front();
    tasks_.pop_front();
    if (OnTaskDropped) OnTaskDropped(dropped, why);
  }
  if (OnTasksIdle) OnTasksIdle();
}

bool TTaskQueue::StartTask(const TTopicTask& task, std::string& why) {
  const std::string name = LibraryFileName(settings_.AppPath, task.FileName);
  const auto pictureFolder = PictureFolderPath(settings_.AppPath, name);
  if (name.empty() || !pictureFolder) {
    why = "not a topic file of the library: " + task.FileName;
    return false;
  }
  std::shared_ptr<const forum::TPatternStru> pattern = findPattern_ ? findPattern_(task.Url) : nullptr;
  if (!pattern) {
    why = "no site pattern matches the URL " + task.Url;
    return false;
  }
  createFailed_ = false;
  created_ = false;
  taskPictures_ = 0;
  // The last task's group is let go only once this task's first page is
  // asked for: freeing the many file names it lists takes a while, and the
  // page need not wait for that.
  const std::shared_ptr<TDownGroup> lastGroup = std::exchange(pictureGroup_, std::make_shared<TDownGroup>());
  pictures_.Hold(task.DownPic);
  topics_.Pattern = pattern;
  topics_.DownPic = task.DownPic;
  topics_.PictureFolder = *pictureFolder;
  try {
    if (task.Kind == TTopicTask::kNewTopic) {
      // A new download never replaces a file that is there.
      if (std::filesystem::exists(std::filesystem::symlink_status(task.FileName))) {
        why = "a file of that name exists: " + task.FileName;
        return false;
      }
      // Nothing else opens the file before the task ends, so it is made and
      // written on the downloader's writer thread: made while the first page
      // loads, written while the main thread takes the next pages. The queue
      // holds the name meanwhile: no other download picks it.
      topics_.Table = nullptr;
      topics_.WriteAside = true;
      topics_.MakeTable = [this, path = task.FileName]() -> TopicStore* {
        try {
          store_ = files_.Create(path);
          created_ = true;
        } catch (...) {
          createFailed_ = true;
          throw;
        }
        return store_.get();
      };
      topics_.Start(task);
      firstPage_ = 1;
    } else {
      // Its replies are stored, each unit durable, on the downloader's writer
      // thread as well: the window's thread does not wait for a sync at every
      // tick. A topic shown in the window is read meanwhile through a handle
      // of its own, which the database keeps apart from the writer's.
      topics_.WriteAside = true;
      topics_.MakeTable = nullptr;
      store_ = files_.Open(task.FileName);
      if (BeforeUpdate) BeforeUpdate(*store_, task);
      const int perPage = settings_.TopicPerPage > 0 ? settings_.TopicPerPage : 50;
      firstPage_ = (store_->RecordCount() + perPage - 1) / perPage;
      topics_.Table = store_.get();
      topics_.Start(task);
    }
  } catch (const std::exception& e) {
    topics_.Stop();
    topics_.Table = nullptr;
    store_.reset();
    pictures_.Hold(false);
    why = std::string(task.Kind == TTopicTask::kNewTopic ? "the topic database could not be created: "
                                                         : "the topic database could not be opened: ") +
          e.what();
    return false;
  }
  busy_ = true;
  return true;
}

void TTaskQueue::TopicFinished(bool success, const TTopicStru& result, const TTopicTask& task) {
  if (!tasks_.empty()) tasks_.pop_front();
  store_.reset();  // closed before anyone is told
  busy_ = false;
  // A new topic whose file could not be made is dropped, as a task that
  // cannot start: whatever is at its name is not the task's to delete.
  if (std::exchange(createFailed_, false)) {
    pictures_.DropGroup(pictureGroup_);
    pictures_.Hold(false);
    if (OnTaskDropped) OnTaskDropped(task, result.Failure);
    Later(nextTask_);
    return;
  }
  // A failed new download's file and folder are deleted by the receiver.
  if (!success && task.Kind == TTopicTask::kNewTopic) pictures_.DropGroup(pictureGroup_);
  pictures_.Hold(false);
  if (task.Kind == TTopicTask::kNewTopic) {
    if (OnNewTopicDone) OnNewTopicDone(success, result, task);
  } else if (OnUpdateTopicDone) {
    OnUpdateTopicDone(success, result, task);
  }
  // What the task wrote brings its pictures, also when a later page failed
  // (they are loading already unless the user stopped them).
  if (!pictures_.Running() && pictures_.QueueCount() > 0) Later(startPictures_);
  Later(nextTask_);
}

void TTaskQueue::CancelTasks() {
  const bool running = busy_ && !tasks_.empty();
  const TTopicTask first = running ? tasks_.front() : TTopicTask{};
  topics_.Stop();  // a write running aside ends first
  const bool made = created_;
  store_.reset();
  if (running) pictures_.Hold(false);
  if (running && first.Kind == TTopicTask::kNewTopic) {
    pictures_.DropGroup(pictureGroup_);
    if (made) ::unlink(first.FileName.c_str());  // not yet made: the name may be someone else's
    const std::string name = LibraryFileName(settings_.AppPath, first.FileName);
    if (const auto folder = PictureFolderPath(settings_.AppPath, name))
      forum::DeleteFolder(*folder, DataFolder(settings_.AppPath));
  }
  tasks_.clear();
  busy_ = false;
  nextTask_.stop();
}

void TTaskQueue::CancelTasksOn(const std::string& fileName) {
  const bool running = busy_ && !tasks_.empty() && tasks_.front().FileName == fileName;
  if (running) {
    topics_.Stop();
    store_.reset();
    pictures_.DropGroup(pictureGroup_);  // the topic's folder goes
    pictures_.Hold(false);
    busy_ = false;
    tasks_.pop_front();
  }
  std::erase_if(tasks_, [&](const TTopicTask& t) { return t.FileName == fileName; });
  // The next task starts; with none left, the queue says it is idle, as it
  // does after a task that ended.
  if (!busy_ && (running || !tasks_.empty())) Later(nextTask_);
}

}  // namespace app
