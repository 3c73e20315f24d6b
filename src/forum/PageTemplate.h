// HTML page templates and their marker format, shared by the four page
// generators. A template is loaded once and then only read: safe to read
// from any thread after loading.
//
// Markers are HTML comments matched case-sensitively; a section may span lines.
//   "%ProgramPatternPath%"       replaced on loading by the program folder
//                                followed by "PagePatterns" (no trailing "/")
//   "<!--%%Title Begin%%-->"   ... "<!--%%Title End%%-->"     title section
//   "<!--%%PageNum Begin%%-->" ... "<!--%%PageNum End%%-->"   page bar section
//   "<!--%%Table Begin%%-->"   ... "<!--%%Table End%%-->"     table section
//   "<!--B-->" ... "<!--E-->"  row blocks inside the table section, in order.
//     Topic pages choose a row by the reply's row type: 0 first record of a
//     stored topic, 1 reply by the starter, 2 the same added by an update,
//     3 any other reply, 4 the same added by an update, 5 highlighted reply.
//   Page bar blocks inside the page bar section: "<!--FirstS-->"..."<!--FirstE-->",
//     PS, Pre, Normal, Cur, Next, NS, End, Total likewise.
// A section ends at its first end marker, a row at the first "<!--E-->".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace forum {

// Row types of topic pages: the index of the row block each one uses.
enum TReplyRowType : int {
  rtFirstRecord = 0,
  rtStarter = 1,
  rtStarterUpdate = 2,
  rtOther = 3,
  rtOtherUpdate = 4,
  rtHighlighted = 5,
};

inline constexpr std::string_view kProgramPatternPathToken = "%ProgramPatternPath%";

// A template split along its markers.
class TPageTemplate {
 public:
  std::string Html;               // the whole text after the path token is replaced
  std::string TitlePart;          // between the title markers
  std::string PageNumPart;        // between the page-number markers
  std::string TablePart;          // between the table markers
  std::vector<std::string> Rows;  // each row block of the table part, in order
  bool Loaded = false;            // all three sections were found

  // Reads the file (UTF-8 or GBK) and splits it; "%ProgramPatternPath%"
  // becomes appPath (ending in "/") followed by "PagePatterns". Returns Loaded.
  bool LoadTemplate(const std::string& fileName, const std::string& appPath);
  // The same with the engine's program folder (forum/EngineSettings.h).
  bool LoadTemplate(const std::string& fileName);
  // Splits a template text already in memory.
  bool LoadTemplateText(std::string text, const std::string& appPath);
};

// Topic page template.
class TPagePattern : public TPageTemplate {};
// Board list template (also the library's folder list template).
class TListPagePattern : public TPageTemplate {};

}  // namespace forum
