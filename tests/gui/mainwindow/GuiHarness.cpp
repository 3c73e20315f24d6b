#include "GuiHarness.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtGui/QScreen>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../support/ChildProcesses.h"
#include "../../support/EventWait.h"
#include "FixtureDataRoot.h"
#include "FixtureForum.h"
#include "app/ui/BrowserRendering.h"
#include "app/ui/BrowserSchemes.h"
#include "app/ui/MainWindow.h"
#include "platform/DataRoot.h"

namespace gui_test {

namespace {

QApplication* application = nullptr;

// Every test root this process made, for the sweep at its end.
std::vector<std::string> madeRoots;

// Removes the folder and all in it. A writer still at work (the browser engine
// saving its state) can add an entry to a folder between its listing and its
// removal, which stops a pass halfway: the next pass takes the rest. Bounded,
// for a writer that never stops; the sweep at the end comes after all of them.
void RemoveTree(const std::string& root) {
  for (int pass = 0; pass < 20; ++pass) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (std::filesystem::symlink_status(root, ec).type() == std::filesystem::file_type::not_found) return;
  }
}

// "<temporary folder>/quellin-gui-<process id>-<name>", without a final slash.
std::string TestRootPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("quellin-gui-" + std::to_string(::getpid()) + "-" + name))
      .string();
}

// Ends the application after the last test, while the process still runs,
// and then the browser's helper processes: they hold this process's output
// open, and a helper left behind keeps whoever reads that output (ctest)
// waiting after the test has ended. The browser is gone by then, so they
// have nothing left to do. The browser engine has finished its own threads,
// which save a profile's state after it has closed, once the application has
// ended: only then can nothing come back into a test root removed.
class ApplicationEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    delete application;
    application = nullptr;
    test_support::EndChildProcesses();
    for (const std::string& root : madeRoots) RemoveTree(root);
  }
};

[[maybe_unused]] const auto* const applicationEnd = ::testing::AddGlobalTestEnvironment(new ApplicationEnd);

}  // namespace

void EnsureApplication() {
  if (application) return;
  application = [] {
    // Helpers that the browser's helpers start come back to this process
    // when their parent ends, so that the end of the tests reaches them all.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The browser's helper processes run as root in CI, and there is no GPU
    // under Xvfb: say so before the browser starts, unless the caller did.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
    // The user's own folders are not the tests': the file dialog keeps its
    // history in the configuration folder, and the browser engine writes a
    // profile's first preferences under the data folder before the program
    // gives the profile its place in the data root. Folders of the process's
    // own take their place; they go with the test roots at the end.
    const std::string home = TestRootPath("home");
    madeRoots.push_back(home);
    for (auto [variable, folder] :
         {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
          std::pair{"XDG_CACHE_HOME", "/cache"}})
      ::setenv(variable, (home + folder).c_str(), 1);
    app::ui::RegisterBrowserSchemes();
    static int argc = 1;
    static char name[] = "gui_mainwindow_tests";
    static char* argv[] = {name, nullptr};
    app::ui::ChooseBrowserRendering(argc, argv);
    auto* made = new QApplication(argc, argv);
    app::ui::BrowserRenderingChosen();
    return made;
  }();
}

TestRoot::TestRoot(TestRoot&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TestRoot::~TestRoot() {
  if (!path_.empty()) RemoveTree(path_);
}

TestRoot FreshDataRoot(const std::string& name) {
  const std::string root = TestRootPath(name);
  madeRoots.push_back(root);
  RemoveTree(root);
  if (!platform::SeedDataRoot(root, QUELLIN_DEFAULT_DATA_DIR).empty()) {
    RemoveTree(root);
    return TestRoot({});
  }
  return TestRoot(root + "/");
}

TestRoot FixtureForumRoot(const std::string& name, std::string_view forumUrl) {
  TestRoot made = FreshDataRoot(name);
  if (made.Path().empty() ||
      fixture::PrepareFixtureDataRoot(made.Path(), QUELLIN_DEFAULT_DATA_DIR, forumUrl).empty())
    return made;
  return TestRoot({});  // what was made of it goes with `made`
}

std::unique_ptr<app::ui::MainWindow> StartWindow(const std::string& root, app::LibraryOpener openLibrary) {
  auto window = app::ui::MainWindow::Create(root, std::move(openLibrary));
  if (!window) return nullptr;
  window->resize(1100, 760);
  window->show();
  if (!WaitFor([&] { return window->BrowserReady(); })) return nullptr;
  QWebEngineView* page = window->View(app::WebTab::kPage);
  if (!WaitFor([&] { return page->title() == "Quellin"; })) return nullptr;
  return window;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return test_support::RunEventsUntil(done, timeoutMs);
}

QVariant RunJs(QWebEngineView* view, const QString& script) {
  // The answer lands in a place of its own: one this call gave up on still
  // comes later, at the latest (empty) when the page ends, and must not
  // write into a stack frame that is gone by then.
  struct Answer {
    QVariant result;
    bool done = false;
  };
  const auto answer = std::make_shared<Answer>();
  view->page()->runJavaScript(script, [answer](const QVariant& v) {
    answer->result = v;
    answer->done = true;
  });
  // A page replaced while the script runs never answers: give up soon, so a
  // caller polling for a page's text asks again.
  WaitFor([&] { return answer->done; }, 3000);
  return answer->result;
}

QString ViewText(QWebEngineView* view) {
  return RunJs(view, QStringLiteral("document.body ? document.body.innerText : ''")).toString();
}

void ClickLink(QWebEngineView* view, const QString& prefix, const QString& part) {
  RunJs(view, QStringLiteral("for (const a of document.querySelectorAll('a')) {"
                             "  const h = a.getAttribute('href') || '';"
                             "  if (h.startsWith('%1') && h.includes('%2')) { a.click(); break; } }")
                  .arg(prefix, part));
}

QString NewPageAfter(QWebEngineView* view, const std::function<void()>& action) {
  bool loaded = false;
  const QUrl before = view->url();
  auto connection = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool ok) {
    loaded = ok && view->url() != before && view->url().scheme() == "quellin";
  });
  action();
  WaitFor([&] { return loaded; });
  QObject::disconnect(connection);
  return loaded ? ViewText(view) : QString();
}

QString Screenshot(QWidget& window, const QString& name) {
  QDir().mkpath(QUELLIN_ARTIFACT_DIR);
  const QString path = QString(QUELLIN_ARTIFACT_DIR) + "/" + name + ".png";
  QScreen* screen = window.screen();
  const QPixmap shot =
      screen ? screen->grabWindow(0, window.frameGeometry().x(), window.frameGeometry().y(),
                                  window.frameGeometry().width(), window.frameGeometry().height())
             : window.grab();
  shot.save(path);
  return path;
}

QString WidgetShot(QWidget& widget, const QString& name) {
  QDir().mkpath(QUELLIN_ARTIFACT_DIR);
  const QString path = QString(QUELLIN_ARTIFACT_DIR) + "/" + name + ".png";
  widget.grab().save(path);
  return path;
}

void ChooseFile(QFileDialog& dialog, const QString& path) {
  auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr) << "the file dialog has no name box";
  name->setText(path);
  static_cast<QDialog&>(dialog).accept();  // public in the base; the file dialog's own checks run
}

}  // namespace gui_test
