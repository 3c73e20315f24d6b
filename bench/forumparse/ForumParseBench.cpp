// Parsing one 300 KB GBK topic page with 50 replies: the page worker's whole
// parse (GBK to UTF-8, page information, title, replies, dates, pictures)
// beside one raw PCRE2 pass of the same site patterns over the same page; and
// the three GBK decoders the program could use (iconv, ICU, our table), each
// checked to give the same bytes before it is timed.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "FixturePatterns.h"
#include "forum/PageDownload.h"
#include "forum/TopicPageParser.h"
#include "platform/Encoding.h"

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

// The same site patterns, compiled once (JIT), run once each where the parse
// runs them, straight through PCRE2: no captures copied, no text rewritten, the
// subject checked for valid UTF-8 once.
class RawPass {
 public:
  explicit RawPass(const forum::TPatternStru& p) {
    for (const std::string* s :
         {&p.PageInfo, &p.Title, &p.Table, &p.TopicStrs.Topic, &p.TopicStrs.Info, &p.TopicStrs.Author,
          &p.TopicStrs.Date, &p.TopicStrs.Detail, &p.ImageStrs.Image}) {
      int error = 0;
      PCRE2_SIZE offset = 0;
      codes_.push_back(
          pcre2_compile(reinterpret_cast<PCRE2_SPTR>(s->data()), s->size(),
                        PCRE2_CASELESS | PCRE2_DOTALL | PCRE2_MULTILINE | PCRE2_UNGREEDY | PCRE2_UTF, &error,
                        &offset, nullptr));
      pcre2_jit_compile(codes_.back(), PCRE2_JIT_COMPLETE);
    }
    data_ = pcre2_match_data_create(10, nullptr);
  }
  ~RawPass() {
    pcre2_match_data_free(data_);
    for (auto* c : codes_) pcre2_code_free(c);
  }
  // Returns the number of replies found.
  int Run(std::string_view page) {
    enum { kPageInfo, kTitle, kTable, kTopic, kInfo, kAuthor, kDate, kDetail, kImage };
    Match(kPageInfo, page);
    Match(kTitle, page);
    if (!Match(kTable, page)) return 0;
    const std::string_view table = Group(page, 0);
    int replies = 0;
    for (size_t at = 0; Match(kTopic, table, at); ++replies) {
      const std::string_view reply = Group(table, 0);
      at = static_cast<size_t>(reply.data() - table.data()) + reply.size();
      Match(kInfo, reply);
      const std::string_view info = Group(reply, 0);
      Match(kAuthor, info);
      Match(kDate, info);
      if (!Match(kDetail, reply)) continue;
      const std::string_view detail = Group(reply, 1);
      for (size_t i = 0; Match(kImage, detail, i);) i = pcre2_get_ovector_pointer(data_)[1];
    }
    return replies;
  }

 private:
  bool Match(int which, std::string_view s, size_t start = 0) {
    return pcre2_match(codes_[which], reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), start,
                       PCRE2_NO_UTF_CHECK, data_, nullptr) > 0;
  }
  std::string_view Group(std::string_view s, int g) {
    const PCRE2_SIZE* o = pcre2_get_ovector_pointer(data_);
    return s.substr(o[2 * g], o[2 * g + 1] - o[2 * g]);
  }
  std::vector<pcre2_code*> codes_;
  pcre2_match_data* data_ = nullptr;
};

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

}  // namespace

// range(0): 0 iconv, 1 ICU, 2 the table decoder.
void BM_DecodeGbk(benchmark::State& state) {
  const Page& page = ThePage();
  using Decoder = std::string (*)(std::string_view);
  static constexpr Decoder kDecoders[] = {platform::GbkToUtf8Iconv, platform::GbkToUtf8Icu, platform::GbkToUtf8};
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
QUELLIN_BENCH_RATIO("BM_ParseTopicPage/1", "BM_RawPcre2Pass");
QUELLIN_BENCH_RATIO("BM_ParseTopicPage/0", "BM_RawPcre2Pass");
QUELLIN_BENCH_RATIO("BM_DecodeGbk/2", "BM_DecodeGbk/0");
QUELLIN_BENCH_RATIO("BM_DecodeGbk/2", "BM_DecodeGbk/1");
QUELLIN_BENCH_MAIN()
