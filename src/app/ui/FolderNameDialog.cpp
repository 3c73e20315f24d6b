/*
 * Asks for one line of text in a modal dialog. Ask builds the dialog, blocks in exec and then
 * reads Answer, which goes by the dialog's result and not by whether the line is empty.
 */
#include "app/ui/FolderNameDialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace app::ui {

FolderNameDialog::FolderNameDialog(QWidget* parent, const std::string& name) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Folder Name"));
  setObjectName("frmNewFolder");
  edFolderName_ = new QLineEdit(QString::fromStdString(name), this);
  edFolderName_->setObjectName("edFolderName");
  edFolderName_->setMinimumWidth(260);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    // Empties the line for anyone reading it through Edit(); the nullopt comes from the rejected
    // result, so closing with Escape, which does not pass here, gives nullopt too.
    edFolderName_->clear();
    reject();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(edFolderName_);
  layout->addWidget(buttons);
}

std::optional<std::string> FolderNameDialog::Answer() const {
  if (result() != QDialog::Accepted) return std::nullopt;
  // OK on an empty line returns an empty string, which callers must tell apart from nullopt.
  return edFolderName_->text().toStdString();
}

std::optional<std::string> FolderNameDialog::Ask(QWidget* parent, const std::string& name) {
  FolderNameDialog dialog(parent, name);
  dialog.exec();
  return dialog.Answer();
}

}  // namespace app::ui
