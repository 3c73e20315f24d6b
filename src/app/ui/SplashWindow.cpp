/*
 * Draws the splash picture in code: a vertical blue gradient with the program's title and, below
 * it, the version.
 */
#include "app/ui/SplashWindow.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include "app/Version.h"

namespace app::ui {
namespace {

QPixmap SplashPicture() {
  QPixmap pm(434, 280);
  QPainter p(&pm);
  QLinearGradient sky(0, 0, 0, 280);
  sky.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  sky.setColorAt(1, QColor(0x9c, 0xc3, 0xe6));
  // A new QPixmap has undefined pixels, so the gradient covers all of it first.
  p.fillRect(pm.rect(), sky);
  p.setPen(Qt::white);
  QFont title = p.font();
  title.setPixelSize(34);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(0, 80, 434, 60), Qt::AlignCenter, QString::fromUtf8(kProgramTitle));
  QFont small = p.font();
  small.setPixelSize(16);
  small.setBold(false);
  p.setFont(small);
  p.drawText(QRect(0, 150, 434, 30), Qt::AlignCenter, QString::fromUtf8(kProgramVersion));
  return pm;
}

}  // namespace

// QPixmap needs the application object to exist already.
SplashWindow::SplashWindow() : QSplashScreen(SplashPicture()) {}

}  // namespace app::ui
