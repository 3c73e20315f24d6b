/*
 * Shows the bookmark model as a tree with a popup and mirrors it in the menu handed to KeepMenu.
 * Tree and menu both ask the model for a node's link and pass it to openTopic_, so a node without
 * one opens nothing. Rows inserted, removed or moved and a model reset rebuild the menu from
 * scratch; until KeepMenu has supplied a menu, a rebuild does nothing.
 */
#include "app/ui/BookmarkTree.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QStyle>

#include "app/ui/StandardIcons.h"

namespace app::ui {
namespace {

// Menu texts are shown as they are: an "&" is no accelerator mark.
QString MenuText(const std::string& s) { return QString::fromStdString(s).replace('&', QStringLiteral("&&")); }

}  // namespace

BookmarkTree::BookmarkTree(BookmarkModel& model, OpenTopic openTopic,
                           std::function<std::optional<std::string>()> askName, QWidget* parent)
    : QTreeView(parent), model_(model), openTopic_(std::move(openTopic)), askName_(std::move(askName)) {
  setObjectName("tvBookmark");
  // Captures nothing of this tree, so the callback stays valid in the model even after the tree is
  // gone.
  model_.decoration = [](int image) -> QVariant {
    return StandardIcon(image == BookmarkModel::kLinkNode ? QStyle::SP_FileIcon : QStyle::SP_DirIcon);
  };
  setModel(&model_);
  setHeaderHidden(true);
  setIndentation(19);
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setDragDropMode(QAbstractItemView::InternalMove);
  setDefaultDropAction(Qt::MoveAction);
  setDropIndicatorShown(true);

  popup_ = new QMenu(this);
  puBKNewFolder_ = popup_->addAction(QStringLiteral("新目录"));
  puBKDelete_ = popup_->addAction(QStringLiteral("删除"));
  connect(puBKNewFolder_, &QAction::triggered, this, [this] {
    const ItemTreeModel::Id selected = model_.IdAt(currentIndex());
    // Asked again here although PopupAt greys the action out: NewFolderAction hands the action
    // out, so it can be triggered without the popup.
    if (!model_.CanAddFolder(selected)) return;
    if (auto name = askName_()) {
      const ItemTreeModel::Id made = model_.AddFolder(selected, *name);
      // AddFolder decides where the folder lands, so the node to unfold is looked up from the new
      // one, not taken from the selection.
      const QModelIndex parent = model_.IndexOf(model_.ParentOf(made));
      if (parent.isValid()) expand(parent);
    }
  });
  connect(puBKDelete_, &QAction::triggered, this, [this] { model_.Remove(model_.IdAt(currentIndex())); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (QMenu* menu = PopupAt(pos)) menu->popup(viewport()->mapToGlobal(pos));
  });
  connect(&model_, &QAbstractItemModel::rowsInserted, this, &BookmarkTree::RebuildMenu);
  connect(&model_, &QAbstractItemModel::rowsRemoved, this, &BookmarkTree::RebuildMenu);
  connect(&model_, &QAbstractItemModel::rowsMoved, this, &BookmarkTree::RebuildMenu);
  connect(&model_, &QAbstractItemModel::modelReset, this, &BookmarkTree::RebuildMenu);
}

QMenu* BookmarkTree::PopupAt(const QPoint& pos) {
  const QModelIndex at = indexAt(pos);
  if (!at.isValid()) return nullptr;
  // Both popup actions work on currentIndex(), so the node under the mouse has to become current
  // first. That passes through currentChanged, so a link that was not current yet is opened too.
  setCurrentIndex(at);
  puBKNewFolder_->setEnabled(model_.CanAddFolder(model_.IdAt(at)));
  return popup_;
}

void BookmarkTree::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  // The base class scrolls to the new row and repaints both, which would be lost without this
  // call.
  QTreeView::currentChanged(current, previous);
  if (auto url = model_.LinkUrl(model_.IdAt(current))) openTopic_(*url);
}

void BookmarkTree::KeepMenu(QMenu* menu, std::function<void()> addBookmark) {
  menu_ = menu;
  addBookmark_ = std::move(addBookmark);
  RebuildMenu();
}

void BookmarkTree::RebuildMenu() {
  if (!menu_) return;
  menu_->clear();
  connect(menu_->addAction(QStringLiteral("书签该帖子")), &QAction::triggered, this, [this] {
    if (addBookmark_) addBookmark_();
  });
  menu_->addSeparator();
  AddMenuEntries(menu_, model_.MenuEntries());
}

// A node with nodes below it opens them as a submenu; a link opens its topic.
void BookmarkTree::AddMenuEntries(QMenu* menu, const std::vector<BookmarkMenuEntry>& entries) {
  for (const BookmarkMenuEntry& e : entries) {
    if (!e.Children.empty()) {
      AddMenuEntries(menu->addMenu(MenuText(e.Caption)), e.Children);
      continue;
    }
    // The action keeps the id, not a reference to the entry, whose list may be gone by the time of
    // the click. The URL is read only then, so it is the one the model holds at that moment.
    const ItemTreeModel::Id id = e.Id;
    connect(menu->addAction(MenuText(e.Caption)), &QAction::triggered, this, [this, id] {
      if (auto url = model_.LinkUrl(id)) openTopic_(*url);
    });
  }
}

}  // namespace app::ui
