/*
 * Lets the user pick a library folder for a topic and passes the choice on. The tree shows the
 * folder model through a filtering proxy, so indexes are mapped between the two on the way in and
 * out. A change of the tree's current row reaches Choose, which records the folder's id and sets
 * the OK button; SelectChosen goes the other way, from the stored id back to a row. The id stays
 * when the dialog closes, so the next ShowFor can find the same folder.
 */
#include "app/ui/AddTopicDialog.h"

#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QVBoxLayout>

namespace app::ui {
namespace {

// The folders of the library tree: its topics are left out.
class FoldersOnly : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    const QModelIndex at = sourceModel()->index(row, 0, parent);
    return at.data(FolderTreeModel::kFolderTypeRole).toInt() != kFolderTopic;
  }
};

}  // namespace

AddTopicDialog::AddTopicDialog(FolderTreeModel& folders, AddDownload addDownload, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), folders_(folders), addDownload_(std::move(addDownload)) {
  setObjectName("frmAddTopic");
  setWindowTitle(QStringLiteral("帖子选项"));
  setModal(false);
  proxy_ = new FoldersOnly(this);
  proxy_->setSourceModel(&folders_);
  proxy_->setRecursiveFilteringEnabled(false);
  tree_ = new QTreeView(this);
  tree_->setObjectName("tvFolder");
  // The chosen folder going away leaves no folder chosen (not its neighbour):
  // this runs before the view's selection moves on, so it is connected first.
  connect(proxy_, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex& parent, int first, int last) {
            // Climbs from the current row to the root, because removing an ancestor takes the
            // chosen folder along. With row 2 of folder A chosen and A itself removed, the first
            // step doesn't match and the second, at A, does.
            for (QModelIndex at = tree_->currentIndex(); at.isValid(); at = at.parent()) {
              if (at.parent() == parent && at.row() >= first && at.row() <= last) {
                tree_->selectionModel()->clear();
                Choose({});
                return;
              }
            }
          });
  tree_->setModel(proxy_);
  tree_->setHeaderHidden(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  downPic_ = new QCheckBox(QStringLiteral("下载图片"), this);
  downPic_->setChecked(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  ok_->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    // Without a folder there is nowhere to put the topic: OK stays refused.
    if (!folders_.RowOf(folderId_)) return;
    addDownload_(url_, folderId_, downPic_->isChecked());
    accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The selection model is created by setModel, so this connection has to come after it.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { Choose(current); });
  connect(proxy_, &QAbstractItemModel::rowsInserted, tree_, &QTreeView::expandAll);
  connect(proxy_, &QAbstractItemModel::rowsMoved, tree_, &QTreeView::expandAll);
  // A model reset drops the tree's current row without a currentChanged signal, so folderId_ still
  // holds the choice to restore. Connected after setModel, this runs once the tree has done its
  // own reset.
  connect(proxy_, &QAbstractItemModel::modelReset, this, [this] {
    tree_->expandAll();
    SelectChosen();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_);
  layout->addWidget(downPic_);
  layout->addWidget(buttons);
  resize(320, 400);
  tree_->expandAll();
}

void AddTopicDialog::Choose(const QModelIndex& proxyIndex) {
  folderId_ = proxyIndex.isValid() ? folders_.FolderIdAt(proxy_->mapToSource(proxyIndex)) : 0;
  ok_->setEnabled(folders_.RowOf(folderId_) != nullptr);
}

// Falls back to no folder when the stored one has no row in the proxy; otherwise a change of the
// current row reaches Choose through currentChanged.
void AddTopicDialog::SelectChosen() {
  const QModelIndex at = proxy_->mapFromSource(folders_.IndexOf(folderId_));
  if (at.isValid())
    tree_->setCurrentIndex(at);
  else
    Choose({});
}

void AddTopicDialog::FoldersChanged() {
  tree_->expandAll();
  SelectChosen();
}

void AddTopicDialog::ShowFor(const std::string& url) {
  url_ = url;
  // Subtracting the dialog's own centre gives its top left corner: a 1920x1080 screen at the
  // origin and a 320x400 dialog give (959, 539) - (159, 199) = (800, 340).
  if (const QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
  SelectChosen();
  show();
  // Brought to the front once shown: a drop comes while another program is active.
  QTimer::singleShot(10, this, [this] {
    raise();
    activateWindow();
  });
}

}  // namespace app::ui
