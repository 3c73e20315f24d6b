/*
 * Draws a board page from a list template. Generate fills the row part once per topic, then the
 * title part and the page bar, and puts all three into the template's HTML.
 */
#include "forum/GenWebList.h"

#include "forum/GenFormat.h"
#include "forum/PageBar.h"
#include "forum/TemplateFill.h"

namespace forum {
namespace {

constexpr TFillMode kEvery = TFillMode::fmEveryIgnoringCase;

void AppendRow(std::string& rows, std::string_view rowTemplate, const TTopicListStru& t) {
  AppendFilled(rows, rowTemplate,
               {{"Author", t.Author},
                {"Title", t.Title},
                {"Url", HtmlAttr("topiclist:" + t.Url)},
                {"LastDate", t.LastDate},
                {"ViewCount", FormatCount(t.ViewCount)},
                {"ReplyCount", FormatCount(t.ReplyCount)},
                {"ListExt1", t.ListExt1},
                {"ListExt2", t.ListExt2},
                {"ListExt3", t.ListExt3},
                {"ListExt4", t.ListExt4}},
               kEvery);
  rows += "\r\n";
}

}  // namespace

std::string TGenWebList::Generate(const TWebListPageInfo& info) const {
  // The null test must come first, as Template stays null until the caller sets it.
  if (!Template || !Template->Loaded) return std::string();
  std::string rows;
  for (const TTopicListStru& topic : info.Topics) AppendRow(rows, Template->TablePart, topic);
  TWebBarInput bar;
  bar.scheme = "weblist:";
  bar.currentPage = info.CurrentPage;
  bar.firstPage = info.FirstPage;
  bar.prePage = info.PrePage;
  bar.nextPage = info.NextPage;
  bar.lastPage = info.LastPage;
  // The bar only points at the links, so info must outlive it; here both last until the return.
  bar.pageLinks = &info.PageLinks;
  return ReplaceSections(Template->Html, FillTokens(Template->TitlePart, {{"Title", info.Title}}, kEvery),
                         BoardPageBar(Template->PageNumPart, bar), rows);
}

}  // namespace forum
