// Web bookmarks: links to forum topic pages in a tree of folders, shown in
// the bookmark tab and mirrored in the bookmark menu, kept in "Bookmark.xml".
//
// "Bookmark.xml": the element "root" (Title "我的书签", NodeType 0, Url
// empty) holds one element per top-level node, "Folder" for a folder
// (NodeType 1) and "Item" otherwise (NodeType 2, a link), each with the
// attributes NodeType, Title (the caption shown in the tree) and Url (empty
// for folders); a folder holds its nodes the same way, to any depth. Reading
// follows the forum list's rules: element names are not looked at, Url is
// read only for NodeType 2.
//
// A node keeps the title it was made or loaded with for the menu; editing
// its label in the tree changes the caption that is saved, and the menu shows
// the new name from the next start on.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/ItemTreeModel.h"

namespace app {

struct BookmarkMenuEntry {
  std::string Caption;  // the node's stored title
  ItemTreeModel::Id Id = 0;
  std::vector<BookmarkMenuEntry> Children;
};

class BookmarkModel : public ItemTreeModel {
 public:
  static constexpr int kFolderNode = 1;
  static constexpr int kLinkNode = 2;
  static constexpr const char* kMimeType = "application/x-quellin-bookmark-id";

  explicit BookmarkModel(QObject* parent = nullptr) : ItemTreeModel(parent) {}

  // Fills the tree from the file. A missing file gives an empty tree; a file
  // that does not load is kept aside (see SetAsideUnreadable) and the tree
  // starts empty. Returns what to tell the user, empty when nothing went wrong.
  std::string Load(const std::string& path);
  // Writes the tree to the file, replacing it whole. False when it could not
  // be written, or when it is the file that did not load and could not be
  // kept aside (it is then left as it is).
  bool Save(const std::string& path) const;

  // A link under `parent` (0: top level).
  Id AddBookmark(Id parent, const std::string& url, const std::string& title);
  // True when a new folder may be made from the selected node: it is a
  // folder or lies at the top level.
  bool CanAddFolder(Id selected) const;
  // A new folder inside the selected folder, or at the top level when the
  // selected node is a top-level one; 0 when CanAddFolder says no.
  Id AddFolder(Id selected, const std::string& title);
  // True when `dragged` may be dropped on `target` (0: empty space): a
  // folder or group node that is not the dragged node nor below it.
  bool CanDrop(Id dragged, Id target) const;
  // The link's URL; nullopt for a folder.
  std::optional<std::string> LinkUrl(Id id) const;
  // The bookmark menu: every node with its stored title, in tree order.
  std::vector<BookmarkMenuEntry> MenuEntries() const;

  // QAbstractItemModel: labels are editable, nodes are dragged onto folders.
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  std::vector<BookmarkMenuEntry> MenuOf(Id parent) const;
  Id DraggedId(const QMimeData* data) const;

  std::string unsaved_;  // a file that did not load and stayed where it was
};

// a / b truncated, plus 1 when the remainder is 1 or more: the page that
// holds reply `a` with `b` replies a page (0 for no bookmark).
int CeilDiv(int a, int b);

}  // namespace app
