/*
 * Presents the library's folder tree to Qt item views and keeps it in step with the folder store.
 * Rows are read once into nodes keyed by FolderID, each holding its row, its effective parent and
 * its ordered children; Qt's questions are answered from these nodes, not from the store. Edits go
 * to the store first, then to the nodes, then to the views by signal, so a store call that throws
 * leaves the tree as it was. ID 0 stands for the invisible root above the top-level rows. Drag and
 * drop carries a FolderID as text and ends in the same move as a direct call.
 */
#include "app/FolderTreeModel.h"

#include <QtCore/QMimeData>
#include <algorithm>
#include <set>

namespace app {

// Keeps a reference to the store, which must outlive the model. No reset is signalled, since no
// view can be attached yet.
FolderTreeModel::FolderTreeModel(FolderStore& store, QObject* parent) : QAbstractItemModel(parent), store_(store) {
  Build(store_.AllRows());
}

// A reset makes views drop the indexes they hold, so it serves only where a single change cannot
// be described.
void FolderTreeModel::Reload() {
  beginResetModel();
  Build(store_.AllRows());
  endResetModel();
}

// Links each row to its parent. A row whose parent is missing, or that is
// caught in a loop of parents, becomes a top-level node: every row shows.
void FolderTreeModel::Build(std::vector<FolderRow> rows) {
  nodes_.clear();
  top_.clear();
  for (FolderRow& r : rows) {
    const int32_t id = r.FolderID;
    nodes_[id].row = std::move(r);
  }
  for (auto& [id, node] : nodes_) {
    const int32_t p = node.row.ParentID;
    // The effective parent can differ from the stored ParentID: a row naming itself or an absent
    // row gets 0 here, while its ParentID stays as read.
    node.parent = (p != id && nodes_.count(p)) ? p : 0;
    if (node.parent == 0)
      top_.push_back(id);
    else
      nodes_[node.parent].children.push_back(id);
  }
  // Rows in a loop of parents have no path from the top level, so whatever this walk does not
  // reach needs a cut.
  std::set<int32_t> reached;
  auto reach = [&](int32_t from) {
    std::vector<int32_t> stack{from};
    while (!stack.empty()) {
      const int32_t id = stack.back();
      stack.pop_back();
      if (reached.insert(id).second)
        for (int32_t child : nodes_[id].children) stack.push_back(child);
    }
  };
  for (int32_t id : top_) reach(id);
  // With 5 under 6 and 6 under 5, neither is reached. If 5 is met first, it leaves 6's children
  // and becomes top-level; reaching on from 5 then finds 6, which stays below it. One cut per loop
  // is enough, and later walks up or down the tree can rely on ending.
  for (auto& [id, node] : nodes_) {
    if (reached.count(id)) continue;
    auto& siblings = nodes_[node.parent].children;  // a loop: cut it here
    siblings.erase(std::find(siblings.begin(), siblings.end(), id));
    node.parent = 0;
    top_.insert(std::lower_bound(top_.begin(), top_.end(), id), id);
    reach(id);
  }
}

// Apart from 0, the ID must be in the tree: at() throws for an unknown one, so callers check
// first.
const std::vector<int32_t>& FolderTreeModel::ChildrenOf(int32_t folderId) const {
  if (folderId == 0) return top_;
  return nodes_.at(folderId).children;
}

int FolderTreeModel::PositionOf(int32_t folderId) const {
  const auto& siblings = ChildrenOf(nodes_.at(folderId).parent);
  return static_cast<int>(std::find(siblings.begin(), siblings.end(), folderId) - siblings.begin());
}

// Binary search, so sibling lists must stay in ascending FolderID order. Among siblings 3, 7 and
// 9, a new 8 gets position 2, before the 9.
int FolderTreeModel::InsertPosition(int32_t parentId, int32_t folderId) const {
  const auto& siblings = ChildrenOf(parentId);
  return static_cast<int>(std::lower_bound(siblings.begin(), siblings.end(), folderId) - siblings.begin());
}

const FolderRow* FolderTreeModel::RowOf(int32_t folderId) const {
  auto it = nodes_.find(folderId);
  return it == nodes_.end() ? nullptr : &it->second.row;
}

// The index carries the FolderID rather than a pointer, so resolving it is a lookup that simply
// fails once the row is gone.
QModelIndex FolderTreeModel::IndexOf(int32_t folderId) const {
  if (!nodes_.count(folderId)) return {};
  return createIndex(PositionOf(folderId), 0, static_cast<quintptr>(folderId));
}

int32_t FolderTreeModel::FolderIdAt(const QModelIndex& index) const {
  return index.isValid() ? static_cast<int32_t>(index.internalId()) : 0;
}

std::vector<FolderRow> FolderTreeModel::ChildRows(int32_t folderId) const {
  std::vector<FolderRow> rows;
  if (folderId != 0 && !nodes_.count(folderId)) return rows;
  for (int32_t id : ChildrenOf(folderId)) rows.push_back(nodes_.at(id).row);
  return rows;
}

// Breadth first: the list grows while it is walked, so the row itself comes first and parents
// precede their children. An unknown ID gives an empty list.
std::vector<int32_t> FolderTreeModel::Subtree(int32_t folderId) const {
  std::vector<int32_t> ids;
  if (!nodes_.count(folderId)) return ids;
  ids.push_back(folderId);
  for (std::size_t i = 0; i < ids.size(); ++i)
    for (int32_t child : nodes_.at(ids[i]).children) ids.push_back(child);
  return ids;
}

// Tells whether a topic outside the subtree names the same file, which would still be in use with
// the subtree gone. For an unknown ID the subtree is empty, so every topic counts as outside.
bool FolderTreeModel::FileNamedOutside(const std::string& fileName, int32_t folderId) const {
  const std::vector<int32_t> inside = Subtree(folderId);
  for (const auto& [id, node] : nodes_) {
    if (node.row.FolderType != kFolderTopic || node.row.Filename != fileName) continue;
    if (std::find(inside.begin(), inside.end(), id) == inside.end()) return true;
  }
  return false;
}

bool FolderTreeModel::CanDrop(int32_t dragged, int32_t target) const {
  const FolderRow* from = RowOf(dragged);
  const FolderRow* onto = RowOf(target);
  if (!from || !onto || from->FolderType == kFolderRoot || onto->FolderType != kFolderFolder) return false;
  // Climbs from the target to the top. With 8 under 5 under 2, dropping 2 onto 8 visits 8, 5, then
  // 2 and is refused; allowing it would close a loop.
  for (int32_t id = target; id != 0; id = nodes_.at(id).parent)
    if (id == dragged) return false;  // onto itself or a row below it
  return true;
}

int32_t FolderTreeModel::AddFolder(int32_t parentId, const std::string& title) {
  const int32_t id = store_.AddFolder(parentId, title);
  FolderRow row;
  row.FolderID = id;
  row.ParentID = parentId;
  row.FolderType = kFolderFolder;
  row.IsUpdate = true;
  row.Title = title;
  // The row is read back because the store sets fields of its own and may shorten a title; the
  // local copy is only the fallback.
  UpdateRow(store_.Row(id).value_or(row));
  return id;
}

int32_t FolderTreeModel::AddTopic(const FolderRow& topic) {
  const int32_t id = store_.InsertTopicRow(topic);
  FolderRow row = topic;
  row.FolderID = id;
  UpdateRow(store_.Row(id).value_or(row));
  return id;
}

// Three cases: a known row under the same ParentID is refreshed in place, one whose ParentID
// changed causes a full reload from the store, and an unknown one is inserted.
void FolderTreeModel::UpdateRow(const FolderRow& row) {
  auto it = nodes_.find(row.FolderID);
  if (it != nodes_.end() && it->second.row.ParentID == row.ParentID) {
    it->second.row = row;
    const QModelIndex at = IndexOf(row.FolderID);
    emit dataChanged(at, at);
    return;
  }
  if (it != nodes_.end()) {  // a row seen elsewhere: read the tree again
    Reload();
    return;
  }
  const int32_t parent = nodes_.count(row.ParentID) ? row.ParentID : 0;
  const int pos = InsertPosition(parent, row.FolderID);
  // Qt must hear of the position before the lists change, and the parent's index must be computed
  // while the tree is still in its old state.
  beginInsertRows(parent ? IndexOf(parent) : QModelIndex(), pos, pos);
  nodes_[row.FolderID] = Node{row, parent, {}};
  auto& siblings = parent ? nodes_[parent].children : top_;
  siblings.insert(siblings.begin() + pos, row.FolderID);
  endInsertRows();
}

void FolderTreeModel::SetNewTopic(int32_t folderId, int32_t newTopic) {
  store_.SetNewTopic(folderId, newTopic);
  // The store may hold a row this tree has not read; then there is nothing to refresh.
  if (!nodes_.count(folderId)) return;
  nodes_[folderId].row.NewTopic = newTopic;
  const QModelIndex at = IndexOf(folderId);
  emit dataChanged(at, at);
}

void FolderTreeModel::UpdateTopic(int32_t folderId, int32_t newCount, int32_t totalCount,
                                  const std::string& lastUrl) {
  store_.UpdateTopicRow(folderId, newCount, totalCount, lastUrl);
  if (!nodes_.count(folderId)) return;
  FolderRow& row = nodes_[folderId].row;
  row.NewTopic = newCount;
  row.TotalTopic = totalCount;
  row.LastUrl = lastUrl;
  const QModelIndex at = IndexOf(folderId);
  emit dataChanged(at, at);
}

void FolderTreeModel::Rename(int32_t folderId, const std::string& title) {
  if (!nodes_.count(folderId)) return;
  store_.Rename(folderId, title);
  nodes_[folderId].row.Title = title;
  const QModelIndex at = IndexOf(folderId);
  emit dataChanged(at, at);
}

// True also when the row is already there, without touching the store. A refused move returns
// false and changes nothing.
bool FolderTreeModel::Move(int32_t folderId, int32_t newParentId) {
  if (!CanDrop(folderId, newParentId)) return false;
  Node& node = nodes_[folderId];
  if (node.parent == newParentId) return true;
  store_.Move(folderId, newParentId);
  const int from = PositionOf(folderId);
  // Both positions are taken before anything is removed, as beginMoveRows expects. The parents
  // differ here, so taking the row out of the old list does not shift its place in the new one.
  const int to = InsertPosition(newParentId, folderId);
  const QModelIndex oldParent = node.parent ? IndexOf(node.parent) : QModelIndex();
  beginMoveRows(oldParent, from, from, IndexOf(newParentId), to);
  auto& oldSiblings = node.parent ? nodes_[node.parent].children : top_;
  oldSiblings.erase(oldSiblings.begin() + from);
  auto& newSiblings = nodes_[newParentId].children;
  newSiblings.insert(newSiblings.begin() + to, folderId);
  node.parent = newParentId;
  node.row.ParentID = newParentId;
  endMoveRows();
  return true;
}

// Returns the deleted rows, the given one first, so the caller can still see what they held, such
// as topic file names.
std::vector<FolderRow> FolderTreeModel::Delete(int32_t folderId) {
  const std::vector<int32_t> ids = Subtree(folderId);
  if (ids.empty()) return {};
  store_.DeleteRows(ids);
  std::vector<FolderRow> rows;
  // Copied now, because the nodes are erased below.
  for (int32_t id : ids) rows.push_back(nodes_.at(id).row);
  const int32_t parent = nodes_.at(folderId).parent;
  const int pos = PositionOf(folderId);
  // Announcing the top row of the subtree is enough: Qt takes everything below it as removed too.
  beginRemoveRows(parent ? IndexOf(parent) : QModelIndex(), pos, pos);
  auto& siblings = parent ? nodes_[parent].children : top_;
  siblings.erase(siblings.begin() + pos);
  for (int32_t id : ids) nodes_.erase(id);
  endRemoveRows();
  return rows;
}

// Hands out indexes only for column 0 and existing rows; an invalid parent means the top level.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  const int32_t pid = FolderIdAt(parent);
  if (pid != 0 && !nodes_.count(pid)) return {};
  const auto& children = ChildrenOf(pid);
  if (row >= static_cast<int>(children.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  auto it = nodes_.find(FolderIdAt(child));
  if (it == nodes_.end() || it->second.parent == 0) return {};
  return IndexOf(it->second.parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  if (parent.column() > 0) return 0;
  const int32_t pid = FolderIdAt(parent);
  if (pid != 0 && !nodes_.count(pid)) return 0;
  return static_cast<int>(ChildrenOf(pid).size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  const FolderRow* row = RowOf(FolderIdAt(index));
  if (!row) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(row->Title);
    // The icon comes from a callback chosen by FolderType; while none is set, views get no
    // decoration.
    case Qt::DecorationRole:
      return decoration ? decoration(row->FolderType) : QVariant();
    case kFolderIdRole:
      return row->FolderID;
    case kFolderTypeRole:
      return row->FolderType;
    default:
      return {};
  }
}

// The root cannot be dragged, and only folders accept drops. This mirrors the type checks in
// CanDrop, which adds the test against loops.
Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  const FolderRow* row = RowOf(FolderIdAt(index));
  if (!row) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (row->FolderType != kFolderRoot) f |= Qt::ItemIsDragEnabled;
  if (row->FolderType == kFolderFolder) f |= Qt::ItemIsDropEnabled;
  return f;
}

QStringList FolderTreeModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

// Only the first index is carried, as a decimal FolderID. The caller takes ownership of the
// returned object, as Qt prescribes.
QMimeData* FolderTreeModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMimeType), QByteArray::number(FolderIdAt(indexes.first())));
  return data;
}

// Returns 0 for foreign or unreadable data; no row has that ID, so CanDrop then refuses.
int32_t FolderTreeModel::DraggedId(const QMimeData* data) const {
  if (!data || !data->hasFormat(QString::fromLatin1(kMimeType))) return 0;
  bool ok = false;
  const int32_t id = data->data(QString::fromLatin1(kMimeType)).toInt(&ok);
  return ok ? id : 0;
}

// A drop between rows counts as a drop on their parent.
bool FolderTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent) const {
  // Only onto a row itself: a place between rows is what a view offers
  // beside a row that takes no drop, and that is no folder the reader chose.
  return action == Qt::MoveAction && row == -1 && column == -1 && CanDrop(DraggedId(data), FolderIdAt(parent));
}

// Repeats the full check before acting, so a drop delivered without a preceding query obeys the
// same rules.
bool FolderTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  return Move(DraggedId(data), FolderIdAt(parent));
}

}  // namespace app
