// Moving library data in and out of the program: a topic's "Folder" row
// exported to a small information file beside its database and imported
// again into another folder (the database itself stays in "Data" and is not
// copied), the library database "Folder.dat" copied to "Folder.bak" and back,
// and the titles and URLs of all downloaded topics saved as a text list.
//
// Topic information file "Data/<database name without its last four
// characters>.txt", INI form, section "Info", keys in this order: "Title",
// "Author", "DataFilename", "Url", "LastUrl", "TopicAmount" ("TotalTopic"),
// "TopicType", "BookMark" and "Update" ("IsUpdate", "1"/"0"). Writing keeps
// the other keys of a file that is there. An import reads the first seven.
//
// The functions are pure or touch only the files they name; LibraryTransfer
// runs the five commands of the window over the library's tree. Main thread
// only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FolderStore.h"

namespace app {

class FolderTreeModel;
struct ViewState;

inline constexpr const char* kLibraryFile = "Folder.dat";
inline constexpr const char* kLibraryBackup = "Folder.bak";

struct TopicInfo {
  std::string Title;
  std::string Author;
  std::string DataFilename;
  std::string Url;
  std::string LastUrl;
  int32_t TopicAmount = 0;
  int32_t TopicType = 0;
};

// The information file of a topic database: `appPath` + "Data/" + (the name
// without its last four characters) + ".txt"; nullopt when the name is not a
// plain name in "Data" or nothing is left before its last four characters.
std::optional<std::string> TopicInfoPath(const std::string& appPath, std::string_view fileName);

// Writes the row's nine keys into section "Info" of the file, keeping what
// else a file that is there holds. False when such a file cannot be read
// (it is left as it is) or the file cannot be written.
bool WriteTopicInfo(const std::string& path, const FolderRow& row);

// An information file's bytes (UTF-8 or GBK) read for an import; without a
// section "Info", or with a "DataFilename" that is not a plain name in "Data",
// nothing is taken and `error` says why. Missing keys read as empty and 0.
struct TopicInfoRead {
  std::optional<TopicInfo> info;
  std::string error;
};
TopicInfoRead ParseTopicInfo(std::string_view bytes);

// Title, URL and an empty line for every topic row ("FolderType" 2) in the
// rows' order, lines ended by CR LF; empty without topics.
std::string TopicListText(const std::vector<FolderRow>& rows);

// The library database file as backup and restore need it. The engine's
// form is EngineLibraryFiles (LibraryFileCopy.h).
class LibraryFiles {
 public:
  virtual ~LibraryFiles() = default;
  // Replaces `target` by a copy of the database file `source` that holds
  // every commit and nothing half-written, the whole copy or none.
  // Throws (std::exception) when that cannot be done.
  virtual void CopyDatabase(const std::string& source, const std::string& target) = 0;
  // What keeps the file from serving as the library ("Folder.dat"): empty
  // when it opens as one and every row of it reads.
  virtual std::string LibraryProblem(const std::string& path) = 0;
};

// What the commands ask of the window.
class TransferView {
 public:
  virtual ~TransferView() = default;
  // A topic information file to import (an open dialog for "*.txt" that
  // starts in `folder`, where exports are written); nullopt when cancelled.
  virtual std::optional<std::string> AskImportFile(const std::string& folder) = 0;
  // Where the topic list goes (a save dialog for "*.txt"); nullopt when
  // cancelled.
  virtual std::optional<std::string> AskTopicListFile() = 0;
  virtual bool Confirm(const std::string& question) = 0;
  virtual void Tell(const std::string& text) = 0;
  // Lets go of the library database for good: the tree and the views drop
  // it and its store closes the file.
  virtual void CloseLibrary() = 0;
  // Closes the main window, which ends the program with the usual saving.
  virtual void EndProgram() = 0;
};

// "恢复数据" over the data root `appPath`: the backup is copied beside the
// library and read whole as a library before anything is asked; on a yes the
// library is let go of and the copy takes its place, then the program ends.
// A backup that is missing or does not read leaves everything as it was.
// `libraryOpen` false: the library did not open (or is not made yet), and a
// "Folder.dat" that is there is kept aside (KeepAside), not overwritten, and
// so is a journal left beside it.
void RestoreLibrary(const std::string& appPath, TransferView& view, LibraryFiles& files, bool libraryOpen);

class LibraryTransfer {
 public:
  // `appPath` is the data root, ending in "/". Everything given must outlive
  // this object.
  // `selectedRow` gives the FolderID of the row selected in the library
  // tree (LibraryController::SelectedRow).
  LibraryTransfer(std::string appPath, const ViewState& state, std::function<int32_t()> selectedRow,
                  FolderStore& store, FolderTreeModel& tree, TransferView& view, LibraryFiles& files);

  // "导出帖子": only while a library topic is shown and its row is selected.
  void ExportTopic();
  // "导入帖子": only while a folder is selected; the new row goes into it.
  void ImportTopic();
  // Whether the two act now (the window's menu shows them enabled).
  bool CanExportTopic() const;
  bool CanImportTopic() const;
  // "导出帖子列表".
  void ExportTopicList();
  // "备份数据": "Folder.dat" to "Folder.bak"; the library stays open.
  void Backup();
  // "恢复数据": asks first; "Folder.bak" over "Folder.dat", then the program
  // ends.
  void Restore();

 private:
  const FolderRow* SelectedRow() const;

  std::string appPath_;
  const ViewState& state_;
  std::function<int32_t()> selectedRow_;
  FolderStore& store_;
  FolderTreeModel& tree_;
  TransferView& view_;
  LibraryFiles& files_;
};

}  // namespace app
