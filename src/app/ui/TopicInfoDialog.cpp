/*
 * Edits a copy of a topic row. The constructor fills the controls from it, and Answer starts from
 * the stored copy and overwrites the fields that have a control, so the others come back as they
 * were. Ask runs the whole course, with the modal loop in between.
 */
#include "app/ui/TopicInfoDialog.h"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/DialogButtons.h"

namespace app::ui {

namespace {

// The parent owns the edit; the object name lets findChild reach it.
QLineEdit* TextEdit(QWidget* parent, const char* name, const std::string& text) {
  auto* edit = new QLineEdit(QString::fromStdString(text), parent);
  edit->setObjectName(name);
  edit->setMinimumWidth(420);
  return edit;
}

}  // namespace

TopicInfoDialog::TopicInfoDialog(QWidget* parent, const FolderRow& row) : QDialog(parent), row_(row) {
  setWindowTitle(QStringLiteral("帖子信息"));
  setObjectName("frmTopicInfo");
  edTitle_ = TextEdit(this, "edTitle", row.Title);
  edAuthor_ = TextEdit(this, "edAuthor", row.Author);
  edFilename_ = TextEdit(this, "edFilename", row.Filename);
  edUrl_ = TextEdit(this, "edUrl", row.Url);
  edLastUrl_ = TextEdit(this, "edLastUrl", row.LastUrl);
  cbUpdate_ = new QCheckBox(QStringLiteral("批量更新"), this);
  cbUpdate_->setObjectName("cbUpdate");
  cbUpdate_->setChecked(row.IsUpdate);
  cbTopicType_ = new QComboBox(this);
  cbTopicType_->setObjectName("cbTopicType");
  // The entry's position is the value stored in TopicType, so changing the order would change what
  // existing rows mean.
  cbTopicType_->addItems({QStringLiteral("不下载图片"), QStringLiteral("下载图片")});
  // A type the list does not offer shows no entry and stays as it is.
  cbTopicType_->setCurrentIndex(row.TopicType == 0 || row.TopicType == 1 ? row.TopicType : -1);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("标题"), edTitle_);
  form->addRow(QStringLiteral("作者"), edAuthor_);
  form->addRow(QStringLiteral("数据文件名"), edFilename_);
  form->addRow(QStringLiteral("帖子地址"), edUrl_);
  form->addRow(QStringLiteral("帖子最后一页地址"), edLastUrl_);
  form->addRow(QString(), cbUpdate_);
  form->addRow(QString(), cbTopicType_);
  QDialogButtonBox* buttons = OkCancelButtons(*this, QStringLiteral("更改"), QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

std::optional<FolderRow> TopicInfoDialog::Answer() const {
  // A dialog that has not been closed yet also counts as not accepted, since its result starts as
  // Rejected.
  if (result() != QDialog::Accepted) return std::nullopt;
  FolderRow row = row_;
  row.Title = edTitle_->text().toStdString();
  row.Author = edAuthor_->text().toStdString();
  row.Filename = edFilename_->text().toStdString();
  row.Url = edUrl_->text().toStdString();
  row.LastUrl = edLastUrl_->text().toStdString();
  row.IsUpdate = cbUpdate_->isChecked();
  // Index -1 means no entry was picked: a row of type 5 comes back as 5, and becomes 0 or 1 only
  // once the user chooses.
  if (cbTopicType_->currentIndex() >= 0) row.TopicType = cbTopicType_->currentIndex();
  return row;
}

std::optional<FolderRow> TopicInfoDialog::Ask(QWidget* parent, const FolderRow& row) {
  TopicInfoDialog dialog(parent, row);
  dialog.exec();
  // Read while the dialog still exists, because the answer comes from its controls; the caller
  // gets a copy.
  return dialog.Answer();
}

}  // namespace app::ui
