// A tree of captioned items for the side panel's small trees (bookmarks,
// history): each node has a stable id, a caption, an image index and the
// title, URL and date its owner keeps. The owner (a subclass) decides what
// may change; this class keeps the nodes and tells the views.
// Main thread only.
#pragma once

#include <QtCore/QAbstractItemModel>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace app {

struct TreeItem {
  int Image = 0;          // the node's picture and kind (the owner says which)
  std::string Caption;    // what the tree shows
  std::string Title;      // what the owner stored
  std::string Url;
  double Date = 0;        // days since 1899-12-30, the fraction the time of day
};

class ItemTreeModel : public QAbstractItemModel {
 public:
  using Id = int32_t;  // 0: no node (the invisible top)
  static constexpr int kIdRole = Qt::UserRole + 1;

  explicit ItemTreeModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

  // The picture of a node by its image index (the window sets icons).
  std::function<QVariant(int image)> decoration;

  // Adds a node under `parent` (0: top level) at `position` (-1: last).
  Id Add(Id parent, TreeItem item, int position = -1);
  // Removes the node with everything below it.
  void Remove(Id id);
  // Moves the node to be the last child of `newParent` (0: top level); false
  // (nothing moves) for a node that is not there, or a parent that is the
  // node itself or below it.
  bool MoveTo(Id id, Id newParent);
  void SetCaption(Id id, const std::string& caption);
  void Clear();

  const TreeItem* Item(Id id) const;
  Id ParentOf(Id id) const;                         // 0 for a top-level node
  const std::vector<Id>& ChildrenOf(Id id) const;  // 0: the top-level nodes
  bool IsWithin(Id id, Id ancestor) const;          // the node is `ancestor` or below it
  QModelIndex IndexOf(Id id) const;
  Id IdAt(const QModelIndex& index) const;  // 0 for an invalid index

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Node {
    TreeItem item;
    Id parent = 0;
    std::vector<Id> children;
  };
  std::vector<Id>& SiblingsOf(Id parent) { return parent ? nodes_.at(parent).children : top_; }
  int PositionOf(Id id) const;

  std::map<Id, Node> nodes_;
  std::vector<Id> top_;
  Id next_ = 1;
};

}  // namespace app
