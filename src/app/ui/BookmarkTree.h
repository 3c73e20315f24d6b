// The bookmark tab's tree and the bookmark menu over the bookmark model:
// editable labels, nodes dragged onto folders, the popup with "新目录" and
// "删除", and a link chosen in the tree or the menu opened as a web topic.
// Main thread only.
#pragma once

#include <QtWidgets/QTreeView>
#include <functional>
#include <string>

#include "app/Bookmarks.h"

class QAction;
class QMenu;

namespace app::ui {

class BookmarkTree : public QTreeView {
 public:
  using OpenTopic = std::function<void(const std::string& url)>;
  // `openTopic` runs for a link chosen in the tree or the menu; `askName`
  // asks for a new folder's name (nullopt: cancelled).
  BookmarkTree(BookmarkModel& model, OpenTopic openTopic,
               std::function<std::optional<std::string>()> askName, QWidget* parent);

  // Keeps `menu` filled with "书签该帖子" (runs `addBookmark`), a separator
  // and every bookmark, rebuilt after each change of the tree.
  void KeepMenu(QMenu* menu, std::function<void()> addBookmark);

  // The popup for the node at `pos` (viewport coordinates); null over empty
  // space. The node under the mouse is selected first.
  QMenu* PopupAt(const QPoint& pos);
  QAction* NewFolderAction() const { return puBKNewFolder_; }
  QAction* DeleteAction() const { return puBKDelete_; }

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  void RebuildMenu();
  void AddMenuEntries(QMenu* menu, const std::vector<BookmarkMenuEntry>& entries);

  BookmarkModel& model_;
  OpenTopic openTopic_;
  std::function<std::optional<std::string>()> askName_;
  QMenu* popup_;
  QAction* puBKNewFolder_;
  QAction* puBKDelete_;
  QMenu* menu_ = nullptr;
  std::function<void()> addBookmark_;
};

}  // namespace app::ui
