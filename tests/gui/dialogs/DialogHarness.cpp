/*
 * Gives widget tests a QApplication, waits on its event loop and reads back what a widget shows,
 * as a picture or as texts. EnsureApplication has to run first, since Qt can't create a widget
 * without an application.
 */
#include "DialogHarness.h"

#include <QtCore/QDir>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>

#include "../../support/EventWait.h"

namespace dialog_test {

// Made once and never destroyed: its end would come after the statics of
// the Qt libraries it uses.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "gui_dialogs_tests";
  static char* argv[] = {name, nullptr};
  // QApplication keeps referring to argc and argv as long as it lives, so they are static as well.
  // Later calls find it made and do nothing.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  return test_support::RunEventsUntil(done, timeoutMs);
}

bool ShowExposed(QWidget& widget) {
  widget.show();
  // windowHandle() is null until the native window exists, so it is tested first.
  return WaitFor([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); });
}

QString Shot(QWidget& widget, const QString& name) {
  QDir().mkpath(QUELLIN_ARTIFACT_DIR);
  const QString path = QString(QUELLIN_ARTIFACT_DIR) + "/" + name + ".png";
  widget.grab().save(path);
  return path;
}

QStringList Texts(const QWidget& widget) {
  QStringList texts;
  for (QObject* o : widget.findChildren<QObject*>()) {
    if (auto* l = qobject_cast<QLabel*>(o)) texts << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(o)) texts << b->text();
    if (auto* g = qobject_cast<QGroupBox*>(o)) texts << g->title();
  }
  // Labels and buttons without text, such as those with only an icon, leave empty strings.
  texts.removeAll(QString());
  return texts;
}

}  // namespace dialog_test
