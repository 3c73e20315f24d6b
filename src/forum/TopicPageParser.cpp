#include "forum/TopicPageParser.h"

#include <algorithm>
#include <charconv>

#include "forum/Filter.h"
#include "forum/HalvikFunctions.h"
#include "forum/UrlHelpers.h"

namespace forum {
namespace {

using platform::RegexMatch;
using platform::RegexSubject;

// The picture's local name: a number and a picture extension, never text of the URL.
std::string LocalPictureName(std::string_view src) {
  std::string_view ext;
  if (src.find('?') != std::string_view::npos) {
    ext = src;
  } else if (const size_t dot = src.rfind('.');
             dot != std::string_view::npos && src.find('/', dot) == src.npos) {
    ext = src.substr(dot);
  }
  return std::to_string(ElfHash(src)) + PictureExt(ext);
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

bool HoldsMarkup(std::string_view text) { return text.find_first_of("<>") != std::string_view::npos; }

bool TextToInt(std::string_view text, int32_t& value) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return false;
  value = v;
  return true;
}

struct TTopicPageParser::Run {
  const std::string& url;  // the page as loaded: the pictures' Referer
  std::string base;        // what the page's links are relative to
  const TTopicParseSettings& settings;
  TParsedTopicPage out;
  int32_t replyCounter = 0;
  TExprRunner rx{settings.Trace};
  // The last text of each of a reply's three picture fields and what it was
  // made: replies of one page mostly repeat them (an author's face, the
  // site's default one), and the same text gives the same result.
  struct Absolutized {
    std::string text, result;
    bool set = false;
  } absolutized[3]{};

  const std::string& Absolute(size_t field, const std::string& text) {
    Absolutized& a = absolutized[field];
    if (!a.set || a.text != text) {
      a.result = AbsolutizeImages(text, base);
      a.text = text;
      a.set = true;
    }
    return a.result;
  }
};

TTopicPageParser::Group TTopicPageParser::Compile(const TTopicStrs& s, bool first) {
  auto c = [](const char* key, const std::string& p) { return CompileSiteExpr(key, p); };
  if (first)
    return {c("FirstTopic", s.Topic),        c("FirstTopicIndex", s.Index), c("FirstInfo", s.Info),
            c("FirstAuthor", s.Author),      c("FirstAuthor2", s.Author2),  c("FirstDate", s.Date),
            c("FirstDate2", s.Date2),        c("FirstDetail", s.Detail),    c("FirstDetail2", s.Detail2),
            c("FirstDetailDel", s.DetailDel)};
  return {c("Topic", s.Topic),          c("TopicIndex", s.Index),
          c("TopicInfo", s.Info),       c("TopicAuthor", s.Author),
          c("TopicAuthor2", s.Author2), c("TopicDate", s.Date),
          c("TopicDate2", s.Date2),     c("TopicDetail", s.Detail),
          c("TopicDetail2", s.Detail2), c("TopicDetailDel", s.DetailDel)};
}

void TTopicPageParser::Declare(TParseTrace& trace) const {
  for (const Rx* e : {&title_, &title2_, &titleDel_, &pageInfo_, &currentPage_, &pageItems_, &firstPage_,
                      &prePage_, &nextPage_, &lastPage_, &directPage_, &directPage2_, &table_})
    trace.Declare(*e);
  for (const Group* g : {&first_, &reply_})
    if (g != &first_ || pattern_->HasFirst)
      for (const Rx* e : {&g->Topic, &g->Info, &g->Index, &g->Author, &g->Author2, &g->Date, &g->Date2,
                          &g->Detail, &g->Detail2, &g->DetailDel})
        trace.Declare(*e);
  for (const Rx* e : {&headImage_, &ext1_, &ext2_, &image_, &imagePath_}) trace.Declare(*e);
}

TTopicPageParser::TTopicPageParser(std::shared_ptr<const TPatternStru> pattern, const TImageStrs& images)
    : pattern_(std::move(pattern)), imageStrs_(images) {
  const TPatternStru& p = *pattern_;
  title_ = CompileSiteExpr("Title", p.Title);
  title2_ = CompileSiteExpr("Title2", p.Title2);
  titleDel_ = CompileSiteExpr("TitleDel", p.TitleDel);
  pageInfo_ = CompileSiteExpr("PageInfo", p.PageInfo);
  currentPage_ = CompileSiteExpr("CurrentPage", p.CurrentPage);
  pageItems_ = CompileSiteExpr("PageItems", p.PageItems);
  firstPage_ = CompileSiteExpr("FirstPage", p.FirstPage);
  prePage_ = CompileSiteExpr("PrePage", p.PrePage);
  nextPage_ = CompileSiteExpr("NextPage", p.NextPage);
  lastPage_ = CompileSiteExpr("LastPage", p.LastPage);
  directPage_ = CompileSiteExpr("DirectPageStr", p.DirectPageStr);
  directPage2_ = CompileSiteExpr("DirectPageStr2", p.DirectPageStr2);
  table_ = CompileSiteExpr("Table", p.Table);
  headImage_ = CompileSiteExpr("HeadImage", p.TopicExt.HeadImage);
  ext1_ = CompileSiteExpr("TopicExt1", p.TopicExt.TopicExt1);
  ext2_ = CompileSiteExpr("TopicExt2", p.TopicExt.TopicExt2);
  image_ = CompileSiteExpr("Image", images.Image);
  imagePath_ = CompileSiteExpr("ImagePath", images.ImagePath);
  first_ = Compile(p.FirstStrs, true);
  reply_ = Compile(p.TopicStrs, false);
}

TParsedTopicPage TTopicPageParser::Parse(std::string_view html, const std::string& url,
                                         const TTopicParseSettings& settings) const {
  return Parse(RegexSubject(html), url, settings);
}

TParsedTopicPage TTopicPageParser::Parse(const RegexSubject& html, const std::string& url,
                                         const TTopicParseSettings& settings) const {
  if (settings.Trace) Declare(*settings.Trace);
  Run run{url, DocumentBase(html.Bytes(), url), settings, {}, 0};
  run.out.PageInfo.Url = url;
  // Checked once here (unless its decoder knew), so that the searches in its
  // pieces need not check what they match.
  const RegexSubject page = html.KnownValid() ? html : RegexSubject::Checked(html.Bytes());
  ParsePageInfo(page, run);
  ParseTitle(page, run);

  RegexMatch m;
  if (pattern_->HasFirst && run.rx.Exec(first_.Topic, page, m) && ParseReply(m.Piece(0), first_, run))
    ++run.replyCounter;
  run.replyCounter = 0;

  if (!run.rx.Exec(table_, page, m)) {
    run.out.Failure =
        run.rx.Failure().empty() ? "no reply table: \"Table\" does not match" : run.rx.Failure();
    return std::move(run.out);
  }
  run.out.TableFound = true;
  const RegexSubject table = m.Piece(0);
  RegexMatch reply;
  for (bool found = run.rx.Exec(reply_.Topic, table, reply); found;
       found = run.rx.ExecNext(reply_.Topic, table, reply))
    if (ParseReply(reply.Piece(0), reply_, run)) ++run.replyCounter;
  // A search stopped by a limit lost what it would have found: the page is not whole.
  run.out.Failure = run.rx.Failure();
  run.out.Success = run.out.Failure.empty();
  return std::move(run.out);
}

void TTopicPageParser::ParsePageInfo(const RegexSubject& html, Run& run) const {
  TWebPageInfo& info = run.out.PageInfo;
  info.CurrentPage = run.out.PageNo = 1;
  RegexMatch m;
  TExprRunner& rx = run.rx;
  if (!rx.Exec(pageInfo_, html, m)) return;
  const RegexSubject block = m.Piece(0);
  const std::string& url = run.base;
  auto Capture = [&rx](const Rx& e, const auto& subject, std::string& out) {
    return rx.Capture(e, subject, out);
  };

  std::string text;
  int32_t number = 0;
  if (Capture(currentPage_, block, text) && TextToInt(text, number))
    info.CurrentPage = run.out.PageNo = number;
  if (Capture(prePage_, block, text)) info.PrePage = AbsoluteUrl(url, text);
  if (Capture(nextPage_, block, text)) info.NextPage = AbsoluteUrl(url, text);
  if (Capture(firstPage_, block, text)) info.FirstPage = AbsoluteUrl(url, text);
  bool lastHoldsNoNumber = false;
  if (Capture(lastPage_, block, text)) {
    std::string count;
    if (Capture(directPage_, text, count))
      info.PageCount = TextToInt(count, number) ? number : -1;
    else
      lastHoldsNoNumber = true;
    // An empty capture is how a pattern says that this page is the last one.
    info.LastPage = AbsoluteUrl(text.empty() ? run.url : url, text);
  }
  // The page URL template: only the captured page-number span becomes "%NNN%",
  // so digits elsewhere in the URL (a topic id, a port) stay as they are.
  std::string pageUrl;
  if (Capture(directPage_, block, pageUrl)) {
    RegexMatch n;
    if (rx.Exec(directPage2_, pageUrl, n) && n.Pos(1) != RegexMatch::npos)
      info.PageUrlTemplate =
          AbsoluteUrl(url, pageUrl.substr(0, n.Pos(1)) + "%NNN%" + pageUrl.substr(n.Pos(1) + n.Len(1)));
  }
  for (bool found = rx.Exec(pageItems_, block, m); found; found = rx.ExecNext(pageItems_, block, m)) {
    if (!TextToInt(m.Group(2), number)) break;
    info.PageLinks.push_back({number, AbsoluteUrl(url, m.Group(1))});
  }
  // Sites that page by offset ("start=30") write no page number into the last
  // page's URL: the count is then the highest page the bar names.
  if (lastHoldsNoNumber) {
    info.PageCount = info.CurrentPage;
    for (const TUrlStru& link : info.PageLinks) info.PageCount = std::max(info.PageCount, link.PageNo);
  }
}

void TTopicPageParser::ParseTitle(const RegexSubject& html, Run& run) const {
  std::string title;
  if (run.rx.Capture(title_, html, title)) {
    std::string refined;
    if (run.rx.Capture(title2_, title, refined)) title = refined;
    title = DecodeCharRefs(run.rx.Delete(titleDel_, title));
  }
  run.out.Title = run.out.PageInfo.Title = title;
}

bool TTopicPageParser::ParseReply(const RegexSubject& block, const Group& g, Run& run) const {
  TReplyStru r;
  RegexMatch m;
  TExprRunner& rx = run.rx;
  auto Capture = [&rx](const Rx& e, const auto& subject, std::string& out, size_t group = 1) {
    return rx.Capture(e, subject, out, group);
  };
  if (!rx.Exec(g.Info, block, m)) return false;
  const RegexSubject info = m.Piece(0);
  std::string text;
  if (!Capture(g.Author, info, r.Author)) return false;
  if (Capture(g.Author2, r.Author, text)) r.Author = text;
  r.Author = TrimBlanks(DecodeCharRefs(r.Author));
  if (HoldsMarkup(r.Author)) return false;  // the expression caught markup, not a name
  if (!run.settings.StoredFieldsOnly) {
    Capture(g.Index, info, r.Index);
    if (Capture(headImage_, info, text)) r.HeadImage = run.Absolute(0, text);
    if (Capture(ext1_, info, text)) r.TopicExt1 = run.Absolute(1, text);
    if (Capture(ext2_, info, text)) r.TopicExt2 = run.Absolute(2, text);
  }

  // The date is read where it stands in the page (or in the refined copy).
  RegexMatch dateMatch;
  if (!rx.Exec(g.Date, info, dateMatch)) return false;
  std::string_view date = dateMatch.Group(0);
  if (Capture(g.Date2, date, text, 0)) date = text;
  // A date this program cannot read costs the reply its date, not the reply.
  r.PostDate = ParsePostDate(date, run.settings.FormatSettings, run.settings.Now).value_or(0);

  std::string detail;
  if (!Capture(g.Detail, block, detail)) return false;
  if (Capture(g.Detail2, detail, text)) detail = text;
  if (!detail.empty()) rx.DeleteFrom(g.DetailDel, detail);
  const TTopicParseSettings& s = run.settings;
  if (s.UsePreFilter && s.Filter && s.Filter->IsFiltered(r.Author, detail)) return false;
  r.Detail = ProcessImages(std::move(detail), r.HasPic, run);
  run.out.PageInfo.Replies.push_back(std::move(r));
  return true;
}

// Rewrites every picture tag where it was found: the source inside the tag, or
// the whole tag for a site with a replacement tag. Text outside the tags is
// never touched, even where it spells the same URL.
std::string TTopicPageParser::ProcessImages(std::string&& detail, bool& hasPic, Run& run) const {
  hasPic = false;
  RegexMatch tag;
  TExprRunner& rx = run.rx;
  const std::string_view text = detail;
  if (!rx.Exec(image_, text, tag)) return std::move(detail);  // most replies hold no picture
  hasPic = true;
  const TTopicParseSettings& s = run.settings;
  std::string result;
  result.reserve(text.size() + text.size() / 4);  // the rewritten sources are a little longer
  size_t copied = 0;
  do {
    const std::string_view whole = tag.Group(0);
    RegexMatch path;
    if (!rx.Exec(imagePath_, whole, path) || path.Pos(1) == RegexMatch::npos) continue;
    const std::string src = path.Str(1);
    std::string newSrc;
    if (s.LocalPictures) {
      const std::string name = LocalPictureName(src);
      newSrc = "%~~%" + name + "%~~%";
      run.out.Images.push_back({run.replyCounter, AbsoluteUrl(run.base, src), s.PicFolder + name, run.url});
    } else {
      newSrc = AbsoluteUrl(run.base, src);
    }
    if (newSrc.empty()) continue;
    std::string replacement;
    if (imageStrs_.ImageNewHtml.empty()) {
      replacement = std::string(whole.substr(0, path.Pos(1))) + newSrc +
                    std::string(whole.substr(path.Pos(1) + path.Len(1)));
    } else {
      replacement = imageStrs_.ImageNewHtml;
      for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"@#$%", newSrc}, {"%url%", src}})
        for (size_t at = replacement.find(from); at != std::string::npos;
             at = replacement.find(from, at + to.size()))
          replacement.replace(at, from.size(), to);
    }
    result.append(text.substr(copied, tag.Pos(0) - copied)).append(replacement);
    copied = tag.End();
  } while (rx.ExecNext(image_, text, tag));
  result.append(text.substr(copied));
  return result;
}

}  // namespace forum
