/*
 * Asks for a number in a modal dialog: Ask builds it on the stack, runs it to its end and reads
 * the answer from the dialog's result code.
 */
#include "app/ui/BookmarkFloorDialog.h"

#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/DialogButtons.h"

namespace app::ui {

BookmarkFloorDialog::BookmarkFloorDialog(QWidget* parent, int32_t value, int32_t minimum, int32_t maximum)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("请设置书签楼数"));
  setObjectName("frmBookmark");
  seBookmark_ = new QSpinBox(this);
  seBookmark_->setObjectName("seBookmark");
  // The range has to be set before the value: a spin box starts with 0 to 99 and would cut a value
  // of 250 down to 99.
  seBookmark_->setRange(minimum, maximum);
  seBookmark_->setValue(value);
  seBookmark_->setMinimumWidth(200);
  QDialogButtonBox* buttons = OkCancelButtons(*this, QStringLiteral("OK"), QStringLiteral("Cancel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(seBookmark_);
  layout->addWidget(buttons);
}

std::optional<int32_t> BookmarkFloorDialog::Answer() const {
  // Closing the window or pressing Escape also counts as no answer, since neither sets Accepted.
  if (result() != QDialog::Accepted) return std::nullopt;
  return seBookmark_->value();
}

std::optional<int32_t> BookmarkFloorDialog::Ask(QWidget* parent, int32_t value, int32_t minimum, int32_t maximum) {
  BookmarkFloorDialog dialog(parent, value, minimum, maximum);
  dialog.exec();
  return dialog.Answer();
}

}  // namespace app::ui
