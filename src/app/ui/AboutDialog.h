// The about box ("关于"): the program's picture, name and version, the
// maker's mail address and web page, and a notice; a click on the web page
// hands its address to `openPage`.
// Main thread only.
#pragma once

#include <QtWidgets/QDialog>
#include <functional>
#include <string>

namespace app::ui {

class AboutDialog : public QDialog {
 public:
  AboutDialog(const std::string& appPath, std::function<void(const std::string&)> openPage, QWidget* parent);
};

}  // namespace app::ui
