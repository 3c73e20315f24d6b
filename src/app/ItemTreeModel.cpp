/*
 * Keeps a tree as a map from id to node plus ordered lists of child ids, and presents it to Qt
 * views. Each model index carries its node's id, so a node is found again by lookup, while its row
 * is worked out from its place among its siblings. Changes to the tree's shape run between Qt's
 * begin and end calls, with row positions computed before the lists change.
 */
#include "app/ItemTreeModel.h"

#include <algorithm>

namespace app {

ItemTreeModel::Id ItemTreeModel::Add(Id parent, TreeItem item, int position) {
  if (parent && !nodes_.count(parent)) parent = 0;
  auto& siblings = SiblingsOf(parent);
  const int size = static_cast<int>(siblings.size());
  // With 3 siblings, -1 or 7 becomes 3, which appends.
  const int pos = position < 0 || position > size ? size : position;
  // Clear does not reset next_, so the id of a removed node is not handed out again.
  const Id id = next_++;
  beginInsertRows(parent ? IndexOf(parent) : QModelIndex(), pos, pos);
  nodes_[id] = Node{std::move(item), parent, {}};
  SiblingsOf(parent).insert(SiblingsOf(parent).begin() + pos, id);
  endInsertRows();
  return id;
}

void ItemTreeModel::Remove(Id id) {
  if (!nodes_.count(id)) return;
  const Id parent = nodes_.at(id).parent;
  const int pos = PositionOf(id);
  beginRemoveRows(parent ? IndexOf(parent) : QModelIndex(), pos, pos);
  auto& siblings = SiblingsOf(parent);
  siblings.erase(siblings.begin() + pos);
  std::vector<Id> gone{id};
  // The list grows while it is walked, so the loop goes by index: push_back may move the elements.
  for (std::size_t i = 0; i < gone.size(); ++i)
    for (Id child : nodes_.at(gone[i]).children) gone.push_back(child);
  for (Id g : gone) nodes_.erase(g);
  endRemoveRows();
}

bool ItemTreeModel::MoveTo(Id id, Id newParent) {
  if (!nodes_.count(id) || (newParent && !nodes_.count(newParent)) || IsWithin(newParent, id)) return false;
  Node& node = nodes_.at(id);
  const int from = PositionOf(id);
  // Qt counts the destination row before the node is taken out: moving row 0 of 3 to the end
  // passes 3, though the node lands at row 2.
  int to = static_cast<int>(SiblingsOf(newParent).size());
  if (node.parent == newParent) {
    // Qt refuses a move that leaves the row in place, so this case must not reach beginMoveRows.
    if (from == to - 1) return true;  // already the last child
  }
  const QModelIndex oldParent = node.parent ? IndexOf(node.parent) : QModelIndex();
  const QModelIndex newIndex = newParent ? IndexOf(newParent) : QModelIndex();
  if (!beginMoveRows(oldParent, from, from, newIndex, to)) return false;
  auto& oldSiblings = SiblingsOf(node.parent);
  oldSiblings.erase(oldSiblings.begin() + from);
  SiblingsOf(newParent).push_back(id);
  node.parent = newParent;
  endMoveRows();
  return true;
}

void ItemTreeModel::SetCaption(Id id, const std::string& caption) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  it->second.item.Caption = caption;
  const QModelIndex at = IndexOf(id);
  emit dataChanged(at, at);
}

void ItemTreeModel::Clear() {
  beginResetModel();
  nodes_.clear();
  top_.clear();
  endResetModel();
}

const TreeItem* ItemTreeModel::Item(Id id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second.item;
}

ItemTreeModel::Id ItemTreeModel::ParentOf(Id id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? 0 : it->second.parent;
}

const std::vector<ItemTreeModel::Id>& ItemTreeModel::ChildrenOf(Id id) const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::vector<Id> kNone;
  if (id == 0) return top_;
  auto it = nodes_.find(id);
  return it == nodes_.end() ? kNone : it->second.children;
}

// The walk up stops at 0 without comparing it, so 0 is within nothing, which lets MoveTo accept
// the top level.
bool ItemTreeModel::IsWithin(Id id, Id ancestor) const {
  for (Id at = id; at != 0; at = ParentOf(at))
    if (at == ancestor) return true;
  return false;
}

// An id without a node gives the size of the top-level list, so callers check that the node exists
// first.
int ItemTreeModel::PositionOf(Id id) const {
  const auto& siblings = ChildrenOf(ParentOf(id));
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), id) - siblings.begin());
}

QModelIndex ItemTreeModel::IndexOf(Id id) const {
  if (!nodes_.count(id)) return {};
  return createIndex(PositionOf(id), 0, static_cast<quintptr>(id));
}

ItemTreeModel::Id ItemTreeModel::IdAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<Id>(index.internalId()) : 0;
}

QModelIndex ItemTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const Id pid = IdAt(parent);
  // An index can outlive its node; the lookup by id then yields no row.
  if (pid != 0 && !nodes_.count(pid)) return {};
  const auto& children = ChildrenOf(pid);
  if (row >= static_cast<int>(children.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex ItemTreeModel::parent(const QModelIndex& child) const {
  const Id p = ParentOf(IdAt(child));
  return p ? IndexOf(p) : QModelIndex();
}

int ItemTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const Id pid = IdAt(parent);
  if (pid != 0 && !nodes_.count(pid)) return 0;
  return static_cast<int>(ChildrenOf(pid).size());
}

int ItemTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ItemTreeModel::data(const QModelIndex& index, int role) const {
  const TreeItem* item = Item(IdAt(index));
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(item->Caption);
    case Qt::DecorationRole:
      return decoration ? decoration(item->Image) : QVariant();
    case kIdRole:
      return IdAt(index);
    default:
      return {};
  }
}

Qt::ItemFlags ItemTreeModel::flags(const QModelIndex& index) const {
  return Item(IdAt(index)) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace app
