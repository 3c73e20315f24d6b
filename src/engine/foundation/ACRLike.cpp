#include "engine/foundation/ACRLike.h"

#include <vector>

#include "platform/Collation.h"

namespace acr {
namespace {

// Decodes one UTF-8 character; a malformed byte stands for itself so that
// any byte string can be matched.
char32_t NextChar(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len <= 1 || i + len > s.size()) {
    ++i;
    return len == 1 ? b0 : 0xDC00 + b0;  // a lone byte maps into the surrogate area, never a real char
  }
  char32_t cp = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xDC00 + b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

char32_t NextChar(std::u16string_view s, size_t& i) {
  const char16_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    return 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

template <class View>
std::vector<char32_t> Chars(View s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(NextChar(s, i));
  return out;
}

// Greedy matching with one back-tracking point: the last "%" seen. When a
// later character fails, the run that "%" covers grows by one and matching
// resumes after it. Earlier "%" never need revisiting, because any match the
// later one finds would be found from a shorter earlier run too.
bool Match(const std::vector<char32_t>& s, const std::vector<char32_t>& p, bool ignoreCase) {
  size_t si = 0, pi = 0;
  size_t starP = SIZE_MAX, starS = 0;
  auto same = [ignoreCase](char32_t a, char32_t b) {
    return a == b || (ignoreCase && platform::FoldCase(a) == platform::FoldCase(b));
  };
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == U'%') {
      while (pi < p.size() && p[pi] == U'%') ++pi;
      if (pi == p.size()) return true;
      starP = pi;
      starS = si;
    } else if (pi < p.size() && (p[pi] == U'_' || same(p[pi], s[si]))) {
      ++pi;
      ++si;
    } else if (starP != SIZE_MAX) {
      pi = starP;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'%') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchLikeAnsi(std::string_view str, std::string_view pattern, bool ignoreCase) {
  return Match(Chars(str), Chars(pattern), ignoreCase);
}

bool MatchLikeWide(std::u16string_view str, std::u16string_view pattern, bool ignoreCase) {
  return Match(Chars(str), Chars(pattern), ignoreCase);
}

}  // namespace acr
