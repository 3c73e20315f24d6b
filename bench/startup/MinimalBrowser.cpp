// The peer of the start-up benchmark: the least a Qt WebEngine program does to
// show a page, one window holding one view of one local page (argv[1]). It
// reports the same moments as the program, in the same way.
#include <QtCore/QUrl>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>

#include "app/ui/StartupTrace.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWebEngineView view;
  view.resize(800, 600);
  app::ui::MarkFirstLoad(view, "page");
  view.setUrl(QUrl::fromLocalFile(QString::fromLocal8Bit(argc > 1 ? argv[1] : "")));
  app::ui::MarkFirstPaint(view, "shown");
  view.show();
  return application.exec();
}
