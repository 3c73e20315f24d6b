/*
 * Carries the library from a selected tree row to a written page, and from a user command to a
 * download and back into the tree. A selection sets selected_ and then currentFolderId_, which
 * paging, redraws and the check for new replies go by. A list is generated from the tree's rows, a
 * topic from reader_, which stays open between pages. Downloads go to the queue as tasks, and its
 * events bring the results to NewTopicDone or UpdateTopicDone. These write the tree's rows, and
 * the tree's signals then redraw the list on show.
 */
#include "app/LibraryController.h"

#include <unistd.h>

#include <filesystem>

#include "app/LibraryPaths.h"
#include "forum/Filter.h"
#include "forum/HalvikFunctions.h"
#include "platform/RegExpr.h"

namespace app {
namespace {

// A folder's children as the list generator reads them.
class FolderRowsDataset : public forum::TLibraryDataset {
 public:
  explicit FolderRowsDataset(std::vector<FolderRow> rows) : rows_(std::move(rows)) {}
  int32_t RecordCount() override { return static_cast<int32_t>(rows_.size()); }
  // Record numbers start at 1: record 3 is rows_[2], and 0 or less falls back to the first row. A
  // number past the end makes Eof true, and the field getters then give empty values.
  void SetRecNo(int32_t recNo) override { at_ = static_cast<std::size_t>(std::max(recNo, 1) - 1); }
  void First() override { at_ = 0; }
  void Next() override { ++at_; }
  bool Eof() override { return at_ >= rows_.size(); }
  std::string FieldAsString(std::string_view name) override {
    if (Eof()) return {};
    const FolderRow& r = rows_[at_];
    if (name == "Title") return r.Title;
    if (name == "Author") return r.Author;
    if (name == "Url") return r.Url;
    if (name == "Filename") return r.Filename;
    if (name == "LastUrl") return r.LastUrl;
    return {};
  }
  int32_t FieldAsInteger(std::string_view name) override {
    if (Eof()) return 0;
    const FolderRow& r = rows_[at_];
    if (name == "FolderID") return r.FolderID;
    if (name == "ParentID") return r.ParentID;
    if (name == "FolderType") return r.FolderType;
    if (name == "NewTopic") return r.NewTopic;
    if (name == "TotalTopic") return r.TotalTopic;
    if (name == "TopicType") return r.TopicType;
    if (name == "Bookmark") return r.Bookmark;
    return 0;
  }
  bool FieldAsBoolean(std::string_view name) override { return !Eof() && name == "IsUpdate" && rows_[at_].IsUpdate; }
  double FieldAsDateTime(std::string_view) override { return 0; }

 private:
  std::vector<FolderRow> rows_;
  std::size_t at_ = 0;
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The last page written when the row can hold its address; else the address
// the task started from, which the row holds already: the next update then
// fetches a few pages again and keeps only the replies it has not got.
const std::string& StorableLastUrl(const TTopicStru& result, const TTopicTask& task) {
  return result.LastUrl.size() <= static_cast<std::size_t>(kUrlFieldSize) ? result.LastUrl : task.Url;
}

// What the user reads of a failed task: the topic's address, then what went
// wrong. The downloader names the page that failed; when that page is the one
// the task started from, its address is not given twice.
std::string TaskFailure(const TTopicTask& task, const std::string& why) {
  // With the task address A, "A: timeout" is kept as it is, while "B: timeout" becomes "A: B:
  // timeout".
  const std::string named = task.Url + ": ";
  return why.starts_with(named) ? why : named + why;
}

}  // namespace

LibraryController::LibraryController(LibrarySettings settings, ViewState& state, MainView& view,
                                     LibraryView& library, FolderTreeModel& tree, TopicFiles& topics,
                                     TTaskQueue& queue, PagePatternLookup findPagePattern)
    : settings_(std::move(settings)),
      state_(state),
      view_(view),
      library_(library),
      tree_(tree),
      topics_(topics),
      queue_(queue),
      findPagePattern_(std::move(findPagePattern)),
      genPage_(settings_.AppPath) {
  // A list template that fails to load does not stop construction: the message is kept in
  // listTemplateProblem_ and the rest is set up as usual.
  if (const std::string list = settings_.AppPath + "PagePatterns/List.html"; !genList_.LoadTemplate(list))
    listTemplateProblem_ = "文库列表模板错误 -- " + list +
                           "\n文件无法读取或已损坏，文库的目录页暂时无法显示；换回完好的文件后重新启动即可。";
  genList_.PerPage = settings_.ListPerPage;
  genPage_.PerPage = settings_.TopicPerPage;
  genPage_.Filter.LoadFilter(settings_.AppPath + settings_.ViewFilterFile);
  // Starting a running timer begins its 50 ms again, so several tasks that end close together lead
  // to one call of ShowNewReplies.
  updatePage_.setSingleShot(true);
  updatePage_.setInterval(50);
  QObject::connect(&updatePage_, &QTimer::timeout, [this] { ShowNewReplies(); });
  auto under = [this](const QModelIndex& parent) { FolderRowsChanged(tree_.FolderIdAt(parent)); };
  // treeWatch_ is the receiver: when it is destroyed Qt drops these connections, so a tree that
  // lives longer does not call into a controller that is gone.
  QObject::connect(&tree_, &QAbstractItemModel::rowsInserted, &treeWatch_, under);
  QObject::connect(&tree_, &QAbstractItemModel::rowsRemoved, &treeWatch_, under);
  QObject::connect(&tree_, &QAbstractItemModel::rowsMoved, &treeWatch_,
                   [under](const QModelIndex& from, int, int, const QModelIndex& to) {
                     under(from);
                     under(to);
                   });
  // A changed row is drawn in its parent's list, so the parent is reported, not the row.
  QObject::connect(&tree_, &QAbstractItemModel::dataChanged, &treeWatch_,
                   [under](const QModelIndex& first) { under(first.parent()); });
  // After a reset no single folder can be named; nullopt makes FolderRowsChanged skip its
  // comparison of folders.
  QObject::connect(&tree_, &QAbstractItemModel::modelReset, &treeWatch_,
                   [this] { FolderRowsChanged(std::nullopt); });
  ConnectQueue();
}

// The queue is held by reference and its callbacks capture this, so each one that ConnectQueue
// sets is cleared here. A new event belongs in both places.
LibraryController::~LibraryController() {
  queue_.BeforeUpdate = nullptr;
  queue_.OnTaskStart = nullptr;
  queue_.OnPageProgress = nullptr;
  queue_.OnNewTopicDone = nullptr;
  queue_.OnUpdateTopicDone = nullptr;
  queue_.OnTaskDropped = nullptr;
  queue_.OnTasksIdle = nullptr;
  queue_.OnPicturesStart = nullptr;
  queue_.OnPictureCount = nullptr;
  queue_.OnPicturesDone = nullptr;
}

bool LibraryController::InLibraryMode() const {
  return state_.Mode == ViewMode::kLibraryList || state_.Mode == ViewMode::kLibraryTopic;
}

// ---- Selection and drawing ----------------------------------------------

void LibraryController::RowSelected(int32_t folderId) {
  selected_ = folderId;
  if (!library_.LibraryTabInFront()) return;
  ShowSelection();
}

void LibraryController::ShowSelection() {
  const FolderRow* row = Selected();
  // The row already on show is not drawn again; LibraryTabShown and Delete set currentFolderId_ to
  // -1 to get past this check.
  if (!row || row->FolderID == currentFolderId_) return;
  currentFolderId_ = row->FolderID;
  // The row's status first: a failure to show it then takes the panes' place
  // instead of being covered by them at once.
  ShowFolderStatus();
  if (row->FolderType == kFolderTopic) {
    currentTopicPage_ = 1;
    ShowLibraryTopic(currentFolderId_, 1, true);
  } else {
    ShowLibraryList(currentFolderId_, 1);
  }
}

void LibraryController::LibraryTabShown() {
  currentFolderId_ = -1;
  ShowSelection();
}

void LibraryController::ListTabShown() {
  if (state_.Mode != ViewMode::kLibraryTopic) return;
  const FolderRow* row = Selected();
  if (!row) return;
  // With the list tab in front, paging and redraws concern the list, which for a topic is that of
  // its parent folder. ShowNewReplies then holds back, since currentFolderId_ no longer equals the
  // selected topic, and selecting the topic again draws it anew.
  currentFolderId_ = row->FolderType == kFolderTopic ? row->ParentID : row->FolderID;
}

std::string LibraryController::SelectedUrl() const {
  const FolderRow* row = Selected();
  return row ? row->Url : std::string();
}

void LibraryController::ShowLibraryList(int32_t folderId, int page) {
  currentListPage_ = page;
  view_.SetPageBox(page);
  view_.ShowTab(WebTab::kList);
  // The mode changes only when WritePage returns true; otherwise the commands still go by the
  // previous view.
  if (view_.WritePage(WebTab::kList, GenerateLibraryList(folderId, page))) {
    state_.Mode = ViewMode::kLibraryList;
    state_.LibraryShown = true;
  }
}

std::string LibraryController::GenerateLibraryList(int32_t folderId, int page) {
  FolderRowsDataset rows(tree_.ChildRows(folderId));
  const FolderRow* row = Selected();
  // rows lives only as long as this call, so genList_ must not keep the pointer past Generate.
  genList_.Dataset = &rows;
  genList_.Title = row ? row->Title : std::string();
  std::string html = genList_.Generate(page);
  genList_.Dataset = nullptr;
  return html;
}

void LibraryController::ShowLibraryTopic(int32_t folderId, int page, bool reopen) {
  view_.ShowTab(WebTab::kPage);
  if (view_.WritePage(WebTab::kPage, GenerateLibraryTopic(folderId, page, reopen))) {
    state_.Mode = ViewMode::kLibraryTopic;
    state_.LibraryShown = true;
  }
}

std::string LibraryController::GenerateLibraryTopic(int32_t folderId, int page, bool reopen) {
  const FolderRow* found = tree_.RowOf(folderId);
  if (!found) return {};
  // A copy, because onTopicShown runs next and the pointer into the tree need not survive what it
  // does.
  const FolderRow row = *found;
  if (onTopicShown) onTopicShown();
  // Page 1 or a reopen reads the file again. Other pages come from the reader already open, so
  // turning from page 2 to 3 opens nothing.
  if (page == 1 || reopen) {
    const auto path = TopicFilePath(settings_.AppPath, row.Filename);
    if (!path) return {};
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
      // A row whose files were deleted before a restore or an import brought
      // it back: an empty page alone would not say why.
      view_.ShowFailure(WebTab::kPage, *path + ": 数据文件不存在");
      return {};
    }
    // The old reader goes first: if opening throws, reader_ is null, and later pages stop at the
    // check below instead of showing the previous topic.
    CloseTopicView();
    try {
      // The author and picture settings are handed over when the reader is opened, which is why a
      // change to either one asks for a reopen.
      reader_ = topics_.OpenForReading(*path, {state_.OnlyAuthor, row.Author, state_.OnlyPicture});
      readerPath_ = *path;
      // Tells ShowNewReplies that the topic was read after its timer was armed.
      reopenedSinceArmed_ = true;
    } catch (const std::exception& e) {
      view_.ShowFailure(WebTab::kPage, *path + ": " + e.what());
      return {};
    }
  }
  if (!reader_) return {};
  view_.SetPageBox(page);
  currentTopicPage_ = page;
  genPage_.Dataset = reader_.get();
  genPage_.Bookmark = row.Bookmark;
  genPage_.Title = row.Title;
  genPage_.PicFolder = PictureFolderPath(settings_.AppPath, row.Filename).value_or("");
  // The template is looked up by the topic's address; without a lookup function or a result the
  // page comes back as an empty string.
  genPage_.Template = findPagePattern_ ? findPagePattern_(row.Url) : nullptr;
  if (!genPage_.Template) return {};
  return genPage_.Generate(page);
}

void LibraryController::ShowFolderStatus() {
  const FolderRow* row = Selected();
  if (!row) return;
  if (row->FolderType == kFolderFolder) {
    view_.SetStatus("", row->Author, row->Title);
    view_.SetUrlBox("");
  } else {
    view_.SetStatus(std::to_string(row->TotalTopic), row->Author, row->Title);
    view_.SetUrlBox(row->Url);
  }
}

// genPage_ holds a bare pointer to the reader, so the two are cleared together. The emptied
// readerPath_ tells Delete that no file is open in the view.
void LibraryController::CloseTopicView() {
  reader_.reset();
  genPage_.Dataset = nullptr;
  readerPath_.clear();
}

// ---- Pseudo-URL commands and paging ---------------------------------------

void LibraryController::ShowTopicPage(int page) {
  currentTopicPage_ = page;
  ShowLibraryTopic(currentFolderId_, page, false);
}

void LibraryController::LocateFolder(int folderId) {
  if (!tree_.RowOf(folderId)) return;
  library_.SelectLibraryRow(folderId);
  RowSelected(folderId);
}

// Only the page is written again: the tab in front and the page box stay.
void LibraryController::FolderRowsChanged(std::optional<int32_t> parentId) {
  if (state_.Mode != ViewMode::kLibraryList || !library_.LibraryTabInFront()) return;
  if (parentId && *parentId != currentFolderId_) return;
  if (!tree_.RowOf(currentFolderId_)) return;  // the folder itself went: its deleter shows another
  view_.WritePage(WebTab::kList, GenerateLibraryList(currentFolderId_, currentListPage_));
}

void LibraryController::ShowListPage(int page) { ShowLibraryList(currentFolderId_, page); }

void LibraryController::Up() {
  view_.ShowTab(WebTab::kList);
  if (!InLibraryMode()) return;
  const FolderRow* row = Selected();
  if (!row || !tree_.RowOf(row->ParentID)) return;  // the root has no parent
  LocateFolder(row->ParentID);
}

void LibraryController::NextPage() {
  const FolderRow* row = Selected();
  if (!InLibraryMode() || !row || row->FolderType != kFolderTopic) return;
  ++currentTopicPage_;
  ShowLibraryTopic(currentFolderId_, currentTopicPage_, false);
}

// Stops at page 1. Stepping from 2 to 1 also reads the file again, as GenerateLibraryTopic does
// for every page 1.
void LibraryController::PreviousPage() {
  const FolderRow* row = Selected();
  if (!InLibraryMode() || !row || row->FolderType != kFolderTopic || currentTopicPage_ < 2) return;
  --currentTopicPage_;
  ShowLibraryTopic(currentFolderId_, currentTopicPage_, false);
}

void LibraryController::EnterPageBox(int page) {
  const FolderRow* row = Selected();
  if (!InLibraryMode() || !row || page <= 0) return;
  if (row->FolderType == kFolderTopic)
    ShowLibraryTopic(currentFolderId_, page, true);
  else if (row->FolderType == kFolderFolder)
    ShowLibraryList(currentFolderId_, page);
}

void LibraryController::Refresh() {
  const FolderRow* row = Selected();
  if (state_.Mode != ViewMode::kLibraryTopic || !row || row->FolderType != kFolderTopic) return;
  ShowLibraryTopic(currentFolderId_, currentTopicPage_, false);
}

void LibraryController::OnlyAuthorChanged() {
  const FolderRow* row = Selected();
  if (InLibraryMode() && row && row->FolderType == kFolderTopic) ShowLibraryTopic(currentFolderId_, 1, true);
}

void LibraryController::ToggleOnlyPicture() {
  if (!InLibraryMode()) return;
  state_.OnlyPicture = !state_.OnlyPicture;
  const FolderRow* row = Selected();
  if (row && row->FolderType == kFolderTopic) ShowLibraryTopic(currentFolderId_, 1, true);
}

void LibraryController::ViewFilterChanged() {
  if (!InLibraryMode()) return;
  // The flag belongs to genPage_ and not to the reader, so the page number stays and no reopen is
  // asked for.
  genPage_.UseViewFilter = state_.UseViewFilter;
  const FolderRow* row = Selected();
  if (row && row->FolderType == kFolderTopic) ShowLibraryTopic(currentFolderId_, currentTopicPage_, false);
}

// ---- Commands that change the library --------------------------------------

// A URL the row could not hold whole is refused now, not after the whole
// topic was downloaded for nothing.
bool LibraryController::UrlTooLong(const std::string& url) {
  if (url.size() <= static_cast<std::size_t>(kUrlFieldSize)) return false;
  view_.ShowMessage("帖子地址超过" + std::to_string(kUrlFieldSize) + "字节，不能下载到文库。");
  return true;
}

void LibraryController::DownloadUrl(const std::string& url) {
  if (url.empty() || UrlTooLong(url)) return;
  library_.AskDownloadOptions(url);
}

bool LibraryController::AddDownload(const std::string& url, int32_t folderId, bool downPic) {
  if (UrlTooLong(url)) return false;
  // The same topic is never queued twice, nor downloaded again.
  if (queue_.HasUrl(url) || tree_.UrlInLibrary(url)) return false;
  const FolderRow* target = tree_.RowOf(folderId);
  if (!target || target->FolderType == kFolderTopic) return false;
  // The queue is asked as well, since the file of a waiting task may not exist yet.
  const std::string name = UnusedTopicFileName(now(), [this](const std::string& n) {
    return TopicNameInUse(settings_.AppPath, n) || queue_.HasFile(DataFolder(settings_.AppPath) + n);
  });
  // Dereferenced without a check: this relies on UnusedTopicFileName giving a name that
  // TopicFilePath accepts.
  const std::string path = *TopicFilePath(settings_.AppPath, name);
  std::error_code ec;
  if (downPic) std::filesystem::create_directories(*PictureFolderPath(settings_.AppPath, name), ec);
  // The members go by position: address, file, count of new replies, folder, kind, pictures. The
  // folder is the one that will hold the topic, whereas in an update task the same member is the
  // topic's own row.
  return Queued(queue_.AddTask({url, path, 0, folderId, TTopicTask::kNewTopic, downPic}));
}

void LibraryController::Update() {
  const FolderRow* row = Selected();
  if (!InLibraryMode() || !row) return;
  if (row->FolderType == kFolderTopic) {
    UpdateTopic(row->FolderID);
  } else if (row->FolderType == kFolderFolder) {
    // Only the topics directly in the folder that are marked for updates.
    for (const FolderRow& child : tree_.ChildRows(row->FolderID))
      if (child.FolderType == kFolderTopic && child.IsUpdate) UpdateTopic(child.FolderID);
  }
}

bool LibraryController::UpdateTopic(int32_t folderId) {
  const FolderRow* row = tree_.RowOf(folderId);
  if (!row || row->FolderType != kFolderTopic) return false;
  const auto path = TopicFilePath(settings_.AppPath, row->Filename);
  if (!path) return false;
  const bool pictures = row->TopicType == 1;
  std::error_code ec;
  if (pictures) std::filesystem::create_directories(*PictureFolderPath(settings_.AppPath, row->Filename), ec);
  // Starting from the last page stored spares fetching the earlier ones again; a row without one
  // starts from the topic's address.
  const std::string& from = row->LastUrl.empty() ? row->Url : row->LastUrl;
  // NewTopic travels with the task so that the BeforeUpdate handler knows how many replies to mark
  // as read.
  return Queued(queue_.AddTask({from, *path, row->NewTopic, folderId, TTopicTask::kUpdate, pictures}));
}

// A download the user asked for is on its way: a failure still shown from an
// earlier one would read as this one's (an update that then finds nothing new
// shows nothing else).
bool LibraryController::Queued(bool queued) {
  if (queued) view_.ClearFailure();
  return queued;
}

// Turns the two unread record types into their read ones, walking only the tail of the table. With
// 50 records and 5 new ones it covers 43 to 50, the new five and three before them. With 3 records
// and 2 new ones the start would be -1 and is raised to 1.
void LibraryController::MarkTopicRead(TopicStore& table, int32_t folderId, int32_t newTopic) {
  const int32_t count = table.RecordCount();
  // A count equal to the whole table, as NewTopicDone stores for a fresh download, is left as it
  // is: neither the records nor the row change.
  if (newTopic == 0 || newTopic == count) return;
  for (int32_t rec = std::max(count - newTopic - 2, 1); rec <= count; ++rec) {
    const int32_t type = table.Record(rec).Type;
    if (type == kTypeStarterUnread) table.SetType(rec, kTypeStarter);
    if (type == kTypeOtherUnread) table.SetType(rec, kTypeOther);
  }
  tree_.SetNewTopic(folderId, 0);
}

void LibraryController::MarkRead() {
  const FolderRow* row = Selected();
  if (state_.Mode != ViewMode::kLibraryTopic || !row || row->FolderType != kFolderTopic) return;
  const auto path = TopicFilePath(settings_.AppPath, row->Filename);
  if (!path) return;
  try {
    // The table is released at the end of the try block, before ShowLibraryTopic opens the file
    // again to show the changed types.
    std::unique_ptr<TopicStore> table = topics_.Open(*path);
    MarkTopicRead(*table, row->FolderID, row->NewTopic);
  } catch (const std::exception& e) {
    view_.ShowFailure(WebTab::kPage, *path + ": " + e.what());
    return;
  }
  ShowLibraryTopic(currentFolderId_, currentTopicPage_, true);
}

void LibraryController::Delete() {
  const FolderRow* row = Selected();
  if (!InLibraryMode() || !row || row->FolderType == kFolderRoot) return;
  if (!library_.Confirm("确定删除？")) return;
  // The row is copied, and the ids and file names are collected, before tree_.Delete, since the
  // rows cannot be asked afterwards.
  const FolderRow gone = *row;
  const std::vector<int32_t> ids = tree_.Subtree(gone.FolderID);
  // Nothing may hold a file that goes: its tasks stop, the view lets go. A
  // database another row still names (an imported topic) stays with it.
  std::vector<std::string> files;
  for (int32_t id : ids) {
    const FolderRow* r = tree_.RowOf(id);
    if (!r || r->FolderType != kFolderTopic || tree_.FileNamedOutside(r->Filename, gone.FolderID)) continue;
    files.push_back(r->Filename);
    if (const auto path = TopicFilePath(settings_.AppPath, r->Filename)) {
      queue_.CancelTasksOn(*path);
      if (readerPath_ == *path) CloseTopicView();
    }
  }
  try {
    // The rows go before the files: if this throws, the files are still there for the rows that
    // remain.
    tree_.Delete(gone.FolderID);  // the rows, in one transaction
  } catch (const std::exception& e) {
    view_.ShowMessage(std::string("删除失败：") + e.what());
    return;
  }
  for (const std::string& f : files) DeleteTopicFiles(f);
  // Makes ShowSelection draw the parent even if it was the folder on show.
  currentFolderId_ = -1;
  if (gone.FolderType == kFolderFolder) library_.FoldersChanged();
  if (tree_.RowOf(gone.ParentID)) LocateFolder(gone.ParentID);
}

void LibraryController::DeleteTopicFiles(const std::string& fileName) {
  const auto path = TopicFilePath(settings_.AppPath, fileName);
  if (!path) return;  // never anything but a plain name inside "Data"
  ::unlink(path->c_str());
  if (const auto folder = PictureFolderPath(settings_.AppPath, fileName))
    forum::DeleteFolder(*folder, DataFolder(settings_.AppPath));
}

void LibraryController::NewFolder() {
  const FolderRow* row = Selected();
  if (!row || row->FolderType == kFolderTopic) return;
  // Only the id is kept across the dialog, so nothing depends on the row pointer once it has been
  // open; Rename does the same.
  const int32_t parent = row->FolderID;
  const auto title = library_.AskFolderName("");
  if (!title) return;
  tree_.AddFolder(parent, *title);
  library_.FoldersChanged();
}

void LibraryController::Rename() {
  const FolderRow* row = Selected();
  if (!row) return;
  const int32_t id = row->FolderID;
  const auto title = library_.AskFolderName(row->Title);
  if (!title) return;
  tree_.Rename(id, *title);
  library_.FoldersChanged();
}

// The pictures of the stored topic that are not in its folder: every picture
// tag whose local name is missing and whose original address the tag kept.
void LibraryController::FetchMissingPictures() {
  const FolderRow* row = Selected();
  if (state_.Mode != ViewMode::kLibraryTopic) return;
  if (!row || row->FolderType != kFolderTopic) {
    view_.ShowMessage("请选择一个帖子.");
    return;
  }
  TDownLoad& pictures = queue_.PictureDownloader();
  // A batch already running is not added to. The reader is needed because the walk below goes
  // through it, under the author and picture settings it was opened with.
  if (pictures.Running() || !reader_) return;
  const auto folder = PictureFolderPath(settings_.AppPath, row->Filename);
  if (!folder) return;
  static const platform::RegExpr kImage("<img .*>");
  static const platform::RegExpr kLocal("%~~%(.*)%~~%");
  static const platform::RegExpr kOriginal("longdesc=\"(.*)\"");
  for (reader_->First(); !reader_->Eof(); reader_->Next()) {
    const std::string detail = reader_->FieldAsString("Detail");
    platform::RegexMatch tag, local, original;
    for (bool found = kImage.Exec(detail, tag); found; found = kImage.ExecNext(detail, tag)) {
      const std::string_view text = tag.Group(0);
      // A tag holding %~~%a.jpg%~~% leads to a.jpg in the topic's picture folder. The name comes
      // from the stored text and becomes part of a path, so a tag whose name IsPlainDataName
      // refuses is skipped.
      if (!kLocal.Exec(text, local) || !IsPlainDataName(local.Group(1))) continue;
      const std::string path = *folder + local.Str(1);
      std::error_code ec;
      if (std::filesystem::exists(path, ec) || !kOriginal.Exec(text, original)) continue;
      pictures.Add(original.Str(1), path, original.Str(1));
    }
  }
  std::error_code ec;
  // The folder can be absent when the topic was stored without pictures; create_directories
  // accepts one that is already there.
  std::filesystem::create_directories(*folder, ec);
  pictures.Start();
}

void LibraryController::StopPictureDownloads() {
  queue_.StopPictures();
  library_.SetPictureCount("");
  library_.EnableStopPictures(false);
}

void LibraryController::StopPageDownloads() {
  queue_.CancelTasks();
  StopPictureDownloads();
  library_.SetTaskCount("");
  library_.SetPageCount("");
  library_.EnableStopPages(false);
}

// ---- The queue's events ------------------------------------------------------

void LibraryController::ConnectQueue() {
  // The marking works on the table the queue hands over instead of opening the file a second time,
  // as MarkRead has to.
  queue_.BeforeUpdate = [this](TopicStore& table, const TTopicTask& task) {
    MarkTopicRead(table, task.FolderID, task.NewTopic);
  };
  queue_.OnTaskStart = [this] {
    library_.EnableStopPages(true);
    library_.SetPictureCount(std::to_string(queue_.PictureDownloader().QueueCount()));
  };
  queue_.OnPageProgress = [this](int32_t pageNo, int32_t taskCount) {
    library_.SetPageCount(std::to_string(pageNo));
    library_.SetTaskCount(std::to_string(taskCount));
  };
  queue_.OnNewTopicDone = [this](bool ok, const TTopicStru& r, const TTopicTask& t) { NewTopicDone(ok, r, t); };
  queue_.OnUpdateTopicDone = [this](bool ok, const TTopicStru& r, const TTopicTask& t) {
    UpdateTopicDone(ok, r, t);
  };
  queue_.OnTaskDropped = [this](const TTopicTask& task, const std::string& why) {
    view_.ShowFailure(WebTab::kPage, TaskFailure(task, why));
    if (task.Kind == TTopicTask::kNewTopic) {  // the picture folder made for it, when still empty
      // remove deletes a directory only when it is empty, and the error code keeps a refusal from
      // throwing. An update's folder is left alone because it belongs to a topic already stored.
      std::error_code ec;
      if (const auto folder = PictureFolderPath(settings_.AppPath, FileNameOf(task.FileName)))
        std::filesystem::remove(*folder, ec);
    }
  };
  queue_.OnTasksIdle = [this] {
    library_.EnableStopPages(false);
    library_.SetPageCount("");
    library_.SetTaskCount("");
    // Armed even when the last task brought nothing, so that replies from earlier tasks still get
    // shown: the timer those tasks started may have found the queue busy.
    if (library_.LibraryTabInFront()) ArmNewReplies();
  };
  queue_.OnPicturesStart = [this] { library_.EnableStopPictures(true); };
  queue_.OnPictureCount = [this](int count) { library_.SetPictureCount(std::to_string(count)); };
  queue_.OnPicturesDone = [this] {
    library_.EnableStopPictures(false);
    library_.SetPictureCount("");
  };
}

void LibraryController::NewTopicDone(bool success, const TTopicStru& result, const TTopicTask& task) {
  library_.SetPageCount("");
  const std::string name = FileNameOf(task.FileName);
  if (!success) {
    view_.ShowFailure(WebTab::kPage, TaskFailure(task, result.Failure));
    // No row names the files of a new topic yet, so they are removed here, pictures included.
    DeleteTopicFiles(name);
    return;
  }
  if (result.ReplyCount < 1) {  // nothing came: no row, and no file left behind
    DeleteTopicFiles(name);
    return;
  }
  FolderRow topic;
  topic.ParentID = task.FolderID;
  topic.FolderType = kFolderTopic;
  topic.TotalTopic = result.ReplyCount;
  // Every reply counts as new at first; MarkTopicRead leaves a topic alone while this number
  // equals its record count.
  topic.NewTopic = result.ReplyCount;
  topic.Author = result.Author;
  topic.Title = result.Title;
  topic.Url = task.Url;
  topic.LastUrl = StorableLastUrl(result, task);
  topic.IsUpdate = true;
  topic.Filename = name;
  topic.TopicType = task.DownPic ? 1 : 0;
  topic.Bookmark = -1;
  try {
    // No page is drawn here: the tree signals the inserted row, and FolderRowsChanged redraws the
    // list if this folder is on show.
    tree_.AddTopic(topic);
  } catch (const std::exception& e) {
    view_.ShowMessage(std::string("保存到文库失败：") + e.what());
  }
}

// A failed update keeps what it wrote: the row gets the counts and the last
// page written, so the next update starts there.
void LibraryController::UpdateTopicDone(bool success, const TTopicStru& result, const TTopicTask& task) {
  if (!success) view_.ShowFailure(WebTab::kPage, TaskFailure(task, result.Failure));
  try {
    tree_.UpdateTopic(task.FolderID, result.NewCount, result.ReplyCount, StorableLastUrl(result, task));
  } catch (const std::exception& e) {
    view_.ShowMessage(std::string("保存到文库失败：") + e.what());
    return;
  }
  if (success && result.NewCount >= 1) ArmNewReplies();
}

void LibraryController::ArmNewReplies() {
  // Cleared at each arming, so only a topic opened from now on counts as read afresh.
  reopenedSinceArmed_ = false;
  updatePage_.start();
}

// Once the queue is empty, the topic selected shows from the page where the
// last task's new replies begin; a topic read afresh since, on that page,
// shows them already, and is not loaded again.
void LibraryController::ShowNewReplies() {
  // Gives up without another try while tasks are left; OnTasksIdle arms the timer again when the
  // queue has run dry.
  if (!queue_.Tasks().empty()) return;
  const FolderRow* row = Selected();
  // currentFolderId_ differs once the user has gone back to the list, and the topic page is then
  // not brought up over it.
  if (!row || row->FolderType != kFolderTopic || currentFolderId_ != row->FolderID) return;
  const int page = std::max(queue_.FirstPage(), 1);
  if (reopenedSinceArmed_ && reader_ && currentTopicPage_ == page) return;
  ShowLibraryTopic(currentFolderId_, page, true);
}

}  // namespace app
