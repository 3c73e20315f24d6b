// The library bookmark dialog ("请设置书签楼数"): one number box and OK /
// Cancel. OK or Enter in the box hands the number back; Cancel hands back
// nothing.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>
#include <cstdint>
#include <optional>

class QSpinBox;

namespace app::ui {

class BookmarkFloorDialog : public QDialog {
 public:
  // The box starts at `value` and takes `minimum` to `maximum`.
  BookmarkFloorDialog(QWidget* parent, int32_t value, int32_t minimum, int32_t maximum);

  QSpinBox* Box() const { return seBookmark_; }
  // The answer once the dialog closed: the number on OK, nullopt on Cancel.
  std::optional<int32_t> Answer() const;

  // Shows the dialog modally over `parent`.
  static std::optional<int32_t> Ask(QWidget* parent, int32_t value, int32_t minimum, int32_t maximum);

 private:
  QSpinBox* seBookmark_;
};

}  // namespace app::ui
