/*
 * Checks how dates and times are read out of the text and markup of forum pages and turned into
 * day numbers whose fraction is the time of day. Tables of sample texts go through ParsePostDate
 * with a fixed `now`, so that "yesterday" or "2 hours ago" has one known answer. FindCalendarDate
 * and FindClockTime are compared with regular expressions that serve as the reference, first on
 * chosen texts and then on random ones. For that comparison both sides are written as strings, so
 * a mismatch prints readably.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "forum/DateForms.h"
#include "forum/PostDate.h"
#include "platform/RegExpr.h"

namespace {

using forum::EncodeDateTime;
using forum::ParsePostDate;
using forum::TFormatSettings;

// A text and the date read from it: 0 when it holds no date, nullopt when
// the date it holds is not one of the calendar.
struct DateCase {
  const char* text;
  // EncodeDateTime itself gives nullopt for an impossible date, so a mistyped expected date would
  // silently turn its row into a "not of the calendar" case.
  std::optional<double> expected;
};

// Taking the array by reference lets N be deduced, so a table can grow without a count to
// maintain. The function must return void because ASSERT_EQ leaves it with a plain return; the
// rows after that failure are then not checked.
template <size_t N>
void ExpectDates(const DateCase (&cases)[N], const TFormatSettings& fs, double now) {
  for (const auto& c : cases) {
    const auto got = ParsePostDate(c.text, fs, now);
    // Presence is compared first because both optionals are dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      // The tolerance is in days: 1e-9 is less than a tenth of a millisecond, while one second is
      // about 1.16e-5, so a date one second off still fails.
      EXPECT_NEAR(*got, *c.expected, 1e-9) << c.text;
    }
  }
}

// Whole days are compared exactly, while noon, a computed fraction of .5, goes through
// EXPECT_DOUBLE_EQ. The EXPECT_TRUE and EXPECT_FALSE lines test only whether a value is present.
TEST(PostDateTest, DateTimeCountsDaysFrom1899December30) {
  EXPECT_EQ(*EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(*EncodeDateTime(1970, 1, 1), 25569.0);
  EXPECT_DOUBLE_EQ(*EncodeDateTime(2006, 5, 3, 12, 0, 0), 38840.5);
  EXPECT_FALSE(EncodeDateTime(2006, 2, 29));
  EXPECT_TRUE(EncodeDateTime(2004, 2, 29));
  EXPECT_FALSE(EncodeDateTime(2006, 13, 1));
  EXPECT_FALSE(EncodeDateTime(2006, 1, 1, 24, 0, 0));
  int y, m, d;
  // The last second of a day must still decode to that day; rounding the fraction up would give
  // the 15th.
  forum::DecodeDate(*EncodeDateTime(2026, 12, 14, 23, 59, 59), y, m, d);
  // Packs the three parts into one number, 2026 * 10000 + 12 * 100 + 14, so a single comparison
  // covers them.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20261214);
}

TEST(PostDateTest, ReadsTheFormsSitesWrite) {
  // "今天" and "昨天" take their day from this moment and their clock from the text, so 15:30 must not
  // show up in those results.
  const double now = *EncodeDateTime(2026, 12, 14, 15, 30, 0);
  const TFormatSettings fs;
  // An empty text or a lone time expects 0.0, but a date with an impossible part, even just the
  // hour 25, expects nullopt. With the default settings 03-05-2024 is March 5. At 12:30 AM the
  // hour becomes 0, while 12:07:09 PM keeps 12.
  const DateCase cases[] = {
      {"发表于 2006/5/3 8:05:07", EncodeDateTime(2006, 5, 3, 8, 5, 7)},
      {"2006-05-03 08:05", EncodeDateTime(2006, 5, 3, 8, 5, 0)},
      {"2006-5-4", EncodeDateTime(2006, 5, 4)},
      {"今天 8:05", EncodeDateTime(2026, 12, 14, 8, 5, 0)},
      {"昨天 23:10", EncodeDateTime(2026, 12, 13, 23, 10, 0)},
      {"12:05", 0.0},  // a time alone has no date: no date at all
      {"", 0.0},
      {"2006.5.3 8:05", EncodeDateTime(2006, 5, 3, 8, 5, 0)},  // dots as Hungarian forums write them
      {"2006_5_3 8:05", 0.0},                                  // no separator of a date: no date
      {"2006-13-03 08:00", std::nullopt},
      {"2006-02-29 08:00", std::nullopt},
      {"2006-05-03 25:00", std::nullopt},
      // English-language forums.
      {"Tue Mar 05, 2024 9:07 pm", EncodeDateTime(2024, 3, 5, 21, 7, 0)},
      {"Mar 5, 2024 at 12:30 AM", EncodeDateTime(2024, 3, 5, 0, 30, 0)},
      {"March 05, 2024, 12:07:09 PM", EncodeDateTime(2024, 3, 5, 12, 7, 9)},
      {"05 Mar 2024, 21:07", EncodeDateTime(2024, 3, 5, 21, 7, 0)},
      {"03-05-2024,&nbsp;<span class=\"time\">09:07 PM</span>", EncodeDateTime(2024, 3, 5, 21, 7, 0)},
      {"Today, 09:07 PM", EncodeDateTime(2026, 12, 14, 21, 7, 0)},
      {"<b>Yesterday</b> at 8:05 am", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"Feb 30, 2024 9:07 pm", std::nullopt},
      {"2024-03-05 21:07 pmx", EncodeDateTime(2024, 3, 5, 21, 7, 0)},  // "pmx" is no half-day mark
  };
  ExpectDates(cases, fs, now);
}

// Dates as forums in other languages write them, and relative ones.
TEST(PostDateTest, ReadsTheLanguagesAndRelativeFormsOfForums) {
  // Hours and minutes are counted back from this moment, so "3 小时前" is 12:30 the same day. Counts
  // of days drop the clock: "6 天前" is December 8 at midnight, not at 15:30.
  const double now = *EncodeDateTime(2026, 12, 14, 15, 30, 0);
  const TFormatSettings fs;
  // Where a shown clock meets a moment in the markup, the day can differ from the attribute's. For
  // 2020-01-22T23:30 with "00:30" shown the answer is January 23, one hour after that moment;
  // 00:30 on the 22nd would be 23 hours before it. A title with the same hour and minute also
  // supplies the seconds, as in 10:20:05.
  const DateCase cases[] = {
      {"martedì 21 gennaio 2020, 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"» Mon Sep 07, 2020 3:54 pm", EncodeDateTime(2020, 9, 7, 15, 54, 0)},
      {"15 Декабрь 2013 в 18:57", EncodeDateTime(2013, 12, 15, 18, 57, 0)},
      {"5 февраля 2017, 20:52", EncodeDateTime(2017, 2, 5, 20, 52, 0)},
      {"21. Januar 2020 um 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"mar. 21 janv. 2020 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"21 de enero de 2020, 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"2020. január 21. 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"2020.01.21. 14:24:05", EncodeDateTime(2020, 1, 21, 14, 24, 5)},
      {"2020年1月21日 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"21.01.2020, 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"21/01/2020 14:24", EncodeDateTime(2020, 1, 21, 14, 24, 0)},  // 21 is no month
      {"January 21st, 2020, 02:24:00 PM", EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"March 5, 2024,  9:07pm", EncodeDateTime(2024, 3, 5, 21, 7, 0)},
      // The visible date wins over the moment in an attribute (another time zone).
      {"<time datetime=\"2020-01-21T13:24:00+00:00\">martedì 21 gennaio 2020, 14:24</time>",
       EncodeDateTime(2020, 1, 21, 14, 24, 0)},
      {"<time datetime='2020-01-21T13:24:00+00:00'>21 Jan</time>", EncodeDateTime(2020, 1, 21, 13, 24, 0)},
      // A relative date shown, the full one in a title.
      {"发表于 <span title=\"2024-3-5 21:07:33\">6&nbsp;天前</span>", EncodeDateTime(2024, 3, 5, 21, 7, 33)},
      // The clock shown wins over the markup's moment in another zone.
      {"<time datetime=\"2020-01-23T10:10:00+00:00\">ieri, 11:10</time>",
       EncodeDateTime(2020, 1, 23, 11, 10, 0)},
      {"<time datetime=\"2020-01-22T23:30:00+00:00\">ieri, 00:30</time>",
       EncodeDateTime(2020, 1, 23, 0, 30, 0)},
      {"<span title=\"2024-3-7 10:20:05\">昨天&nbsp;10:20</span>", EncodeDateTime(2024, 3, 7, 10, 20, 5)},
      // Relative dates.
      {"6 天前", EncodeDateTime(2026, 12, 8)},
      {"3 小时前", EncodeDateTime(2026, 12, 14, 12, 30, 0)},
      {"半小时前", EncodeDateTime(2026, 12, 14, 15, 0, 0)},
      {"2 hours ago", EncodeDateTime(2026, 12, 14, 13, 30, 0)},
      {"a minute ago", EncodeDateTime(2026, 12, 14, 15, 29, 0)},
      {"5 минут назад", EncodeDateTime(2026, 12, 14, 15, 25, 0)},
      {"vor 5 Minuten", EncodeDateTime(2026, 12, 14, 15, 25, 0)},
      {"il y a 2 jours", EncodeDateTime(2026, 12, 12)},
      {"hace 3 horas", EncodeDateTime(2026, 12, 14, 12, 30, 0)},
      {"3 giorni fa", EncodeDateTime(2026, 12, 11)},
      {"2 napja", EncodeDateTime(2026, 12, 12)},
      {"Yesterday, 08:05 PM", EncodeDateTime(2026, 12, 13, 20, 5, 0)},
      {"Вчера, 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"Сегодня, 08:05", EncodeDateTime(2026, 12, 14, 8, 5, 0)},
      {"gestern, 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"hier à 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"ieri alle 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"ayer a las 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"tegnap 08:05", EncodeDateTime(2026, 12, 13, 8, 5, 0)},
      {"前天 08:05", EncodeDateTime(2026, 12, 12, 8, 5, 0)},
      {"3 months ago", 0.0},  // no day to name
      {"Monday at 9:07 PM", 0.0},
      {"31 апреля 2020", std::nullopt},
      // The date that starts first wins, with or without a month name.
      {"5 Jan 2020-03-04 10:00", EncodeDateTime(2020, 1, 5, 10, 0, 0)},
      {"发表于 5 янв 2020-03-04", EncodeDateTime(2020, 1, 5)},
      {"2020-03-04 5 Jan 2021", EncodeDateTime(2020, 3, 4)},
  };
  ExpectDates(cases, fs, now);
  // Numbers alone with the year last are read month first unless the reader's
  // format puts the day first.
  EXPECT_NEAR(*ParsePostDate("03/05/2024", fs, now), *EncodeDateTime(2024, 3, 5), 1e-9);
  // Day first needs a d ahead of an M, in either case and wherever the year stands. A format
  // without both letters, such as "dd" or the empty one, falls back to month first.
  const struct {
    const char* format;
    bool dayFirst;
  } formats[] = {{"dd/mm/yyyy", true}, {"DD.MM.YYYY", true}, {"yyyy d M", true}, {"mm/dd/yyyy", false},
                 {"yyyy-MM-dd", false}, {"dd", false},         {"", false}};
  for (const auto& f : formats) {
    // Fresh settings for each format, so that nothing but ShortDateFormat differs from the
    // defaults.
    TFormatSettings reader;
    reader.ShortDateFormat = f.format;
    // 03/05/2024 is a valid date in both orders, May 3 or March 5, so a wrong order shows as a
    // wrong value and not as a missing one.
    EXPECT_NEAR(*ParsePostDate("03/05/2024", reader, now),
                f.dayFirst ? *EncodeDateTime(2024, 5, 3) : *EncodeDateTime(2024, 3, 5), 1e-9)
        << f.format;
  }
}

// Five minutes into January 1, 2027, yesterday must step back over both month and year to December
// 31, 2026. "今天" without a clock is midnight of the day, not the 9:00 of `now`.
TEST(PostDateTest, TodayFollowsTheClockAcrossMonthAndYear) {
  const TFormatSettings fs;
  EXPECT_NEAR(*ParsePostDate("昨天 1:00", fs, *EncodeDateTime(2027, 1, 1, 0, 5, 0)),
              *EncodeDateTime(2026, 12, 31, 1, 0, 0), 1e-9);
  EXPECT_NEAR(*ParsePostDate("今天", fs, *EncodeDateTime(2024, 2, 29, 9, 0, 0)), *EncodeDateTime(2024, 2, 29),
              1e-9);
}

// StrToDateTime follows the given format, unlike ParsePostDate, which also takes other forms:
// 3/5/2006 is May 3 here, and a text with dashes and the year in front gives no value.
TEST(PostDateTest, FormatSettingsDecideTheOrderAndSeparators) {
  TFormatSettings fs;
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "dd/mm/yyyy";
  EXPECT_NEAR(*forum::StrToDateTime("3/5/2006 8:05:07", fs), *EncodeDateTime(2006, 5, 3, 8, 5, 7), 1e-9);
  EXPECT_FALSE(forum::StrToDateTime("2006-5-3 8:05", fs));
}

// Dates of numbers alone and clock times are found by scanning the text, and
// read exactly as these expressions (PCRE2, without case, greedy) read them.
constexpr const char* kNumericDate =
    "(?<![\\d.])(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})(?!\\d)"
    "|(?<![\\d.])(\\d{1,2})([-/.])(\\d{1,2})\\g{-2}(\\d{4})(?!\\d)";
// The lookarounds refuse a digit or colon on either side, so "10:305 1:00" yields 1:00 and
// "10:30:15:" yields nothing. The half-day mark is optional and must end at a word boundary: "9:07
// pmx" is still 9:07, without the mark.
constexpr const char* kClockTime =
    "(?<![\\d:])(\\d{1,2}):(\\d{2})(?::(\\d{2}))?(?![\\d:])(?:\\s*([ap])\\.?\\s?m\\b\\.?)?";

// A group that took no part is empty and counts as 0, since std::stoi throws on an empty string.
// The cut to six digits keeps the value within an int.
int Num(std::string_view digits) { return digits.empty() ? 0 : std::stoi(std::string(digits.substr(0, 6))); }

// The start position is part of the string, as in "2020-1-21@0", so the scanner must find the date
// at the same place and not just with the same numbers.
std::string DateOf(const std::optional<forum::TCalendarDate>& d) {
  return d ? std::to_string(d->Year) + "-" + std::to_string(d->Month) + "-" + std::to_string(d->Day) + "@" +
                 std::to_string(d->Pos)
           : "none";
}

// The trailing "s" tells a written :00 from absent seconds: "10:30:0s" against "10:30:0".
std::string TimeOf(const std::optional<forum::TClockTime>& t) {
  return t ? std::to_string(t->Hour) + ":" + std::to_string(t->Minute) + ":" + std::to_string(t->Second) +
                 (t->HasSeconds ? "s" : "")
           : "none";
}

// What the expression reads as a date (the text holds no month name).
std::string ExpressionDate(std::string_view text, bool dayFirst) {
  // Static, so the expression is compiled once for the thousands of calls.
  static const platform::RegExpr rx(kNumericDate, platform::kCaselessGreedy);
  platform::RegexMatch m;
  if (!rx.Exec(text, m)) return "none";
  // Groups 1 to 3 belong to the alternative with the year first, 4 to 7 to the one with the year
  // last. Group 1 without a position means the second one matched.
  if (m.Pos(1) != platform::RegexMatch::npos)
    return DateOf(forum::TCalendarDate{Num(m.Group(1)), Num(m.Group(2)), Num(m.Group(3)), m.Pos(0)});
  const int first = Num(m.Group(4)), second = Num(m.Group(6));
  // A dot always means day first, and a first number above 12 can't be a month. Nothing checks the
  // result against the calendar: 12-31-2020 read day first gives month 31, and the scanner has to
  // give the same.
  const bool dayLeads = m.Group(5) == "." || dayFirst || first > 12;
  return DateOf(
      forum::TCalendarDate{Num(m.Group(7)), dayLeads ? second : first, dayLeads ? first : second, m.Pos(0)});
}

// What the expression reads as the first time from `from` on, else from the start.
std::string ExpressionTime(std::string_view text, size_t from) {
  static const platform::RegExpr rx(kClockTime, platform::kCaselessGreedy);
  platform::RegexMatch m;
  // The second search covers the whole text and is skipped when the first already began at 0.
  if (!rx.Exec(text, m, from) && (from == 0 || !rx.Exec(text, m))) return "none";
  forum::TClockTime t{Num(m.Group(1)), Num(m.Group(2)), Num(m.Group(3)), !m.Group(3).empty()};
  // The mark counts only for hours 1 to 12. The remainder turns 12 into 0 before 12 is added for
  // pm: 12 am is 0, 12 pm is 12, 9 pm is 21. "13:00 pm" stays 13 and "0:30 am" stays 0.
  if (!m.Group(4).empty() && t.Hour >= 1 && t.Hour <= 12)
    t.Hour = t.Hour % 12 + (m.Group(4) == "p" || m.Group(4) == "P" ? 12 : 0);
  return TimeOf(t);
}

// Dates are compared in both day orders; the time doesn't depend on the order and is compared
// once.
void ExpectAsTheExpressions(const std::string& text, size_t from) {
  for (const bool dayFirst : {false, true})
    ASSERT_EQ(DateOf(forum::FindCalendarDate(text, dayFirst)), ExpressionDate(text, dayFirst))
        << "[" << text << "] day first " << dayFirst;
  ASSERT_EQ(TimeOf(forum::FindClockTime(text, from)), ExpressionTime(text, from))
      << "[" << text << "] from " << from;
}

TEST(PostDateTest, TheVisibleTextHasABlankForEachTagAndTheCharactersOfReferences) {
  // A tag ends at the first ">", even one inside a quoted attribute, so the rest of that attribute
  // remains as text. An unclosed tag swallows everything after it and leaves its blank. References
  // to angle brackets stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"<b>2020</b>-01-02<br>10:30", " 2020 -01-02 10:30"},
      {"发表于&nbsp;2020&#45;01-02 &eacute;&lt;b&gt;", "发表于 2020-01-02 é&lt;b&gt;"},
      {"a<span title=\"x>y\">b", "a y\">b"},
      {"x<a>y<unclosed", "x y "},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& [html, text] : cases) EXPECT_EQ(forum::VisibleText(html), text) << html;
  // The same into one buffer kept from case to case: nothing of an earlier text stays.
  std::string kept = "left over from before";
  // Shorter texts and an empty one follow longer ones, so a buffer that was not reset would show
  // its old end.
  for (const auto& [html, text] : cases) EXPECT_EQ(forum::VisibleText(html, kept), text) << html;
}

TEST(PostDateTest, NumericDatesAndClockTimesAreReadAsTheirExpressionsRead) {
  // Mostly near misses: extra digits, mixed separators, broken half-day marks. One literal is
  // split after \xFF because the hex escape would otherwise take in the digit 1 that follows.
  const char* const cases[] = {"2020-01-21 10:30:15 pm",
                               "2020年1月21日 9:07 a.m.",
                               "发表于 2020 - 1 - 2",
                               "21.01.2020",
                               "1/2/2020 12:00 AM",
                               "12-31-2020",
                               "1.2020-01-02",
                               "2020.1.2.3",
                               "12020-1-2",
                               "2020-1-234",
                               "2020-123-4",
                               "1-2/2020",
                               "1/22/20201",
                               "a1/2/2020",
                               "10:30:60",
                               "123:45 2:07",
                               "1:2 3:04",
                               "10:30:1",
                               "10:305 1:00",
                               "10:30:15:",
                               "9:07 P. M",
                               "9:07 pmx",
                               "9:07 p.m_",
                               "9:07pm",
                               "9:07 a\tm",
                               "9:07 a.\vm",
                               "0:30 am",
                               "13:00 pm",
                               "12:00 pm",
                               "12:00 AM",
                               ":12:30",
                               "1:30\xC2\xA0pm",
                               "9:07 p\xE2\x80\x8Bm",
                               "2020年\xFF" "1月2日",
                               "",
                               "2020/1月3",
                               "2020-1-3 7:5:00 8:09"};
  // The offsets put the search start at the beginning, inside a date or time, and past the end of
  // the short texts.
  for (const char* text : cases)
    for (size_t from : {size_t{0}, size_t{3}, size_t{12}}) ExpectAsTheExpressions(text, from);

  // Random texts of the pieces dates and times are made of, with letters
  // that spell no month name.
  const std::vector<std::string> pieces = {
      "0",  "1",  "2",  "3", "9", "12", "2020", "-", "/", ".", ":",        " ",    "\t",       "\v", "\n",
      "年", "月", "日", "a", "p", "m",  "A",    "P", "M", "_", "\xC2\xA0", "\xFF", "\xE5\xB9", "中"};
  // The fixed seed repeats the same texts on every run, so a failure can be reproduced. Plain
  // remainders are used because the results of the standard distributions vary between libraries.
  // One piece is just the first two bytes of "年", so the texts may hold broken UTF-8.
  std::mt19937 rng(77);
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 24); n > 0; --n) text += pieces[rng() % pieces.size()];
    // The start runs from 0 to one past the length, which tests an offset beyond the end; adding 2
    // also keeps the divisor above zero for an empty text.
    ExpectAsTheExpressions(text, rng() % (text.size() + 2));
  }
}

}  // namespace
