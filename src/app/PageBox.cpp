/*
 * Turns a page number into the box's text and back; the parentheses of a negative page are not
 * read back.
 */
#include "app/PageBox.h"

#include <limits>

namespace app {

std::string PageBoxText(int page) {
  const bool negative = page < 0;
  // Through a wider type: the most negative int has no positive int.
  long long magnitude = page;
  if (negative) magnitude = -magnitude;
  const std::string digits = std::to_string(magnitude);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // True where a multiple of three digits is left: 1234567 gets commas before the 2 and the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return negative ? "(" + grouped + ")" : grouped;
}

std::optional<int> PageBoxNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty() || text.front() == ',' || text.back() == ',') return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ',') {
      // i is at least 1 here, a leading comma having been refused above; group lengths go
      // unchecked, so "1,2" is 12.
      if (text[i - 1] == ',') return std::nullopt;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value cannot overflow long long.
    if (value > std::numeric_limits<int>::max()) return std::nullopt;
  }
  return static_cast<int>(value);
}

}  // namespace app
