/*
 * Implements a small always-on-top window that turns dropped links into callbacks and can be
 * dragged about with snapping. Drag, move and drop events all go through DraggedUrl, so the same
 * test decides what is welcomed and what is delivered. A left press records the grip point and the
 * panel's rectangle, which the following moves rely on. The callbacks are optional and are checked
 * before each call.
 */
#include "app/ui/FloatWindow.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QMenu>

#include "app/Magnetic.h"
#include "app/Settings.h"

namespace app::ui {

// Tries the first entry of the URL list, then the plain text when that entry yields nothing.
// Further URLs in the list are not looked at.
std::string DraggedUrl(const QMimeData* data) {
  if (!data) return {};
  if (data->hasUrls() && !data->urls().isEmpty()) {
    const std::string url = DroppedUrl(data->urls().first().toString().toStdString());
    if (!url.empty()) return url;
  }
  return data->hasText() ? DroppedUrl(data->text().toStdString()) : std::string();
}

FloatWindow::FloatWindow(QPoint position, int alpha)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), alpha_(alpha) {
  setObjectName("frmFloat");
  setWindowTitle(QStringLiteral("采集窗"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(48, 48);
  setAcceptDrops(true);
  move(position);
  popup_ = new QMenu(this);
  connect(popup_->addAction(QStringLiteral("关闭采集窗")), &QAction::triggered, this, &QWidget::close);
  connect(popup_->addAction(QStringLiteral("退出软件")), &QAction::triggered, this, [this] {
    if (onQuit) onQuit();
  });
}

// Clamps first, then scales to Qt's range of 0 to 1: an alpha of 51 gives an opacity of 0.2.
void FloatWindow::SetAlpha(int alpha) {
  alpha_ = kFloatWndAlphaRange.Clamp(alpha);
  setWindowOpacity(alpha_ / 255.0);
}

QRect FloatWindow::ScreenRect() const {
  const QScreen* s = screen();
  // The fixed size stands in when the window has no screen, so placing and snapping still have a
  // rectangle to work with.
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

void FloatWindow::showEvent(QShowEvent* event) {
  // The constructor stores alpha and position as given; the clamping and the fitting to the screen
  // happen here, at each show.
  SetAlpha(alpha_);
  move(PlaceOnScreen(pos(), size(), ScreenRect()));
  QWidget::showEvent(event);
}

void FloatWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (onClosed) onClosed();
}

// The picture: a rounded tile with an arrow into a tray.
QPixmap FloatWindow::Picture() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 2));
  p.setBrush(QColor(0x3d, 0x7e, 0xd0));
  p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
  p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(24, 10), QPointF(24, 28));
  p.drawPolyline(QPolygonF({QPointF(16, 21), QPointF(24, 29), QPointF(32, 21)}));
  p.drawPolyline(QPolygonF({QPointF(12, 30), QPointF(12, 37), QPointF(36, 37), QPointF(36, 30)}));
  return pm;
}

void FloatWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, Picture());
}

void FloatWindow::dragEnterEvent(QDragEnterEvent* event) {
  // A link is taken only if the source allows copying or linking; a drag that offers nothing but a
  // move is not accepted.
  if (!DraggedUrl(event->mimeData()).empty() && (event->possibleActions() & (Qt::CopyAction | Qt::LinkAction)))
    event->acceptProposedAction();
}

void FloatWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!DraggedUrl(event->mimeData()).empty()) event->acceptProposedAction();
}

void FloatWindow::dropEvent(QDropEvent* event) {
  const std::string url = DraggedUrl(event->mimeData());
  if (url.empty()) return;
  event->acceptProposedAction();
  if (onUrlDropped) onUrlDropped(url);
}

void FloatWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // Kept in window coordinates, as the move handler needs the offset of the grip inside the
  // window.
  clickPoint_ = event->position().toPoint();
  const QScreen* s = screen();
  panel_ = s ? PanelRect(s->geometry(), s->availableGeometry()) : QRect();
}

void FloatWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  // With the window at (100, 100), gripped at (10, 10) and the pointer now at (15, 12) inside it,
  // the proposal is (105, 102), which puts the grip back under the pointer.
  const QPoint proposed = pos() + event->position().toPoint() - clickPoint_;
  move(Snap(proposed, size(), {panel_}, ScreenRect()));
}

void FloatWindow::mouseDoubleClickEvent(QMouseEvent*) {
  if (onRaiseMain) onRaiseMain();
}

void FloatWindow::contextMenuEvent(QContextMenuEvent* event) { popup_->popup(event->globalPos()); }

}  // namespace app::ui
