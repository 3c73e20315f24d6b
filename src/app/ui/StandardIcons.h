// The application style's standard icons, each made once. The style makes a
// new icon at every request (a search of the desktop's icon theme, then its
// pictures decoded: about two million instructions), while the window asks
// for one per tool button and per forum-list node at start and the trees ask
// for a row's icon at every paint. Made again once the application's style or
// the icon theme is another. GUI thread only.
#pragma once

#include <QtGui/QIcon>
#include <QtWidgets/QStyle>

namespace app::ui {

QIcon StandardIcon(QStyle::StandardPixmap which);

}  // namespace app::ui
