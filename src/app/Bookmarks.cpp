/*
 * Keeps a tree of bookmarks in the base class's item model, reads and writes it as XML, and
 * derives the menu from it. A node's Image holds its type and decides the element name it is saved
 * under, whether it takes drops and whether it has a link. Id 0 stands for the top level
 * throughout. A drag carries the node's id as decimal text; the drop side reads it back and asks
 * CanDrop before anything moves. Load and Save are tied by unsaved_, which blocks saving over a
 * file that could not be read.
 */
#include "app/Bookmarks.h"

#include <QtCore/QMimeData>
#include <filesystem>

#include "app/ForumTree.h"
#include "app/Settings.h"
#include "app/XmlFile.h"
#include "platform/TextFile.h"

namespace app {
namespace {

// The node goes in before its children because they need the id that Add returns. Caption and
// Title start out equal; a label edit later changes the caption alone.
void AddNode(BookmarkModel& model, ItemTreeModel::Id parent, const WebListNode& node) {
  TreeItem item;
  item.Image = node.item.NodeType;
  item.Caption = node.item.Title;
  item.Title = node.item.Title;
  item.Url = node.item.Url;
  const ItemTreeModel::Id id = model.Add(parent, std::move(item));
  for (const WebListNode& child : node.children) AddNode(model, id, child);
}

// The id must belong to an existing node, as the result of Item is dereferenced unchecked; ids
// from ChildrenOf meet this. Caption is what gets written, so an edited label becomes both caption
// and title on the next load.
void SaveNode(const BookmarkModel& model, ItemTreeModel::Id id, pugi::xml_node parent) {
  const TreeItem& item = *model.Item(id);
  pugi::xml_node x = parent.append_child(item.Image == BookmarkModel::kFolderNode ? "Folder" : "Item");
  x.append_attribute("NodeType") = item.Image;
  x.append_attribute("Title") = item.Caption.c_str();
  x.append_attribute("Url") = item.Url.c_str();
  for (ItemTreeModel::Id child : model.ChildrenOf(id)) SaveNode(model, child, x);
}

}  // namespace

std::string BookmarkModel::Load(const std::string& path) {
  Clear();
  // Forgets an earlier failure, so that a load that succeeds makes the path writable again.
  unsaved_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::vector<WebListNode> top;
  try {
    const auto text = platform::ReadTextFile(path);
    // Thrown into the handler below so that an unreadable file is set aside in the same way as one
    // that does not parse.
    if (!text) throw WebListError("cannot read the file");
    top = ParseWebList(*text);
  } catch (const WebListError&) {
    bool keptAside = false;
    std::string problem = SetAsideUnreadable(path, "书签文件", &keptAside);
    // The old file is still at its path, and a save would destroy it, so Save has to refuse this
    // path.
    if (!keptAside) unsaved_ = path;
    return problem;
  }
  // Reached only after the whole text has parsed, so a broken file never leaves half a tree.
  for (const WebListNode& node : top) AddNode(*this, 0, node);
  return {};
}

bool BookmarkModel::Save(const std::string& path) const {
  if (!unsaved_.empty() && unsaved_ == path) return false;
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("root");
  root.append_attribute("Title") = "我的书签";
  root.append_attribute("NodeType") = 0;
  root.append_attribute("Url") = "";
  for (Id id : ChildrenOf(0)) SaveNode(*this, id, root);
  return SaveXmlDocument(doc, path);
}

ItemTreeModel::Id BookmarkModel::AddBookmark(Id parent, const std::string& url, const std::string& title) {
  return Add(parent, TreeItem{kLinkNode, title, title, url, 0});
}

bool BookmarkModel::CanAddFolder(Id selected) const {
  const TreeItem* item = Item(selected);
  return item && (item->Image == kFolderNode || ParentOf(selected) == 0);
}

ItemTreeModel::Id BookmarkModel::AddFolder(Id selected, const std::string& title) {
  if (!CanAddFolder(selected)) return 0;
  // The parent decides before the type does: a selected top-level folder gets the new one beside
  // it, while a folder further down gets it inside.
  const Id parent = ParentOf(selected) == 0 ? 0 : selected;
  return Add(parent, TreeItem{kFolderNode, title, title, "", 0});
}

bool BookmarkModel::CanDrop(Id dragged, Id target) const {
  if (!Item(dragged)) return false;
  if (target == 0) return true;
  const TreeItem* onto = Item(target);
  // Moving a node onto itself or into its own subtree would cut that branch off from the root.
  return onto && (onto->Image == 0 || onto->Image == kFolderNode) && !IsWithin(target, dragged);
}

std::optional<std::string> BookmarkModel::LinkUrl(Id id) const {
  const TreeItem* item = Item(id);
  // An id without an item gives nullopt too, just as a folder does.
  if (!item || item->Image != kLinkNode) return std::nullopt;
  return item->Url;
}

std::vector<BookmarkMenuEntry> BookmarkModel::MenuEntries() const { return MenuOf(0); }

// Recurses until a node has no children, whose list is then empty.
std::vector<BookmarkMenuEntry> BookmarkModel::MenuOf(Id parent) const {
  std::vector<BookmarkMenuEntry> entries;
  for (Id id : ChildrenOf(parent)) entries.push_back({Item(id)->Title, id, MenuOf(id)});
  return entries;
}

Qt::ItemFlags BookmarkModel::flags(const QModelIndex& index) const {
  const TreeItem* item = Item(IdAt(index));
  if (!item) return Qt::ItemIsDropEnabled;  // empty space takes a drop: the top level
  Qt::ItemFlags f = ItemTreeModel::flags(index) | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
  // The same types as in CanDrop; the two tests must change together, or the view would offer
  // drops that the model refuses.
  if (item->Image == 0 || item->Image == kFolderNode) f |= Qt::ItemIsDropEnabled;
  return f;
}

bool BookmarkModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !Item(IdAt(index))) return false;
  SetCaption(IdAt(index), value.toString().toStdString());
  return true;
}

QStringList BookmarkModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

QMimeData* BookmarkModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  // Only the first index is carried, so a drag moves one node along with whatever lies below it.
  data->setData(QString::fromLatin1(kMimeType), QByteArray::number(IdAt(indexes.first())));
  return data;
}

// Data in another format, or text that is not a number, gives 0.
ItemTreeModel::Id BookmarkModel::DraggedId(const QMimeData* data) const {
  if (!data || !data->hasFormat(QString::fromLatin1(kMimeType))) return 0;
  bool ok = false;
  const Id id = data->data(QString::fromLatin1(kMimeType)).toInt(&ok);
  return ok ? id : 0;
}

// A drop between rows counts as a drop on their parent; the node goes last.
bool BookmarkModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                    const QModelIndex& parent) const {
  return action == Qt::MoveAction && CanDrop(DraggedId(data), IdAt(parent));
}

bool BookmarkModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                 const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  // The move is done here; the view's removal of the dragged row afterwards
  // reaches removeRows, which this model does not offer.
  return MoveTo(DraggedId(data), IdAt(parent));
}

// With 50 replies a page, 100 gives 2 + 0 = 2 and 101 gives 2 + 1 = 3. A page size of 0 returns 0
// instead of dividing by zero.
int CeilDiv(int a, int b) {
  if (b == 0) return 0;
  return a / b + (a % b >= 1 ? 1 : 0);
}

}  // namespace app
