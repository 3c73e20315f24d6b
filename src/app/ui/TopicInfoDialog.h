// The topic information dialog ("帖子信息") over a library topic's row: its
// title, author, data file name, address and last page address, the batch
// update switch "批量更新" and the picture choice ("不下载图片" 0, "下载图片"
// 1). "更改" hands the row back as edited; "取消" hands back nothing.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>

#include "app/FolderStore.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace app::ui {

class TopicInfoDialog : public QDialog {
 public:
  TopicInfoDialog(QWidget* parent, const FolderRow& row);

  QLineEdit* TitleEdit() const { return edTitle_; }
  QLineEdit* FilenameEdit() const { return edFilename_; }
  QCheckBox* UpdateBox() const { return cbUpdate_; }
  QComboBox* TopicTypeBox() const { return cbTopicType_; }
  // The answer once the dialog closed: the edited row on "更改", nullopt on
  // "取消".
  std::optional<FolderRow> Answer() const;

  // Shows the dialog modally over `parent`.
  static std::optional<FolderRow> Ask(QWidget* parent, const FolderRow& row);

 private:
  FolderRow row_;
  QLineEdit* edTitle_;
  QLineEdit* edAuthor_;
  QLineEdit* edFilename_;
  QLineEdit* edUrl_;
  QLineEdit* edLastUrl_;
  QCheckBox* cbUpdate_;
  QComboBox* cbTopicType_;
};

}  // namespace app::ui
