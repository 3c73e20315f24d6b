#include "forum/BoardPageParser.h"

#include "forum/TopicPageParser.h"
#include "forum/UrlHelpers.h"

namespace forum {
namespace {

using platform::RegexMatch;

// A count as the site writes it: thousands separators as forums in their
// languages write them ("3,904", "3.904", "3 904", with a no-break space),
// and the short forms "12K", "3.4k", "1.2M" that some boards show for large counts.
// A lone dash is a row that has no count (an announcement among the topics):
// it reads as none, so the row is kept when the site's pattern takes the dash.
bool CountToInt(std::string text, int32_t& value) {
  text = TrimBlanks(text);
  if (text == "-") {
    value = 0;
    return true;
  }
  const char unit = text.empty() ? 0 : static_cast<char>(text.back() | 0x20);
  if (unit != 'k' && unit != 'm') {
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 2, "\xC2\xA0") == 0) {
        ++i;  // U+00A0
      } else if (text.compare(i, 3, "\xE2\x80\xAF") == 0) {
        i += 2;  // U+202F
      } else if (text[i] != ',' && text[i] != '.' && text[i] != ' ' && text[i] != '\'') {
        digits += text[i];
      }
    }
    return TextToInt(digits, value);
  }
  std::erase(text, ',');
  text.pop_back();
  const size_t dot = text.find('.');
  int32_t whole = 0, tenths = 0;
  const std::string fraction = dot == std::string::npos ? "0" : text.substr(dot + 1);
  if (!TextToInt(text.substr(0, dot), whole) || fraction.size() != 1 || !TextToInt(fraction, tenths) ||
      whole < 0)
    return false;
  const int64_t scale = unit == 'k' ? 1000 : 1000000;
  const int64_t v = whole * scale + tenths * scale / 10;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

TBoardPageParser::TBoardPageParser(std::shared_ptr<const TPatternStru> pattern)
    : pattern_(std::move(pattern)) {
  const TThreadListStrs& s = pattern_->ListStrs;
  auto c = [](const char* key, const std::string& p) { return CompileSiteExpr(key, p); };
  webTitle_ = c("ListWebTitle", s.ListWebTitle);
  webTitle2_ = c("ListWebTitle2", s.ListWebTitle2);
  pageInfo_ = c("ListPageInfo", s.ListPageInfo);
  pageItem_ = c("ListPageItem", s.ListPageItem);
  firstPage_ = c("ListFirstPage", s.ListFirstPage);
  prePage_ = c("ListPrePage", s.ListPrePage);
  nextPage_ = c("ListNextPage", s.ListNextPage);
  currentPage_ = c("ListCurrentPage", s.ListCurrentPage);
  lastPage_ = c("ListLastPage", s.ListLastPage);
  table_ = c("ListTable", s.ListTable);
  topic_ = c("ListTopic", s.ListTopic);
  title_ = c("ListTitle", s.ListTitle);
  author_ = c("ListAuthor", s.ListAuthor);
  count_ = c("ListCount", s.ListCount);
  date_ = c("ListDate", s.ListDate);
  ext1_ = c("ListExt1", s.ListExt1);
  ext2_ = c("ListExt2", s.ListExt2);
  ext3_ = c("ListExt3", s.ListExt3);
  ext4_ = c("ListExt4", s.ListExt4);
}

TParsedBoardPage TBoardPageParser::Parse(std::string_view html, const std::string& url,
                                         TParseTrace* trace) const {
  if (trace)
    for (const Rx* e :
         {&webTitle_, &webTitle2_, &pageInfo_, &currentPage_, &pageItem_, &firstPage_, &prePage_, &nextPage_,
          &lastPage_, &table_, &topic_, &title_, &author_, &date_, &count_, &ext1_, &ext2_, &ext3_, &ext4_})
      trace->Declare(*e);
  TExprRunner rx(trace);
  TParsedBoardPage out;
  TWebListPageInfo& info = out.PageInfo;
  std::string text;
  if (rx.Capture(webTitle_, html, info.Title) && rx.Capture(webTitle2_, info.Title, text)) info.Title = text;
  info.Title = DecodeCharRefs(info.Title);
  const std::string base = DocumentBase(html, url);
  ParsePageInfo(html, base, info, rx);

  RegexMatch m;
  if (!rx.Exec(table_, html, m)) {
    out.Failure = rx.Failure().empty() ? "no topic rows: \"ListTable\" does not match" : rx.Failure();
    return out;
  }
  out.TableFound = true;
  const std::string_view rows = m.Group(0);
  for (bool found = rx.Exec(topic_, rows, m); found; found = rx.ExecNext(topic_, rows, m)) {
    TTopicListStru topic;
    if (ParseRow(m.Group(0), base, topic, rx)) info.Topics.push_back(std::move(topic));
  }
  out.Failure = rx.Failure();
  out.Success = out.Failure.empty();
  return out;
}

void TBoardPageParser::ParsePageInfo(std::string_view html, const std::string& url, TWebListPageInfo& info,
                                     TExprRunner& rx) const {
  auto Capture = [&rx](const Rx& e, std::string_view subject, std::string& out) {
    return rx.Capture(e, subject, out);
  };
  RegexMatch m;
  if (!rx.Exec(pageInfo_, html, m)) return;
  const std::string_view block = m.Group(0);
  std::string text;
  int32_t number = 0;
  info.CurrentPage = -1;
  if (Capture(currentPage_, block, text) && TextToInt(text, number)) info.CurrentPage = number;
  const std::pair<const Rx*, std::string*> links[] = {{&prePage_, &info.PrePage},
                                                      {&nextPage_, &info.NextPage},
                                                      {&firstPage_, &info.FirstPage},
                                                      {&lastPage_, &info.LastPage}};
  for (auto [rx, field] : links) *field = Capture(*rx, block, text) ? AbsoluteUrl(url, text) : std::string();
  // A link whose number is not a number takes the number of the link before it.
  int32_t previous = 1;
  for (bool found = rx.Exec(pageItem_, block, m); found; found = rx.ExecNext(pageItem_, block, m)) {
    if (TextToInt(m.Group(2), number)) previous = number;
    info.PageLinks.push_back({previous, AbsoluteUrl(url, m.Group(1))});
  }
}

bool TBoardPageParser::ParseRow(std::string_view row, const std::string& url, TTopicListStru& t,
                                TExprRunner& rx) const {
  auto Capture = [&rx](const Rx& e, std::string_view subject, std::string& out) {
    return rx.Capture(e, subject, out);
  };
  RegexMatch m;
  if (!rx.Exec(title_, row, m)) return false;
  // A link that names its scheme stays where it points, but like every link
  // of the page it is read as the browser reads the attribute: a topic URL
  // that kept its "&amp;" would ask the forum for another page.
  t.Url = AbsoluteUrl(url, m.Group(1));
  t.Title = DecodeCharRefs(m.Str(2));
  if (!Capture(author_, row, t.Author) || !Capture(date_, row, t.LastDate)) return false;
  t.Author = TrimBlanks(DecodeCharRefs(t.Author));
  if (HoldsMarkup(t.Author)) return false;
  std::string text;
  const std::pair<const Rx*, std::string*> exts[] = {
      {&ext1_, &t.ListExt1}, {&ext2_, &t.ListExt2}, {&ext3_, &t.ListExt3}, {&ext4_, &t.ListExt4}};
  for (auto [rx, field] : exts)
    if (Capture(*rx, row, text)) *field = AbsolutizeImages(text, url);
  int32_t a = 0, b = 0;
  if (!rx.Exec(count_, row, m) || !CountToInt(m.Str(1), a) || !CountToInt(m.Str(2), b)) return false;
  const bool viewsFirst = pattern_->ListStrs.ListCountOrder == 0;
  t.ViewCount = viewsFirst ? a : b;
  t.ReplyCount = viewsFirst ? b : a;
  return true;
}

}  // namespace forum
