/*
 * Draws a topic page from a page template. Each reply passes the view filter, then the starter and
 * highlight choice that picks its row template; the rows then join the title and page bar in the
 * template's HTML.
 */
#include "forum/GenWebPage.h"

#include <algorithm>

#include "forum/EngineSettings.h"
#include "forum/GenFormat.h"
#include "forum/PageBar.h"
#include "forum/TemplateFill.h"

namespace forum {

TGenWebPage::TGenWebPage() : TGenWebPage(AppPath()) {}

// The highlight file is read only here; later changes to it need a new object or a direct change
// to Highlights.
TGenWebPage::TGenWebPage(const std::string& appPath)
    : Highlights(ReadHighlights(appPath)), Now(NowAsDateTime) {}

std::string TGenWebPage::Generate(const TWebPageInfo& info) const {
  if (!Template || !Template->Loaded) return std::string();
  // Taken once, so all replies of the page are dated against the same moment, even across
  // midnight.
  const double now = Now ? Now() : NowAsDateTime();
  std::string rows;
  size_t size = 0;
  for (const TReplyStru& reply : info.Replies) size += reply.Detail.size() + reply.HeadImage.size() + 512;
  rows.reserve(size);
  // Declared outside the loop because `text` may view it until the row is filled; its buffer is
  // also reused.
  std::string filtered;
  for (const TReplyStru& reply : info.Replies) {
    std::string_view text = reply.Detail;
    if (UseViewFilter) {
      // IsFiltered cuts text in place, so it gets a copy and info stays unchanged.
      filtered = reply.Detail;
      if (Filter.IsFiltered(reply.Author, filtered)) continue;
      text = filtered;
    }
    int type = rtStarter;
    if (reply.Author != FirstAuthor) {
      if (OnlyStarter) continue;
      bool highlighted = std::find(Highlights.begin(), Highlights.end(), reply.Author) != Highlights.end();
      type = highlighted ? rtHighlighted : rtOther;
    }
    // A template with too few row kinds leaves such replies out instead of indexing past the end.
    if (static_cast<size_t>(type) >= Template->Rows.size()) continue;
    AppendFilled(rows, Template->Rows[type],
                 {{"Author", reply.Author},
                  {"Index", reply.Index},
                  {"Date", RelativeDateText(reply.PostDate, now)},
                  {"Detail", text},
                  {"HeadImage", reply.HeadImage},
                  {"TopicExt1", reply.TopicExt1},
                  {"TopicExt2", reply.TopicExt2}},
                 TFillMode::fmFirstExact);
    rows += "\r\n";
  }
  TWebBarInput bar;
  bar.scheme = "topic:";
  bar.currentPage = info.CurrentPage;
  bar.firstPage = info.FirstPage;
  bar.prePage = info.PrePage;
  bar.nextPage = info.NextPage;
  bar.lastPage = info.LastPage;
  bar.pageLinks = &info.PageLinks;
  std::string title =
      FillTokens(Template->TitlePart, {{"Title", info.Title}}, TFillMode::fmEveryIgnoringCase);
  return ReplaceSections(Template->Html, title, TopicPageBar(Template->PageNumPart, bar), rows);
}

}  // namespace forum
