/*
 * Finds the charset label a page declares, first in its Content-Type and, when that gives none, in
 * the meta tags of its HTML head. Both searches look for "charset" in a lower-cased copy and let
 * LabelAfter cut the label from the original text at the same offset, so it keeps its case. An
 * empty result means no label was found.
 */
#include "platform/PageCharset.h"

#include <algorithm>

namespace platform {
namespace {

// How far into a page its head is looked for.
constexpr size_t kHeadScan = 64 * 1024;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Lower-casing byte by byte keeps the length, on which the shared offsets depend.
std::string LowerCopy(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

bool LabelChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The label after "charset" at `at` in `text` (already lower-cased): blanks,
// "=", an optional quote, then the label's characters.
std::string LabelAfter(std::string_view original, size_t at) {
  // For charset = "GBK" at offset 0, i starts at 7, the quote is at 10 and the label covers 11 to
  // 13. The closing quote is no label character and ends it.
  size_t i = at + 7;  // "charset"
  while (i < original.size() && (original[i] == ' ' || original[i] == '\t')) ++i;
  if (i >= original.size() || original[i] != '=') return {};
  ++i;
  while (i < original.size() && (original[i] == ' ' || original[i] == '\t')) ++i;
  if (i < original.size() && (original[i] == '"' || original[i] == '\'')) ++i;
  const size_t start = i;
  while (i < original.size() && LabelChar(original[i])) ++i;
  return std::string(original.substr(start, i - start));
}

}  // namespace

std::string CharsetFromContentType(std::string_view contentType) {
  const std::string lower = LowerCopy(contentType);
  // A "charset" without a label does not end the search: "charset; charset=gbk" gives gbk.
  for (size_t at = lower.find("charset"); at != std::string::npos; at = lower.find("charset", at + 7)) {
    std::string label = LabelAfter(contentType, at);
    if (!label.empty()) return label;
  }
  return {};
}

namespace {

// Where the head ends ("</head" or "<body", any case), within the scan.
size_t HeadEnd(std::string_view html) {
  const std::string_view scan = html.substr(0, kHeadScan);
  auto at = [&](size_t i, std::string_view word) {
    // i comes from find on scan, so the subtraction cannot wrap.
    if (scan.size() - i < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
      if (Lower(scan[i + k]) != word[k]) return false;
    return true;
  };
  for (size_t i = scan.find('<'); i != std::string_view::npos; i = scan.find('<', i + 1))
    if (at(i, "</head") || at(i, "<body")) return i;
  return std::string::npos;
}

}  // namespace

std::string CharsetFromHtmlHead(std::string_view html) {
  // Only the head is read (a page's body may be large).
  const size_t headEnd = HeadEnd(html);
  // The missing head end is tested before 6 is added, as npos + 6 would wrap round to 5.
  const std::string lower =
      LowerCopy(html.substr(0, std::min(headEnd == std::string::npos ? kHeadScan : headEnd + 6, kHeadScan)));
  // Without a head end, headEnd is npos and lets each tag in the scanned part through.
  for (size_t tag = lower.find("<meta"); tag != std::string::npos && tag < headEnd;
       tag = lower.find("<meta", tag + 5)) {
    const size_t close = lower.find('>', tag);
    // A tag cut off by the scan limit has no end to search up to.
    if (close == std::string::npos) break;
    const std::string_view inside = std::string_view(lower).substr(tag, close - tag);
    // Searching the whole tag finds a charset attribute as well as one inside a content attribute.
    for (size_t at = inside.find("charset"); at != std::string::npos; at = inside.find("charset", at + 7)) {
      std::string label = LabelAfter(html.substr(tag, close - tag), at);
      if (!label.empty()) return label;
    }
  }
  return {};
}

std::string DeclaredCharset(std::string_view contentType, std::string_view html) {
  std::string label = CharsetFromContentType(contentType);
  return label.empty() ? CharsetFromHtmlHead(html) : label;
}

}  // namespace platform
