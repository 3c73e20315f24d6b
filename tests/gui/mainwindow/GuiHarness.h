// What the window tests share: one QApplication made after the browser's
// schemes are registered, fresh data roots, waiting for the event loop, and
// screenshots kept as test artefacts.
#pragma once

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtCore/QVariant>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/LibraryStores.h"

class QFileDialog;
class QWebEngineView;
class QWidget;

namespace app::ui {
class MainWindow;
}

namespace gui_test {

// The application object, created on first use, with the browser set to run
// as root and without a GPU, and configuration, data and cache folders of the
// process's own in place of the user's. It ends after the last test, and with
// it every child process left (test_support::EndChildProcesses); then what is
// left of the test roots and those folders is removed.
void EnsureApplication();

// A data root made for one test, removed with it however the test ends (a
// failed assertion leaves early): declare it before the window on it, so that
// the window and its browser profile are gone first. The browser engine still
// saves its state on threads of its own once the profile has closed, and may
// do so into a root being removed: what is left of a root, or comes back, is
// removed again when the application ends (the engine's threads end with it).
class TestRoot {
 public:
  TestRoot(TestRoot&& other) noexcept;
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;
  TestRoot& operator=(TestRoot&&) = delete;

  // The folder with its final slash, as the program takes it; empty when it
  // could not be made. Not of a temporary, which would remove it at once.
  const std::string& Path() const& { return path_; }
  const std::string& Path() const&& = delete;

 private:
  friend TestRoot FreshDataRoot(const std::string& name);
  friend TestRoot FixtureForumRoot(const std::string& name, std::string_view forumUrl);
  explicit TestRoot(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

// A new, empty data root seeded from the default data files.
[[nodiscard]] TestRoot FreshDataRoot(const std::string& name);

// A fresh data root whose site patterns (read as text in debug mode) know the
// loopback fixture forum, drawn with the program's own default templates;
// given the forum's address, its forum list holds the fixture's boards
// (fixture::PrepareFixtureDataRoot). Empty when it cannot be made.
[[nodiscard]] TestRoot FixtureForumRoot(const std::string& name, std::string_view forumUrl = {});

// The main window on `root`, shown at 1100 x 760, once both views hold their
// start page; null when it does not come up.
std::unique_ptr<app::ui::MainWindow> StartWindow(const std::string& root, app::LibraryOpener openLibrary = {});

// Runs the event loop until `done` or the time-out (a generous bound for a
// slow machine, not a timing check). Returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 30000);

// Runs the script in the view's page and waits for its result.
QVariant RunJs(QWebEngineView* view, const QString& script);

// Does `action` and waits until the view has finished loading a new page the
// program generated; returns that page's text.
QString NewPageAfter(QWebEngineView* view, const std::function<void()>& action);

// Clicks the first link whose address starts with `prefix` and contains `part`.
void ClickLink(QWebEngineView* view, const QString& prefix, const QString& part);

// The text the view shows (document.body.innerText), read now.
QString ViewText(QWebEngineView* view);

// Saves what the screen shows of the window to artifacts/<name>.png.
QString Screenshot(QWidget& window, const QString& name);

// Saves the widget as it paints itself (no browser view inside) to
// artifacts/<name>.png: also what a window over it would hide.
QString WidgetShot(QWidget& widget, const QString& name);

// Answers the next modal dialog or message box of type Dialog once it shows
// (call before the action that opens it). An answer that leaves the dialog
// open is a failure of the test, and the dialog is then rejected: a test must
// not wait forever on a dialog nobody answers.
template <typename Dialog>
void AnswerNextDialog(std::function<void(Dialog&)> answer) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (auto* d = dynamic_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      QPointer<QWidget> shown(d);
      answer(*d);
      if (shown && shown->isVisible() && shown == QApplication::activeModalWidget()) {
        ADD_FAILURE() << "the dialog " << shown->objectName().toStdString()
                      << " is still open after its answer";
        if (auto* dialog = qobject_cast<QDialog*>(shown.data())) dialog->reject();
      }
    }
  });
  timer->start(20);
}

// Chooses `path` in a file dialog (not the system's own) and accepts it. The
// name goes into the dialog's name box: selectFile leaves that box alone while
// it has the focus, and selects nothing in a folder whose listing has not
// come yet, so a dialog shown a moment ago would have nothing chosen.
void ChooseFile(QFileDialog& dialog, const QString& path);

}  // namespace gui_test
