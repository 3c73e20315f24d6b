// The style's standard icons are made once and look as the style's own.
#include <gtest/gtest.h>

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <vector>

#include "GuiHarness.h"
#include "app/ui/StandardIcons.h"

namespace {

using app::ui::StandardIcon;

// Draws the icon at one fixed size, so two icons made separately, whose cache keys differ, can
// still be compared pixel by pixel.
QImage Picture(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

TEST(StandardIcons, MadeOnceEachLookingAsTheStylesAndAgainForAnotherTheme) {
  gui_test::EnsureApplication();
  const QIcon dir = StandardIcon(QStyle::SP_DirIcon);
  ASSERT_FALSE(dir.isNull());
  // Copies of a QIcon share its cache key, so an equal key shows that the second call handed out
  // the same icon and not a lookalike.
  EXPECT_EQ(StandardIcon(QStyle::SP_DirIcon).cacheKey(), dir.cacheKey());
  EXPECT_NE(StandardIcon(QStyle::SP_FileIcon).cacheKey(), dir.cacheKey());
  EXPECT_EQ(Picture(dir), Picture(QApplication::style()->standardIcon(QStyle::SP_DirIcon)));
  EXPECT_EQ(Picture(StandardIcon(QStyle::SP_BrowserStop)),
            Picture(QApplication::style()->standardIcon(QStyle::SP_BrowserStop)));

  const QString theme = QIcon::themeName();
  // The theme name is global to the process. Changing it must give the same style icon a new key,
  // so a kept icon counts only for its theme.
  QIcon::setThemeName(theme + QStringLiteral("-other"));
  EXPECT_NE(StandardIcon(QStyle::SP_DirIcon).cacheKey(), dir.cacheKey());
  QIcon::setThemeName(theme);
}

TEST(StandardIcons, MadeAheadOnAThreadOfTheirOwnAreTheOnesKept) {
  gui_test::EnsureApplication();
  const QString theme = QIcon::themeName();
  QIcon::setThemeName(theme + QStringLiteral("-ahead"));  // none made for it yet
  // Made before the batch below, so that one of its requests is already met.
  const QIcon file = StandardIcon(QStyle::SP_FileIcon);

  app::ui::StandardIconsAhead ahead({QStyle::SP_DirIcon, QStyle::SP_FileIcon, QStyle::SP_BrowserStop,
                                     QStyle::SP_DirIcon});
  const std::vector<QIcon>& made = ahead.Join();
  // The one made already and the one asked twice are made once.
  ASSERT_EQ(made.size(), 2u);
  // The results keep the order of first request with the file icon left out: of directory, file,
  // stop, directory, index 0 is directory and 1 is stop.
  EXPECT_EQ(StandardIcon(QStyle::SP_DirIcon).cacheKey(), made[0].cacheKey());
  EXPECT_EQ(StandardIcon(QStyle::SP_BrowserStop).cacheKey(), made[1].cacheKey());
  // The batch must not replace an icon that callers may already hold.
  EXPECT_EQ(StandardIcon(QStyle::SP_FileIcon).cacheKey(), file.cacheKey());
  EXPECT_EQ(Picture(made[0]), Picture(QApplication::style()->standardIcon(QStyle::SP_DirIcon)));
  EXPECT_EQ(Picture(made[1]), Picture(QApplication::style()->standardIcon(QStyle::SP_BrowserStop)));

  QIcon::setThemeName(theme);
}

}  // namespace
