/*
 * Draws one page of a stored topic by walking its records, picking a row template for each reply
 * and joining the rows with title and page bar. Highlights are read once at construction; Template
 * and Dataset must be set before Generate, which also updates FirstAuthor and moves the dataset's
 * cursor. Each reply has its pictures resolved first, then passes the optional filter, then gets
 * its row type.
 */
#include "forum/GeneratePage.h"

#include <algorithm>

#include "forum/EngineSettings.h"
#include "forum/GenFormat.h"
#include "forum/PageBar.h"
#include "forum/TemplateFill.h"
#include "platform/RegExpr.h"

namespace forum {
namespace {

// The rows replace everything from the first row block to the last one;
// what the table part holds around them stays.
std::string ReplaceRowBlocks(std::string_view tablePart, std::string_view rows) {
  static const platform::RegExpr kAllRows("<!--B-->.*<!--E-->", platform::kCaselessGreedy);
  platform::RegexMatch m;
  // A table part without a row block is returned unchanged, so the rows do not appear.
  if (!kAllRows.Exec(tablePart, m)) return std::string(tablePart);
  std::string out(tablePart.substr(0, m.Pos(0)));
  out.append(rows).append(tablePart.substr(m.End()));
  return out;
}

}  // namespace

TGenPage::TGenPage() : TGenPage(AppPath()) {}

TGenPage::TGenPage(const std::string& appPath) : Highlights(ReadHighlights(appPath)) {}

std::string TGenPage::ResolvePictureMarkers(std::string_view text, std::string_view picFolder) {
  // Names are those the topic downloader gives pictures: the decimal hash of
  // the picture URL and its extension.
  static const platform::RegExpr kMarker("%~~%(\\d{1,10}\\.(?:jpg|gif|png))%~~%",
                                         platform::kCaseSensitiveLazy);
  std::string out;
  // Offset just past the last marker copied; the text between markers is taken over from here, so
  // unmatched markers pass through untouched.
  size_t copied = 0;
  platform::RegexMatch m;
  for (bool found = kMarker.Exec(text, m); found; found = kMarker.ExecNext(text, m)) {
    out.append(text.substr(copied, m.Pos(0) - copied));
    out += HtmlAttr(std::string(picFolder) + m.Str(1));
    copied = m.End();
  }
  out.append(text.substr(copied));
  return out;
}

std::string TGenPage::Generate(int32_t requested) {
  if (!Template || !Template->Loaded || !Dataset) return std::string();
  const int32_t perPage = std::max(PerPage, 1);
  const int32_t count = Dataset->RecordCount();
  // The first author is read whichever page is asked for, so the cursor goes to the start here and
  // is placed again by SetRecNo below.
  Dataset->First();
  FirstAuthor = Dataset->Eof() ? std::string() : Dataset->FieldAsString("Author");
  const int32_t pages = PageCount(count, perPage);
  const int32_t page = count < 1 ? 0 : std::clamp(requested, 1, pages);

  std::string rows;
  if (page >= 1) {
    // Since page never exceeds pages, the product stays below count and cannot overflow: page 3 at
    // 50 a page starts at record 101.
    Dataset->SetRecNo((page - 1) * perPage + 1);
    for (int32_t i = 0; i < perPage && !Dataset->Eof(); ++i, Dataset->Next()) {
      std::string author = Dataset->FieldAsString("Author");
      std::string text = Dataset->FieldAsString("Detail");
      if (Dataset->FieldAsBoolean("HasPic")) text = ResolvePictureMarkers(text, PicFolder);
      // A filtered reply still uses up one of the page's places, so a page may show fewer than
      // perPage rows, but page borders stay the same with the filter on or off. The filter sees
      // the text with its picture markers already resolved.
      if (UseViewFilter && Filter.IsFiltered(author, text)) continue;
      const int32_t topicId = Dataset->FieldAsInteger("TopicID");
      int32_t type = Dataset->FieldAsInteger("Type");
      // The bookmark and the highlighted authors override the stored type, so this must come
      // before the range check that guards the index into Rows.
      if (topicId == Bookmark || std::find(Highlights.begin(), Highlights.end(), author) != Highlights.end())
        type = rtHighlighted;
      if (type < 0 || static_cast<size_t>(type) >= Template->Rows.size()) continue;
      AppendFilled(rows, Template->Rows[type],
                   {{"Author", author},
                    {"Index", std::to_string(topicId) + " 楼"},
                    {"Date", FormatDateTimeText(Dataset->FieldAsDateTime("PostDate"))},
                    {"Detail", text},
                    {"HeadImage", ""},
                    {"TopicExt1", ""},
                    {"TopicExt2", ""}},
                   TFillMode::fmFirstExact);
      rows += "\r\n";
    }
  }
  TWindowBarInput bar;
  bar.scheme = "pagenumber:";
  bar.page = page;
  bar.recordCount = count;
  bar.perPage = perPage;
  bar.window = Window;
  std::string title = FillTokens(Template->TitlePart, {{"Title", Title}}, TFillMode::fmEveryIgnoringCase);
  return ReplaceSections(Template->Html, title, WindowPageBar(Template->PageNumPart, bar),
                         ReplaceRowBlocks(Template->TablePart, rows));
}

}  // namespace forum
