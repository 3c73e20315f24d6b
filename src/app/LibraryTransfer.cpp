/*
 * Carries out the import, export, backup and restore commands on the library. Topic export and
 * import pass a folder row through an INI file, and an import accepts the file's database name
 * only if it is a plain name. Backup leaves the copying to the LibraryFiles object. Restore works
 * in stages: copy the backup beside the library, check that copy, ask the user, close the library,
 * then rename the copy into place. Failures are reported through the view, and the steps already
 * taken are undone where possible.
 */
#include "app/LibraryTransfer.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "app/FolderTreeModel.h"
#include "app/LibraryPaths.h"
#include "app/Settings.h"
#include "app/ViewMode.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace app {

namespace {

constexpr const char* kInfo = "Info";
// It lies in the same folder as the library, so the final step of a restore is a rename within one
// directory and not a second copy.
constexpr const char* kRestoreStage = "Folder.restore";

}  // namespace

std::optional<std::string> TopicInfoPath(const std::string& appPath, std::string_view fileName) {
  // The last four bytes are cut without looking at them, and at least one must remain: "a.dat"
  // gives "a.txt", "topic.data" gives "topic..txt", and "abcd" gives nullopt.
  if (!IsPlainDataName(fileName) || fileName.size() <= 4) return std::nullopt;
  const std::string name = std::string(fileName.substr(0, fileName.size() - 4)) + ".txt";
  return TopicFilePath(appPath, name);
}

bool WriteTopicInfo(const std::string& path, const FolderRow& row) {
  platform::IniFile ini;
  std::error_code ec;
  // An existing file is loaded first so that its other keys survive the save. If it cannot be
  // loaded, stopping here keeps it from being overwritten with just these nine keys.
  if (std::filesystem::exists(path, ec) && !ini.Load(path)) return false;
  ini.WriteString(kInfo, "Title", row.Title);
  ini.WriteString(kInfo, "Author", row.Author);
  ini.WriteString(kInfo, "DataFilename", row.Filename);
  ini.WriteString(kInfo, "Url", row.Url);
  ini.WriteString(kInfo, "LastUrl", row.LastUrl);
  ini.WriteInteger(kInfo, "TopicAmount", row.TotalTopic);
  ini.WriteInteger(kInfo, "TopicType", row.TopicType);
  ini.WriteInteger(kInfo, "BookMark", row.Bookmark);
  ini.WriteBool(kInfo, "Update", row.IsUpdate);
  return ini.Save(path);
}

// Exactly one of `info` and `error` is filled on return. The bytes are decoded to text before the
// INI parser sees them.
TopicInfoRead ParseTopicInfo(std::string_view bytes) {
  platform::IniFile ini;
  ini.SetText(platform::DecodeTextBytes(bytes));
  TopicInfoRead read;
  if (!ini.SectionExists(kInfo)) {
    read.error = "没有帖子信息 [Info]";
    return read;
  }
  TopicInfo info;
  info.Title = ini.ReadString(kInfo, "Title", "");
  info.Author = ini.ReadString(kInfo, "Author", "");
  info.DataFilename = ini.ReadString(kInfo, "DataFilename", "");
  info.Url = ini.ReadString(kInfo, "Url", "");
  info.LastUrl = ini.ReadString(kInfo, "LastUrl", "");
  info.TopicAmount = ini.ReadInteger(kInfo, "TopicAmount", 0);
  info.TopicType = ini.ReadInteger(kInfo, "TopicType", 0);
  // The name becomes a path in "Data" whenever the topic is opened, updated
  // or deleted: only one plain name is taken.
  if (!IsPlainDataName(info.DataFilename)) {
    read.error = "数据文件名不对: " + info.DataFilename;
    return read;
  }
  read.info = std::move(info);
  return read;
}

std::string TopicListText(const std::vector<FolderRow>& rows) {
  std::string text;
  for (const FolderRow& row : rows) {
    // Folders and other rows that are not topics are skipped. A topic with title "A" and URL "B"
    // adds "A", "B" and an empty line.
    if (row.FolderType != kFolderTopic) continue;
    text += row.Title + "\r\n" + row.Url + "\r\n\r\n";
  }
  return text;
}

LibraryTransfer::LibraryTransfer(std::string appPath, const ViewState& state, std::function<int32_t()> selectedRow,
                                 FolderStore& store, FolderTreeModel& tree, TransferView& view, LibraryFiles& files)
    : appPath_(std::move(appPath)),
      state_(state),
      selectedRow_(std::move(selectedRow)),
      store_(store),
      tree_(tree),
      view_(view),
      files_(files) {}

// The row is looked up afresh on every call and may be null, so both Can... tests check it before
// reading its type.
const FolderRow* LibraryTransfer::SelectedRow() const { return tree_.RowOf(selectedRow_()); }

bool LibraryTransfer::CanExportTopic() const {
  const FolderRow* row = SelectedRow();
  return CommandAllowed(GatedCommand::kExportTopic, state_.Mode) && row != nullptr &&
         row->FolderType == kFolderTopic;
}

bool LibraryTransfer::CanImportTopic() const {
  const FolderRow* folder = SelectedRow();
  return folder != nullptr && folder->FolderType == kFolderFolder;
}

void LibraryTransfer::ExportTopic() {
  if (!CanExportTopic()) return;
  const FolderRow* row = SelectedRow();
  const std::optional<std::string> path = TopicInfoPath(appPath_, row->Filename);
  if (!path) {
    view_.Tell("导出帖子错误 -- 数据文件名不对: " + row->Filename);
    return;
  }
  if (!WriteTopicInfo(*path, *row)) view_.Tell("导出帖子错误 -- " + *path);
}

void LibraryTransfer::ImportTopic() {
  if (!CanImportTopic()) return;
  // The folder's id is taken before the dialog opens, so the topic goes into the folder that was
  // selected when the command started.
  const int32_t folderId = SelectedRow()->FolderID;
  const std::optional<std::string> file = view_.AskImportFile(appPath_ + "Data/");
  if (!file) return;
  const std::optional<std::string> bytes = platform::ReadFileBytes(*file);
  if (!bytes) {
    view_.Tell("导入帖子错误 -- " + *file + ": 不能读取文件");
    return;
  }
  const TopicInfoRead read = ParseTopicInfo(*bytes);
  if (!read.info) {
    view_.Tell("导入帖子错误 -- " + *file + ": " + read.error);
    return;
  }
  FolderRow row;
  row.ParentID = folderId;
  row.FolderType = kFolderTopic;
  // These two values are fixed for an import; the "Update" and "BookMark" keys an export writes
  // are not read back.
  row.IsUpdate = true;
  row.Bookmark = -1;
  row.Title = read.info->Title;
  row.Author = read.info->Author;
  row.Filename = read.info->DataFilename;
  row.Url = read.info->Url;
  row.LastUrl = read.info->LastUrl;
  row.TopicType = read.info->TopicType;
  // Both counts start from the file's amount, so with "TopicAmount" 120 all 120 count as new in
  // the imported row.
  row.NewTopic = row.TotalTopic = read.info->TopicAmount;
  try {
    tree_.AddTopic(row);
  } catch (const std::exception& e) {
    view_.Tell(std::string("导入帖子错误 -- ") + e.what());
  }
}

void LibraryTransfer::ExportTopicList() {
  const std::optional<std::string> file = view_.AskTopicListFile();
  if (!file) return;
  std::vector<FolderRow> rows;
  try {
    // The rows come from the store and not from the tree's selection, so the list covers the whole
    // library. They are read before the chosen file is written, and a read error leaves that file
    // alone.
    rows = store_.AllRows();
  } catch (const std::exception& e) {
    view_.Tell(std::string("导出帖子列表错误 -- ") + e.what());
    return;
  }
  if (!platform::WriteFileAtomic(*file, TopicListText(rows))) view_.Tell("导出帖子列表错误 -- " + *file);
}

void LibraryTransfer::Backup() {
  try {
    files_.CopyDatabase(appPath_ + kLibraryFile, appPath_ + kLibraryBackup);
  } catch (const std::exception& e) {
    view_.Tell(std::string("备份数据错误 -- ") + e.what());
  }
}

// The library is open whenever this object runs the command, so the steps that keep an unopened
// library aside do not apply here.
void LibraryTransfer::Restore() { RestoreLibrary(appPath_, view_, files_, true); }

void RestoreLibrary(const std::string& appPath, TransferView& view, LibraryFiles& files, bool libraryOpen) {
  const std::string backup = appPath + kLibraryBackup;
  const std::string library = appPath + kLibraryFile;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(backup, ec)) {
    view.Tell("没有备份数据，不能恢复 -- " + backup);
    return;
  }
  // The backup is staged beside the library while it is still open and read
  // there as a library: a copy that fails or a backup that does not read
  // leaves the library as it was and in use.
  const std::string stage = appPath + kRestoreStage;
  // Each early return from here on calls this, so a failed or declined restore does not leave its
  // staged copy behind. It reuses `ec`, so an earlier result must be tested before the call.
  auto dropStage = [&] {
    std::filesystem::remove(stage, ec);
    std::filesystem::remove(stage + "-journal", ec);
  };
  const std::optional<std::string> bytes = platform::ReadFileBytes(backup);
  if (!bytes || !platform::WriteFileAtomic(stage, *bytes)) {
    dropStage();
    view.Tell("恢复数据错误 -- 不能复制 " + backup);
    return;
  }
  if (const std::string problem = files.LibraryProblem(stage); !problem.empty()) {
    dropStage();
    view.Tell("备份数据不是文库数据，不能恢复 -- " + backup + "\n" + problem);
    return;
  }
  // The question comes after the check, so the user is asked only about a backup that has been
  // read successfully as a library.
  if (!view.Confirm("恢复数据将用备份替换现在的文库，然后关闭软件。确定吗？")) {
    dropStage();
    return;
  }
  // The store must let go of its file before that file is replaced. Nothing before this point has
  // changed the library.
  view.CloseLibrary();
  // A library that did not open may have a journal beside it that no open
  // rolled back: it goes aside with it, or it would be played back over the
  // restored file at the next start.
  std::string keptAside, journalAside;
  const std::string journal = library + "-journal";
  if (!libraryOpen && std::filesystem::exists(journal, ec)) {
    // The journal is moved before the library, so if the library then cannot be moved, only the
    // journal has to be put back. KeepAside returns an empty string on failure. These early
    // returns do not end the program; they are reached only when the library was not open.
    journalAside = KeepAside(journal);
    if (journalAside.empty()) {
      dropStage();
      view.Tell("恢复数据错误 -- " + journal + " 不能另存，没有改变。");
      return;
    }
  }
  if (!libraryOpen && std::filesystem::exists(library, ec)) {
    keptAside = KeepAside(library);
    if (keptAside.empty()) {
      dropStage();
      if (!journalAside.empty()) std::filesystem::rename(journalAside, journal, ec);
      view.Tell("恢复数据错误 -- " + library + " 不能另存，没有改变。");
      return;
    }
  }
  // When the library was open, nothing was kept aside and this rename replaces the old file
  // directly. On failure, the files set aside are given their former names again.
  std::filesystem::rename(stage, library, ec);
  if (ec) {
    dropStage();
    if (!keptAside.empty()) std::filesystem::rename(keptAside, library, ec);
    if (!journalAside.empty()) std::filesystem::rename(journalAside, journal, ec);
    view.Tell("恢复数据错误 -- " + library + " 没有改变，需要重新打开软件。");
  } else {
    std::filesystem::remove(stage + "-journal", ec);
    view.Tell(keptAside.empty() ? std::string("恢复数据结束，需要重新打开软件。")
                                : "恢复数据结束，需要重新打开软件。\n原来的文库已另存为 -- " +
                                      std::filesystem::path(keptAside).filename().string());
  }
  // Both outcomes of the rename end here, because the library has been closed and the program
  // cannot go on using it.
  view.EndProgram();
}

}  // namespace app
