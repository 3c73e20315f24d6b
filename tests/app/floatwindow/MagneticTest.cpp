// The floating window's snapping and placing, and what a drop hands over.
#include <gtest/gtest.h>

#include "app/Magnetic.h"

namespace {

const QRect kScreen(0, 0, 1280, 1024);
const QSize kWindow(48, 48);

TEST(Magnetic, ScreenEdgesSnapWithinTenPixels) {
  struct Case {
    QPoint proposed, expected;
  } cases[] = {
      {{7, 300}, {0, 300}},        // 7 px from the left edge: on it
      {{10, 300}, {10, 300}},      // 10 px: stays
      {{9, 9}, {0, 0}},
      {{-30, 300}, {0, 300}},      // dragged off the left: back on the edge
      {{1280 - 48 - 9, 500}, {1232, 500}},
      {{1280 - 48 - 10, 500}, {1222, 500}},
      {{1300, 1100}, {1232, 976}},  // off the right and the bottom
      {{600, 1024 - 48 - 9}, {600, 976}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app::Snap(c.proposed, kWindow, {}, kScreen), c.expected) << c.proposed.x() << "," << c.proposed.y();
}

// A panel along the bottom (the task bar): the window's bottom edge within
// ten pixels of its top lies exactly on it; its left and right edges snap to
// a panel's sides.
TEST(Magnetic, ThePanelsEdgesSnapToo) {
  const QRect bar(0, 984, 1280, 40);
  EXPECT_EQ(app::Snap({600, 984 - 48 - 5}, kWindow, {bar}, kScreen), QPoint(600, 936));
  EXPECT_EQ(app::Snap({600, 984 - 48 + 9}, kWindow, {bar}, kScreen), QPoint(600, 936));
  EXPECT_EQ(app::Snap({600, 984 - 48 - 10}, kWindow, {bar}, kScreen), QPoint(600, 926));
  const QRect side(1000, 200, 100, 600);
  EXPECT_EQ(app::Snap({1105, 300}, kWindow, {side}, kScreen), QPoint(1100, 300));      // left to its right
  EXPECT_EQ(app::Snap({1000 - 48 + 4, 300}, kWindow, {side}, kScreen), QPoint(952, 300));  // right to its left
  EXPECT_EQ(app::Snap({500, 795}, kWindow, {side}, kScreen), QPoint(500, 800));        // top to its bottom
  // A later target wins over an earlier one.
  const QRect other(0, 0, 508, 1024);
  EXPECT_EQ(app::Snap({503, 300}, kWindow, {other, QRect(0, 0, 505, 1024)}, kScreen), QPoint(505, 300));
}

TEST(Magnetic, ShownWindowIsPutBackOnTheScreen) {
  struct Case {
    QPoint saved, expected;
  } cases[] = {
      {{1080, 0}, {1080, 0}},
      {{5000, 10}, {1232, 10}},   // off the right: pulled back inside
      {{-20, -20}, {0, 0}},
      {{100, 2000}, {100, 0}},    // below the screen: to the top
      {{100, 976}, {100, 976}},
  };
  for (const Case& c : cases) EXPECT_EQ(app::PlaceOnScreen(c.saved, kWindow, kScreen), c.expected);
  // A second screen to the right of the first.
  EXPECT_EQ(app::PlaceOnScreen({1200, 5}, kWindow, QRect(1280, 0, 800, 600)), QPoint(1280, 5));
}

TEST(Magnetic, ThePanelIsWhatTheAvailableAreaLeavesOut) {
  EXPECT_EQ(app::PanelRect(kScreen, QRect(0, 0, 1280, 984)), QRect(0, 984, 1280, 40));
  EXPECT_EQ(app::PanelRect(kScreen, QRect(0, 30, 1280, 994)), QRect(0, 0, 1280, 30));
  EXPECT_EQ(app::PanelRect(kScreen, QRect(64, 0, 1216, 1024)), QRect(0, 0, 64, 1024));
  EXPECT_EQ(app::PanelRect(kScreen, QRect(0, 0, 1200, 1024)), QRect(1200, 0, 80, 1024));
  EXPECT_TRUE(app::PanelRect(kScreen, kScreen).isEmpty());
  // Two panels: the larger one.
  EXPECT_EQ(app::PanelRect(kScreen, QRect(0, 24, 1280, 950)), QRect(0, 974, 1280, 50));
}

TEST(Magnetic, DroppedTextLosesThePageLinkPrefixesAndOnlyWebAddressesPass) {
  struct Case {
    const char* text;
    const char* url;
  } cases[] = {
      {"http://bbs.test/thread-1-1-1.html", "http://bbs.test/thread-1-1-1.html"},
      {"weblist:http://bbs.test/forum-2-1.html", "http://bbs.test/forum-2-1.html"},
      {"topiclist:http://bbs.test/t?tid=1", "http://bbs.test/t?tid=1"},
      {"topic:https://bbs.test/t?tid=1&page=2", "https://bbs.test/t?tid=1&page=2"},
      {"TopicList:HTTP://bbs.test/x", "HTTP://bbs.test/x"},
      {"  https://a.test/x \r\nhttps://b.test/y\r\n", "https://a.test/x"},
      {"file:///etc/passwd", ""},
      {"topiclist:javascript:alert(1)", ""},
      {"x topic:http://bbs.test/t", ""},  // a prefix only at the start
      {"pagenumber:3", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(app::DroppedUrl(c.text), c.url) << c.text;
}

}  // namespace
