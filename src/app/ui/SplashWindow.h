// The splash window shown while the main window loads: a borderless 434 x 280
// picture at the centre of the desktop.
// Main thread only.
#pragma once

#include <QtWidgets/QSplashScreen>

namespace app::ui {

class SplashWindow : public QSplashScreen {
 public:
  SplashWindow();
};

}  // namespace app::ui
