// Whether a minimised main window goes into the tray: only while the tray
// switch ("MinimizeToTray") is on and the desktop has a tray to show the
// icon in. Without a tray the window must stay reachable from the task bar,
// so it minimises as usual.
#pragma once

namespace app {

constexpr bool MinimizesToTray(bool trayEnabled, bool trayAvailable) { return trayEnabled && trayAvailable; }

}  // namespace app
