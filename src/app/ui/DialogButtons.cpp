/*
 * Builds an OK / Cancel row wired to the dialog's accept and reject. The box is a child of the
 * dialog but is put in no layout here; placing it is left to the caller.
 */
#include "app/ui/DialogButtons.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>

namespace app::ui {

QDialogButtonBox* OkCancelButtons(QDialog& dialog, const QString& ok, const QString& cancel) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(ok);
  buttons->button(QDialogButtonBox::Cancel)->setText(cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  return buttons;
}

}  // namespace app::ui
