// The shipped site patterns against pages written the way each forum engine
// and version writes them, with the noise real pages carry (scripts and ads
// between posts, quotes, signatures, attachments, hidden and banned posts,
// guests, related-topic blocks, hidden label text). Each page is cut at a URL
// form its engine uses; the table says what a reader must get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FixtureForum.h"
#include "SiteCases.h"
#include "forum/BoardPageParser.h"
#include "forum/GenFormat.h"
#include "forum/PageDownload.h"
#include "forum/PostDate.h"
#include "forum/SiteChoice.h"
#include "forum/TopicPageParser.h"
#include "forum/WebPatterns.h"
#include "platform/Encoding.h"
#include "platform/TextFile.h"

namespace {

using namespace sites;

// "2024-03-05 21:07:00" for a date read from the page; "0" when none was.
std::string DateText(double d) { return d == 0 ? "0" : forum::FormatDateTimeText(d); }

// The page as an HTML minifier sends it: all on one line, white space
// between two tags dropped, every other run of it one space. Byte-wise, which
// is safe for GBK too (its trail bytes are never white space, "<" or ">").
std::string Minified(const std::string& page) {
  std::string out;
  out.reserve(page.size());
  for (size_t i = 0; i < page.size();) {
    const size_t end = page.find_first_not_of(" \t\r\n", i);
    if (end == i) {
      out += page[i++];
      continue;
    }
    const bool betweenTags =
        !out.empty() && out.back() == '>' && end != std::string::npos && page[end] == '<';
    if (!betweenTags) out += ' ';
    i = end == std::string::npos ? page.size() : end;
  }
  return out;
}

// The page as its server sends it: GBK pages as GBK bytes (their head says
// so), decoded as the download does, without a charset in the header.
std::string Page(const std::string& file, int32_t encoding, bool minified = false) {
  std::string bytes = ServedPage(file);
  if (minified) bytes = Minified(bytes);
  return forum::PageTextToUtf8(bytes, "text/html", encoding);
}

// Noise that must never end up in a reply's text.
// Noise that must never end up in a reply's text: scripts and ads between
// posts, signatures, related-topic blocks of the fixture pages.
const char* const kNoise[] = {"<script",      "adsbygoogle",  "signature",     "相关帖子",      "Similar",
                              "一步一个脚印", "器材党",        "吃货一枚",      "Steel is real", "Drive slow",
                              "Pond since",   "Bread is life", "Buy cheap flour", "Listen loud",  "Keep calm",
                              "Hike your own", "has been deleted", "Possibly Related", "Measure twice",
                              "Dig deep",     "removed from public", "Deleted by", "ignore content",
                              "轮子转起来",   "慢慢骑",       "一卷胶片",      "定影要足",      "google_ad_client",
                              "扫描仪特价",   "人间烟火气",   "火候到了",      "每一步都算数",  "先放松",
                              "护膝特价",     "煲汤神器",     "Tight lines",   "Match the hatch", "Hot glass",
                              "Mind the stings", "Oil sparingly", "Warm glow",  "Water first",   "Leave no trace",
                              "Grind it flush", "Hot iron waits", "Save seeds", "pagead2",       "Rod sale"};

void CheckTopic(const TopicCase& c, bool minified = false) {
  SCOPED_TRACE(c.file + " at " + c.url + (minified ? " minified" : ""));
  // Every section whose key the URL holds; the page decides, as in the program.
  const forum::TSiteList sites = ShippedPatterns().FindPatterns(c.url);
  ASSERT_FALSE(sites.empty()) << "no site for the URL";
  const std::string html = Page(c.file, sites.front()->Encoding, minified);
  ASSERT_FALSE(html.empty());
  if (minified) { ASSERT_EQ(html.find_first_of("\r\n"), std::string::npos); }
  forum::TTopicParseSettings settings;
  settings.Now = *forum::EncodeDateTime(2024, 3, 8, 12, 0, 0);
  const auto page = forum::TTopicSites(sites, sites.front()->ImageStrs).Parse(html, c.url, settings);
  ASSERT_TRUE(page.Success) << page.Failure;
  const auto& info = page.PageInfo;
  EXPECT_EQ(info.Title, c.title);
  EXPECT_EQ(info.CurrentPage, c.currentPage);
  EXPECT_EQ(info.PageCount, c.pageCount);
  // The last page's link to the last page leads to itself.
  if (c.pageCount > 1 && c.currentPage == c.pageCount) { EXPECT_EQ(info.LastPage, c.url); }
  std::vector<std::string> authors, dates, want, wantDates;
  for (const auto& r : info.Replies) {
    authors.push_back(r.Author);
    dates.push_back(DateText(r.PostDate));
    for (const char* noise : kNoise)
      EXPECT_EQ(r.Detail.find(noise), std::string::npos) << r.Author << ": " << noise;
  }
  for (const auto& r : c.replies) {
    want.push_back(r.author);
    wantDates.push_back(r.date);
  }
  EXPECT_EQ(authors, want);
  EXPECT_EQ(dates, wantDates);
  if (!info.Replies.empty()) {
    EXPECT_NE(info.Replies[0].Detail.find(c.firstText), std::string::npos) << info.Replies[0].Detail;
  }
}

void CheckBoard(const BoardCase& c, bool minified = false) {
  SCOPED_TRACE(c.file + " at " + c.url + (minified ? " minified" : ""));
  const forum::TSiteList sites = ShippedPatterns().FindPatterns(c.url);
  ASSERT_FALSE(sites.empty()) << "no site for the URL";
  const auto page = forum::TBoardSites(sites).Parse(Page(c.file, sites.front()->Encoding, minified), c.url);
  ASSERT_TRUE(page.Success) << page.Failure;
  const auto& info = page.PageInfo;
  EXPECT_EQ(info.Title, c.title);
  EXPECT_EQ(info.CurrentPage, c.currentPage);
  EXPECT_EQ(info.NextPage, c.nextPage);
  ASSERT_EQ(info.Topics.size(), c.rows.size());
  for (size_t i = 0; i < c.rows.size(); ++i) {
    const auto& t = info.Topics[i];
    EXPECT_EQ(t.Title, c.rows[i].title) << i;
    EXPECT_EQ(t.Author, c.rows[i].author) << i;
    EXPECT_EQ(t.ReplyCount, c.rows[i].replies) << i;
    EXPECT_EQ(t.ViewCount, c.rows[i].views) << i;
    EXPECT_FALSE(t.LastDate.empty()) << i;
  }
  if (!info.Topics.empty()) { EXPECT_EQ(info.Topics[0].Url, c.firstRowUrl); }
}

TEST(SitePages, TopicPagesOfEveryEngineAreCut) {
  for (const auto& c : kTopics) CheckTopic(c);
}

TEST(SitePages, BoardPagesOfEveryEngineAreCut) {
  for (const auto& c : kBoards) CheckBoard(c);
}

// A topic's last page has no link to a later page: its bar still gives the
// count, and the link to the last page is the page itself.
TEST(SitePages, LastPagesCountTheirPages) {
  struct Case {
    const char* url;
    const char* bar;
    int pages;
  } cases[] = {
      {"https://www.example.cn/thread-4567-8-1.html",
       R"(<div class="pg"><a href="thread-4567-1-1.html" class="first">1 ...</a><a href="thread-4567-7-1.html" class="prev">&nbsp;&nbsp;</a><a href="thread-4567-6-1.html">6</a><a href="thread-4567-7-1.html">7</a><strong>8</strong><label><input type="text" name="custompage" class="px" size="2" value="8" onkeydown="if(event.keyCode==13) {window.location='forum.php?mod=viewthread&amp;tid=4567&amp;page='+this.value; doane(event);}" /><span title="共 8 页"> / 8 页</span></label></div>)",
       8},
      {"http://bbs.example.cn/viewthread.php?tid=2345&extra=page%3D1&page=4",
       R"(<div class="pages"><em>&nbsp;63&nbsp;</em><a href="viewthread.php?tid=2345&amp;extra=page%3D1&amp;page=3" class="prev">&lsaquo;&lsaquo;</a><a href="viewthread.php?tid=2345&amp;extra=page%3D1&amp;page=1">1</a><a href="viewthread.php?tid=2345&amp;extra=page%3D1&amp;page=2">2</a><a href="viewthread.php?tid=2345&amp;extra=page%3D1&amp;page=3">3</a><strong>4</strong><kbd><input type="text" name="custompage" size="3" /></kbd></div>)",
       4},
      {"https://trail.example.net/showthread.php?tid=77&page=6",
       R"(<div class="pagination"><span class="pages">Pages (6):</span> <a href="showthread.php?tid=77&amp;page=5" class="pagination_previous">&laquo; Previous</a> <a href="showthread.php?tid=77" class="pagination_first">1</a> ... <a href="showthread.php?tid=77&amp;page=4" class="pagination_page">4</a> <a href="showthread.php?tid=77&amp;page=5" class="pagination_page">5</a> <span class="pagination_current">6</span></div>)",
       6},
      {"http://audio.example.com/showthread.php?t=555&page=5",
       R"(<div class="pagenav" align="right"><table class="tborder" cellpadding="3" cellspacing="1" border="0"><tr><td class="vbmenu_control" style="font-weight:normal">Page 5 of 5</td><td class="alt1"><a class="smallfont" href="showthread.php?t=555" title="First Page - Results 1 to 10 of 47"><strong>&laquo;</strong> First</a></td><td class="alt1"><a class="smallfont" href="showthread.php?t=555&amp;page=4" title="Prev Page - Results 31 to 40 of 47">&lt;</a></td><td class="alt1"><a class="smallfont" href="showthread.php?t=555&amp;page=3" title="Show results 21 to 30 of 47">3</a></td><td class="alt1"><a class="smallfont" href="showthread.php?t=555&amp;page=4" title="Show results 31 to 40 of 47">4</a></td><td class="alt2"><span class="smallfont" title="Showing results 41 to 47 of 47"><strong>5</strong></span></td><td class="vbmenu_control" title="showthread.php?t=555"><a name="PageNav"></a></td></tr></table></div>)",
       5},
      {"https://club.example.com/topic/123-compost-smells-bad/page/5/",
       R"(<ul class="ipsPagination" id="elPagination_1" data-pages="5"><li class="ipsPagination_first"><a href="https://club.example.com/topic/123-compost-smells-bad/#comments" rel="first" data-page="1">&laquo;</a></li><li class="ipsPagination_prev"><a href="https://club.example.com/topic/123-compost-smells-bad/page/4/#comments" rel="prev" data-page="4">Prev</a></li><li class="ipsPagination_page"><a href="https://club.example.com/topic/123-compost-smells-bad/page/4/#comments" data-page="4">4</a></li><li class="ipsPagination_page ipsPagination_active"><a href="https://club.example.com/topic/123-compost-smells-bad/page/5/#comments" data-page="5">5</a></li><li class="ipsPagination_next ipsPagination_inactive"><a href="https://club.example.com/topic/123-compost-smells-bad/page/5/#comments" rel="next" data-page="5">Next</a></li><li class="ipsPagination_last ipsPagination_inactive"><a href="https://club.example.com/topic/123-compost-smells-bad/page/5/#comments" rel="last" data-page="5">&raquo;</a></li></ul>)",
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const forum::TSiteList sites = ShippedPatterns().FindPatterns(c.url);
    ASSERT_FALSE(sites.empty());
    const std::string html = std::string("<html><body>") + c.bar + "</body></html>";
    const auto page = forum::TTopicSites(sites, sites.front()->ImageStrs).Parse(html, c.url, {});
    EXPECT_EQ(page.PageInfo.CurrentPage, c.pages);
    EXPECT_EQ(page.PageInfo.PageCount, c.pages);
    // Invision links its inactive "last" arrow to the page, with the comments anchor.
    EXPECT_EQ(page.PageInfo.LastPage.substr(0, page.PageInfo.LastPage.find('#')), c.url);
  }
}

// Sites that minify their HTML send the same pages as one line.
TEST(SitePages, MinifiedPagesAreCutAlike) {
  for (const auto& c : kTopics) CheckTopic(c, true);
  for (const auto& c : kBoards) CheckBoard(c, true);
}

// Mutation loop: every fixture page, damaged at random (bytes changed, runs
// cut out or doubled, the page cut short), is cut with the shipped patterns
// as a download would be: it parses or says what failed, and what it gives is
// valid UTF-8. Long runs: QUELLIN_FUZZ_ITERATIONS (per page) and QUELLIN_FUZZ_SEED.
TEST(SitePages, DamagedPagesParseOrSayWhatFailed) {
  const char* n = std::getenv("QUELLIN_FUZZ_ITERATIONS");
  const char* seed = std::getenv("QUELLIN_FUZZ_SEED");
  const int iterations = n ? std::atoi(n) : 3;
  std::mt19937 rng(seed ? static_cast<unsigned>(std::atoi(seed)) : 25u);
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& c : kTopics) pages.emplace_back(c.file, c.url);
  for (const auto& c : kBoards) pages.emplace_back(c.file, c.url);
  forum::TTopicParseSettings settings;
  int parsed = 0;
  for (const auto& [file, url] : pages) {
    const forum::TSiteList sites = ShippedPatterns().FindPatterns(url);
    ASSERT_FALSE(sites.empty()) << url;
    const forum::TTopicSites topicSites(sites, sites.front()->ImageStrs);
    const forum::TBoardSites boardSites(sites);
    const std::string original = StoredPage(file);
    for (int i = 0; i < iterations; ++i) {
      std::string bytes = original;
      for (int e = 1 + static_cast<int>(rng() % 6); e > 0 && !bytes.empty(); --e) {
        const size_t at = rng() % bytes.size();
        const size_t len = std::min<size_t>(bytes.size() - at, 1 + rng() % 400);
        switch (rng() % 4) {
          case 0:
            bytes[at] = static_cast<char>(rng());
            break;
          case 1:
            bytes.erase(at, len);
            break;
          case 2:
            bytes.insert(at, bytes.substr(at, len));
            break;
          default:
            bytes.resize(at);
            break;
        }
      }
      SCOPED_TRACE(file + " iteration " + std::to_string(i));
      const std::string html = forum::PageTextToUtf8(bytes, "text/html", sites.front()->Encoding);
      const auto topic = topicSites.Parse(html, url, settings);
      ASSERT_TRUE(topic.Success || !topic.Failure.empty());
      parsed += topic.Success && !topic.PageInfo.Replies.empty();
      for (const auto& r : topic.PageInfo.Replies)
        ASSERT_TRUE(platform::IsValidUtf8(r.Author) && platform::IsValidUtf8(r.Detail));
      const auto board = boardSites.Parse(html, url);
      ASSERT_TRUE(board.Success || !board.Failure.empty());
      for (const auto& t : board.PageInfo.Topics)
        ASSERT_TRUE(platform::IsValidUtf8(t.Title) && platform::IsValidUtf8(t.Author));
    }
  }
  EXPECT_GT(parsed, 0);  // light damage leaves replies to cut: the loop reaches the reply patterns
}

}  // namespace
