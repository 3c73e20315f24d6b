// The main window's tray icon. Its switch ("MinimizeToTray") says whether a
// minimised window leaves the task bar for the tray: the window is hidden
// and the icon shown; activating the icon brings the window back and the
// icon goes. With the switch off, or on a desktop without a tray, the
// window minimises as usual.
// Main thread only.
#pragma once

#include <QtCore/QObject>
#include <functional>

class QSystemTrayIcon;
class QWidget;

namespace app::ui {

class TrayIcon : public QObject {
 public:
  TrayIcon(QWidget& window, bool enabled);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }

  // The window has just been minimised: hides it into the tray when it goes
  // there. Returns whether it does.
  bool TakeMinimized();
  // Shows the window again (normal, raised, active) and takes the icon away.
  void Restore();

  QSystemTrayIcon* Icon() const { return icon_; }
  // Replaces the question whether the desktop has a tray (tests).
  void SetTrayAvailable(std::function<bool()> available) { available_ = std::move(available); }

 private:
  QWidget& window_;
  bool enabled_;
  QSystemTrayIcon* icon_;
  std::function<bool()> available_;
};

}  // namespace app::ui
