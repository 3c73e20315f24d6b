// The names the application object carries, set once in main() right after it
// is created.
// Main thread only.
#pragma once

#include <QtWidgets/QApplication>

namespace app::ui {

// The application name keys the browser's profile folder and the keyring.
// No display name is set: Qt would add it to every window caption, and the
// main window's caption already names the program.
inline void SetApplicationNames() { QApplication::setApplicationName(QStringLiteral("quellin")); }

}  // namespace app::ui
