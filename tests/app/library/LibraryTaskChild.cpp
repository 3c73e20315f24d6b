// A child program for the crash tests: runs one download task of the library
// (a new topic, or an update of a topic row of "Folder.dat") with the
// program's task queue, forum page slots and engine stores, and writes the
// row when the task ends, as the window does. A test kills it part-way.
//
//   librarytaskchild <data root ending in "/"> new <url> <file name> <folder id>
//   librarytaskchild <data root ending in "/"> update <folder id>
//
// Answers on standard output, one line each: "created" once a new topic's
// file was made, "stored <records>" after each unit of work of the topic
// table was committed (the records it holds then), "durable" once the store
// was made durable, and "done <ok> <new> <total>" once the task ended and its
// row was written. After each of the first three the child waits for a line
// on standard input before it goes on (none at its end): a kill after a step
// lands at that step, however long the test takes to send it.
#include <QtCore/QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "FixturePatterns.h"
#include "app/EngineLibrary.h"
#include "app/PageSlot.h"
#include "app/QtDispatcher.h"
#include "app/TaskQueue.h"

namespace {

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Says how far the task is and waits to be told to go on.
void Step(const std::string& line) {
  Say(line);
  char answer[64];
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return;  // nobody to tell it: it goes on
}

// The engine's topic stores, saying when each unit of work is stored.
class ReportingStore : public app::TopicStore {
 public:
  explicit ReportingStore(std::unique_ptr<app::TopicStore> inner) : inner_(std::move(inner)) {}
  int32_t RecordCount() override { return inner_->RecordCount(); }
  app::TopicRecord Record(int32_t recNo) override { return inner_->Record(recNo); }
  void Append(std::span<const app::TopicRecord> records, bool durable) override {
    inner_->Append(records, durable);
    Step("stored " + std::to_string(inner_->RecordCount()));
  }
  void MakeDurable() override {
    inner_->MakeDurable();
    Step("durable");
  }
  void SetType(int32_t recNo, int32_t type) override { inner_->SetType(recNo, type); }

 private:
  std::unique_ptr<app::TopicStore> inner_;
};

class ReportingFiles : public app::TopicFiles {
 public:
  std::unique_ptr<app::TopicStore> Create(const std::string& path) override {
    auto store = std::make_unique<ReportingStore>(inner_->Create(path));
    Step("created");
    return store;
  }
  std::unique_ptr<app::TopicStore> Open(const std::string& path) override {
    return std::make_unique<ReportingStore>(inner_->Open(path));
  }
  std::unique_ptr<forum::TLibraryDataset> OpenForReading(const std::string& path,
                                                         const app::TopicFilter& filter) override {
    return inner_->OpenForReading(path, filter);
  }

 private:
  std::unique_ptr<app::TopicFiles> inner_ = app::EngineTopicFiles();
};

int Run(int argc, char** argv) {
  const std::string root = argv[1], mode = argv[2];
  QCoreApplication qapp(argc, argv);
  std::unique_ptr<app::FolderStore> folders = app::OpenFolderStore(root + "Folder.dat");
  app::TTopicTask task;
  if (mode == "new" && argc == 6) {
    task = {argv[3], root + "Data/" + argv[4], 0, std::atoi(argv[5]), app::TTopicTask::kNewTopic, false};
  } else if (mode == "update" && argc == 4) {
    const std::optional<app::FolderRow> row = folders->Row(std::atoi(argv[3]));
    if (!row) throw std::runtime_error("no such row");
    task = {row->LastUrl, root + "Data/" + row->Filename, row->NewTopic, row->FolderID, app::TTopicTask::kUpdate,
            false};
  } else {
    throw std::runtime_error("bad arguments");
  }

  auto patterns = fixture::LoadFixturePatterns();
  app::QtDispatcher dispatcher;
  ReportingFiles files;
  app::TaskQueueSettings settings;
  settings.AppPath = root;
  app::TTaskQueue queue(files, [&](const std::string& url) { return patterns->FindPattern(url); },
                        app::ForumPageSlots(dispatcher, nullptr), dispatcher, settings);
  auto finished = [&](bool ok, const app::TTopicStru& r, const app::TTopicTask& t) {
    if (t.Kind == app::TTopicTask::kNewTopic && ok && r.ReplyCount > 0) {
      app::FolderRow topic;
      topic.ParentID = t.FolderID;
      topic.FolderType = app::kFolderTopic;
      topic.TotalTopic = topic.NewTopic = r.ReplyCount;
      topic.Author = r.Author;
      topic.Title = r.Title;
      topic.Url = t.Url;
      topic.LastUrl = r.LastUrl;
      topic.IsUpdate = true;
      topic.Filename = t.FileName.substr(t.FileName.rfind('/') + 1);
      folders->InsertTopicRow(topic);
    } else if (t.Kind == app::TTopicTask::kUpdate) {
      folders->UpdateTopicRow(t.FolderID, r.NewCount, r.ReplyCount, r.LastUrl);
    }
    Say("done " + std::to_string(ok) + " " + std::to_string(r.NewCount) + " " + std::to_string(r.ReplyCount));
    QCoreApplication::quit();
  };
  queue.OnNewTopicDone = finished;
  queue.OnUpdateTopicDone = finished;
  queue.OnTaskDropped = [](const app::TTopicTask&, const std::string& why) {
    Say("error " + why);
    QCoreApplication::quit();
  };
  queue.AddTask(task);
  return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    Say("error bad arguments");
    return 2;
  }
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    Say(std::string("error ") + e.what());
    return 1;
  }
}
