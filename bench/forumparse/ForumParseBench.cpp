// Parsing one 300 KB GBK topic page with 50 replies: the page worker's whole
// parse (GBK to UTF-8, page information, title, replies, dates, pictures)
// beside one raw PCRE2 pass of the same site patterns over the same page; the
// same for the shipped site patterns on pages shaped as forums send them (a
// Discuz! X page in GBK, a phpBB 3.2 page in UTF-8, their posts repeated to
// some fifty replies), cut as the worker cuts them: every section the URL's
// keys name is offered and the page decides; and the three GBK decoders the
// program could use (iconv, ICU, our table), each checked to give the same
// bytes before it is timed.
//
// QUELLIN_BENCH_PATTERNS names another pattern file for the shipped-pattern
// runs (to time an older file against the same code).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "FixturePatterns.h"
#include "forum/PageDownload.h"
#include "forum/SiteChoice.h"
#include "forum/TopicPageParser.h"
#include "forum/WebPatterns.h"
#include "platform/Encoding.h"
#include "platform/TextFile.h"

namespace {

const std::string kUrl = "http://127.0.0.1:8080/gbk/thread.php?tid=1&page=1";

struct Page {
  std::string gbk;
  std::string utf8;
  std::shared_ptr<const forum::TPatternStru> pattern;
  Page() {
    const std::string html = fixture::FixtureForum::LargeTopicPageHtml(50, 300 * 1024);
    gbk = fixture::FixtureForum::ToGbk(html);
    utf8 = platform::GbkToUtf8Iconv(gbk);
    pattern = fixture::LoadFixturePatterns()->FindPattern(kUrl);
  }
};

const Page& ThePage() {
  static const Page page;
  return page;
}

// range(0) = 1: the GBK page is decoded first, as the worker does; 0: the
// parse alone over the page already in UTF-8.
void BM_ParseTopicPage(benchmark::State& state) {
  const Page& page = ThePage();
  const bool decode = state.range(0) == 1;
  forum::TTopicPageParser parser(page.pattern, page.pattern->ImageStrs);
  forum::TTopicParseSettings settings;
  settings.LocalPictures = true;
  settings.PicFolder = "/p/";
  size_t replies = 0;
  for (auto _ : state) {
    const std::string text = decode ? forum::PageTextToUtf8(page.gbk, 0) : page.utf8;
    auto parsed = parser.Parse(text, kUrl, settings);
    replies = parsed.PageInfo.Replies.size();
    benchmark::DoNotOptimize(parsed);
  }
  if (replies != 50) state.SkipWithError("the page did not parse into 50 replies");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.gbk.size()));
  state.counters["page_KB"] = static_cast<double>(page.gbk.size()) / 1024;
}

// The same site patterns, compiled once (JIT), each run once where the parse
// runs it (the page's title and page bar, the reply table, every reply's
// blocks, name, floor, picture, extras, date and text, every picture tag),
// straight through PCRE2: no captures copied, no text rewritten, no date
// read, the subject checked for valid UTF-8 once.
class RawPass {
 public:
  explicit RawPass(const forum::TPatternStru& p) {
    const forum::TTopicStrs& t = p.TopicStrs;
    for (const std::string* s : {&p.Title,
                                 &p.Title2,
                                 &p.TitleDel,
                                 &p.PageInfo,
                                 &p.CurrentPage,
                                 &p.PrePage,
                                 &p.NextPage,
                                 &p.FirstPage,
                                 &p.LastPage,
                                 &p.DirectPageStr,
                                 &p.DirectPageStr2,
                                 &p.PageItems,
                                 &p.Table,
                                 &t.Topic,
                                 &t.Info,
                                 &t.Author,
                                 &t.Author2,
                                 &t.Index,
                                 &p.TopicExt.HeadImage,
                                 &p.TopicExt.TopicExt1,
                                 &p.TopicExt.TopicExt2,
                                 &t.Date,
                                 &t.Date2,
                                 &t.Detail,
                                 &t.Detail2,
                                 &t.DetailDel,
                                 &p.ImageStrs.Image,
                                 &p.ImageStrs.ImagePath}) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      pcre2_code* code =
          s->empty()
              ? nullptr
              : pcre2_compile(reinterpret_cast<PCRE2_SPTR>(s->data()), s->size(),
                              PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_UNGREEDY | PCRE2_UTF,
                              &error, &offset, nullptr);
      if (code) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
      codes_.push_back(code);
    }
    data_ = pcre2_match_data_create(64, nullptr);
  }
  ~RawPass() {
    pcre2_match_data_free(data_);
    for (auto* c : codes_) pcre2_code_free(c);
  }
  // Returns the number of replies found.
  int Run(std::string_view page) {
    if (Match(kTitle, page)) {
      const std::string_view title = Group(page, 1);
      Match(kTitle2, title);
      Steps(kTitleDel, title);
    }
    if (Match(kPageInfo, page)) {
      const std::string_view block = Group(page, 0);
      for (int e : {kCurrentPage, kPrePage, kNextPage, kFirstPage}) Match(e, block);
      if (Match(kLastPage, block)) Match(kDirectPageStr, Group(block, 1));
      Match(kDirectPageStr, block) && Match(kDirectPageStr2, Group(block, 1));
      Steps(kPageItems, block);
    }
    if (!Match(kTable, page)) return 0;
    const std::string_view table = Group(page, 0);
    int replies = 0;
    for (size_t at = 0; Match(kTopic, table, at); ++replies) {
      const std::string_view reply = Group(table, 0);
      at = static_cast<size_t>(reply.data() - table.data()) + reply.size();
      if (!Match(kInfo, reply)) continue;
      const std::string_view info = Group(reply, 0);
      Match(kAuthor, info) && Match(kAuthor2, Group(info, 1));
      for (int e : {kIndex, kHeadImage, kExt1, kExt2}) Match(e, info);
      Match(kDate, info) && Match(kDate2, Group(info, 0));
      if (!Match(kDetail, reply)) continue;
      const std::string_view detail = Group(reply, 1);
      Match(kDetail2, detail);
      Steps(kDetailDel, detail);
      for (size_t i = 0; Match(kImage, detail, i);) {
        const PCRE2_SIZE* o = pcre2_get_ovector_pointer(data_);
        i = o[1];
        Match(kImagePath, detail.substr(o[0], o[1] - o[0]));
      }
    }
    return replies;
  }

 private:
  enum {
    kTitle,
    kTitle2,
    kTitleDel,
    kPageInfo,
    kCurrentPage,
    kPrePage,
    kNextPage,
    kFirstPage,
    kLastPage,
    kDirectPageStr,
    kDirectPageStr2,
    kPageItems,
    kTable,
    kTopic,
    kInfo,
    kAuthor,
    kAuthor2,
    kIndex,
    kHeadImage,
    kExt1,
    kExt2,
    kDate,
    kDate2,
    kDetail,
    kDetail2,
    kDetailDel,
    kImage,
    kImagePath
  };
  bool Match(int which, std::string_view s, size_t start = 0) {
    return codes_[which] && pcre2_match(codes_[which], reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(),
                                        start, PCRE2_NO_UTF_CHECK, data_, nullptr) > 0;
  }
  // Every match, one after the other.
  void Steps(int which, std::string_view s) {
    for (size_t i = 0; i <= s.size() && Match(which, s, i);) {
      const PCRE2_SIZE* o = pcre2_get_ovector_pointer(data_);
      i = o[1] > o[0] ? o[1] : o[1] + 1;
    }
  }
  std::string_view Group(std::string_view s, int g) {
    const PCRE2_SIZE* o = pcre2_get_ovector_pointer(data_);
    return o[2 * g] == PCRE2_UNSET ? std::string_view() : s.substr(o[2 * g], o[2 * g + 1] - o[2 * g]);
  }
  std::vector<pcre2_code*> codes_;
  pcre2_match_data* data_ = nullptr;
};

// A page of the site tests' fixtures with the run of its posts (from `from`
// up to `to`) repeated until it holds at least `replies` of them.
struct SitePage {
  std::string url;
  std::string sent;  // the bytes as the server sends them
  std::string utf8;
  forum::TSiteList sites;
  size_t replies = 0;  // what a parse must find
  SitePage(const char* file, const char* url_, const char* from, const char* to, bool gbk, size_t atLeast)
      : url(url_) {
    const std::string dir = std::string(QUELLIN_SOURCE_DIR) + "/tests/forum/sites/";
    const std::string bytes = platform::ReadFileBytes(dir + file).value_or("");
    std::string page = gbk ? platform::GbkToUtf8(bytes) : bytes;
    const size_t a = page.find(from), b = page.find(to, a == std::string::npos ? 0 : a);
    if (a == std::string::npos || b == std::string::npos) return;
    const std::string posts = page.substr(a, b - a);
    forum::TPatterns& p = Patterns();
    sites = p.FindPatterns(url);
    const size_t once = Count(page);
    if (sites.empty() || once == 0) return;
    std::string repeated;
    for (replies = 0; replies < atLeast; replies += once) repeated += posts;
    utf8 = page.substr(0, a) + repeated + page.substr(a + posts.size());
    sent = gbk ? fixture::FixtureForum::ToGbk(utf8) : utf8;
  }
  size_t Count(const std::string& html) const {
    return forum::TTopicSites(sites, sites.front()->ImageStrs).Parse(html, url, {}).PageInfo.Replies.size();
  }
  static forum::TPatterns& Patterns() {
    static forum::TPatterns patterns = [] {
      forum::TPatterns p;
      const char* other = std::getenv("QUELLIN_BENCH_PATTERNS");
      const std::string file = other ? other : std::string(QUELLIN_SOURCE_DIR) + "/data/Patterns.txt";
      p.LoadPatternsText(platform::ReadTextFile(file).value_or(""),
                         std::string(QUELLIN_SOURCE_DIR) + "/data/");
      return p;
    }();
    return patterns;
  }
};

const SitePage& ShippedPage(int64_t which) {
  static const SitePage discuz(
      "pages3/discuzx32-viewthread-gbk.html",
      "http://bbs.example.cn/forum.php?mod=viewthread&tid=9101&extra=page%3D1&page=2", "<div id=\"post_",
      "<div id=\"postlistreply\"", true, 50);
  static const SitePage phpbb("pages4/phpbb32-it-viewtopic.html",
                              "https://pinguini.example.it/viewtopic.php?f=7&t=801", "<div id=\"p9001\"",
                              "<div class=\"action-bar bar-bottom\">", false, 50);
  return which == 0 ? discuz : phpbb;
}

// range(0): 0 the Discuz! X page, 1 the phpBB page; range(1) = 1: the page
// is decoded first, as the worker does (the phpBB page is UTF-8: checked and
// copied), 0: the parse alone.
void BM_ParseShippedPatterns(benchmark::State& state) {
  const SitePage& page = ShippedPage(state.range(0));
  if (page.replies == 0) {
    state.SkipWithError("the page or its patterns did not load");
    return;
  }
  const forum::TTopicSites parser(page.sites, page.sites.front()->ImageStrs);
  forum::TTopicParseSettings settings;
  settings.LocalPictures = true;
  settings.PicFolder = "/p/";
  const bool decode = state.range(1) == 1;
  const int32_t encoding = page.sites.front()->Encoding;
  size_t replies = 0;
  for (auto _ : state) {
    const std::string text = decode ? forum::PageTextToUtf8(page.sent, "text/html", encoding) : page.utf8;
    auto parsed = parser.Parse(text, page.url, settings);
    replies = parsed.PageInfo.Replies.size();
    benchmark::DoNotOptimize(parsed);
  }
  if (replies != page.replies) state.SkipWithError("the page did not parse into all its replies");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.sent.size()));
  state.counters["page_KB"] = static_cast<double>(page.sent.size()) / 1024;
  state.counters["replies"] = static_cast<double>(replies);
}

void BM_RawPcre2Pass(benchmark::State& state) {
  const Page& page = ThePage();
  RawPass pass(*page.pattern);
  int replies = 0;
  for (auto _ : state) {
    replies = pass.Run(page.utf8);
    benchmark::DoNotOptimize(replies);
  }
  if (replies != 50) state.SkipWithError("the raw pass did not find 50 replies");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.gbk.size()));
}

// One raw pass of the expressions of the section that takes the page.
void BM_RawPcre2PassShipped(benchmark::State& state) {
  const SitePage& page = ShippedPage(state.range(0));
  if (page.replies == 0) {
    state.SkipWithError("the page or its patterns did not load");
    return;
  }
  std::vector<forum::TSiteAttempt> attempts;
  forum::TTopicSites(page.sites, page.sites.front()->ImageStrs).Parse(page.utf8, page.url, {}, &attempts);
  const forum::TPatternStru* taken = nullptr;
  for (size_t i = 0; i < attempts.size(); ++i)
    if (attempts[i].Taken) taken = page.sites[i].get();
  RawPass pass(*taken);
  int replies = 0;
  for (auto _ : state) {
    replies = pass.Run(page.utf8);
    benchmark::DoNotOptimize(replies);
  }
  if (static_cast<size_t>(replies) != page.replies)
    state.SkipWithError("the raw pass did not find every reply");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.sent.size()));
}

}  // namespace

// range(0): 0 iconv, 1 ICU, 2 the table decoder.
void BM_DecodeGbk(benchmark::State& state) {
  const Page& page = ThePage();
  using Decoder = std::string (*)(std::string_view);
  static constexpr Decoder kDecoders[] = {platform::GbkToUtf8Iconv, platform::GbkToUtf8Icu,
                                          platform::GbkToUtf8};
  const Decoder decode = kDecoders[state.range(0)];
  // Every decoder must give iconv's bytes on the page and on a text with
  // four-byte codes and damaged sequences.
  const std::string odd = page.gbk.substr(0, 4096) + "\x81\x30\x81\x30\xFF\x81 \x84\x31\xA4\x39\xA1";
  if (decode(page.gbk) != page.utf8 || decode(odd) != platform::GbkToUtf8Iconv(odd)) {
    state.SkipWithError("this decoder does not give iconv's bytes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode(page.gbk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.gbk.size()));
}

BENCHMARK(BM_DecodeGbk)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseTopicPage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPcre2Pass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseShippedPatterns)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPcre2PassShipped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
QUELLIN_BENCH_RATIO("BM_ParseShippedPatterns/0/1", "BM_RawPcre2PassShipped/0");
QUELLIN_BENCH_RATIO("BM_ParseShippedPatterns/0/0", "BM_RawPcre2PassShipped/0");
QUELLIN_BENCH_RATIO("BM_ParseShippedPatterns/1/1", "BM_RawPcre2PassShipped/1");
QUELLIN_BENCH_RATIO("BM_ParseShippedPatterns/1/0", "BM_RawPcre2PassShipped/1");
QUELLIN_BENCH_RATIO("BM_ParseTopicPage/1", "BM_RawPcre2Pass");
QUELLIN_BENCH_RATIO("BM_ParseTopicPage/0", "BM_RawPcre2Pass");
QUELLIN_BENCH_RATIO("BM_DecodeGbk/2", "BM_DecodeGbk/0");
QUELLIN_BENCH_RATIO("BM_DecodeGbk/2", "BM_DecodeGbk/1");
QUELLIN_BENCH_MAIN()
