/*
 * Works out where the floating window lands and turns text dropped on it into a web address. Snap
 * and PlaceOnScreen move x and y independently and take far edges as left plus width or top plus
 * height, one past QRect's own right() and bottom(). Nothing is kept between calls.
 */
#include "app/Magnetic.h"

#include <algorithm>
#include <cstdlib>

#include "app/PseudoUrl.h"

namespace app {
namespace {

// Only A to Z in `text` is folded, so `prefix` must already be lower case to match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

QPoint Snap(QPoint proposed, QSize window, const std::vector<QRect>& targets, const QRect& screen, int distance) {
  int x = proposed.x(), y = proposed.y();
  const int w = window.width(), h = window.height();
  for (const QRect& t : targets) {
    if (t.isEmpty()) continue;
    const int l = t.left(), top = t.top(), r = t.left() + t.width(), b = t.top() + t.height();
    // Overlap is not required: an edge pulls the window however far along it lies. With distance
    // 10 and b = 40, y = 49 becomes 40.
    if (std::abs(b - y) < distance)
      y = b;
    else if (std::abs(y + h - top) < distance)
      y = top - h;
    if (std::abs(r - x) < distance)
      x = r;
    else if (std::abs(x + w - l) < distance)
      x = l - w;
  }
  const int sl = screen.left(), st = screen.top();
  const int sr = sl + screen.width(), sb = st + screen.height();
  if (x < sl + distance) x = sl;
  // Also catches positions past the edge: with sr = 1000, w = 100 and distance 10, x above 890
  // becomes 900.
  if (x > sr - w - distance) x = sr - w;
  if (y < st + distance) y = st;
  if (y > sb - h - distance) y = sb - h;
  return {x, y};
}

QPoint PlaceOnScreen(QPoint pos, QSize window, const QRect& screen) {
  int x = pos.x(), y = pos.y();
  const int sr = screen.left() + screen.width(), sb = screen.top() + screen.height();
  if (x > sr - window.width()) x = sr - window.width();
  // Comes after the right-edge test so that a window wider than the screen starts at its left
  // edge.
  if (x < screen.left()) x = screen.left();
  if (y < screen.top()) y = screen.top();
  if (y > sb - window.height()) y = screen.top();
  return {x, y};
}

QRect PanelRect(const QRect& screen, const QRect& available) {
  if (available.isEmpty() || !screen.contains(available)) return {};
  const QRect strips[] = {
      QRect(screen.left(), available.bottom() + 1, screen.width(), screen.bottom() - available.bottom()),
      QRect(screen.left(), screen.top(), screen.width(), available.top() - screen.top()),
      QRect(screen.left(), screen.top(), available.left() - screen.left(), screen.height()),
      QRect(available.right() + 1, screen.top(), screen.right() - available.right(), screen.height()),
  };
  QRect widest;
  // Area decides, and on a tie the earlier strip stays: bottom, top, left, right.
  for (const QRect& s : strips)
    if (!s.isEmpty() && (widest.isEmpty() || s.width() * s.height() > widest.width() * widest.height())) widest = s;
  return widest;
}

std::string DroppedUrl(std::string_view text) {
  const std::size_t eol = text.find_first_of("\r\n");
  if (eol != std::string_view::npos) text = text.substr(0, eol);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  for (CommandKind kind : {CommandKind::kWebList, CommandKind::kTopicList, CommandKind::kTopic}) {
    const std::string_view key = CommandKey(kind);
    if (StartsWithNoCase(text, key)) {
      text.remove_prefix(key.size());
      // One prefix at most is removed.
      break;
    }
  }
  return IsWebUrl(text) ? std::string(text) : std::string();
}

}  // namespace app
