/*
 * Moves the window between task bar and tray: TakeMinimized shows the icon and queues the hiding,
 * Restore reverses both. The window owns this object, which owns the icon, so they go together.
 */
#include "app/ui/TrayIcon.h"

#include <QtCore/QTimer>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include "app/Tray.h"
#include "app/ui/FloatWindow.h"

namespace app::ui {

TrayIcon::TrayIcon(QWidget& window, bool enabled)
    : QObject(&window),
      window_(window),
      enabled_(enabled),
      icon_(new QSystemTrayIcon(QIcon(FloatWindow::Picture()), this)),
      available_([] { return QSystemTrayIcon::isSystemTrayAvailable(); }) {
  icon_->setToolTip(window.windowTitle());
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) Restore();
  });
}

bool TrayIcon::TakeMinimized() {
  if (!MinimizesToTray(enabled_, available_())) return false;
  icon_->setToolTip(window_.windowTitle());
  icon_->show();
  // Hidden once the state change is through: hiding inside it would be undone.
  QTimer::singleShot(0, &window_, [this] {
    // The window may have been restored before the timer fires; it must then stay visible.
    if (window_.isMinimized()) window_.hide();
  });
  return true;
}

void TrayIcon::Restore() {
  // A window already on screen keeps its state, since showNormal would undo a maximised one.
  if (window_.isMinimized() || window_.isHidden()) window_.showNormal();
  window_.raise();
  window_.activateWindow();
  icon_->hide();
}

}  // namespace app::ui
