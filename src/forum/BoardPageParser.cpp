#include "forum/BoardPageParser.h"

#include "forum/TopicPageParser.h"
#include "forum/UrlHelpers.h"

namespace forum {
namespace {

using platform::RegexMatch;
using Rx = std::shared_ptr<const platform::RegExpr>;

bool Capture(const Rx& rx, std::string_view subject, std::string& out, size_t group = 1) {
  RegexMatch m;
  if (!rx->Exec(subject, m)) return false;
  out = m.Str(group);
  return true;
}

// A count as the site writes it, thousands separators "," allowed.
bool CountToInt(std::string text, int32_t& value) {
  std::erase(text, ',');
  return TextToInt(text, value);
}

}  // namespace

TBoardPageParser::TBoardPageParser(std::shared_ptr<const TPatternStru> pattern)
    : pattern_(std::move(pattern)) {
  const TThreadListStrs& s = pattern_->ListStrs;
  auto c = [](const std::string& p) { return platform::CompileCached(p); };
  webTitle_ = c(s.ListWebTitle);
  webTitle2_ = c(s.ListWebTitle2);
  pageInfo_ = c(s.ListPageInfo);
  pageItem_ = c(s.ListPageItem);
  firstPage_ = c(s.ListFirstPage);
  prePage_ = c(s.ListPrePage);
  nextPage_ = c(s.ListNextPage);
  currentPage_ = c(s.ListCurrentPage);
  lastPage_ = c(s.ListLastPage);
  table_ = c(s.ListTable);
  topic_ = c(s.ListTopic);
  title_ = c(s.ListTitle);
  author_ = c(s.ListAuthor);
  count_ = c(s.ListCount);
  date_ = c(s.ListDate);
  ext1_ = c(s.ListExt1);
  ext2_ = c(s.ListExt2);
  ext3_ = c(s.ListExt3);
  ext4_ = c(s.ListExt4);
}

TParsedBoardPage TBoardPageParser::Parse(std::string_view html, const std::string& url) const {
  TParsedBoardPage out;
  TWebListPageInfo& info = out.PageInfo;
  std::string text;
  if (Capture(webTitle_, html, info.Title) && Capture(webTitle2_, info.Title, text)) info.Title = text;
  ParsePageInfo(html, url, info);

  RegexMatch m;
  if (!table_->Exec(html, m)) return out;
  const std::string_view rows = m.Group(0);
  for (bool found = topic_->Exec(rows, m); found; found = topic_->ExecNext(rows, m)) {
    TTopicListStru topic;
    if (ParseRow(m.Group(0), url, topic)) info.Topics.push_back(std::move(topic));
  }
  out.Success = true;
  return out;
}

void TBoardPageParser::ParsePageInfo(std::string_view html, const std::string& url,
                                     TWebListPageInfo& info) const {
  RegexMatch m;
  if (!pageInfo_->Exec(html, m)) return;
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
  for (bool found = pageItem_->Exec(block, m); found; found = pageItem_->ExecNext(block, m)) {
    if (TextToInt(m.Group(2), number)) previous = number;
    info.PageLinks.push_back({previous, AbsoluteUrl(url, m.Group(1))});
  }
}

bool TBoardPageParser::ParseRow(std::string_view row, const std::string& url, TTopicListStru& t) const {
  RegexMatch m;
  if (!title_->Exec(row, m)) return false;
  const std::string link = m.Str(1);
  t.Url = link.find("http://") != std::string::npos ? link : AbsoluteUrl(url, link);
  t.Title = m.Str(2);
  if (!Capture(author_, row, t.Author) || !Capture(date_, row, t.LastDate)) return false;
  std::string text;
  const std::pair<const Rx*, std::string*> exts[] = {
      {&ext1_, &t.ListExt1}, {&ext2_, &t.ListExt2}, {&ext3_, &t.ListExt3}, {&ext4_, &t.ListExt4}};
  for (auto [rx, field] : exts)
    if (Capture(*rx, row, text)) *field = AbsolutizeImages(text, url);
  int32_t a = 0, b = 0;
  if (!count_->Exec(row, m) || !CountToInt(m.Str(1), a) || !CountToInt(m.Str(2), b)) return false;
  const bool viewsFirst = pattern_->ListStrs.ListCountOrder == 0;
  t.ViewCount = viewsFirst ? a : b;
  t.ReplyCount = viewsFirst ? b : a;
  return true;
}

}  // namespace forum
