/*
 * Sorts a navigated URL into one action and takes a command's argument back out of its text. The
 * key table ties the two halves together: the index at which a URL matches becomes the
 * CommandKind, and the extractors look the key up again by that kind. ClassifyNavigation therefore
 * comes first, and the kind it returns is what CommandUrlArgument and CommandNumber expect.
 */
#include "app/PseudoUrl.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace app {
namespace {

// Indexed by CommandKind, so the order must match the enum; kNone (6) lies just past the end and
// gets an empty key.
constexpr std::array<std::string_view, 6> kKeys = {
    "weblist:", "pagenumber:", "topic:", "topiclist:", "folder:", "pagelistnumber:"};

constexpr std::string_view kStartPagePath = "PagePatterns/start.htm";
constexpr std::size_t kMaxNumberChars = 8;

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Decimal integer with an optional sign, nothing else.
bool ParseInt(std::string_view text, int& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    // CommandNumber passes at most eight characters, so the largest value is 99999999, which fits
    // an int; a higher limit would need an overflow check.
    value = value * 10 + (text[i] - '0');
  }
  out = static_cast<int>(negative ? -value : value);
  return true;
}

}  // namespace

std::string_view CommandKey(CommandKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKeys.size() ? kKeys[index] : std::string_view{};
}

bool IsWebUrl(std::string_view url) {
  const std::string lower = Lower(url.substr(0, 8));
  return StartsWith(lower, "http://") || StartsWith(lower, "https://");
}

bool IsGeneratedPageUrl(std::string_view url) {
  const std::string prefix = std::string(kGeneratedScheme) + ":";
  return Lower(url.substr(0, prefix.size())) == prefix;
}

NavigationDecision ClassifyNavigation(std::string_view url) {
  using Action = NavigationDecision::Action;
  const std::string lower = Lower(url);
  // Keys go first, so a web or generated URL that contains "folder:" still runs as a command.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (lower.find(kKeys[i]) != std::string::npos) return {Action::kRunCommand, static_cast<CommandKind>(i)};
  }
  if (lower.find("startnavigate") != std::string::npos) return {Action::kLibraryTab, CommandKind::kNone};
  // Searched in url, not lower: the path has capitals.
  if (url.find(kStartPagePath) != std::string_view::npos || IsGeneratedPageUrl(url))
    return {Action::kAllow, CommandKind::kNone};
  if (IsWebUrl(url)) return {Action::kOpenExternal, CommandKind::kNone};
  return {Action::kRefuse, CommandKind::kNone};
}

std::string CommandUrlArgument(CommandKind kind, std::string_view command) {
  const std::size_t skip = CommandKey(kind).size();
  return skip < command.size() ? std::string(command.substr(skip)) : std::string();
}

int CommandNumber(CommandKind kind, std::string_view command) {
  const std::string_view key = CommandKey(kind);
  if (key.empty()) return 0;
  const std::size_t at = command.find(key);
  if (at == std::string_view::npos) return 0;
  int n = 0;
  // "folder:12" gives 12 and "folder:12&x" gives 0; "folder:123456789" is cut to 12345678.
  return ParseInt(command.substr(at + key.size(), kMaxNumberChars), n) ? n : 0;
}

}  // namespace app
