/*
 * Splits a template text into its title, page bar and table sections, then cuts the row blocks out
 * of the table. Both file overloads end in LoadTemplateText, which sets Loaded last, so it stays
 * false when a section is missing.
 */
#include "forum/PageTemplate.h"

#include "forum/EngineSettings.h"
#include "platform/RegExpr.h"
#include "platform/TextFile.h"

namespace forum {
namespace {

using platform::RegExpr;

const RegExpr& Section(int which) {
  // Same order as parts in LoadTemplateText, which pairs the two by index.
  static const RegExpr kSections[] = {
      RegExpr("<!--%%Title Begin%%-->(.*)<!--%%Title End%%-->", platform::kCaseSensitiveLazy),
      RegExpr("<!--%%PageNum Begin%%-->(.*)<!--%%PageNum End%%-->", platform::kCaseSensitiveLazy),
      RegExpr("<!--%%Table Begin%%-->(.*)<!--%%Table End%%-->", platform::kCaseSensitiveLazy),
  };
  return kSections[which];
}

const RegExpr& RowBlock() {
  static const RegExpr re("<!--B-->(.*)<!--E-->", platform::kCaseSensitiveLazy);
  return re;
}

void ReplaceAllLiteral(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a token inside the replacement is not replaced
  // again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

bool TPageTemplate::LoadTemplate(const std::string& fileName, const std::string& appPath) {
  Loaded = false;
  auto text = platform::ReadTextFile(fileName);
  // A file that gives no text is split as an empty one, which has no sections, so the result is
  // false.
  return LoadTemplateText(text ? std::move(*text) : std::string(), appPath);
}

bool TPageTemplate::LoadTemplate(const std::string& fileName) { return LoadTemplate(fileName, AppPath()); }

bool TPageTemplate::LoadTemplateText(std::string text, const std::string& appPath) {
  Loaded = false;
  Html = std::move(text);
  ReplaceAllLiteral(Html, kProgramPatternPathToken, appPath + "PagePatterns");
  std::string* parts[] = {&TitlePart, &PageNumPart, &TablePart};
  for (int i = 0; i < 3; ++i) {
    platform::RegexMatch m;
    if (!Section(i).Exec(Html, m)) return false;
    *parts[i] = m.Str(1);
  }
  Rows.clear();
  for (const auto& m : RowBlock().FindAll(TablePart)) Rows.push_back(m.Str(1));
  Loaded = true;
  return true;
}

}  // namespace forum
