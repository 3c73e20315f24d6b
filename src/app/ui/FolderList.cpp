/*
 * Shows a folder model as a tree and reports selection and right clicks by folder id rather than
 * by index. SetFolders attaches the model and must come first: without one, the other calls do
 * nothing or return 0.
 */
#include "app/ui/FolderList.h"

#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QStyle>

#include "app/ui/StandardIcons.h"

namespace app::ui {

FolderList::FolderList(QWidget* parent) : QTreeView(parent) {
  setObjectName("FolderList");
  setHeaderHidden(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Rows are moved onto a folder only, never between rows: a drop between
  // two rows would put the row under their parent without the reader
  // pointing at it.
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDragDropOverwriteMode(true);
  setDefaultDropAction(Qt::MoveAction);
}

void FolderList::SetFolders(FolderTreeModel* model) {
  model_ = model;
  if (model_) {
    model_->decoration = [](int32_t folderType) -> QVariant {
      switch (folderType) {
        case kFolderRoot: return StandardIcon(QStyle::SP_DriveHDIcon);
        case kFolderFolder: return StandardIcon(QStyle::SP_DirIcon);
        default: return StandardIcon(QStyle::SP_FileIcon);
      }
    };
  }
  // Installs a new selection model, so the connection below has to follow it and be made again for
  // each model. With a null model there is nothing to connect to.
  setModel(model_);
  if (!model_) return;
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (current.isValid() && onRowSelected) onRowSelected(model_->FolderIdAt(current));
  });
}

void FolderList::SelectRow(int32_t folderId) {
  if (!model_) return;
  const QModelIndex at = model_->IndexOf(folderId);
  if (!at.isValid()) return;
  // Walks from the direct parent up to the top level, since a row shows only when every ancestor
  // is unfolded.
  for (QModelIndex p = at.parent(); p.isValid(); p = p.parent()) expand(p);
  setCurrentIndex(at);
  scrollTo(at);
}

int32_t FolderList::CurrentRow() const { return model_ ? model_->FolderIdAt(currentIndex()) : 0; }

void FolderList::ExpandLibraryRoot() {
  if (!model_ || model_->rowCount() == 0) return;
  // Folding everything first clears deeper folds left open, so only the root's own children show
  // afterwards.
  collapseAll();
  expand(model_->index(0, 0));
}

void FolderList::contextMenuEvent(QContextMenuEvent* event) {
  const QModelIndex at = indexAt(event->pos());
  if (!model_ || !at.isValid()) return;  // empty space: no popup
  // If this changes the current row, onRowSelected runs before onPopup.
  setCurrentIndex(at);
  if (onPopup) onPopup(model_->FolderIdAt(at), event->globalPos());
}

}  // namespace app::ui
