// A stand-in for the library database while tests run without the engine:
// the "Folder" rows in memory, with the store's contract (FolderID order,
// autoincrement keys, deletes in one step, URLs too long for their field
// refused) and a log of what was written.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/FolderStore.h"

namespace test_support {

class MemoryFolderStore : public app::FolderStore {
 public:
  // Add appends rows with rising keys and nothing sorts them, so this order is the FolderID order
  // that AllRows and Children return. A test that fills the vector itself must keep it and set
  // nextId past its highest key.
  std::vector<app::FolderRow> rows;
  // Deletes do not lower it, so a key is not given out twice.
  int32_t nextId = 1;
  // One line per write, in call order. Add and Rename leave no line.
  std::vector<std::string> log;

  // The rows a first run makes: the root and its four folders.
  static MemoryFolderStore FirstRun() {
    // A new store counts from 1, so the root gets key 1, which the AddFolder calls below name as
    // parent; the four folders get 2 to 5.
    MemoryFolderStore s;
    app::FolderRow root;
    root.FolderType = app::kFolderRoot;
    root.Title = "我的文库";
    s.Add(root);
    for (const char* title : {"讨论", "游记", "贴图", "其他"}) s.AddFolder(1, title);
    // Dropping the lines of the set-up leaves a test with only its own writes.
    s.log.clear();
    return s;
  }

  // Any FolderID in the given row is replaced. URLs are not checked here; InsertTopicRow does that
  // before it calls.
  int32_t Add(app::FolderRow row) {
    row.FolderID = nextId++;
    rows.push_back(row);
    return row.FolderID;
  }
  // The reference points into the vector, so it must not be kept across an Add or DeleteRows. An
  // unknown id throws, which makes every update of a missing row fail loudly, whereas Row returns
  // nullopt.
  app::FolderRow& At(int32_t id) {
    for (auto& r : rows)
      if (r.FolderID == id) return r;
    throw std::runtime_error("no row " + std::to_string(id));
  }

  std::vector<app::FolderRow> AllRows() override { return rows; }
  std::vector<app::FolderRow> Children(int32_t parentId) override {
    std::vector<app::FolderRow> c;
    for (const auto& r : rows)
      if (r.ParentID == parentId) c.push_back(r);
    return c;
  }
  std::optional<app::FolderRow> Row(int32_t id) override {
    for (const auto& r : rows)
      if (r.FolderID == id) return r;
    return std::nullopt;
  }
  bool UrlInLibrary(const std::string& url) override {
    // Folders have no URL (null in the table): an empty one names no topic.
    return !url.empty() &&
           std::any_of(rows.begin(), rows.end(), [&](const app::FolderRow& r) { return r.Url == url; });
  }
  int32_t AddFolder(int32_t parentId, const std::string& title) override {
    app::FolderRow r;
    r.ParentID = parentId;
    r.FolderType = app::kFolderFolder;
    r.IsUpdate = true;
    r.Title = title;
    log.push_back("add folder " + title);
    return Add(r);
  }
  int32_t InsertTopicRow(const app::FolderRow& topic) override {
    // Checked before anything is touched, so a refused URL leaves rows, keys and log as they were.
    CheckUrls({topic.Url, topic.LastUrl});
    app::FolderRow r = topic;
    // The type, the update mark and the bookmark of -1 are set here whatever the caller passed.
    r.FolderType = app::kFolderTopic;
    r.IsUpdate = true;
    r.Bookmark = -1;
    log.push_back("add topic " + topic.Title);
    return Add(r);
  }
  void UpdateTopicRow(int32_t id, int32_t newCount, int32_t total, const std::string& lastUrl) override {
    CheckUrls({lastUrl});
    app::FolderRow& r = At(id);
    r.NewTopic = newCount;
    r.TotalTopic = total;
    r.LastUrl = lastUrl;
    log.push_back("update " + std::to_string(id));
  }
  void SetNewTopic(int32_t id, int32_t newTopic) override {
    At(id).NewTopic = newTopic;
    log.push_back("new topic " + std::to_string(id) + "=" + std::to_string(newTopic));
  }
  void SetBookmark(int32_t id, int32_t bookmark) override {
    At(id).Bookmark = bookmark;
    log.push_back("bookmark " + std::to_string(id) + "=" + std::to_string(bookmark));
  }
  // Copies only the descriptive fields; parent, counts and bookmark of the row stay, even if info
  // holds other values.
  void SetTopicInfo(int32_t id, const app::FolderRow& info) override {
    CheckUrls({info.Url, info.LastUrl});
    app::FolderRow& r = At(id);
    r.Title = info.Title;
    r.Author = info.Author;
    r.Filename = info.Filename;
    r.Url = info.Url;
    r.LastUrl = info.LastUrl;
    r.IsUpdate = info.IsUpdate;
    r.TopicType = info.TopicType;
    log.push_back("info " + std::to_string(id));
  }
  void Rename(int32_t id, const std::string& title) override { At(id).Title = title; }
  void Move(int32_t id, int32_t parent) override {
    At(id).ParentID = parent;
    log.push_back("move " + std::to_string(id) + " to " + std::to_string(parent));
  }
  void DeleteRows(const std::vector<int32_t>& ids) override {
    // Only the listed ids go: a folder's children stay unless the caller lists them too. An id
    // without a row is passed over but still appears in the log line.
    std::erase_if(rows, [&](const app::FolderRow& r) { return std::count(ids.begin(), ids.end(), r.FolderID); });
    std::string line = "delete";
    for (int32_t id : ids) line += " " + std::to_string(id);
    log.push_back(line);
  }

 private:
  static void CheckUrls(std::initializer_list<std::string_view> urls) {
    for (std::string_view url : urls)
      if (url.size() > static_cast<std::size_t>(app::kUrlFieldSize))
        throw std::length_error("a URL holds at most " + std::to_string(app::kUrlFieldSize) + " bytes");
  }
};

}  // namespace test_support
