// The download task queue: runs the library's topic downloads and updates one
// at a time, in the order they were added. For each task it opens (update)
// the topic's database, or creates it (new download) while the first page
// loads, and hands it to the topic downloader. A
// topic's pictures load as its replies are stored (a new download's as soon
// as their page has arrived), beside its later pages,
// but the picture run (its start, count and stop) is shown only once the last
// page is written; the picture downloader's run does not end while the task
// may add more. Once a task ends or is cancelled, its pictures still queued
// wait for a run that is shown.
// The pictures of a new download that fails or is cancelled, or of a task
// whose topic goes, are dropped before that is reported: none of them is
// written into the folder that is then deleted. A task it cannot start (no site pattern for its
// URL, a database it cannot create or open) is dropped and reported, and the
// queue goes on with the next; so it does after a failed task.
//
// A URL or a database file already queued is not queued a second time. The
// task's database is closed before its end is reported, so the receiver may
// delete or reopen the file.
// Main thread only; every event is raised on the main thread. Only a new
// download's topic file is made and written on the topic downloader's writer
// thread (see TopicStore.h).
#pragma once

#include <QtCore/QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/PageSlot.h"
#include "app/PictureDownloader.h"
#include "app/TopicDownloader.h"
#include "app/TopicStore.h"
#include "app/TopicTask.h"
#include "forum/Filter.h"
#include "platform/Dispatcher.h"
#include "platform/HttpClient.h"

namespace app {

struct TaskQueueSettings {
  std::string AppPath;       // the data root, ending in "/"
  int TopicPerPage = 50;     // replies a library page shows
  int PicThreadCount = 6;
  bool EnablePreFilter = false;
  forum::TFilter PreFilter;
  platform::HttpOptions PictureHttp;  // proxy and user agent of the picture clients
};

class TTaskQueue {
 public:
  using PatternLookup = std::function<std::shared_ptr<const forum::TPatternStru>(const std::string& url)>;
  using TaskDone = std::function<void(bool success, const TTopicStru& result, const TTopicTask& task)>;

  // `files` and `dispatcher` must outlive the queue.
  TTaskQueue(TopicFiles& files, PatternLookup findPattern, PageSlotFactory slotFactory,
             platform::Dispatcher& dispatcher, TaskQueueSettings settings);
  ~TTaskQueue();  // cancels the tasks (CancelTasks)

  // Appends the task; false (nothing queued) when a task for the same new
  // URL, the same database file or the same library row is queued already.
  bool AddTask(TTopicTask task);
  // Stops the running task and empties the queue. A new download that was
  // running loses its database file and picture folder; an update keeps its
  // file with what was written.
  void CancelTasks();
  // Removes every task on this database file; a running one is stopped first
  // and its file closed, nothing is deleted. Then the next task starts, or
  // with none left OnTasksIdle is raised.
  void CancelTasksOn(const std::string& fileName);
  void StopPictures() { pictures_.Stop(); }
  // Replies a library page shows, for the page where new replies begin.
  void SetTopicPerPage(int n) { settings_.TopicPerPage = n; }

  bool Busy() const { return busy_; }
  const std::deque<TTopicTask>& Tasks() const { return tasks_; }
  bool HasUrl(const std::string& url) const;
  bool HasFile(const std::string& fileName) const;
  // The library page at which the last started task's new replies begin.
  int32_t FirstPage() const { return firstPage_; }

  TTopicData& TopicDownloader() { return topics_; }
  TDownLoad& PictureDownloader() { return pictures_; }

  // Marks the stored new replies read before an update fetches (may be empty).
  std::function<void(TopicStore& table, const TTopicTask& task)> BeforeUpdate;
  std::function<void()> OnTaskStart;
  TaskDone OnNewTopicDone;
  TaskDone OnUpdateTopicDone;
  std::function<void(const TTopicTask& task, const std::string& why)> OnTaskDropped;
  std::function<void(int32_t pageNo, int32_t taskCount)> OnPageProgress;
  std::function<void()> OnTasksIdle;
  std::function<void()> OnPicturesStart;
  std::function<void(int count)> OnPictureCount;
  std::function<void()> OnPicturesDone;

 private:
  void RunNextTask();
  bool StartTask(const TTopicTask& task, std::string& why);
  void TopicFinished(bool success, const TTopicStru& result, const TTopicTask& task);
  void Later(QTimer& timer) { timer.start(); }

  TopicFiles& files_;
  PatternLookup findPattern_;
  TaskQueueSettings settings_;
  std::deque<TTopicTask> tasks_;
  std::unique_ptr<TopicStore> store_;  // the running task's table; a new one's once made
  bool createFailed_ = false;          // the running new task's file could not be made
  // The running new task's file was made (it may be closed already: a task
  // written aside lets its table go on the writer as it ends).
  bool created_ = false;
  bool busy_ = false;
  int32_t firstPage_ = 1;
  TTopicData topics_;
  TDownLoad pictures_;
  QTimer nextTask_;      // the next task at the loop's next turn
  QTimer startPictures_;
  std::shared_ptr<TDownGroup> pictureGroup_;  // the running task's pictures
  int taskPictures_ = 0;                       // pictures the running task queued
};

}  // namespace app
