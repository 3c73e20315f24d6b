// The library tree: the "Folder" table as a tree model for the library tab.
// Rows are linked by "ParentID" to "FolderID"; a row whose parent is not in
// the table (the root, whose ParentID is 0) is a top-level node. Children are
// in FolderID order. Every change to the tree goes through this model, which
// writes it to the folder store and then tells the views.
//
// Drag and drop moves a folder or a topic under another folder: a drop is
// taken only on a folder (never the root or a topic), and never on the
// dragged row itself or a row below it.
// Main thread only.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "app/FolderStore.h"

namespace app {

class FolderTreeModel : public QAbstractItemModel {
 public:
  static constexpr int kFolderIdRole = Qt::UserRole + 1;
  static constexpr int kFolderTypeRole = Qt::UserRole + 2;
  static constexpr const char* kMimeType = "application/x-quellin-folder-id";

  // Reads the whole table. `store` must outlive the model.
  explicit FolderTreeModel(FolderStore& store, QObject* parent = nullptr);

  // The picture of a row by its "FolderType" (the window sets icons).
  std::function<QVariant(int32_t folderType)> decoration;

  // Reads the table again.
  void Reload();

  const FolderRow* RowOf(int32_t folderId) const;
  QModelIndex IndexOf(int32_t folderId) const;
  int32_t FolderIdAt(const QModelIndex& index) const;  // 0 for an invalid index
  // The rows directly below a row, in FolderID order (0: the top-level rows).
  std::vector<FolderRow> ChildRows(int32_t folderId) const;
  // The row and every row below it, the row first.
  std::vector<int32_t> Subtree(int32_t folderId) const;
  // True when a topic row outside `folderId`'s subtree names the database
  // `fileName` (a topic imported from an information file shares the
  // database of the row it was exported from).
  bool FileNamedOutside(const std::string& fileName, int32_t folderId) const;
  // True when `dragged` may be dropped onto `target`.
  bool CanDrop(int32_t dragged, int32_t target) const;

  // Changes, written to the store and shown.
  int32_t AddFolder(int32_t parentId, const std::string& title);
  int32_t AddTopic(const FolderRow& topic);
  void UpdateRow(const FolderRow& row);  // shows a row the store changed
  // True when a row holds exactly this URL.
  bool UrlInLibrary(const std::string& url) { return store_.UrlInLibrary(url); }
  void SetNewTopic(int32_t folderId, int32_t newTopic);
  // What an update wrote: the counts and the last page.
  void UpdateTopic(int32_t folderId, int32_t newCount, int32_t totalCount, const std::string& lastUrl);
  void Rename(int32_t folderId, const std::string& title);
  bool Move(int32_t folderId, int32_t newParentId);
  // Deletes the row with its subtree in one transaction; returns the rows
  // deleted (the caller deletes their topics' files).
  std::vector<FolderRow> Delete(int32_t folderId);

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  struct Node {
    FolderRow row;
    int32_t parent = 0;  // FolderID of the parent node, 0 for a top-level node
    std::vector<int32_t> children;
  };
  void Build(std::vector<FolderRow> rows);
  const std::vector<int32_t>& ChildrenOf(int32_t folderId) const;
  int PositionOf(int32_t folderId) const;
  int InsertPosition(int32_t parentId, int32_t folderId) const;
  int32_t DraggedId(const QMimeData* data) const;

  FolderStore& store_;
  std::map<int32_t, Node> nodes_;
  std::vector<int32_t> top_;
};

}  // namespace app
