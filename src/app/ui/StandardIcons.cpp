#include "app/ui/StandardIcons.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtWidgets/QApplication>

namespace app::ui {

QIcon StandardIcon(QStyle::StandardPixmap which) {
  static QHash<int, QIcon> made;
  static const QStyle* madeBy = nullptr;
  static QString madeWithTheme;
  QStyle* style = QApplication::style();
  const QString theme = QIcon::themeName();
  if (style != madeBy || theme != madeWithTheme) {
    made.clear();
    madeBy = style;
    madeWithTheme = theme;
  }
  auto it = made.constFind(which);
  if (it == made.constEnd()) it = made.insert(which, style->standardIcon(which));
  return *it;
}

}  // namespace app::ui
