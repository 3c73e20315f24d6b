// The library tree of the main window's library tab: the "Folder" rows as a
// tree (root, folders and topics with their pictures), moved by drag and drop
// under the model's rules, a right click selecting the row under the mouse
// before its popup opens (none over empty space).
// Main thread only.
#pragma once

#include <QtWidgets/QTreeView>
#include <cstdint>
#include <functional>

#include "app/FolderTreeModel.h"

namespace app::ui {

class FolderList : public QTreeView {
 public:
  explicit FolderList(QWidget* parent = nullptr);

  // Shows the model's rows (the model must outlive the tree or be replaced).
  void SetFolders(FolderTreeModel* model);
  FolderTreeModel* Folders() const { return model_; }

  // The current row moved (also when the program moved it).
  std::function<void(int32_t folderId)> onRowSelected;
  // A row was right-clicked; it is selected already.
  std::function<void(int32_t folderId, const QPoint& globalPos)> onPopup;

  // Makes the row current, unfolding its parents.
  void SelectRow(int32_t folderId);
  int32_t CurrentRow() const;
  // The first top-level row unfolded one level, every row below it folded.
  void ExpandLibraryRoot();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  FolderTreeModel* model_ = nullptr;
};

}  // namespace app::ui
