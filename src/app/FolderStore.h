// The library's view of its database "Folder.dat": the table "Folder" that
// holds the folder tree and the downloaded topics. The engine's table and
// query components implement it (every statement with its values as query
// parameters); tests use a double. Errors are thrown (std::exception).
// Main thread only.
//
// Table "Folder", fields in creation order (no index):
//   FolderID    autoincrement  the row's key; the root made on first run is 1
//   ParentID    integer        FolderID of the parent; 0 for the root
//   NewTopic    integer        topic: replies not yet read
//   TotalTopic  integer        topic: records in its topic database
//   IsUpdate    Boolean        True for every row but the root: updated with its folder
//   FolderType  integer        0 the root, 1 a folder, 2 a topic
//   TopicType   integer        topic: 1 with its pictures, 0 text only
//   Bookmark    integer        topic: the bookmarked reply, -1 when none
//   Title       string(250)    folder name or topic title
//   Author      string(50)     topic starter
//   Filename    string(50)     topic database in "Data"
//   Url         string(250)    topic URL (page 1)
//   LastUrl     string(250)    the page the next update starts at
// Fields a row does not use stay null; they read as 0 or empty here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app {

inline constexpr int32_t kFolderRoot = 0;
inline constexpr int32_t kFolderFolder = 1;
inline constexpr int32_t kFolderTopic = 2;

// The most bytes "Url" and "LastUrl" hold; a longer value is refused, never cut.
inline constexpr int32_t kUrlFieldSize = 250;

struct FolderRow {
  int32_t FolderID = 0;
  int32_t ParentID = 0;
  int32_t NewTopic = 0;
  int32_t TotalTopic = 0;
  bool IsUpdate = false;
  int32_t FolderType = kFolderFolder;
  int32_t TopicType = 0;
  int32_t Bookmark = -1;
  std::string Title;
  std::string Author;
  std::string Filename;
  std::string Url;
  std::string LastUrl;
};

class FolderStore {
 public:
  virtual ~FolderStore() = default;

  // Every row, in FolderID order.
  virtual std::vector<FolderRow> AllRows() = 0;
  // The rows whose ParentID is `parentId`, in FolderID order.
  virtual std::vector<FolderRow> Children(int32_t parentId) = 0;
  virtual std::optional<FolderRow> Row(int32_t folderId) = 0;
  // True when a row holds exactly this URL (never for an empty one).
  virtual bool UrlInLibrary(const std::string& url) = 0;

  // A new folder under `parentId` ("FolderType" 1, "IsUpdate" True); its FolderID.
  virtual int32_t AddFolder(int32_t parentId, const std::string& title) = 0;
  // A new topic row ("FolderType" 2, "IsUpdate" True, "Bookmark" -1,
  // "NewTopic" and "TotalTopic" the count); its FolderID.
  virtual int32_t InsertTopicRow(const FolderRow& topic) = 0;
  // What an update brought: the topic's last URL and counts.
  virtual void UpdateTopicRow(int32_t folderId, int32_t newCount, int32_t totalCount,
                              const std::string& lastUrl) = 0;
  virtual void SetNewTopic(int32_t folderId, int32_t newTopic) = 0;
  // The topic's bookmarked reply ("Bookmark"; -1 for none).
  virtual void SetBookmark(int32_t folderId, int32_t bookmark) = 0;
  // What the topic information dialog edits: "Title", "Author", "Filename",
  // "Url", "LastUrl", "IsUpdate" and "TopicType" from `info`.
  virtual void SetTopicInfo(int32_t folderId, const FolderRow& info) = 0;
  virtual void Rename(int32_t folderId, const std::string& title) = 0;
  virtual void Move(int32_t folderId, int32_t newParentId) = 0;
  // Deletes the row and every row below it, in one transaction.
  virtual void DeleteRows(const std::vector<int32_t>& folderIds) = 0;
};

}  // namespace app
