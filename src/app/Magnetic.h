// Where the floating drop window goes while it is dragged: it snaps to the
// edges of the screen and of a target window (the desktop's panel, the task
// bar) when it comes within a few pixels of them, and it is put back on the
// screen when shown. Rectangles are in screen pixels; a target's right and
// bottom are one past its last pixel.
// Pure functions: safe from any thread.
#pragma once

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QSize>
#include <string>
#include <string_view>
#include <vector>

namespace app {

inline constexpr int kMagEffect = 10;  // snap distance in pixels

// The window's new top-left corner for a proposed one. Each target snaps in
// turn, a later one winning: the window's top to the target's bottom or its
// bottom to the target's top, its left to the target's right or its right to
// the target's left, each when less than `distance` away. Then the screen's
// edges: within `distance` of one, the window lies on it.
QPoint Snap(QPoint proposed, QSize window, const std::vector<QRect>& targets, const QRect& screen,
            int distance = kMagEffect);

// The position a window is shown at: pulled back from beyond the right edge,
// to the left or top edge from beyond them, and to the top from below the
// bottom.
QPoint PlaceOnScreen(QPoint pos, QSize window, const QRect& screen);

// The desktop's panel: the widest strip of the screen that its available
// area leaves out; an empty rectangle when there is none.
QRect PanelRect(const QRect& screen, const QRect& available);

// The URL a text dropped on the window stands for: the first line, without
// surrounding blanks and without a leading "weblist:", "topiclist:" or
// "topic:" (the program's own page links); empty unless what is left is an
// http or https address.
std::string DroppedUrl(std::string_view text);

}  // namespace app
