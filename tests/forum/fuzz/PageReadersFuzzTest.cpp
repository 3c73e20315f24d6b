// Mutation loops over the readers of downloaded page bytes: the charset a page
// declares and its decoding, the cutting of topic and board pages with the
// shipped site patterns up to the pages drawn from them, reply dates, and the
// joining of the links a page holds. Each starts from our own fixture pages
// and texts; a damaged input must give a result (or the parse's own failure),
// never a crash or an escaping exception, and what comes out is valid UTF-8.
// `forum_page_fuzz_tests --iterations N --seed S` runs every loop long.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../support/FuzzDriver.h"
#include "../sites/SiteCases.h"
#include "forum/Filter.h"
#include "forum/GenFormat.h"
#include "forum/GenWebList.h"
#include "forum/GenWebPage.h"
#include "forum/PageDownload.h"
#include "forum/PostDate.h"
#include "forum/SiteChoice.h"
#include "forum/UrlHelpers.h"
#include "platform/Encoding.h"
#include "platform/PageCharset.h"

namespace {

using quellin::fuzz::Bytes;
using quellin::fuzz::NothingAllowed;

const std::string kDataDir = std::string(QUELLIN_SOURCE_DIR) + "/data/";

Bytes AsBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A broken promise of a reader is a finding: thrown, so that the loop names
// the seed that reproduces it.
void Require(bool holds, const std::string& what) {
  if (!holds) throw std::logic_error(what);
}

// A seed of several texts, one a line: the first lines are what the reader is
// given beside the page (its URL, its Content-Type), the rest is the page.
// Mutations reach every part.
std::pair<std::string_view, std::string_view> FirstLine(std::string_view text) {
  const size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {text, {}};
  return {text.substr(0, nl), text.substr(nl + 1)};
}

// Every fixture page with the URL it is read at: topic pages first.
std::vector<std::pair<std::string, std::string>> FixturePages() {
  std::vector<std::pair<std::string, std::string>> pages;
  for (const auto& c : sites::kTopics) pages.emplace_back(c.url, sites::ServedPage(c.file));
  for (const auto& c : sites::kBoards) pages.emplace_back(c.url, sites::ServedPage(c.file));
  return pages;
}

TEST(PageReaderFuzz, DeclaredCharsetAndDecoding) {
  // The header each page is served with: its own charset, another one, a
  // charset no converter knows, none.
  const char* const kTypes[] = {"text/html",
                                "text/html; charset=gbk",
                                "text/html; charset=\"windows-1251\"",
                                "text/html;charset=ISO-8859-1",
                                "text/html; charset=utf-8",
                                "text/html; charset=UTF-16",
                                "text/html; charset=big5",
                                "text/html; charset=x-unknown"};
  std::vector<Bytes> seeds;
  size_t k = 0;
  for (const auto& [url, page] : FixturePages())
    seeds.push_back(AsBytes(std::string(kTypes[k++ % std::size(kTypes)]) + "\n" + page));
  const uint64_t accepted = quellin::fuzz::Loop<NothingAllowed>(
      seeds,
      [](const Bytes& in) {
        const std::string text(in.begin(), in.end());
        const auto [contentType, body] = FirstLine(text);
        platform::DeclaredCharset(contentType, body);
        for (int32_t encoding : {0, 1}) {
          const platform::Utf8Text page = forum::DecodePageText(body, contentType, encoding);
          Require(platform::IsValidUtf8(page.bytes), "page decoded to invalid UTF-8");
        }
      },
      300);
  EXPECT_GT(accepted, 0u);
}

// A damaged page is cut as a download cuts it (pictures listed for the
// library, the pre-filter on) and drawn with the shipped templates.
TEST(PageReaderFuzz, PagesCutAndDrawn) {
  forum::TFilter filter;
  ASSERT_TRUE(filter.LoadFilter(std::string(QUELLIN_TEST_DATA_DIR) + "/forum/filter/Filter-utf8.txt"));
  auto pageTemplate = std::make_shared<forum::TPagePattern>();
  auto listTemplate = std::make_shared<forum::TListPagePattern>();
  ASSERT_TRUE(pageTemplate->LoadTemplate(kDataDir + "PagePatterns/WebPage.htm", kDataDir));
  ASSERT_TRUE(listTemplate->LoadTemplate(kDataDir + "PagePatterns/WebList.htm", kDataDir));
  forum::TGenWebPage topicView(kDataDir);
  topicView.Template = pageTemplate;
  topicView.Now = [] { return *forum::EncodeDateTime(2024, 3, 8, 12, 0, 0); };
  topicView.Filter = filter;
  topicView.UseViewFilter = true;
  forum::TGenWebList boardView;
  boardView.Template = listTemplate;

  std::vector<Bytes> seeds;
  for (const auto& [url, page] : FixturePages()) seeds.push_back(AsBytes(url + "\n" + page));
  constexpr uint64_t kIterations = 200;
  size_t cut = 0;
  quellin::fuzz::Loop<NothingAllowed>(
      seeds,
      [&](const Bytes& in) {
        const std::string text(in.begin(), in.end());
        const auto [urlText, body] = FirstLine(text);
        const std::string url(urlText);
        const forum::TSiteList sections = sites::ShippedPatterns().FindPatterns(url);
        if (sections.empty()) return;
        // The URL is the program's (its forum list, a link of a decoded page):
        // what is made from a damaged one need not be valid text.
        const bool validUrl = platform::IsValidUtf8(url);
        const platform::Utf8Text html = forum::DecodePageText(body, "text/html", sections.front()->Encoding);
        forum::TTopicParseSettings settings;
        settings.Now = *forum::EncodeDateTime(2024, 3, 8, 12, 0, 0);
        settings.UsePreFilter = true;
        settings.Filter = &filter;
        settings.LocalPictures = true;
        settings.PicFolder = "/library/Data/1/";
        const auto topic =
            forum::TTopicSites(sections, sections.front()->ImageStrs).Parse(html.bytes, url, settings);
        Require(topic.Success || !topic.Failure.empty(), "topic page failed without saying why");
        cut += topic.Success && !topic.PageInfo.Replies.empty();
        // A picture's file is named by the program, never by the page.
        for (const forum::TImgItem& picture : topic.Images) {
          const std::string name =
              picture.FileName.substr(std::min(picture.FileName.size(), settings.PicFolder.size()));
          Require(picture.FileName.rfind(settings.PicFolder, 0) == 0 && !name.empty() &&
                      name.front() != '.' && name.find_first_of("/\\") == std::string::npos,
                  "picture file " + picture.FileName);
        }
        if (!topic.PageInfo.Replies.empty()) topicView.FirstAuthor = topic.PageInfo.Replies.front().Author;
        const std::string shown = topicView.Generate(topic.PageInfo);
        Require(!validUrl || platform::IsValidUtf8(shown), "topic page drawn as invalid UTF-8");

        const auto board = forum::TBoardSites(sections).Parse(html.bytes, url);
        Require(board.Success || !board.Failure.empty(), "board page failed without saying why");
        const std::string listed = boardView.Generate(board.PageInfo);
        Require(!validUrl || platform::IsValidUtf8(listed), "board page drawn as invalid UTF-8");
      },
      kIterations);
  // Light damage leaves replies to cut: the loop reaches the reply expressions
  // (a run of a few iterations from one seed, to reproduce a finding, may not).
  if (quellin::fuzz::GetOptions(kIterations).iterations >= kIterations) {
    EXPECT_GT(cut, 0u);
  }
}

// Date texts as sites write them, in their languages and markup.
TEST(PageReaderFuzz, ReplyDates) {
  const char* const kDates[] = {
      "发表于 2024-3-5 21:07:33",
      "发表于 <span title=\"2024-3-5 21:07:33\">6&nbsp;天前</span>",
      "<span title=\"2024-3-7 10:20:05\">昨天&nbsp;10:20</span>",
      "2024年3月5日 21:07",
      "» Tue Mar 05, 2024 9:07 pm",
      "martedì 5 marzo 2024, 21:07",
      "5 Март 2024 в 21:07",
      "5 марта 2024, 21:07",
      "2024. március 5. 21:07:33",
      "5. März 2024 um 21:07",
      "mar. 5 mars 2024 21:07",
      "5 de marzo de 2024, 21:07",
      "05.03.2024, 21:07",
      "03/05/2024 09:07 PM",
      "<time datetime=\"2024-03-05T20:07:33+0000\" data-time=\"1709669253\">Mar 5, 2024</time>",
      "<time datetime=\"2024-03-04T23:30:00+00:00\">Yesterday at 00:30</time>",
      "Today, 08:05 AM",
      "вчера, 23:10",
      "3 hours ago",
      "vor 5 Minuten",
      "il y a 2 jours",
      "2 napja",
      "半小时前",
  };
  std::vector<Bytes> seeds;
  for (const char* d : kDates) seeds.push_back(AsBytes(d));
  forum::TFormatSettings monthFirst, dayFirst;
  dayFirst.ShortDateFormat = "dd/mm/yyyy";
  const double now = *forum::EncodeDateTime(2024, 3, 8, 12, 0, 0);
  const uint64_t accepted = quellin::fuzz::Loop<NothingAllowed>(
      seeds,
      [&](const Bytes& in) {
        const std::string text(in.begin(), in.end());
        for (const forum::TFormatSettings* fs : {&monthFirst, &dayFirst}) {
          const auto date = forum::ParsePostDate(text, *fs, now);
          if (!date) continue;
          Require(std::isfinite(*date), "date " + text);
          Require(platform::IsValidUtf8(forum::RelativeDateText(*date, now)), "date " + text);
        }
      },
      3000);
  EXPECT_GT(accepted, 0u);
}

// A page URL, a link found in the page, and a piece of the page with its head
// and picture tags: the links joined, the pictures pointed at absolute URLs,
// the names and titles read with their character references.
TEST(PageReaderFuzz, LinksJoined) {
  const std::pair<const char*, const char*> kLinks[] = {
      {"http://bbs.example.cn/forum/viewthread.php?tid=12&page=2", "viewthread.php?tid=12&amp;page=3"},
      {"https://www.example.cn/thread-4567-3-1.html", "/thread-4567-4-1.html#pid9"},
      {"http://cycling.example.org/viewtopic.php?t=42&start=15", "./viewtopic.php?t=42&amp;start=30"},
      {"https://club.example.com/topic/123-compost/page/5/", "../../124-mulch/?do=findComment"},
      {"http://audio.example.com/showthread.php?t=555", "?t=555&page=4"},
      {"https://forum.example.ru/threads/title.2460/page-2", "//cdn.example.ru/data/avatars/s/0/1.jpg?1"},
      {"http://host.example", ""},
  };
  const char* const kPieces[] = {
      "<html><head><base href=\"/board/\"><meta charset=\"utf-8\"></head><body><img src=\"images/a.gif\" "
      "alt=\"&lt;a&gt;\"><img src='x.png'></body>",
      "<head><BASE HREF=https://mirror.example.com/b/ ></head><p>O&#039;Brien &amp; &#x4E2D;&#25991; "
      "&eacute; &nbsp;&#0; &#xD800; &#1114112;</p><img  src=\"\"><img src=\"../up.jpg\" "
      "file=\"data/attachment/1.jpg\">",
  };
  std::vector<Bytes> seeds;
  for (const auto& [page, link] : kLinks)
    for (const char* piece : kPieces)
      seeds.push_back(AsBytes(std::string(page) + "\n" + link + "\n" + piece));
  const uint64_t accepted = quellin::fuzz::Loop<NothingAllowed>(
      seeds,
      [](const Bytes& in) {
        const std::string text(in.begin(), in.end());
        const auto [pageUrl, rest] = FirstLine(text);
        const auto [link, html] = FirstLine(rest);
        const bool valid = platform::IsValidUtf8(text);
        const std::string page(pageUrl);
        const std::string base = forum::DocumentBase(html, page);
        std::string tag(html);
        const std::string results[] = {forum::AbsoluteUrl(base, link),
                                       forum::UrlRoot(page),
                                       forum::UrlFolder(page),
                                       base,
                                       forum::AbsolutizeImages(html, base),
                                       forum::ImgSrcToAbsolute(tag, base),
                                       forum::DecodeCharRefs(html),
                                       forum::PictureExt(link)};
        if (!valid) return;
        for (const std::string& r : results) Require(platform::IsValidUtf8(r), "invalid UTF-8: " + r);
      },
      3000);
  EXPECT_GT(accepted, 0u);
}

}  // namespace
