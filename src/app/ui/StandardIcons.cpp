/*
 * Keeps the style's icons in one table that is filled in two ways: StandardIcon makes a missing
 * icon on demand, StandardIconsAhead makes a batch on a worker thread. The worker writes only to
 * its object's own list, and Join puts the results into the table after the thread has ended, so
 * the table needs no lock.
 */
#include "app/ui/StandardIcons.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtWidgets/QApplication>
#include <algorithm>

namespace app::ui {
namespace {

struct MadeIcons {
  QHash<int, QIcon> icons;
  const QStyle* by = nullptr;
  QString theme;
};

// The icons made for `style` and `theme`; those of another style or theme
// are forgotten.
MadeIcons& MadeFor(const QStyle* style, const QString& theme) {
  static MadeIcons made;
  if (style != made.by || theme != made.theme) {
    made.icons.clear();
    made.by = style;
    made.theme = theme;
  }
  return made;
}

}  // namespace

QIcon StandardIcon(QStyle::StandardPixmap which) {
  QStyle* style = QApplication::style();
  MadeIcons& made = MadeFor(style, QIcon::themeName());
  auto it = made.icons.constFind(which);
  if (it == made.icons.constEnd()) it = made.icons.insert(which, style->standardIcon(which));
  return *it;
}

StandardIconsAhead::StandardIconsAhead(std::vector<QStyle::StandardPixmap> which)
    : style_(QApplication::style()), theme_(QIcon::themeName()) {
  const MadeIcons& made = MadeFor(style_, theme_);
  // With A already kept, asking for A, B, B leaves just B.
  for (QStyle::StandardPixmap w : which)
    if (!made.icons.contains(w) && std::find(which_.begin(), which_.end(), w) == which_.end())
      which_.push_back(w);
  if (which_.empty()) return;
  made_.reserve(which_.size());
  thread_ = std::thread([this] {
    for (QStyle::StandardPixmap w : which_) made_.push_back(style_->standardIcon(w));
  });
}

StandardIconsAhead::~StandardIconsAhead() { Join(); }

const std::vector<QIcon>& StandardIconsAhead::Join() {
  // Nothing was started, or an earlier Join has finished; the destructor can therefore follow an
  // explicit Join.
  if (!thread_.joinable()) return made_;
  thread_.join();
  // Kept under the style and theme they were made with.
  MadeIcons& made = MadeFor(style_, theme_);
  for (std::size_t i = 0; i < which_.size(); ++i) made.icons.insert(which_[i], made_[i]);
  return made_;
}

}  // namespace app::ui
