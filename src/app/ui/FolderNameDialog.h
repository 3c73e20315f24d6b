// The folder-name dialog ("Folder Name"): one line of text and OK / Cancel.
// OK or Enter in the line hands the text back; Cancel empties the line and
// hands back nothing.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>
#include <optional>
#include <string>

class QLineEdit;

namespace app::ui {

class FolderNameDialog : public QDialog {
 public:
  explicit FolderNameDialog(QWidget* parent, const std::string& name = {});

  QLineEdit* Edit() const { return edFolderName_; }
  // The answer once the dialog closed: the text on OK, nullopt on Cancel.
  std::optional<std::string> Answer() const;

  // Shows the dialog modally over `parent`, starting from `name`.
  static std::optional<std::string> Ask(QWidget* parent, const std::string& name);

 private:
  QLineEdit* edFolderName_;
};

}  // namespace app::ui
