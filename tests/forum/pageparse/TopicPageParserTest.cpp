#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <tuple>

#include "FixturePatterns.h"
#include "forum/Filter.h"
#include "forum/PageDownload.h"
#include "forum/TopicPageParser.h"
#include "platform/Encoding.h"

namespace {

using fixture::FixtureForum;
using forum::EncodeDateTime;

// The host has digits that also occur in the topic id and page number.
const std::string kHost = "http://127.0.0.1:8011";

class TopicPageParserTest : public ::testing::Test {
 protected:
  std::shared_ptr<forum::TPatterns> patterns = fixture::LoadFixturePatterns();
  forum::TTopicParseSettings settings;
  double now = *EncodeDateTime(2026, 12, 14, 15, 0, 0);

  TopicPageParserTest() { settings.Now = now; }

  forum::TParsedTopicPage Parse(const std::string& site, int tid, int page) {
    const std::string url =
        kHost + "/" + site + "/thread.php?tid=" + std::to_string(tid) + "&page=" + std::to_string(page);
    auto pattern = patterns->FindPattern(url);
    EXPECT_TRUE(pattern);
    forum::TTopicPageParser parser(pattern, pattern->ImageStrs);
    return parser.Parse(FixtureForum::TopicPageHtml(site, tid, page), url, settings);
  }
};

TEST_F(TopicPageParserTest, PageInformationOfAMiddlePage) {
  const auto p = Parse("gbk", 1, 3);
  ASSERT_TRUE(p.Success);
  const auto& i = p.PageInfo;
  EXPECT_EQ(i.CurrentPage, 3);
  EXPECT_EQ(p.PageNo, 3);
  EXPECT_EQ(i.Title, "春天的花");
  EXPECT_EQ(p.Title, "春天的花");
  EXPECT_EQ(i.FirstPage, kHost + "/gbk/thread.php?tid=1&page=1");
  EXPECT_EQ(i.PrePage, kHost + "/gbk/thread.php?tid=1&page=2");
  EXPECT_EQ(i.NextPage, kHost + "/gbk/thread.php?tid=1&page=4");
  EXPECT_EQ(i.LastPage, kHost + "/gbk/thread.php?tid=1&page=6");
  EXPECT_EQ(i.PageCount, 6);
  // Only the page number's own span is replaced; the "1" of the topic id and the port stay.
  EXPECT_EQ(i.PageUrlTemplate, kHost + "/gbk/thread.php?tid=1&page=%NNN%");
  ASSERT_EQ(i.PageLinks.size(), 5u);
  const int pages[] = {1, 2, 4, 5, 6};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(i.PageLinks[k].PageNo, pages[k]);
    EXPECT_EQ(i.PageLinks[k].Url, kHost + "/gbk/thread.php?tid=1&page=" + std::to_string(pages[k]));
  }
  ASSERT_EQ(i.Replies.size(), 3u);
  EXPECT_EQ(i.Replies[1].Author, "李四");
  EXPECT_EQ(i.Replies[1].Index, "#31");
  EXPECT_EQ(i.Replies[1].Detail, "第3页第2条");
  EXPECT_NEAR(i.Replies[1].PostDate, *EncodeDateTime(2006, 5, 13, 11, 0, 0), 1e-9);
  EXPECT_EQ(i.Replies[1].TopicExt1, "会员");
  EXPECT_FALSE(i.Replies[1].HasPic);
}

TEST_F(TopicPageParserTest, FirstPostAndRepliesWithTheirDatesAndPictures) {
  const auto p = Parse("gbk", 1, 1);
  ASSERT_TRUE(p.Success);
  const auto& r = p.PageInfo.Replies;
  // The reply without an author is dropped; the one whose date is not of the
  // calendar stays, without a date.
  ASSERT_EQ(r.size(), 6u);
  struct Expect {
    const char* author;
    const char* index;
    std::optional<double> date;
    bool hasPic;
  } expected[] = {
      {"楼主小明", "楼主", EncodeDateTime(2006, 5, 3, 8, 5, 7), true},
      {"张三", "#1", EncodeDateTime(2026, 12, 14, 8, 5, 0), true},
      {"李四", "#2", EncodeDateTime(2026, 12, 13, 23, 10, 0), false},
      {"王五", "#3", 0.0, false},
      {"赵六", "#4", 0.0, false},
      {"钱七", "#6", EncodeDateTime(2006, 5, 4, 10, 20, 0), false},
  };
  for (size_t k = 0; k < r.size(); ++k) {
    EXPECT_EQ(r[k].Author, expected[k].author) << k;
    EXPECT_EQ(r[k].Index, expected[k].index) << k;
    EXPECT_NEAR(r[k].PostDate, *expected[k].date, 1e-9) << k;
    EXPECT_EQ(r[k].HasPic, expected[k].hasPic) << k;
  }
  const std::string base = kHost + "/gbk/";
  EXPECT_EQ(r[0].Detail, "见 pic/a.jpg 这张：<img src=\"" + base + "pic/a.jpg\"> 和 <img src=\"" + base +
                             "show.php?id=3\"> 还有 <img src=" + base + "pic/b.PNG border=0>");
  EXPECT_EQ(r[0].HeadImage, "<img class=\"head\" src=\"" + base + "face/0.gif\">");
  EXPECT_EQ(r[0].TopicExt2, "北京");
  EXPECT_EQ(r[1].Detail, "沙发！<img src=\"" + kHost + "/img/smile.gif\">");  // the signature is cut
  EXPECT_TRUE(p.Images.empty());  // pictures are listed only for local pictures
  EXPECT_EQ(p.PageInfo.PrePage, "");
  EXPECT_EQ(p.PageInfo.PageCount, 6);
}

// Replies whose head picture or level repeats the reply's before them, or
// not: each reply holds its own, made absolute.
TEST_F(TopicPageParserTest, EachReplyHoldsItsOwnPictureFields) {
  std::string html = FixtureForum::LongTopicPageHtml(50, 2, 3, 6, 0);
  const std::string faces[] = {"1", "1", "2", "1", "3", "3"};
  const std::string levels[] = {"会员", "会员", "<img src=\"lv/9.gif\">版主", "<img src=\"lv/9.gif\">版主", "会员",
                                "<img src=\"lv/8.gif\">"};
  size_t at = 0;
  for (size_t k = 0; k < 6; ++k) {
    at = html.find("<span class=\"level\">", at);
    ASSERT_NE(at, std::string::npos);
    const size_t end = html.find("<span class=\"date\">", at);
    html.replace(at, end - at,
                 "<span class=\"level\">" + levels[k] + "</span><img class=\"head\" src=\"face/" + faces[k] + ".gif\">");
    ++at;
  }
  const std::string url = kHost + "/gbk/thread.php?tid=50&page=2";
  auto pattern = patterns->FindPattern(url);
  ASSERT_TRUE(pattern);
  const auto p = forum::TTopicPageParser(pattern, pattern->ImageStrs).Parse(html, url, settings);
  ASSERT_EQ(p.PageInfo.Replies.size(), 6u);
  const std::string base = kHost + "/gbk/";
  for (size_t k = 0; k < 6; ++k) {
    const auto& r = p.PageInfo.Replies[k];
    EXPECT_EQ(r.HeadImage, "<img class=\"head\" src=\"" + base + "face/" + faces[k] + ".gif\">") << k;
    std::string level = levels[k];
    if (const size_t src = level.find("lv/"); src != std::string::npos) level.insert(src, base);
    EXPECT_EQ(r.TopicExt1, level) << k;
  }
}

// A page comes known valid UTF-8 only from its decoder; any other text is
// checked, so a stray byte is never searched over as if it were a character
// (".*" does not take it) and no reply's text holds one.
TEST_F(TopicPageParserTest, APageIsCheckedUnlessItsDecoderKnewItValid) {
  const std::string url = kHost + "/gbk/thread.php?tid=1&page=1";
  auto pattern = patterns->FindPattern(url);
  ASSERT_TRUE(pattern);
  const forum::TTopicPageParser parser(pattern, pattern->ImageStrs);
  auto replies = [&](const forum::TParsedTopicPage& p) {
    std::string all;
    for (const auto& r : p.PageInfo.Replies) {
      EXPECT_TRUE(platform::IsValidUtf8(r.Detail)) << r.Author;
      all += r.Author + "|" + r.Detail + "|" + r.HeadImage + "\n";
    }
    return all;
  };
  const std::string html = FixtureForum::TopicPageHtml("gbk", 1, 1);
  const platform::Utf8Text decoded =
      forum::DecodePageText(FixtureForum::ToGbk(html), "text/html; charset=gbk", 0);
  ASSERT_TRUE(decoded.valid);
  ASSERT_EQ(decoded.bytes, html);
  const std::string whole = replies(parser.Parse(html, url, settings));
  EXPECT_EQ(replies(parser.Parse(platform::RegexSubject::Decoded(decoded), url, settings)), whole);
  ASSERT_NE(whole.find("沙发！"), std::string::npos);

  std::string stray = html;
  stray.insert(stray.find("沙发！"), "\xFF");
  const platform::Utf8Text unchecked{stray, false};
  const std::string cut = replies(parser.Parse(platform::RegexSubject::Decoded(unchecked), url, settings));
  EXPECT_EQ(cut, replies(parser.Parse(stray, url, settings)));
  EXPECT_EQ(cut.find("沙发！"), std::string::npos);
}

TEST_F(TopicPageParserTest, LocalPicturesGetGeneratedNamesAndTheirReplyIndex) {
  settings.LocalPictures = true;
  settings.PicFolder = "/data/pics/";
  const auto p = Parse("gbk", 1, 1);
  ASSERT_EQ(p.Images.size(), 4u);
  const std::string base = kHost + "/gbk/";
  const char* urls[] = {"pic/a.jpg", "show.php?id=3", "pic/b.PNG"};
  const char* exts[] = {".jpg", ".jpg", ".png", ".gif"};
  const std::regex generated(R"(/data/pics/\d+\.(jpg|gif|png))");
  for (size_t k = 0; k < 4; ++k) {
    // The first post's pictures and the first ordinary reply's both count 0.
    EXPECT_EQ(p.Images[k].ReplyIndex, 0) << k;
    EXPECT_EQ(p.Images[k].Url, k < 3 ? base + urls[k] : kHost + "/img/smile.gif");
    EXPECT_TRUE(std::regex_match(p.Images[k].FileName, generated)) << p.Images[k].FileName;
    EXPECT_EQ(p.Images[k].FileName.substr(p.Images[k].FileName.size() - 4), exts[k]);
    EXPECT_EQ(p.Images[k].Referer, kHost + "/gbk/thread.php?tid=1&page=1");
    const std::string marker = "%~~%" + p.Images[k].FileName.substr(11) + "%~~%";
    const auto& detail = p.PageInfo.Replies[k < 3 ? 0 : 1].Detail;
    EXPECT_NE(detail.find(marker), std::string::npos) << detail;
  }
  // The page text that spells a picture URL outside a tag is left alone.
  EXPECT_EQ(p.PageInfo.Replies[0].Detail.rfind("见 pic/a.jpg 这张：<img src=\"%~~%", 0), 0u);
}

// Read for the library, a reply keeps what is stored of it, exactly as a
// whole parse reads it, and nothing of the fields only a shown page uses.
TEST_F(TopicPageParserTest, StoredFieldsOnlyKeepWhatTheLibraryStores) {
  settings.LocalPictures = true;
  settings.PicFolder = "/data/pics/";
  for (const auto& [site, tid, page] : {std::tuple{"gbk", 1, 1}, {"gbk", 1, 3}, {"utf8", 1, 1}}) {
    SCOPED_TRACE(std::string(site) + " page " + std::to_string(page));
    settings.StoredFieldsOnly = false;
    const auto whole = Parse(site, tid, page);
    settings.StoredFieldsOnly = true;
    const auto stored = Parse(site, tid, page);
    ASSERT_TRUE(whole.Success);
    EXPECT_TRUE(stored.Success);
    EXPECT_EQ(stored.Title, whole.Title);
    EXPECT_EQ(stored.PageNo, whole.PageNo);
    EXPECT_EQ(stored.PageInfo.PageCount, whole.PageInfo.PageCount);
    ASSERT_EQ(stored.PageInfo.PageLinks.size(), whole.PageInfo.PageLinks.size());
    for (size_t k = 0; k < whole.PageInfo.PageLinks.size(); ++k)
      EXPECT_EQ(stored.PageInfo.PageLinks[k].Url, whole.PageInfo.PageLinks[k].Url) << k;
    ASSERT_EQ(stored.Images.size(), whole.Images.size());
    for (size_t k = 0; k < whole.Images.size(); ++k) {
      EXPECT_EQ(stored.Images[k].Url, whole.Images[k].Url) << k;
      EXPECT_EQ(stored.Images[k].FileName, whole.Images[k].FileName) << k;
      EXPECT_EQ(stored.Images[k].ReplyIndex, whole.Images[k].ReplyIndex) << k;
    }
    const auto& w = whole.PageInfo.Replies;
    const auto& r = stored.PageInfo.Replies;
    ASSERT_EQ(r.size(), w.size());
    bool shownFields = false;
    for (size_t k = 0; k < w.size(); ++k) {
      EXPECT_EQ(r[k].Author, w[k].Author) << k;
      EXPECT_EQ(r[k].PostDate, w[k].PostDate) << k;
      EXPECT_EQ(r[k].HasPic, w[k].HasPic) << k;
      EXPECT_EQ(r[k].Detail, w[k].Detail) << k;
      EXPECT_EQ(r[k].Index + r[k].HeadImage + r[k].TopicExt1 + r[k].TopicExt2, "") << k;
      shownFields = shownFields || !w[k].Index.empty() || !w[k].HeadImage.empty() || !w[k].TopicExt1.empty();
    }
    EXPECT_TRUE(shownFields);  // the whole parse read them from this page
  }
}

TEST_F(TopicPageParserTest, ReplacementTagOfTheUtf8Site) {
  const auto p = Parse("utf8", 1, 1);
  ASSERT_EQ(p.PageInfo.Replies.size(), 6u);
  EXPECT_EQ(p.PageInfo.Replies[1].Detail,
            "沙发！<img src=\"" + kHost + "/img/smile.gif\" alt=\"/img/smile.gif\">");
}

TEST_F(TopicPageParserTest, PreFilterDropsRepliesAndCutsText) {
  forum::TFilter filter;
  filter.AuthorBlackList = {"李四"};
  filter.DeleteString = {"沙发！"};
  settings.UsePreFilter = true;
  settings.Filter = &filter;
  settings.LocalPictures = true;
  const auto p = Parse("gbk", 1, 1);
  ASSERT_EQ(p.PageInfo.Replies.size(), 5u);
  EXPECT_EQ(p.PageInfo.Replies[2].Author, "王五");
  EXPECT_EQ(p.PageInfo.Replies[1].Detail.rfind("<img src=\"%~~%", 0), 0u);

  settings.UsePreFilter = false;
  EXPECT_EQ(Parse("gbk", 1, 1).PageInfo.Replies.size(), 6u);
}

TEST_F(TopicPageParserTest, APageWithoutReplyTableFailsButKeepsWhatItRead) {
  const auto p = Parse("gbk", 7, 1);
  EXPECT_FALSE(p.Success);
  EXPECT_EQ(p.Title, "没有回复表");
  EXPECT_TRUE(p.PageInfo.Replies.empty());
  EXPECT_EQ(p.PageInfo.PageCount, -1);  // a one-page topic has no last page link
  EXPECT_EQ(p.PageInfo.PageUrlTemplate, "");
}

// A 40 MB page of 2,000 replies parses whole, as a small one does.
TEST_F(TopicPageParserTest, AFortyMegabytePageParses) {
  const std::string url = kHost + "/gbk/thread.php?tid=1&page=1";
  auto pattern = patterns->FindPattern(url);
  forum::TTopicPageParser parser(pattern, pattern->ImageStrs);
  const std::string html = FixtureForum::LargeTopicPageHtml(2000, 40u << 20);
  ASSERT_GT(html.size(), 40u << 20);
  const auto p = parser.Parse(html, url, settings);
  EXPECT_TRUE(p.Success) << p.Failure;
  EXPECT_EQ(p.PageInfo.Replies.size(), 2000u);
}

// An expression that backtracks without end fails the page and is named.
TEST_F(TopicPageParserTest, AnExpressionStoppedByALimitIsThePagesFailure) {
  auto pattern = std::make_shared<forum::TPatternStru>(*patterns->FindPattern(kHost + "/gbk/"));
  pattern->Table = "(?:a|a)+$";
  forum::TTopicPageParser parser(pattern, pattern->ImageStrs);
  forum::TParseTrace trace;
  settings.Trace = &trace;
  const auto p = parser.Parse(FixtureForum::TopicPageHtml("gbk", 1, 1) + std::string(40, 'a') + "!",
                              kHost + "/gbk/thread.php?tid=1&page=1", settings);
  EXPECT_FALSE(p.Success);
  EXPECT_EQ(p.Failure.rfind("\"Table\" stopped: ", 0), 0u) << p.Failure;
  const auto& counts = trace.Counts();
  auto table = std::find_if(counts.begin(), counts.end(), [](const auto& c) { return c.Key == "Table"; });
  ASSERT_NE(table, counts.end());
  EXPECT_EQ(table->Tries, 1);
  EXPECT_FALSE(table->Failure.empty());
}

// An expression that runs away on every reply stops the parse at the first:
// a long page costs one search limit, not one for each of its replies.
TEST_F(TopicPageParserTest, AReplyExpressionStoppedByALimitEndsTheParse) {
  auto pattern = std::make_shared<forum::TPatternStru>(*patterns->FindPattern(kHost + "/gbk/"));
  pattern->TopicStrs.Author = "(?:.|.)+(?!)";  // backtracks without end on any text
  forum::TTopicPageParser parser(pattern, pattern->ImageStrs);
  forum::TParseTrace trace;
  settings.Trace = &trace;
  const std::string html = FixtureForum::LongTopicPageHtml(1, 1, 1, 12, 0);
  const auto p = parser.Parse(html, kHost + "/gbk/thread.php?tid=1&page=1", settings);
  EXPECT_FALSE(p.Success);
  EXPECT_EQ(p.Failure.rfind("\"TopicAuthor\" stopped: ", 0), 0u) << p.Failure;
  const auto& counts = trace.Counts();
  auto count = [&](const char* key) {
    auto c = std::find_if(counts.begin(), counts.end(), [&](const auto& e) { return e.Key == key; });
    return c == counts.end() ? -1 : c->Tries;
  };
  EXPECT_EQ(count("TopicAuthor"), 1);
  EXPECT_EQ(count("Topic"), 1);  // the stepping through the replies ended there too
}

}  // namespace
