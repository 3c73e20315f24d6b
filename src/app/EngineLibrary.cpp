#include "app/EngineLibrary.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/components/ACRAppendRun.h"
#include "engine/storage/ACRFileIO.h"
#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRTable.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRPageManager.h"

namespace app {
namespace {

// A database name no other component of the process uses.
std::string UniqueName(const char* base) {
  static std::atomic<int> serial{0};
  return std::string(base) + std::to_string(++serial);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// One database file and one of its tables, opened through the components.
struct OpenTable {
  OpenTable(const std::string& path, const char* dbBase, const std::string& tableName)
      : name(UniqueName(dbBase)) {
    db.SetDatabaseName(name);
    db.SetDatabaseFileName(path);
    table.SetDatabaseName(name);
    table.SetTableName(tableName);
  }
  ~OpenTable() {
    try {
      table.Close();
      db.Close();
    } catch (...) {  // a close that fails cannot leave a destructor
    }
  }
  // Runs `work` in one transaction: all of it is stored, or none; durably
  // unless asked otherwise (then a killed program keeps it, a power loss
  // may not).
  template <typename Work>
  void InTransaction(Work&& work, bool durable = true) {
    db.StartTransaction();
    try {
      work();
    } catch (...) {
      if (table.State() == db::dsEdit || table.State() == db::dsInsert) table.Cancel();
      db.Rollback();
      throw;
    }
    db.Commit(durable);
  }

  std::string name;
  acr::TACRDatabase db;  // before the table: it goes last
  acr::TACRTable table;
};

// A text value for a string field: never cut short without saying so.
void SetText(db::TField& field, const std::string& value) {
  if (static_cast<int32_t>(value.size()) > field.Size())
    throw std::length_error("\"" + field.FieldName + "\" holds at most " + std::to_string(field.Size()) +
                            " bytes: " + value);
  field.AsString(value);
}

// A title or a name may be shortened to fit (the field keeps whole characters).
void SetLabel(db::TField& field, const std::string& value) { field.AsString(value); }

// ---- Folder.dat ------------------------------------------------------------------

class EngineFolderStore : public FolderStore {
 public:
  // A library is made whole under another name and only then takes its
  // own, so a "Folder.dat" that is there always had its table and first
  // rows: one without them was damaged, and is reported and left as it is,
  // never made over into an empty library.
  explicit EngineFolderStore(const std::string& path) : t_(path, "FolderDB", "Folder") {
    if (!FileExists(path)) CreateLibraryFile(path);
    t_.db.Open();
    if (!t_.table.Exists()) throw std::runtime_error("找不到表 Folder，文件可能已损坏");
    t_.table.Open();
    if (t_.table.RecordCount() == 0) throw std::runtime_error("表 Folder 没有任何记录，文件可能已损坏");
  }

  std::vector<FolderRow> AllRows() override {
    std::vector<FolderRow> rows;
    for (t_.table.First(); !t_.table.Eof(); t_.table.Next()) rows.push_back(Current());
    std::sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) { return a.FolderID < b.FolderID; });
    return rows;
  }

  std::vector<FolderRow> Children(int32_t parentId) override {
    std::vector<FolderRow> rows = AllRows();
    std::erase_if(rows, [parentId](const FolderRow& r) { return r.ParentID != parentId; });
    return rows;
  }

  std::optional<FolderRow> Row(int32_t folderId) override {
    if (!Find(folderId)) return std::nullopt;
    return Current();
  }

  bool UrlInLibrary(const std::string& url) override {
    if (url.empty()) return false;  // folders have no URL
    for (t_.table.First(); !t_.table.Eof(); t_.table.Next())
      if (!Field("Url").IsNull() && Field("Url").AsString() == url) return true;
    return false;
  }

  int32_t AddFolder(int32_t parentId, const std::string& title) override {
    int32_t id = 0;
    t_.InTransaction([&] { id = AppendFolder(parentId, title); });
    return id;
  }

  int32_t InsertTopicRow(const FolderRow& topic) override {
    int32_t id = 0;
    t_.InTransaction([&] {
      t_.table.Append();
      Field("ParentID").AsInteger(topic.ParentID);
      Field("FolderType").AsInteger(kFolderTopic);
      Field("TotalTopic").AsInteger(topic.TotalTopic);
      Field("NewTopic").AsInteger(topic.NewTopic);
      SetLabel(Field("Author"), topic.Author);
      SetLabel(Field("Title"), topic.Title);
      SetText(Field("Url"), topic.Url);
      SetText(Field("LastUrl"), topic.LastUrl);
      Field("IsUpdate").AsBoolean(true);
      SetText(Field("Filename"), topic.Filename);
      Field("TopicType").AsInteger(topic.TopicType);
      Field("Bookmark").AsInteger(-1);
      t_.table.Post();
      id = Field("FolderID").AsInteger();
    });
    return id;
  }

  void UpdateTopicRow(int32_t folderId, int32_t newCount, int32_t totalCount, const std::string& lastUrl) override {
    Change(folderId, [&] {
      SetText(Field("LastUrl"), lastUrl);
      Field("NewTopic").AsInteger(newCount);
      Field("TotalTopic").AsInteger(totalCount);
    });
  }

  void SetNewTopic(int32_t folderId, int32_t newTopic) override {
    Change(folderId, [&] { Field("NewTopic").AsInteger(newTopic); });
  }

  void SetBookmark(int32_t folderId, int32_t bookmark) override {
    Change(folderId, [&] { Field("Bookmark").AsInteger(bookmark); });
  }

  void SetTopicInfo(int32_t folderId, const FolderRow& info) override {
    Change(folderId, [&] {
      SetLabel(Field("Title"), info.Title);
      SetLabel(Field("Author"), info.Author);
      SetText(Field("Filename"), info.Filename);
      SetText(Field("Url"), info.Url);
      SetText(Field("LastUrl"), info.LastUrl);
      Field("IsUpdate").AsBoolean(info.IsUpdate);
      Field("TopicType").AsInteger(info.TopicType);
    });
  }

  void Rename(int32_t folderId, const std::string& title) override {
    Change(folderId, [&] { SetLabel(Field("Title"), title); });
  }

  void Move(int32_t folderId, int32_t newParentId) override {
    Change(folderId, [&] { Field("ParentID").AsInteger(newParentId); });
  }

  void DeleteRows(const std::vector<int32_t>& folderIds) override {
    t_.InTransaction([&] {
      for (int32_t id : folderIds)
        if (Find(id)) t_.table.Delete();
    });
  }

 private:
  db::TField& Field(std::string_view name) { return t_.table.FieldByName(name); }

  // The new library in "<path>.new" (what a killed creation left there goes
  // first), durable, then linked to `path`: a library another program made
  // meanwhile is kept and this one dropped.
  static void CreateLibraryFile(const std::string& path) {
    const std::string stage = path + ".new";
    std::error_code ec;
    std::filesystem::remove(stage, ec);
    std::filesystem::remove(stage + "-journal", ec);
    {
      OpenTable made(stage, "FolderNew", "Folder");
      made.db.CreateDatabase();
      made.db.Open();
      CreateFolderTable(made);
      made.table.Open();
      AddFirstRows(made);
    }
    int err = ::link(stage.c_str(), path.c_str()) == 0 ? 0 : errno;
    // A file system without hard links (a FAT drive the program runs from)
    // gets a rename, taken only while the name is free.
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS)
      err = FileExists(path) || ::rename(stage.c_str(), path.c_str()) == 0 ? 0 : errno;
    std::filesystem::remove(stage, ec);
    if (err != 0 && err != EEXIST)
      throw std::system_error(err, std::generic_category(), "cannot create " + path);
    acr::FileIO().SyncDirectory(path);  // the name just linked is durable
  }

  static void CreateFolderTable(OpenTable& t) {
    db::TFieldDefs& defs = t.table.FieldDefs();
    defs.Clear();
    defs.Add("FolderID", db::ftAutoInc);
    defs.Add("ParentID", db::ftInteger);
    defs.Add("NewTopic", db::ftInteger);
    defs.Add("TotalTopic", db::ftInteger);
    defs.Add("IsUpdate", db::ftBoolean);
    defs.Add("FolderType", db::ftInteger);
    defs.Add("TopicType", db::ftInteger);
    defs.Add("Bookmark", db::ftInteger);
    defs.Add("Title", db::ftString, 250);
    defs.Add("Author", db::ftString, 50);
    defs.Add("Filename", db::ftString, 50);
    defs.Add("Url", db::ftString, kUrlFieldSize);
    defs.Add("LastUrl", db::ftString, kUrlFieldSize);
    t.table.IndexDefs.Clear();
    t.table.CreateTable();
  }

  static void AddFirstRows(OpenTable& t) {
    t.InTransaction([&] {
      t.table.Append();
      t.table.FieldByName("ParentID").AsInteger(0);
      t.table.FieldByName("Title").AsString("我的文库");
      t.table.FieldByName("FolderType").AsInteger(kFolderRoot);
      t.table.Post();
      const int32_t root = t.table.FieldByName("FolderID").AsInteger();
      for (const char* title : {"讨论", "游记", "贴图", "其他"}) AppendFolder(t, root, title);
    });
  }

  int32_t AppendFolder(int32_t parentId, const std::string& title) {
    return AppendFolder(t_, parentId, title);
  }

  static int32_t AppendFolder(OpenTable& t, int32_t parentId, const std::string& title) {
    t.table.Append();
    t.table.FieldByName("ParentID").AsInteger(parentId);
    SetLabel(t.table.FieldByName("Title"), title);
    t.table.FieldByName("FolderType").AsInteger(kFolderFolder);
    t.table.FieldByName("IsUpdate").AsBoolean(true);
    t.table.Post();
    return t.table.FieldByName("FolderID").AsInteger();
  }

  // Makes the row current; false when there is none.
  bool Find(int32_t folderId) {
    for (t_.table.First(); !t_.table.Eof(); t_.table.Next())
      if (Field("FolderID").AsInteger() == folderId) return true;
    return false;
  }

  template <typename Edit>
  void Change(int32_t folderId, Edit&& edit) {
    t_.InTransaction([&] {
      if (!Find(folderId)) throw std::runtime_error("no library row " + std::to_string(folderId));
      t_.table.Edit();
      edit();
      t_.table.Post();
    });
  }

  FolderRow Current() {
    auto integer = [this](const char* name) {
      db::TField& f = Field(name);
      return f.IsNull() ? 0 : static_cast<int32_t>(f.AsInteger());
    };
    auto text = [this](const char* name) {
      db::TField& f = Field(name);
      return f.IsNull() ? std::string() : f.AsString();
    };
    FolderRow r;
    r.FolderID = integer("FolderID");
    r.ParentID = integer("ParentID");
    r.NewTopic = integer("NewTopic");
    r.TotalTopic = integer("TotalTopic");
    r.IsUpdate = !Field("IsUpdate").IsNull() && Field("IsUpdate").AsBoolean();
    r.FolderType = integer("FolderType");
    r.TopicType = integer("TopicType");
    r.Bookmark = Field("Bookmark").IsNull() ? -1 : integer("Bookmark");
    r.Title = text("Title");
    r.Author = text("Author");
    r.Filename = text("Filename");
    r.Url = text("Url");
    r.LastUrl = text("LastUrl");
    return r;
  }

  OpenTable t_;
};

// ---- Topic databases ---------------------------------------------------------------

TopicRecord ReadRecord(acr::TACRTable& t) {
  TopicRecord r;
  r.TopicID = static_cast<int32_t>(t.FieldByName("TopicID").AsInteger());
  r.Type = static_cast<int32_t>(t.FieldByName("Type").AsInteger());
  r.PostDate = t.FieldByName("PostDate").IsNull() ? 0 : t.FieldByName("PostDate").AsFloat();
  r.HasPic = !t.FieldByName("HasPic").IsNull() && t.FieldByName("HasPic").AsBoolean();
  r.Author = t.FieldByName("Author").AsString();
  r.Detail = t.FieldByName("Detail").AsString();
  return r;
}

class EngineTopicStore : public TopicStore {
 public:
  // `created`: the file was made for this store with its durability deferred.
  EngineTopicStore(std::unique_ptr<OpenTable> t, bool created)
      : t_(std::move(t)), deferred_(created), undurable_(created) {}

  int32_t RecordCount() override { return t_->table.RecordCount(); }

  TopicRecord Record(int32_t recNo) override {
    t_->table.RecNo(recNo);
    return ReadRecord(t_->table);
  }

  void Append(std::span<const TopicRecord> records, bool durable) override {
    AppendJoining(records, durable, [] { return std::span<const TopicRecord>(); });
  }

  void AppendJoining(std::span<const TopicRecord> records, bool durable, const MoreRecords& more) override {
    // A page brings fifty replies at a time: the fields are looked up by
    // name once per unit, not once per value, and the replies go to the
    // table in one run, each record built at once (the records and bytes
    // Append, the field setters and Post would store).
    acr::TACRTable& table = t_->table;
    db::TField& type = table.FieldByName("Type");
    db::TField& postDate = table.FieldByName("PostDate");
    db::TField& hasPic = table.FieldByName("HasPic");
    db::TField& author = table.FieldByName("Author");
    db::TField& detail = table.FieldByName("Detail");
    t_->InTransaction(
        [&] {
          acr::TACRAppendRun run(table);
          std::span<const TopicRecord> part = records;
          do {
            for (const TopicRecord& r : part) {
              run.NewRecord();
              run.SetInteger(type, r.Type);
              run.SetDateTime(postDate, r.PostDate);
              run.SetBoolean(hasPic, r.HasPic);
              run.SetString(author, r.Author);  // a name may be shortened to fit
              // The reply's text is written into the table straight from here.
              run.LendBlob(detail, r.Detail.data(), r.Detail.size());
              run.Post();
            }
            part = more();
          } while (!part.empty());
          run.Finish();
        },
        durable);
    if (!deferred_) undurable_ = !durable;  // a durable unit syncs the whole file
  }

  // The file is synced, and then the journal that the units without a sync
  // cleared (so that none of them can be rolled back once the file holds it);
  // a new file's name too.
  void MakeDurable() override {
    if (!undurable_) return;
    t_->db.Handle()->FlushBuffers();
    undurable_ = deferred_ = false;
  }

  void SetType(int32_t recNo, int32_t type) override {
    t_->InTransaction([&] {
      t_->table.RecNo(recNo);
      t_->table.Edit();
      t_->table.FieldByName("Type").AsInteger(type);
      t_->table.Post();
    });
    if (!deferred_) undurable_ = false;
  }

 private:
  std::unique_ptr<OpenTable> t_;
  bool deferred_;    // a new file: nothing of it is synced before MakeDurable
  bool undurable_;   // units were committed without being made durable
};

// The topic as a page shows it: every record, or those the filter keeps, by
// comparing their values (no filter text is made from the author's name).
class EngineTopicReader : public forum::TLibraryDataset {
 public:
  EngineTopicReader(std::unique_ptr<OpenTable> t, const TopicFilter& filter) : t_(std::move(t)) {
    filtered_ = filter.OnlyAuthor || filter.OnlyPictures;
    if (!filtered_) return;
    acr::TACRTable& table = t_->table;
    int32_t recNo = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      ++recNo;
      if (filter.OnlyAuthor && table.FieldByName("Author").AsString() != filter.Author) continue;
      if (filter.OnlyPictures && (table.FieldByName("HasPic").IsNull() || !table.FieldByName("HasPic").AsBoolean()))
        continue;
      kept_.push_back(recNo);
    }
  }

  int32_t RecordCount() override { return filtered_ ? static_cast<int32_t>(kept_.size()) : t_->table.RecordCount(); }
  void SetRecNo(int32_t recNo) override { Go(std::max(recNo, 1) - 1); }
  void First() override { Go(0); }
  void Next() override { Go(at_ + 1); }
  bool Eof() override { return at_ >= RecordCount(); }
  std::string FieldAsString(std::string_view name) override {
    return Eof() || Field(name).IsNull() ? std::string() : Field(name).AsString();
  }
  int32_t FieldAsInteger(std::string_view name) override {
    return Eof() || Field(name).IsNull() ? 0 : static_cast<int32_t>(Field(name).AsInteger());
  }
  bool FieldAsBoolean(std::string_view name) override {
    return !Eof() && !Field(name).IsNull() && Field(name).AsBoolean();
  }
  double FieldAsDateTime(std::string_view name) override {
    return Eof() || Field(name).IsNull() ? 0 : Field(name).AsFloat();
  }

 private:
  db::TField& Field(std::string_view name) { return t_->table.FieldByName(name); }
  void Go(int32_t at) {
    at_ = at;
    if (Eof()) return;
    t_->table.RecNo(filtered_ ? kept_[static_cast<std::size_t>(at_)] : at_ + 1);
  }

  std::unique_ptr<OpenTable> t_;
  bool filtered_ = false;
  std::vector<int32_t> kept_;  // record numbers the filter keeps
  int32_t at_ = 0;
};

// Pages a new topic's store keeps once committed: what one unit of appended
// replies touches again, with room to spare.
constexpr int32_t kAppendingStoreCachedPages = 32;
// Pages a unit of a new topic's store holds before it writes those it added
// ahead of its commit (half a megabyte of replies). The writer's last unit
// takes the replies that piled up behind a slow page, often a megabyte or
// more: written ahead, their way to the disk starts while the unit goes on,
// and the sync that ends the download is left the tail instead of all of it.
constexpr int32_t kAppendingStoreUnitPages = 128;

class EngineTopics : public TopicFiles {
 public:
  std::unique_ptr<TopicStore> Create(const std::string& path) override {
    if (FileExists(path)) throw std::runtime_error("file exists: " + path);
    auto t = std::make_unique<OpenTable>(path, "TopicDB", "Topic");
    // Nothing names the file before its task ends: it and its table are
    // made without a sync, as its replies are, and MakeDurable syncs it all.
    t->db.DeferDurability = true;
    t->db.CreateDatabase();
    // No other handle opens it before its task ends either (the queue closes
    // the store before it tells anyone of the file): held exclusively, the
    // file's units take no byte locks and read no other writer's changes.
    t->db.Exclusive = true;
    t->db.Open();
    // It only appends: of the pages it committed, its next units come back
    // to a few (the maps, the last page of each kind), never to the replies
    // before. A small cache gives their buffers back to the pages that come
    // next, still warm, and leaves little to free at the close, which comes
    // between the last reply stored and the topic's report.
    if (const auto data = t->db.Handle()->GetDatabaseData(); data && data->PageManager) {
      data->PageManager->MaxCachedPages = kAppendingStoreCachedPages;
      data->PageManager->MaxSessionPages = kAppendingStoreUnitPages;
    }
    db::TFieldDefs& defs = t->table.FieldDefs();
    defs.Clear();
    defs.Add("TopicID", db::ftAutoInc);
    defs.Add("Type", db::ftInteger);
    defs.Add("PostDate", db::ftDateTime);
    defs.Add("HasPic", db::ftBoolean);
    defs.Add("Author", db::ftString, 50);
    defs.Add("Detail", db::ftMemo);
    t->table.IndexDefs.Clear();
    t->table.CreateTable();
    t->table.Open();
    return std::make_unique<EngineTopicStore>(std::move(t), true);
  }

  std::unique_ptr<TopicStore> Open(const std::string& path) override {
    return std::make_unique<EngineTopicStore>(OpenExisting(path, "TopicDB"), false);
  }

  std::unique_ptr<forum::TLibraryDataset> OpenForReading(const std::string& path,
                                                         const TopicFilter& filter) override {
    return std::make_unique<EngineTopicReader>(OpenExisting(path, "TopicShowDB"), filter);
  }

 private:
  static std::unique_ptr<OpenTable> OpenExisting(const std::string& path, const char* dbBase) {
    if (!FileExists(path)) throw std::runtime_error("no topic database: " + path);
    auto t = std::make_unique<OpenTable>(path, dbBase, "Topic");
    t->db.Open();
    t->table.Open();
    return t;
  }
};

}  // namespace

std::unique_ptr<FolderStore> OpenFolderStore(const std::string& path) {
  return std::make_unique<EngineFolderStore>(path);
}

std::unique_ptr<TopicFiles> EngineTopicFiles() { return std::make_unique<EngineTopics>(); }

LibraryStores OpenEngineLibrary(const std::string& appPath) {
  LibraryStores stores;
  stores.folders = OpenFolderStore(appPath + "Folder.dat");
  stores.topics = EngineTopicFiles();
  return stores;
}

}  // namespace app
