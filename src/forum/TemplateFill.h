// Filling page templates: tokens ("%Name%"), the three template sections and
// the page-bar blocks (marker format in forum/PageTemplate.h). Every fill is
// one pass over the template text: a value that itself holds a token or a
// marker (a forum text quoting "%Detail%", say) is inserted as it stands and
// never scanned again. Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace forum {

// A token's name without its percent signs ("Title" for "%Title%") and the
// value that takes its place. Both are views: the texts must outlive the fill.
struct TTokenValue {
  std::string_view name;
  std::string_view value;
};

enum class TFillMode {
  fmEveryIgnoringCase,  // every occurrence, the name matched ignoring case
  fmFirstExact,         // the first occurrence of each token only, case-sensitive
};

std::string FillTokens(std::string_view templ, const std::vector<TTokenValue>& tokens, TFillMode mode);
// The same, appended to out.
void AppendFilled(std::string& out, std::string_view templ, const std::vector<TTokenValue>& tokens,
                  TFillMode mode);

// The three template sections (markers included) of html replaced by the
// given texts, all in one pass; a section the html lacks is left out.
std::string ReplaceSections(std::string_view html, std::string_view title, std::string_view pageBar,
                            std::string_view table);

// Page-bar blocks, by name: "First", "PS", "Pre", "Normal", "Cur", "Next",
// "NS", "End", "Total" (markers "<!--FirstS-->" ... "<!--FirstE-->"), matched
// ignoring case.
// The text with every such block, markers included, removed.
std::string DropBlock(std::string_view text, std::string_view block);
// The inner text of the block's first occurrence; nullopt when it is absent.
std::optional<std::string> BlockInner(std::string_view text, std::string_view block);
// The text with every such block, markers included, replaced by value.
std::string ReplaceBlock(std::string_view text, std::string_view block, std::string_view value);

// Text made safe inside a double-quoted HTML attribute: & < > " ' escaped.
std::string HtmlAttr(std::string_view text);

}  // namespace forum
