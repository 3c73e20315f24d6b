/*
 * Connects a tree view to the history model, which decides what a click means while the view
 * carries it out. New rows come back through rowsInserted, where a fresh visit is unfolded and
 * selected.
 */
#include "app/ui/HistoryTree.h"

#include <QtWidgets/QStyle>

#include "app/ui/StandardIcons.h"

namespace app::ui {

HistoryTree::HistoryTree(HistoryModel& model, std::function<void(const std::string& url)> openTopic,
                         QWidget* parent)
    : QTreeView(parent), model_(model), openTopic_(std::move(openTopic)) {
  setObjectName("tvHistory");
  model_.decoration = [](int image) -> QVariant {
    return StandardIcon(image == HistoryModel::kDayNode ? QStyle::SP_FileDialogDetailedView
                                                        : QStyle::SP_FileIcon);
  };
  setModel(&model_);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    const HistoryModel::Click click = model_.Clicked(model_.IdAt(index));
    // Folding must come before unfolding, or it would close the day just clicked. The topic opens
    // last; openTopic_ is called unchecked and so must be set.
    if (click.collapseDays) collapseAll();
    if (click.expand) expandRecursively(index);
    if (!click.openUrl.empty()) openTopic_(click.openUrl);
  });
  connect(&model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first) {
    // Only a visit just recorded, not every node a loaded file brings.
    if (first != 0 || model_.IdAt(parent) != model_.TodayNode() || !parent.isValid()) return;
    const QModelIndex added = model_.index(first, 0, parent);
    expand(parent);
    // Selecting from code emits no clicked signal, so the recorded visit is not opened a second
    // time.
    setCurrentIndex(added);
  });
}

}  // namespace app::ui
