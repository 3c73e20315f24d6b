// The button row of the small dialogs: an accepting and a rejecting button
// with the dialog's own texts.
// Main thread only.
#pragma once

#include <QtCore/QString>

class QDialog;
class QDialogButtonBox;

namespace app::ui {

// A button box owned by `dialog` whose first button accepts and second
// rejects it.
QDialogButtonBox* OkCancelButtons(QDialog& dialog, const QString& ok, const QString& cancel);

}  // namespace app::ui
