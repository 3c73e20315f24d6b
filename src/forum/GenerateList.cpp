/*
 * Draws one page of a folder's children as HTML by filling template parts from the current records
 * of a borrowed dataset. LoadTemplate must succeed and Dataset must be set before Generate, which
 * moves the dataset's cursor as it collects rows. The title, the rows and a window page bar are
 * then put into TemplateHtml.
 */
#include "forum/GenerateList.h"

#include <algorithm>

#include "forum/GenFormat.h"
#include "forum/PageBar.h"
#include "forum/TemplateFill.h"

namespace forum {

bool TGenList::LoadTemplate(const std::string& fileName) {
  bool loaded = Template.LoadTemplate(fileName);
  // Generate takes the page frame from this copy but the title, row and bar parts from Template.
  TemplateHtml = Template.Html;
  return loaded;
}

bool TGenList::LoadTemplate(const std::string& fileName, const std::string& appPath) {
  bool loaded = Template.LoadTemplate(fileName, appPath);
  TemplateHtml = Template.Html;
  return loaded;
}

std::string TGenList::Generate(int32_t requested) {
  if (!Template.Loaded || !Dataset) return std::string();
  const int32_t perPage = std::max(PerPage, 1);
  const int32_t count = Dataset->RecordCount();
  const int32_t pages = PageCount(count, perPage);
  // A page below 1 stays as asked: it draws no rows.
  const int32_t page = count < 1 ? 0 : std::min(requested, pages);

  std::string rows;
  // With 25 records at 10 a page, a request for page 9 becomes page 3 and starts at record 21;
  // page 0 gives -9 and is skipped below. The 64-bit product keeps a far negative request from
  // overflowing.
  const int64_t firstRecord = (static_cast<int64_t>(page) - 1) * perPage + 1;
  if (firstRecord >= 1) {
    Dataset->SetRecNo(static_cast<int32_t>(firstRecord));
    for (int32_t i = 0; i < perPage && !Dataset->Eof(); ++i, Dataset->Next()) {
      const bool isTopic = Dataset->FieldAsInteger("FolderType") == 2;
      // Both counters are blank for records whose FolderType is not 2.
      auto number = [&](const char* field) {
        return isTopic ? FormatCount(Dataset->FieldAsInteger(field)) : std::string();
      };
      AppendFilled(rows, Template.TablePart,
                   {{"Author", Dataset->FieldAsString("Author")},
                    {"Title", Dataset->FieldAsString("Title")},
                    {"Url", HtmlAttr("folder:" + std::to_string(Dataset->FieldAsInteger("FolderID")))},
                    {"NewTopic", number("NewTopic")},
                    {"TotalTopic", number("TotalTopic")},
                    {"ListExt1", ""},
                    {"ListExt2", ""}},
                   TFillMode::fmEveryIgnoringCase);
      rows += "\r\n";
    }
  }
  TWindowBarInput bar;
  bar.scheme = "pagelistnumber:";
  bar.page = page;
  bar.recordCount = count;
  bar.perPage = perPage;
  bar.window = Window;
  bar.withSteps = true;
  bar.step = Step;
  std::string title = FillTokens(Template.TitlePart, {{"Title", Title}}, TFillMode::fmEveryIgnoringCase);
  return ReplaceSections(TemplateHtml, title, WindowPageBar(Template.PageNumPart, bar), rows);
}

}  // namespace forum
