// Program entry: schemes for the browser, the application object, the splash
// window, the data root (seeded on first start), the main window, then the
// event loop. The program reads no command-line argument of its own.
#include <fontconfig/fontconfig.h>

#include <QtCore/QTimer>
#include <QtDBus/QDBusConnection>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <thread>

#include "app/EngineLibrary.h"
#include "app/ui/ApplicationNames.h"
#include "app/ui/BrowserRendering.h"
#include "app/ui/BrowserSchemes.h"
#include "app/ui/DataFolder.h"
#include "app/ui/FirstPaint.h"
#include "app/ui/MainWindow.h"
#include "app/ui/QuitOnSignal.h"
#include "app/ui/SplashWindow.h"
#include "app/ui/StartupTrace.h"

namespace {
constexpr int kSplashLatestMs = 3000;
}  // namespace

int main(int argc, char** argv) {
  // The choice may set a variable of the environment: it is made before any
  // other thread runs, and undone once the font thread below has ended.
  app::ui::ChooseBrowserRendering(argc, argv);
  // The font library reads its configuration and its cache of the fonts on a
  // thread of its own while the application object connects to the display;
  // the toolkit's font database, first wanted by the splash's text, then
  // finds it loaded instead of reading it on this thread.
  std::thread fonts([] { FcInit(); });
  // Registered before the application object exists, or the browser blocks them.
  app::ui::RegisterBrowserSchemes();
  QApplication application(argc, argv);
  app::ui::QuitOnTerminationSignals();
  fonts.join();
  app::ui::BrowserRenderingChosen();
  // The first window shown connects to the desktop's session bus (the
  // accessibility bridge asks there for its own bus), and the keyring talks
  // over it later. The connection is made on a thread of its own while the
  // splash picture is drawn: where no bus runs, finding that out forks a
  // launcher and waits for it. The splash's show then finds the connection
  // made, or waits only for the rest of it.
  std::thread sessionBus([] { QDBusConnection::sessionBus(); });

  app::ui::SplashWindow splash;
  splash.show();
  sessionBus.join();
  splash.repaint();
  QApplication::processEvents();
  app::ui::MarkStartup("splash");
  app::ui::SetApplicationNames();

  const std::string root = app::ui::PrepareDataRoot();
  if (root.empty()) return 1;
  // The main window reads the settings, builds itself and starts the browser
  // with its start page behind the splash; the library is opened (or, on a
  // first run, created) through the engine.
  auto mainWindow = app::ui::MainWindow::Create(root, app::OpenEngineLibrary);
  if (!mainWindow) return 1;
  app::ui::MarkFirstPaint(*mainWindow, "shown");
  // The splash goes as the main window first paints, before anything the
  // window does after that (a message box among it) can keep it on screen.
  app::ui::AfterFirstPaint(*mainWindow, [&splash] { splash.close(); });
  QTimer::singleShot(kSplashLatestMs, &splash, &QWidget::close);  // a window that never paints
  mainWindow->show();
  // A signal handled while the window was made could not end a loop not yet running.
  if (app::ui::TerminationRequested()) return 0;
  return application.exec();
}
