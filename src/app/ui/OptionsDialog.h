// The settings dialog ("设置"): pages "常规设置", "显示过滤", "前置过滤" and
// "ID高亮" over the values of OpenOptions; "确定" accepts, "取消" closes
// without a change. Any edit on a filter page marks that filter edited, so
// only an edited filter is written. The logic is in app/Options.h.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>

#include "app/Options.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QTabWidget;

namespace app::ui {

class OptionsDialog : public QDialog {
 public:
  OptionsDialog(const OptionsValues& values, QWidget* parent);

  // The controls' values, with the two edit marks.
  OptionsValues Values() const;

  QTabWidget* Pages() const { return pages_; }

 private:
  struct FilterBoxes {
    QPlainTextEdit* lists[4];
    QSpinBox* wordCount;
    bool edited = false;
  };
  QWidget* FilterTab(FilterBoxes& boxes, const FilterPage& page);
  static FilterPage PageOf(const FilterBoxes& boxes);

  QTabWidget* pages_;
  QCheckBox* cbPreFilter_;
  QSpinBox* seTopicNum_;
  QSpinBox* seListPerPage_;
  QSpinBox* seAlpha_;
  QSpinBox* seThreadCount_;
  QSpinBox* seHistoryDays_;
  QCheckBox* cbTray_;
  QButtonGroup* rgProxy_;
  QLineEdit* edServer_;
  QSpinBox* sePort_;
  QLineEdit* edUser_;
  QLineEdit* edPassword_;
  QComboBox* cbUserAgent_;
  FilterBoxes view_;
  FilterBoxes pre_;
  QPlainTextEdit* highlights_;
};

}  // namespace app::ui
