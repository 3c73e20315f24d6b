// The floating drop window ("采集窗"): a small borderless, translucent
// window that stays on top and takes web links dropped on it; each dropped
// link is handed to the main window to be downloaded. It is dragged by its
// picture and snaps to the screen's edges and to the desktop's panel. Its
// popup closes it or the program; a double click brings the main window up.
// Main thread only.
#pragma once

#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>
#include <functional>
#include <string>

class QMenu;
class QMimeData;

namespace app::ui {

class FloatWindow : public QWidget {
 public:
  // `alpha` is the opacity from 1 to 255.
  FloatWindow(QPoint position, int alpha);

  std::function<void(const std::string& url)> onUrlDropped;
  std::function<void()> onClosed;      // "关闭采集窗" or any other close
  std::function<void()> onQuit;        // "退出软件"
  std::function<void()> onRaiseMain;  // double click

  void SetAlpha(int alpha);
  QMenu* Popup() const { return popup_; }
  // The window's picture (48 x 48); the tray icon shows it too.
  static QPixmap Picture();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QRect ScreenRect() const;

  int alpha_;
  QPoint clickPoint_;
  QRect panel_;  // the desktop's panel when the drag started
  QMenu* popup_;
};

// The URL a drag carries, as the drop window takes it (see DroppedUrl);
// empty when it carries none.
std::string DraggedUrl(const QMimeData* data);

}  // namespace app::ui
