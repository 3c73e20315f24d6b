// Program entry: schemes for the browser, the application object, the splash
// window, the data root (seeded on first start), the main window, then the
// event loop. The program reads no command-line argument of its own.
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include "app/Version.h"
#include "app/ui/BrowserSchemes.h"
#include "app/ui/DataFolder.h"
#include "app/ui/MainWindow.h"
#include "app/ui/SplashWindow.h"
#include "app/ui/StartupTrace.h"

int main(int argc, char** argv) {
  // Registered before the application object exists, or the browser blocks them.
  app::ui::RegisterBrowserSchemes();
  QApplication application(argc, argv);

  app::ui::SplashWindow splash;
  splash.show();
  splash.repaint();
  QApplication::processEvents();
  app::ui::MarkStartup("splash");
  QApplication::setApplicationDisplayName(QString::fromUtf8(app::kProgramTitle));
  QApplication::setApplicationName(QStringLiteral("quellin"));

  const std::string root = app::ui::PrepareDataRoot();
  if (root.empty()) return 1;
  // The main window reads the settings and builds itself behind the splash;
  // its browser views follow its first paint. The floating drop window and
  // the hidden task window come with the library downloads.
  auto mainWindow = app::ui::MainWindow::Create(root);
  if (!mainWindow) return 1;
  app::ui::MarkFirstPaint(*mainWindow, "shown");
  mainWindow->show();
  splash.finish(mainWindow.get());
  return application.exec();
}
