// The history tab's tree over the history model: read-only, a click on a
// visit opens its topic, a click on a day folds the other days and unfolds
// it, and a visit just recorded is selected.
// Main thread only.
#pragma once

#include <QtWidgets/QTreeView>
#include <functional>
#include <string>

#include "app/History.h"

namespace app::ui {

class HistoryTree : public QTreeView {
 public:
  HistoryTree(HistoryModel& model, std::function<void(const std::string& url)> openTopic, QWidget* parent);

 private:
  HistoryModel& model_;
  std::function<void(const std::string&)> openTopic_;
};

}  // namespace app::ui
