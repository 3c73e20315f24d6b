// What the dialog tests share: one QApplication, waiting on the event loop,
// answering the next modal dialog, and pictures of widgets kept as test
// artefacts.
#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>
#include <functional>

namespace dialog_test {

void EnsureApplication();

// Runs the event loop until `done` or the time-out (a bound for a slow
// machine, not a timing check). Returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000);

// Shows the widget and waits until its window is on the screen. The display
// server serves every test running beside this one and may take its time:
// the bound is WaitFor's, for a loaded machine, not a few seconds.
bool ShowExposed(QWidget& widget);

// Saves the widget as it paints itself to artifacts/<name>.png.
QString Shot(QWidget& widget, const QString& name);

// The texts of the widget's labels, buttons, check boxes and group boxes
// (what a reader of its picture sees), in creation order.
QStringList Texts(const QWidget& widget);

}  // namespace dialog_test
