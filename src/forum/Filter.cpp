/*
 * Loads, writes and applies the reply filter. LoadFilterText cuts the tagged sections out of the
 * text with SectionText and turns the list sections into entries with SplitLines; FilterText
 * writes the same sections back. IsFiltered then tests one reply against those entries and stops
 * at the first rule that hides it. Expressions stay plain strings in the filter and go through
 * platform::CompileCached whenever they are used.
 */
#include "forum/Filter.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "forum/HalvikFunctions.h"
#include "platform/Encoding.h"
#include "platform/IniFile.h"
#include "platform/RegExpr.h"
#include "platform/TextFile.h"

namespace forum {
namespace {

using platform::RegExpr;

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";  // "　"

struct Tags {
  const char* open;
  const char* close;
};
constexpr Tags kAuthorTags{"<Author BlackList>", "</Author BlackList>"};
constexpr Tags kCountTags{"<Topic Word Count>", "</Topic Word Count>"};
constexpr Tags kEqualTags{"<Topic Equal>", "</Topic Equal>"};
constexpr Tags kIncludeTags{"<Topic Include>", "</Topic Include>"};
constexpr Tags kDeleteTags{"<Delete String>", "</Delete String>"};

// The text between the first pair of the tags; nullopt when there is none.
std::optional<std::string> SectionText(std::string_view text, const Tags& tags) {
  // The tags are quoted so that they match literally, and the lazy group ends at the first closing
  // tag after the opening one.
  auto re =
      platform::CompileCached(platform::RegexQuote(tags.open) + "(.*)" + platform::RegexQuote(tags.close),
                              platform::kCaseSensitiveLazy);
  platform::RegexMatch m;
  if (!re->Exec(text, m)) return std::nullopt;
  return m.Str(1);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // The last line may lack a line feed; dropping the whole rest then ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  DeleteBlankLines(lines);
  return lines;
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool AnyEqual(const std::vector<std::string>& list, std::string_view value) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return SameIgnoringAsciiCase(e, value); });
}

std::shared_ptr<const RegExpr> Pattern(const std::string& expression) {
  return platform::CompileCached(expression, platform::kCaseSensitiveLazy);
}

// `what` must not be empty: an empty string is found at every position and erases nothing, so the
// loop would not end.
void EraseAll(std::string& text, std::string_view what) {
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
    text.erase(pos, what.size());
}

void AppendSection(std::string& out, const Tags& tags, const std::vector<std::string>& entries) {
  out += tags.open;
  for (const auto& e : entries) out.append(e).append("\r\n");
  out.append(tags.close).append("\r\n");
}

}  // namespace

bool TFilter::LoadFilter(const std::string& fileName) {
  auto text = platform::ReadTextFile(fileName);
  return text && LoadFilterText(*text);
}

bool TFilter::LoadFilterText(std::string_view text) {
  // All four lists or none: a file missing a section leaves the filter as it was.
  std::vector<std::string>* lists[] = {&DeleteString, &AuthorBlackList, &TopicEqual, &TopicInclude};
  // Same order as `lists`: index i pairs a section's tags with the list it fills.
  const Tags* tags[] = {&kDeleteTags, &kAuthorTags, &kEqualTags, &kIncludeTags};
  std::vector<std::string> read[4];
  for (int i = 0; i < 4; ++i) {
    auto section = SectionText(text, *tags[i]);
    if (!section) return false;
    read[i] = SplitLines(*section);
  }
  // Reached only once all four sections were found, so an early return above has changed no list.
  for (int i = 0; i < 4; ++i) *lists[i] = std::move(read[i]);
  if (auto count = SectionText(text, kCountTags)) {
    int32_t value = 0;
    WordCount = platform::ParseIniInteger(TrimText(*count), value) ? value : 0;
  }
  return true;
}

std::string TFilter::FilterText() const {
  std::string out;
  AppendSection(out, kAuthorTags, AuthorBlackList);
  out.append(kCountTags.open).append(std::to_string(WordCount)).append(kCountTags.close).append("\r\n");
  AppendSection(out, kEqualTags, TopicEqual);
  AppendSection(out, kIncludeTags, TopicInclude);
  AppendSection(out, kDeleteTags, DeleteString);
  return out;
}

bool TFilter::SaveFilter(const std::string& fileName) const {
  return platform::WriteFileAtomic(fileName, FilterText());
}

bool TFilter::IsFiltered(std::string_view author, std::string& text) const {
  if (AnyEqual(AuthorBlackList, author)) return true;
  // Each expression works on what the one before it left, so the order of the entries can change
  // the result.
  for (const auto& expression : DeleteString) text = Pattern(expression)->Replace(text, "");
  // The length and equality rules use this reduced copy; the TopicInclude expressions below still
  // see the full-width spaces and "<br>" in text.
  std::string reduced = text;
  EraseAll(reduced, kFullWidthSpace);
  EraseAll(reduced, "<br>");
  // The test for a positive WordCount comes first, as a negative one would turn into a huge size_t
  // and hide every reply. With WordCount 6, "你好<br>" is reduced to two characters of two GBK bytes
  // each, and 4 < 6 hides it.
  if (WordCount > 0 && platform::GbkByteLength(reduced) < static_cast<size_t>(WordCount)) return true;
  if (AnyEqual(TopicEqual, reduced)) return true;
  return std::any_of(TopicInclude.begin(), TopicInclude.end(),
                     [&](const std::string& expression) { return Pattern(expression)->Matches(text); });
}

}  // namespace forum
