// The download-options dialog ("帖子选项"): which library folder a topic
// goes into and whether its pictures come too. It stays on top, does not
// block the main window, lists the library's folders (never topics) fully
// unfolded, and selects again the folder chosen the time before. OK stays
// refused until a folder is chosen; it then hands URL, folder and picture
// choice to `addDownload`.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>
#include <cstdint>
#include <functional>
#include <string>

#include "app/FolderTreeModel.h"

class QCheckBox;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace app::ui {

class AddTopicDialog : public QDialog {
 public:
  using AddDownload = std::function<void(const std::string& url, int32_t folderId, bool downPic)>;
  AddTopicDialog(FolderTreeModel& folders, AddDownload addDownload, QWidget* parent = nullptr);

  // Shows the dialog for `url` and brings it to the front.
  void ShowFor(const std::string& url);
  // The library's folders changed: the tree is read again.
  void FoldersChanged();

  const std::string& Url() const { return url_; }
  int32_t ChosenFolder() const { return folderId_; }
  QTreeView* Tree() const { return tree_; }
  QCheckBox* DownPic() const { return downPic_; }
  QPushButton* OkButton() const { return ok_; }

 private:
  void Choose(const QModelIndex& proxyIndex);
  void SelectChosen();

  FolderTreeModel& folders_;
  AddDownload addDownload_;
  QSortFilterProxyModel* proxy_;
  QTreeView* tree_;
  QCheckBox* downPic_;
  QPushButton* ok_;
  std::string url_;
  int32_t folderId_ = 0;  // 0: none chosen
};

}  // namespace app::ui
