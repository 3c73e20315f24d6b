// The site pattern store: every site of the pattern file with its topic page
// and board list templates, and which site a URL belongs to. Loaded once on
// the main thread before any worker starts; afterwards only read, from any
// thread. Records and templates are shared and never change once loaded.
//
// The pattern file is INI text with one section per site, "Web1", "Web2", ...
// read up to the first missing number. "Patterns.dat" stores that text
// scrambled (forum/PatternScramble.h); in debug mode the plain "Patterns.txt"
// in the program folder is read instead.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forum/PageTemplate.h"
#include "forum/PatternStru.h"

namespace platform {
class IniFile;
}

namespace forum {

class TPatterns {
 public:
  TPatterns() = default;

  // Loads every site of the file (in debug mode "Patterns.txt" in the
  // program folder) and the templates they name from the program folder's
  // "PagePatterns". False when the file could not be read or is not a
  // pattern file; the store is then empty.
  bool LoadPatterns(const std::string& fileName);
  // The same with the program folder and debug switch given.
  bool LoadPatterns(const std::string& fileName, const std::string& appPath, bool debugMode);
  // Loads the sites of INI text already in memory.
  void LoadPatternsText(std::string_view iniText, const std::string& appPath);

  // The first site, in file order, whose URL key occurs in the URL (ignoring
  // case); null when none does. An empty key matches nothing.
  std::shared_ptr<const TPatternStru> FindPattern(std::string_view url) const;
  // Every site, in file order, whose URL key occurs in the URL: the sections
  // a page there may belong to (forum/SiteChoice.h lets the page decide).
  std::vector<std::shared_ptr<const TPatternStru>> FindPatterns(std::string_view url) const;
  // The page template of the first matching site whose template is loaded;
  // else the first site's page template (which may be null or not loaded).
  std::shared_ptr<const TPagePattern> FindPagePattern(std::string_view url) const;
  // The list template of the first matching site whose template is loaded;
  // null when none is.
  std::shared_ptr<const TListPagePattern> FindListPattern(std::string_view url) const;

  size_t Count() const { return sites_.size(); }
  std::shared_ptr<const TPatternStru> Site(size_t i) const { return sites_.at(i).pattern; }
  std::shared_ptr<const TPagePattern> PageTemplate(size_t i) const { return sites_.at(i).page; }
  std::shared_ptr<const TListPagePattern> ListTemplate(size_t i) const { return sites_.at(i).list; }

 private:
  struct SiteEntry {
    std::shared_ptr<const TPatternStru> pattern;
    std::shared_ptr<const TPagePattern> page;      // null when its file does not exist
    std::shared_ptr<const TListPagePattern> list;  // null when its file does not exist
  };

  bool Matches(const TPatternStru& site, std::string_view lowerUrl) const;

  std::vector<SiteEntry> sites_;
};

// Reads one site from section "WebN" of a pattern file.
TPatternStru ReadPatternStru(const platform::IniFile& ini, const std::string& section);

}  // namespace forum
