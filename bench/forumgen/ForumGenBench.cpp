// Drawing a page beside parsing it: the topic page generator over a parsed
// page of 50 replies, and the library topic page generator on page 100 of a
// topic of 5,000 replies, each against parsing the same 50-reply page.
#include <map>
#include <variant>

#include "BenchMain.h"
#include "FixtureForum.h"
#include "FixturePatterns.h"
#include "forum/GenWebPage.h"
#include "forum/GeneratePage.h"
#include "forum/TopicPageParser.h"

namespace {

// Picks the parse pattern and both page templates, and is also handed to the parser as the page's
// address.
const std::string kUrl = "http://127.0.0.1:8080/gbk/thread.php?tid=1&page=1";

struct Site {
  // Must stay declared before pattern, whose initializer calls through it; members are initialized
  // in declaration order.
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  std::shared_ptr<const forum::TPatternStru> pattern = patterns->FindPattern(kUrl);
  std::string html = fixture::FixtureForum::LargeTopicPageHtml(50, 200'000);
};

Site& TheSite() {
  static Site site;
  return site;
}

// Makes a new parser on every call, so its construction counts in the parse time, while the HTML
// is built once and reused.
forum::TParsedTopicPage ParsePage() {
  Site& s = TheSite();
  forum::TTopicPageParser parser(s.pattern, s.pattern->ImageStrs);
  forum::TTopicParseSettings settings;
  // A fixed time keeps the result independent of the clock.
  settings.Now = 45366.75;
  return parser.Parse(s.html, kUrl, settings);
}

void BM_ParseTopicPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ParsePage());
}

void BM_GenWebPage(benchmark::State& state) {
  forum::TParsedTopicPage page = ParsePage();
  // Once an error is set, the timed loop below runs no iterations, so a short page can't give a
  // flattering time.
  if (page.PageInfo.Replies.size() < 50) state.SkipWithError("the page did not parse into 50 replies");
  forum::TGenWebPage gen("/nonexistent/");
  gen.Template = TheSite().patterns->FindPagePattern(kUrl);
  gen.Now = [] { return 45366.75; };
  for (auto _ : state) benchmark::DoNotOptimize(gen.Generate(page.PageInfo));
}

// An in-memory "Topic" table.
class MemoryTopic : public forum::TLibraryDataset {
 public:
  explicit MemoryTopic(int n) : n_(n) {}
  int32_t RecordCount() override { return n_; }
  // Record numbers start at 1 and pos_ at 0: SetRecNo(4951) gives pos_ 4950, whose author number
  // is 4950 % 7 = 1.
  void SetRecNo(int32_t recNo) override { pos_ = recNo - 1; }
  void First() override { pos_ = 0; }
  void Next() override { ++pos_; }
  bool Eof() override { return pos_ >= n_; }
  // Text is computed from the position, so no rows are stored; every name but "Author" gets the
  // same body of over 3,000 bytes.
  std::string FieldAsString(std::string_view name) override {
    return name == "Author" ? "作者" + std::to_string(pos_ % 7)
                            : "回复正文 " + std::string(3000, 'x') + " <img src=\"%~~%12345.jpg%~~%\">";
  }
  int32_t FieldAsInteger(std::string_view name) override { return name == "Type" ? 3 : pos_ + 1; }
  bool FieldAsBoolean(std::string_view) override { return true; }
  double FieldAsDateTime(std::string_view) override { return 45366.5; }

 private:
  int32_t n_;
  int32_t pos_ = 0;
};

void BM_GenLibraryPage(benchmark::State& state) {
  // Declared before gen, which is given its address, so it outlives the generator.
  MemoryTopic topic(5000);
  forum::TGenPage gen("/nonexistent/");
  gen.Template = TheSite().patterns->FindPagePattern(kUrl);
  gen.Dataset = &topic;
  gen.PicFolder = "/home/u/Data/20240315120000/";
  for (auto _ : state) benchmark::DoNotOptimize(gen.Generate(100));
}

BENCHMARK(BM_ParseTopicPage);
BENCHMARK(BM_GenWebPage);
BENCHMARK(BM_GenLibraryPage);
// Both ratios share one denominator, the parse of the 50-reply page; the strings must match the
// registered function names.
QUELLIN_BENCH_RATIO("BM_GenWebPage", "BM_ParseTopicPage");
QUELLIN_BENCH_RATIO("BM_GenLibraryPage", "BM_ParseTopicPage");

}  // namespace

QUELLIN_BENCH_MAIN()
