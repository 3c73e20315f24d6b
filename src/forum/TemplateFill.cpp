/*
 * Fills page templates by copying the text between markers and putting values in their place.
 * Token filling walks the template from one percent sign to the next, while section filling first
 * collects the matches in the original text and then writes the result from left to right. Block
 * functions share one pattern builder, and dropping a block is replacing it with nothing. Output
 * is built apart from the input, so inserted values are not searched.
 */
#include "forum/TemplateFill.h"

#include <algorithm>

#include "platform/RegExpr.h"

namespace forum {
namespace {

using platform::RegexMatch;
using platform::RegExpr;

// Folds ASCII letters only, whatever the locale, so the bytes of multibyte characters stay as they
// are.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs pos no greater than the text's size, or the subtraction wraps round; TokenAt ensures this
// by checking the closing percent sign first.
bool NameAt(std::string_view text, size_t pos, std::string_view name, bool ignoreCase) {
  if (text.size() - pos < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = text[pos + i], b = name[i];
    if (ignoreCase ? AsciiLower(a) != AsciiLower(b) : a != b) return false;
  }
  return true;
}

// Index of the token written at pos ("%Name%"), or -1.
int TokenAt(std::string_view text, size_t pos, const std::vector<TTokenValue>& tokens, bool ignoreCase) {
  // The first entry with a matching name wins, so a later duplicate is not reached, even in
  // fmFirstExact once the first is used up.
  for (size_t t = 0; t < tokens.size(); ++t) {
    std::string_view name = tokens[t].name;
    // Where the closing percent sign must stand: for "%Title%" at 0 this is 0 + 1 + 5 = 6.
    size_t close = pos + 1 + name.size();
    if (close < text.size() && text[close] == '%' && NameAt(text, pos + 1, name, ignoreCase))
      return static_cast<int>(t);
  }
  return -1;
}

// The block name goes into the pattern unescaped, so it must hold no regular expression operators.
// Group 1 is the text between the markers.
std::shared_ptr<const RegExpr> BlockPattern(std::string_view block) {
  std::string b(block);
  return platform::CompileCached("<!--" + b + "S-->(.*)<!--" + b + "E-->");
}

}  // namespace

std::string FillTokens(std::string_view templ, const std::vector<TTokenValue>& tokens, TFillMode mode) {
  std::string out;
  AppendFilled(out, templ, tokens, mode);
  return out;
}

// Since out may reallocate as it grows, neither the template nor a value may be a view into it.
void AppendFilled(std::string& out, std::string_view templ, const std::vector<TTokenValue>& tokens,
                  TFillMode mode) {
  const bool ignoreCase = mode == TFillMode::fmEveryIgnoringCase;
  std::vector<bool> used(tokens.size(), false);
  for (size_t pos = 0; pos < templ.size();) {
    size_t pct = templ.find('%', pos);
    if (pct == std::string_view::npos) {
      out.append(templ.substr(pos));
      break;
    }
    out.append(templ.substr(pos, pct - pos));
    int t = TokenAt(templ, pct, tokens, ignoreCase);
    if (t >= 0 && (ignoreCase || !used[t])) {
      used[t] = true;
      out += tokens[t].value;
      pos = pct + tokens[t].name.size() + 2;
    } else {
      // Moves on by one character only, because the next percent sign may open a token: in
      // "100%%Title%" the first is copied and the second starts the title.
      out += '%';
      pos = pct + 1;
    }
  }
}

std::string ReplaceSections(std::string_view html, std::string_view title, std::string_view pageBar,
                            std::string_view table) {
  static const RegExpr kSections[] = {
      RegExpr("<!--%%Title Begin%%-->.*<!--%%Title End%%-->"),
      RegExpr("<!--%%PageNum Begin%%-->.*<!--%%PageNum End%%-->"),
      RegExpr("<!--%%Table Begin%%-->.*<!--%%Table End%%-->"),
  };
  // In the same order as kSections, since one index serves both.
  const std::string_view values[] = {title, pageBar, table};
  struct Span {
    size_t pos, end;
    std::string_view value;
  };
  std::vector<Span> spans;
  for (int i = 0; i < 3; ++i)
    for (const RegexMatch& m : kSections[i].FindAll(html)) spans.push_back({m.Pos(0), m.End(), values[i]});
  // Matches were collected section by section, but the copying below needs them by position.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.pos < b.pos; });
  std::string out;
  out.reserve(html.size() + title.size() + pageBar.size() + table.size());
  size_t copied = 0;
  for (const Span& s : spans) {
    // With spans 10 to 50 and 30 to 70, the second is skipped and copying resumes at 50.
    if (s.pos < copied) continue;  // overlaps a section already replaced
    out.append(html.substr(copied, s.pos - copied)).append(s.value);
    copied = s.end;
  }
  out.append(html.substr(copied));
  return out;
}

std::string DropBlock(std::string_view text, std::string_view block) { return ReplaceBlock(text, block, ""); }

// A block that is present but empty gives an empty string, not nullopt.
std::optional<std::string> BlockInner(std::string_view text, std::string_view block) {
  RegexMatch m;
  if (!BlockPattern(block)->Exec(text, m)) return std::nullopt;
  return m.Str(1);
}

std::string ReplaceBlock(std::string_view text, std::string_view block, std::string_view value) {
  return BlockPattern(block)->Replace(text, value);
}

std::string HtmlAttr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the ampersands written here are not escaped again;
  // text that is already escaped would be escaped twice.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace forum
