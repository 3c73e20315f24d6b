/*
 * Turns INI text into a list of site records and answers which of them a URL belongs to. Loading
 * picks a source, unscrambles it if needed, then walks the numbered sections; each gives one
 * record of strings and numbers plus up to two templates read from disk. Lookups lower-case the
 * URL once and scan the list front to back, so section order decides which of several matching
 * sites wins. Results are shared pointers, so a record a caller holds survives a reload of the
 * store.
 */
#include "forum/WebPatterns.h"

#include <filesystem>
#include <optional>

#include "forum/EngineSettings.h"
#include "forum/HexText.h"
#include "forum/PatternScramble.h"
#include "platform/IniFile.h"
#include "platform/TextFile.h"

namespace forum {
namespace {

// Changes only the bytes A to Z, whatever the C locale. Bytes of multi-byte characters pass
// through untouched, so UTF-8 text stays valid and keeps its length.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One string key after another, read into the fields in the order given.
void ReadKeys(const platform::IniFile& ini, const std::string& section,
              std::initializer_list<std::pair<const char*, std::string*>> keys) {
  for (const auto& [key, field] : keys) *field = ini.ReadString(section, key, "");
}

// The block, index and info keys come in full because they do not follow prefix plus suffix: with
// prefix "First" the block key is "FirstTopic", while the author key is built as "FirstAuthor".
void ReadTopicStrs(const platform::IniFile& ini, const std::string& section, const char* prefix,
                   const char* blockKey, const char* indexKey, const char* infoKey, TTopicStrs& t) {
  std::string p = prefix;
  ReadKeys(ini, section, {{blockKey, &t.Topic}, {infoKey, &t.Info}, {indexKey, &t.Index}});
  // Keys and fields are parallel arrays: entry i of one belongs to entry i of the other, so a new
  // key needs its field at the same position.
  std::string keys[] = {p + "Author", p + "Author2", p + "Date",     p + "Date2",
                        p + "Detail", p + "Detail2", p + "DetailDel"};
  std::string* fields[] = {&t.Author, &t.Author2, &t.Date, &t.Date2, &t.Detail, &t.Detail2, &t.DetailDel};
  for (size_t i = 0; i < std::size(keys); ++i) *fields[i] = ini.ReadString(section, keys[i], "");
}

// A template file named by the pattern file, when it exists inside the
// templates folder; the name may not lead out of it.
template <typename Template>
std::shared_ptr<const Template> LoadSiteTemplate(const std::string& appPath, const std::string& name) {
  namespace fs = std::filesystem;
  // Normalizing first folds inner steps: "a/../b.htm" becomes "b.htm" and is accepted, while
  // "a/../../b.htm" becomes "../b.htm" and is refused by its first component.
  fs::path relative = fs::path(name).lexically_normal();
  // The empty test must come first, since an empty path has no first component to dereference.
  if (name.empty() || relative.is_absolute() || *relative.begin() == "..") return nullptr;
  fs::path file = fs::path(appPath) / "PagePatterns" / relative;
  std::error_code ec;
  // With an error code the check does not throw for a path that cannot be examined; it yields
  // false and the site simply has no template.
  if (!fs::is_regular_file(file, ec)) return nullptr;
  auto t = std::make_shared<Template>();
  // The object is returned whatever became of the load, so a non-null template may still be
  // unusable; the lookups test Loaded for that.
  t->LoadTemplate(file.string(), appPath);
  return t;
}

}  // namespace

TPatternStru ReadPatternStru(const platform::IniFile& ini, const std::string& s) {
  TPatternStru p;
  p.Section = s;
  p.Url = ini.ReadString(s, "Url", "");
  p.Encoding = ini.ReadInteger(s, "Encoding", 0);
  ReadKeys(ini, s,
           {{"PagePattern", &p.PagePattern},
            {"ListPattern", &p.ListPattern},
            {"Title", &p.Title},
            {"Title2", &p.Title2},
            {"TitleDel", &p.TitleDel},
            {"PageInfo", &p.PageInfo},
            {"CurrentPage", &p.CurrentPage},
            {"PageItems", &p.PageItems},
            {"FirstPage", &p.FirstPage},
            {"PrePage", &p.PrePage},
            {"NextPage", &p.NextPage},
            {"LastPage", &p.LastPage},
            {"DirectPageStr", &p.DirectPageStr},
            {"DirectPageStr2", &p.DirectPageStr2},
            {"Table", &p.Table}});
  // The first-post group is read only for sites that show the first post apart.
  p.HasFirst = !ini.ReadString(s, "FirstTopic", "").empty();
  // Without a FirstTopic value the other First keys are ignored even when present, and FirstStrs
  // stays as constructed. HasFirst tells the two cases apart.
  if (p.HasFirst) ReadTopicStrs(ini, s, "First", "FirstTopic", "FirstTopicIndex", "FirstInfo", p.FirstStrs);
  ReadTopicStrs(ini, s, "Topic", "Topic", "TopicIndex", "TopicInfo", p.TopicStrs);
  ReadKeys(ini, s,
           {{"HeadImage", &p.TopicExt.HeadImage},
            {"TopicExt1", &p.TopicExt.TopicExt1},
            {"TopicExt2", &p.TopicExt.TopicExt2},
            {"TopicExt3", &p.TopicExt.TopicExt3},
            {"Image", &p.ImageStrs.Image},
            {"ImagePath", &p.ImageStrs.ImagePath},
            {"ImageNewHtml", &p.ImageStrs.ImageNewHtml}});
  TThreadListStrs& l = p.ListStrs;
  ReadKeys(ini, s,
           {{"ListWebTitle", &l.ListWebTitle},
            {"ListWebTitle2", &l.ListWebTitle2},
            {"ListTable", &l.ListTable},
            {"ListTopic", &l.ListTopic},
            {"ListTitle", &l.ListTitle},
            {"ListAuthor", &l.ListAuthor},
            {"ListCount", &l.ListCount}});
  l.ListCountOrder = ini.ReadInteger(s, "ListCountOrder", 0);
  ReadKeys(ini, s,
           {{"ListDate", &l.ListDate},
            {"ListPageInfo", &l.ListPageInfo},
            {"ListPageItem", &l.ListPageItem},
            {"ListFirstPage", &l.ListFirstPage},
            {"ListPrePage", &l.ListPrePage},
            {"ListNextPage", &l.ListNextPage},
            {"ListCurrentPage", &l.ListCurrentPage},
            {"ListLastPage", &l.ListLastPage},
            {"ListExt1", &l.ListExt1},
            {"ListExt2", &l.ListExt2},
            {"ListExt3", &l.ListExt3},
            {"ListExt4", &l.ListExt4}});
  return p;
}

bool TPatterns::LoadPatterns(const std::string& fileName) {
  TForumEngineSettings settings = EngineSettings();
  return LoadPatterns(fileName, settings.AppPath, settings.DebugMode);
}

bool TPatterns::LoadPatterns(const std::string& fileName, const std::string& appPath, bool debugMode) {
  // Cleared before anything can fail, so each early return leaves an empty store and not the sites
  // of an earlier load.
  sites_.clear();
  std::optional<std::string> text;
  if (debugMode) {
    // fileName plays no part here. The folder and the name are joined as plain strings, so appPath
    // has to end with a separator.
    text = platform::ReadTextFile(appPath + "Patterns.txt");
  } else if (auto stored = platform::ReadFileBytes(fileName)) {
    try {
      // Two steps: the stored bytes are unscrambled, then decoded to text. Only EHexText is turned
      // into a false result; another exception would reach the caller.
      text = platform::DecodeTextBytes(DecodeString(*stored, kPatternsKey));
    } catch (const EHexText&) {
      return false;  // not a pattern file: an empty store
    }
  }
  if (!text) return false;
  LoadPatternsText(*text, appPath);
  // True means the text was read, not that it held sites: without a "Web1" section the result is
  // true and Count() is 0.
  return true;
}

void TPatterns::LoadPatternsText(std::string_view iniText, const std::string& appPath) {
  platform::IniFile ini;
  ini.SetText(iniText);
  sites_.clear();
  // With sections Web1, Web2 and Web4 the loop stops at 3 and two sites are loaded. Site n ends up
  // at index n - 1.
  for (int n = 1;; ++n) {
    std::string section = "Web" + std::to_string(n);
    if (!ini.SectionExists(section)) break;
    auto pattern = std::make_shared<TPatternStru>(ReadPatternStru(ini, section));
    SiteEntry site;
    site.page = LoadSiteTemplate<TPagePattern>(appPath, pattern->PagePattern);
    site.list = LoadSiteTemplate<TListPagePattern>(appPath, pattern->ListPattern);
    // Moved only now, because both template names above are read through this pointer.
    site.pattern = std::move(pattern);
    sites_.push_back(std::move(site));
  }
}

// The key may occur anywhere in the URL, not just in the host. The caller must pass the URL
// already lower-cased; only the key is lowered here, so "BBS/" finds "bbs/". The empty test is
// needed because searching for an empty string succeeds at position 0.
bool TPatterns::Matches(const TPatternStru& site, std::string_view lowerUrl) const {
  return !site.Url.empty() && lowerUrl.find(LowerAscii(site.Url)) != std::string_view::npos;
}

std::shared_ptr<const TPatternStru> TPatterns::FindPattern(std::string_view url) const {
  std::string lower = LowerAscii(url);
  for (const auto& s : sites_)
    if (Matches(*s.pattern, lower)) return s.pattern;
  return nullptr;
}

// When the result is not empty, its first element is the record FindPattern returns for the same
// URL.
std::vector<std::shared_ptr<const TPatternStru>> TPatterns::FindPatterns(std::string_view url) const {
  std::string lower = LowerAscii(url);
  std::vector<std::shared_ptr<const TPatternStru>> found;
  for (const auto& s : sites_)
    if (Matches(*s.pattern, lower)) found.push_back(s.pattern);
  return found;
}

std::shared_ptr<const TPagePattern> TPatterns::FindPagePattern(std::string_view url) const {
  std::string lower = LowerAscii(url);
  // A matching site without a loaded template is passed over, so the template may belong to a
  // later site than the one FindPattern returns.
  for (const auto& s : sites_)
    if (Matches(*s.pattern, lower) && s.page && s.page->Loaded) return s.page;
  return sites_.empty() ? nullptr : sites_.front().page;
}

std::shared_ptr<const TListPagePattern> TPatterns::FindListPattern(std::string_view url) const {
  std::string lower = LowerAscii(url);
  for (const auto& s : sites_)
    if (Matches(*s.pattern, lower) && s.list && s.list->Loaded) return s.list;
  return nullptr;
}

}  // namespace forum
