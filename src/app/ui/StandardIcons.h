// The application style's standard icons, each made once. The style makes a
// new icon at every request (a search of the desktop's icon theme, then its
// pictures decoded: about two million instructions), while the window asks
// for one per tool button and per forum-list node at start and the trees ask
// for a row's icon at every paint. Made again once the application's style or
// the icon theme is another. GUI thread only.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QStyle>
#include <thread>
#include <vector>

namespace app::ui {

QIcon StandardIcon(QStyle::StandardPixmap which);

// Makes the style's icons for `which` that are not made yet on a thread of
// its own, while the GUI thread waits on something else (the browser
// engine's helper processes); Join(), or the destructor, waits for them and
// keeps them for StandardIcon. The first icon reads the desktop's icon theme
// and every icon decodes its pictures at all their sizes: some sixty million
// instructions for the window's start. Between the construction and Join()
// nothing may ask the style for an icon nor change the style or the icon
// theme. Made and joined on the GUI thread.
class StandardIconsAhead {
 public:
  explicit StandardIconsAhead(std::vector<QStyle::StandardPixmap> which);
  ~StandardIconsAhead();
  StandardIconsAhead(const StandardIconsAhead&) = delete;
  StandardIconsAhead& operator=(const StandardIconsAhead&) = delete;

  // Waits for the icons and keeps them; returns those made, in the order asked.
  const std::vector<QIcon>& Join();

 private:
  std::vector<QStyle::StandardPixmap> which_;
  std::vector<QIcon> made_;
  QStyle* style_;
  QString theme_;
  std::thread thread_;
};

}  // namespace app::ui
