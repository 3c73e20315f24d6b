#include "forum/UrlHelpers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "forum/TemplateFill.h"
#include "platform/RegExpr.h"
#include "platform/Utf16.h"

namespace forum {
namespace {

using platform::RegexMatch;
using platform::RegExpr;

// The three process-wide matchers: case-insensitive, multi-line, "." taking
// line breaks; compiled once and shared.
const RegExpr& ImageTagMatcher() {
  static const RegExpr re("<img .*>");  // lazy: a tag ends at its first ">"
  return re;
}
const RegExpr& SourceMatcher() {
  static const RegExpr re("src=\"(.*)\"");
  return re;
}
const RegExpr& ScriptUrlMatcher() {
  static const RegExpr re("(http://.*/\\w+\\.\\w+)?.*", platform::kCaselessGreedy);
  return re;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

// Appends a link as written in markup, each "&amp;" read as "&".
void AppendLink(std::string& out, std::string_view raw) {
  size_t pos = 0;
  for (size_t hit; (hit = raw.find("&amp;", pos)) != std::string_view::npos; pos = hit + 5)
    out.append(raw.substr(pos, hit + 1 - pos));
  out.append(raw.substr(pos));
}

// `head` followed by the link, in one string sized for both.
std::string Joined(std::string_view head, std::string_view rawLink) {
  std::string out;
  out.reserve(head.size() + rawLink.size());
  out.append(head);
  AppendLink(out, rawLink);
  return out;
}

// Where the URL's query or fragment starts at or after `from`; npos when it
// has neither. Eight bytes are looked at together while none of them is one
// (find_first_of would look the set up for every byte).
size_t QueryStart(std::string_view url, size_t from = 0) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto holdsZero = [](uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  size_t i = from;
  for (uint64_t w; i + 8 <= url.size(); i += 8) {
    std::memcpy(&w, url.data() + i, 8);
    if (holdsZero(w ^ ('?' * kOnes)) || holdsZero(w ^ ('#' * kOnes))) break;
  }
  for (; i < url.size(); ++i)
    if (url[i] == '?' || url[i] == '#') return i;
  return std::string_view::npos;
}

// The URL without its query and fragment.
std::string_view WithoutQuery(std::string_view url) { return url.substr(0, QueryStart(url)); }

// The URL with the "." and ".." segments of its path resolved as a browser
// does ("http://h/f/./a/../b.php" is "http://h/f/b.php"), so a page met through
// a link written "./viewtopic.php?t=1" has the URL it has everywhere else.
std::string WithoutDotSegments(std::string url) {
  const size_t scheme = url.find("://");
  const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return url;
  const size_t end = std::min(QueryStart(url, start), url.size());
  const std::string_view path(url.data() + start, end - start);
  if (path.find("/.") == std::string_view::npos) return url;
  std::vector<std::string_view> kept;
  size_t at = 1;  // past the leading "/"
  bool endsInFolder = false;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(at, slash - at);
    endsInFolder = segment == "." || segment == "..";
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (segment != ".") {
      kept.push_back(segment);
    }
    at = slash + 1;
  }
  std::string out = url.substr(0, start);
  for (const std::string_view segment : kept) (out += '/') += segment;
  if (kept.empty() || endsInFolder) out += '/';
  return out + url.substr(end);
}

}  // namespace

std::string PictureExt(std::string_view text) {
  std::string lower = AsciiLowerCopy(text);
  for (const char* ext : {".jpg", ".gif", ".png"})
    if (lower.find(ext) != std::string::npos) return ext;
  return ".jpg";
}

namespace {

std::string_view RootOf(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    size_t slash = url.find('/');
    return slash == std::string_view::npos ? std::string_view() : url.substr(0, slash + 1);
  }
  size_t end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

// The URL's folder, up to the last "/" of its path; a bare host's is the
// host with "/" added (`addSlash`).
std::string_view FolderOf(std::string_view url, bool& addSlash) {
  std::string_view path = WithoutQuery(url);
  size_t sep = path.find("://");
  size_t slash = path.rfind('/');
  addSlash = sep != std::string_view::npos && (slash == std::string_view::npos || slash < sep + 3);
  if (addSlash) return path;
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

}  // namespace

std::string UrlRoot(std::string_view url) { return std::string(RootOf(url)); }

std::string UrlFolder(std::string_view url) {
  bool addSlash = false;
  std::string folder(FolderOf(url, addSlash));
  if (addSlash) folder += '/';
  return folder;
}

std::string AbsoluteUrl(std::string_view pageUrl, std::string_view rawLink) {
  // An empty link names the page itself, without its fragment, as in a browser.
  if (rawLink.empty()) return std::string(pageUrl.substr(0, std::min(pageUrl.find('#'), pageUrl.size())));
  // The link's "&amp;" is read as "&" as it is appended, below: that changes
  // none of the marks that tell the link's kind apart.
  if (rawLink.find("://") != std::string_view::npos) return Joined({}, rawLink);
  if (rawLink.starts_with("//")) {
    size_t sep = pageUrl.find("://");
    return Joined(sep == std::string_view::npos ? std::string_view() : pageUrl.substr(0, sep + 1), rawLink);
  }
  if (rawLink.starts_with('/')) return WithoutDotSegments(Joined(RootOf(pageUrl), rawLink));
  if (rawLink.starts_with('?')) {
    // The site's own rule: the page's script (slash, word, dot, word) keeps
    // its path and takes the new query. Where that finds no script (a page
    // URL ending in "/", or https), the link replaces the page's query as a
    // browser would do it.
    RegexMatch m;
    if (ScriptUrlMatcher().Exec(pageUrl, m) && m.Len(1) > 0) return Joined(m.Group(1), rawLink);
    return Joined(WithoutQuery(pageUrl), rawLink);
  }
  bool addSlash = false;
  const std::string_view folder = FolderOf(pageUrl, addSlash);
  std::string url;
  url.reserve(folder.size() + 1 + rawLink.size());
  url.append(folder);
  if (addSlash) url += '/';
  AppendLink(url, rawLink);
  // Without a "/." in either part, nor one where they meet, the URL has no
  // dot segment to resolve.
  if (folder.find("/.") == std::string_view::npos && rawLink.find("/.") == std::string_view::npos &&
      !rawLink.starts_with('.'))
    return url;
  return WithoutDotSegments(std::move(url));
}

std::string ImgSrcToAbsolute(std::string& tag, std::string_view pageUrl) {
  RegexMatch m;
  if (!SourceMatcher().Exec(tag, m)) return std::string();
  std::string source = m.Str(1);
  tag = source;
  return AbsoluteUrl(pageUrl, source);
}

std::string AbsolutizeImages(std::string_view html, std::string_view pageUrl) {
  // Each tag's source is replaced where it stands in that tag, so a source
  // that also occurs elsewhere in the text (or inside an earlier rewritten
  // URL) is never touched by mistake.
  std::string out;
  out.reserve(html.size() + pageUrl.size());
  size_t copied = 0;
  RegexMatch tag;
  for (bool found = ImageTagMatcher().Exec(html, tag); found; found = ImageTagMatcher().ExecNext(html, tag)) {
    std::string_view tagText = tag.Group(0);
    RegexMatch src;
    if (!SourceMatcher().Exec(tagText, src) || src.Len(1) == 0) continue;
    size_t srcStart = tag.Pos(0) + src.Pos(1);
    out.append(html.substr(copied, srcStart - copied));
    out += AbsoluteUrl(pageUrl, src.Group(1));
    copied = srcStart + src.Len(1);
  }
  out.append(html.substr(copied));
  return out;
}

std::string DocumentBase(std::string_view html, const std::string& pageUrl) {
  constexpr size_t kHeadScan = 64 * 1024;
  const std::string_view head = html.substr(0, kHeadScan);
  // The tags of the head, one "<" after the other, up to its end: the page's
  // body is never read (nor copied) for its base.
  auto startsWith = [&](size_t at, std::string_view word) {
    if (head.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if ((head[at + i] | (head[at + i] >= 'A' && head[at + i] <= 'Z' ? 0x20 : 0)) != word[i]) return false;
    return true;
  };
  size_t tag = std::string_view::npos;
  for (size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
    if (startsWith(at, "</head") || startsWith(at, "<body")) break;
    if (startsWith(at, "<base ")) {
      tag = at;
      break;
    }
  }
  if (tag == std::string_view::npos) return pageUrl;
  const size_t close = head.find('>', tag);
  size_t attr = std::string_view::npos;
  for (size_t at = tag; close != std::string_view::npos && at < close; ++at)
    if (startsWith(at, "href=")) {
      attr = at;
      break;
    }
  if (close == std::string_view::npos || attr == std::string_view::npos) return pageUrl;
  size_t start = attr + 5;
  const char quote = start < close && (html[start] == '"' || html[start] == '\'') ? html[start++] : ' ';
  size_t stop = start;
  while (stop < close && html[stop] != quote && !(quote == ' ' && (html[stop] == '>' || html[stop] == '\t')))
    ++stop;
  const std::string base = AbsoluteUrl(pageUrl, html.substr(start, stop - start));
  return base.empty() ? pageUrl : base;
}

namespace {

// The code point a reference body ("#233", "#x27", "amp") stands for; 0 when none.
uint32_t CharRefCodePoint(std::string_view body) {
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return 0;
    uint32_t cp = 0;
    for (char ch : digits) {
      int d = -1;
      if (ch >= '0' && ch <= '9')
        d = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f')
        d = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F')
        d = ch - 'A' + 10;
      if (d < 0) return 0;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    // No NUL, no surrogate halves, nothing past Unicode's last plane.
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return cp;
  }
  static const std::pair<std::string_view, uint32_t> kNames[] = {
      {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
      {"nbsp", ' '},     {"middot", 0xB7},   {"laquo", 0xAB},   {"raquo", 0xBB},   {"copy", 0xA9},
      {"reg", 0xAE},     {"hellip", 0x2026}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018},
      {"rsquo", 0x2019}, {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"eacute", 0xE9},  {"egrave", 0xE8},
      {"aacute", 0xE1},  {"agrave", 0xE0},   {"ouml", 0xF6},    {"uuml", 0xFC},    {"auml", 0xE4},
      {"szlig", 0xDF},   {"ccedil", 0xE7},   {"ntilde", 0xF1},  {"oslash", 0xF8},  {"aring", 0xE5}};
  for (const auto& [name, cp] : kNames)
    if (body == name) return cp;
  return 0;
}

}  // namespace

std::string DecodeCharRefs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text.substr(i, amp - i));
    const size_t semi = text.find(';', amp + 1);
    const uint32_t cp = semi == std::string_view::npos || semi - amp > 10
                            ? 0
                            : CharRefCodePoint(text.substr(amp + 1, semi - amp - 1));
    if (cp == 0) {
      out += '&';
      i = amp + 1;
      continue;
    }
    // A reference to a markup character stays one, in its named form.
    if (cp == '&' || cp == '<' || cp == '>' || cp == '"')
      out += HtmlAttr(std::string(1, static_cast<char>(cp)));
    else
      platform::AppendUtf8(out, cp);
    i = semi + 1;
  }
  out.append(text.substr(std::min(i, text.size())));
  return out;
}

}  // namespace forum
