// Runs a step when a window first paints: what belongs over the window (a
// report of broken files) or goes once it is seen (the splash).
// Main thread only.
#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QWidget>
#include <functional>

namespace app::ui {

// Calls `then` once, while the first widget of `window` paints. Nothing is
// called when the window goes before it paints.
inline void AfterFirstPaint(QWidget& window, std::function<void()> then) {
  class Probe : public QObject {
   public:
    Probe(QWidget& window, std::function<void()> then)
        : QObject(&window), window_(window), then_(std::move(then)) {
      QCoreApplication::instance()->installEventFilter(this);
    }

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (then_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
          static_cast<QWidget*>(watched)->window() == &window_) {
        QCoreApplication::instance()->removeEventFilter(this);
        std::exchange(then_, nullptr)();
        deleteLater();
      }
      return false;
    }

   private:
    QWidget& window_;
    std::function<void()> then_;
  };
  new Probe(window, std::move(then));
}

}  // namespace app::ui
