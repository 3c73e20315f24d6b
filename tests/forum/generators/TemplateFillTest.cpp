/*
 * Checks the text tools that the generators build on: filling tokens, replacing page sections,
 * cutting and reading bar blocks, escaping attributes, and formatting counts and dates. Much of it
 * guards one rule, that inserted text is final and is not searched for tokens, markers or regex
 * references. The date cases use a fixed "now", so they do not depend on the clock.
 */
#include <gtest/gtest.h>

#include "forum/GenFormat.h"
#include "forum/TemplateFill.h"

namespace {

using forum::TFillMode;

TEST(TemplateFill, TokensThroughTheMatcherAndPlainly) {
  const std::string templ = "%Author%|%author%|%Detail%|%AUTHOR%|%Unknown%|100%";
  // This mode fills all three spellings of Author. An unknown token and the lone percent sign of
  // 100% come through untouched.
  EXPECT_EQ(forum::FillTokens(templ, {{"Author", "甲"}, {"Detail", "d"}}, TFillMode::fmEveryIgnoringCase),
            "甲|甲|d|甲|%Unknown%|100%");
  EXPECT_EQ(forum::FillTokens(templ, {{"Author", "甲"}, {"Detail", "d"}}, TFillMode::fmFirstExact),
            "甲|%author%|d|%AUTHOR%|%Unknown%|100%");
}

TEST(TemplateFill, ValuesAreNeverScannedAgain) {
  // A reply quoting tokens, "$1" or markers keeps them as written.
  const std::string detail = "see %Author% and %Date% $1 <!--%%Table End%%-->";
  // Detail stands first in both the text and the value list, so filling one value after another
  // over the growing result would replace the tokens it quotes.
  EXPECT_EQ(forum::FillTokens("[%Detail%][%Author%][%Date%]",
                              {{"Detail", detail}, {"Author", "a"}, {"Date", "d"}}, TFillMode::fmFirstExact),
            "[" + detail + "][a][d]");
  const std::string html =
      "<!--%%Title Begin%%-->t<!--%%Title End%%-->|<!--%%PageNum Begin%%-->p"
      "<!--%%PageNum End%%-->|<!--%%Table Begin%%-->r<!--%%Table End%%-->";
  // The title brings a complete Table section of its own; ROWS must still land in the template's
  // section, not in the inserted one.
  EXPECT_EQ(forum::ReplaceSections(html, "<!--%%Table Begin%%-->x<!--%%Table End%%-->", "", "ROWS"),
            "<!--%%Table Begin%%-->x<!--%%Table End%%-->||ROWS");
}

TEST(TemplateFill, SectionsMissingAreLeftOut) {
  EXPECT_EQ(forum::ReplaceSections("a<!--%%title begin%%-->x<!--%%Title End%%-->b", "T", "B", "R"), "aTb");
  EXPECT_EQ(forum::ReplaceSections("plain", "T", "B", "R"), "plain");
}

TEST(TemplateFill, Blocks) {
  const std::string bar =
      "<!--FirstS-->f<!--FirstE-->|<!--CurS-->c%CurrentPage%<!--CurE-->|<!--firsts-->g<!--FirstE-->";
  // Both First blocks go, the second although its opening marker is in lower case.
  EXPECT_EQ(forum::DropBlock(bar, "First"), "|<!--CurS-->c%CurrentPage%<!--CurE-->|");
  EXPECT_EQ(forum::BlockInner(bar, "Cur"), "c%CurrentPage%");
  EXPECT_FALSE(forum::BlockInner(bar, "Normal"));
  // A regex replacement would read $1 as a group reference; here it must arrive literally.
  EXPECT_EQ(forum::ReplaceBlock(bar, "Cur", "$1"),
            "<!--FirstS-->f<!--FirstE-->|$1|<!--firsts-->g<!--FirstE-->");
}

TEST(TemplateFill, HtmlAttr) {
  EXPECT_EQ(forum::HtmlAttr("a.php?x=1&y=\"2\"<'>"), "a.php?x=1&amp;y=&quot;2&quot;&lt;&#39;&gt;");
}

TEST(GenFormat, Counts) {
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {{0, "       0"},        {999, "     999"},   {1234, "   1,234"},
               {1234567, "1,234,567"}, {-4321, "  -4,321"}, {123456789, "123,456,789"}};
  // Counts are padded on the left to eight characters, with the minus sign included; longer ones
  // such as 1,234,567 are not cut.
  for (const auto& c : cases) EXPECT_EQ(forum::FormatCount(c.value), c.text) << c.value;
}

TEST(GenFormat, DatesRelativeToToday) {
  // 2024-03-15 is day 45366 of the date-time scale.
  const double now = 45366 + 0.75;  // 18:00
  struct Case {
    double date;
    const char* text;
  } cases[] = {
      {45366 + 0.5, "今天 12:00:00"},
      {45365 + (8 * 3600 + 5 * 60 + 7) / 86400.0, "昨天 08:05:07"},
      {45364.25, "前天 06:00:00"},
      {45363.25, "2024-03-12 06:00:00"},
      {45367.25, "2024-03-16 06:00:00"},  // a date after now is shown whole
      {0, "1899-12-30 00:00:00"},
      {1, "1899-12-31 00:00:00"},
      {-1.25, "1899-12-29 06:00:00"},
      {36526.999999999, "2000-01-02 00:00:00"},  // rounds up to the next day
  };
  // Below zero the whole part counts days back while the fraction still runs forward: -1.25 is day
  // -1, 1899-12-29, plus a quarter day, 06:00. The value 36526.999999999 lies under a millisecond
  // before midnight, so rounding to seconds has to carry into the date.
  for (const auto& c : cases) EXPECT_EQ(forum::RelativeDateText(c.date, now), c.text) << c.date;
  EXPECT_EQ(forum::FormatDateTimeText(45366 + 0.5), "2024-03-15 12:00:00");
  EXPECT_GT(forum::NowAsDateTime(), 45000.0);
}

}  // namespace
