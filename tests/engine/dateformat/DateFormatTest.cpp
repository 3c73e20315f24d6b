/*
 * Checks how TDateFormater splits a format text into tokens and uses them in both directions,
 * writing a date as text and reading that text back. Most cases are tables of a format and its
 * expected result, with the format printed on failure. Parsing is also tried with text that does
 * not fit its format, which has to raise an error rather than give a date. The last test covers
 * the calendar routines for weekdays, days of the year and the start of a year.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/ACRDateFormat.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

// Writes the token list as one comparable string: literals in single quotes, date tokens bare and
// in the case they were typed, each followed by a bar. The quotes keep an empty literal visible.
std::string Kinds(const TDateFormater& f) {
  std::string s;
  for (const auto& t : f.Tokens()) s += (t.Kind == dtkLiteral ? "'" + t.Text + "'" : t.Text) + "|";
  return s;
}

TEST(DateFormater, Tokenises) {
  struct Case {
    const char* format;
    const char* tokens;
  } cases[] = {
      {"YYYY-MM-DD", "YYYY|'-'|MM|'-'|DD|"},
      {"'Year:'YYYY", "'Year:'|YYYY|"},
      {"\"it's\" yy", "'it's'|' '|yy|"},
      {"MonthDD", "Month|DD|"},  // MONTH wins over MON and M
      {"hh24:nn ampm", "hh24|':'|nn|' '|ampm|"},
      {"DDD DY DW", "DDD|' '|DY|' '|DW|"},
      {"x'open", "'x'|'open'|"},  // an unclosed quote runs to the end
      {"''YY", "''|YY|"},         // an empty quoted part is an empty literal
  };
  for (const auto& c : cases) EXPECT_EQ(Kinds(TDateFormater(c.format)), c.tokens) << c.format;
}

TEST(DateFormater, FormatsAndParsesBack) {
  // Month, day, minute and second are single digits and the hour is past noon, so padded and
  // unpadded tokens, and 12-hour and 24-hour ones, give different texts.
  const TDateTime when = EncodeDate(2007, 3, 5) + EncodeTime(13, 5, 9, 42);
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"YYYY-MM-DD", "2007-03-05"},
      {"YYYY-MM-DD HH24:NN:SS.ZZZ", "2007-03-05 13:05:09.042"},
      {"D/M/YY H24:N:S Z", "5/3/07 13:5:9 42"},
      {"HH12:NN AMPM DD.MM.YYYY", "01:05 PM 05.03.2007"},
      {"MONTH DD, YEAR", "March 05, 2007"},
      {"DAY DD MON YYYY", "Monday 05 Mar 2007"},
      {"DY DW DDD Q RM DD YYYY", "Mon 1 64 1 III 05 2007"},
  };
  for (const auto& c : cases) {
    TDateFormater f(c.format);
    EXPECT_EQ(f.DateToStr(when), c.text) << c.format;
    const TDateTime back = f.StrToDate(c.text);
    // Just the date parts are compared, because several of the formats carry no time and could not
    // give it back.
    EXPECT_EQ(DecodeDateTime(back).Year, 2007) << c.format;
    EXPECT_EQ(DecodeDateTime(back).Day, 5) << c.format;
    EXPECT_EQ(DecodeDateTime(back).Month, 3) << c.format;
    EXPECT_LE(static_cast<int32_t>(std::string(c.text).size()), f.GetMaxLength()) << c.format;
  }
  EXPECT_EQ(TDateFormater("YYYY-MM-DD").StrToDate("2007-03-05"), EncodeDate(2007, 3, 5));
}

// Noon and midnight on a twelve-hour clock are 12, and the text reads back.
TEST(DateFormater, TwelveHourClockRoundTrips) {
  TDateFormater f("HH12:NN AMPM");
  struct Case {
    int hour, minute;
    const char* text;
  } cases[] = {{0, 30, "12:30 AM"}, {12, 30, "12:30 PM"}, {13, 5, "01:05 PM"}, {11, 59, "11:59 AM"}};
  for (const auto& c : cases) {
    const TDateTime t = EncodeTime(c.hour, c.minute, 0, 0);
    EXPECT_EQ(f.DateToStr(t), c.text);
    EXPECT_DOUBLE_EQ(f.StrToDate(c.text), t) << c.text;
  }
  // Hour 00 with PM is read as noon's hour, 12:30.
  EXPECT_DOUBLE_EQ(f.StrToDate("00:30 PM"), EncodeTime(12, 30, 0, 0));
  // A 24-hour value that is already past noon does not get another 12 hours from PM.
  EXPECT_DOUBLE_EQ(TDateFormater("HH24 AMPM").StrToDate("13 PM"), EncodeTime(13, 0, 0, 0));
}

TEST(DateFormater, ParsingRules) {
  EXPECT_DOUBLE_EQ(TDateFormater("YY").StrToDate("29"), 0.0);  // no month or day: time only
  // The century of a two-digit year turns between 29 and 30: 29 is read as 2029, 30 as 1930.
  TDateFormater ymd("YY-MM-DD");
  EXPECT_EQ(YearOf(ymd.StrToDate("29-01-01")), 2029);
  EXPECT_EQ(YearOf(ymd.StrToDate("30-01-01")), 1930);
  TDateFormater rm("YYYY RM DD");
  const char* romans[] = {"I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"};
  // Several numerals begin with another one, as VIII does with V, VI and VII, so the reader must
  // not stop at the shorter match.
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(MonthOf(rm.StrToDate(std::string("2000 ") + romans[m - 1] + " 01")), m) << romans[m - 1];
  // Without date tokens the date is 30 December 1899.
  EXPECT_DOUBLE_EQ(TDateFormater("HH24:NN").StrToDate("17:45"), EncodeTime(17, 45, 0, 0));
  // A name that is not the locale's is skipped by the token's length.
  EXPECT_EQ(TDateFormater("MON YYYY-MM-DD").StrToDate("xyz 2001-02-03"), EncodeDate(2001, 2, 3));
}

TEST(DateFormater, ParsingErrors) {
  try {
    TDateFormater("HH12 AMPM").StrToDate("01 XM");
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 30129);
    EXPECT_NE(std::string(e.what()).find("AM/PM word expected, but 'XM' found"), std::string::npos);
  }
  // Four ways to fail: a letter among the digits, a day that February lacks, text that ends before
  // the format does, and an hour beyond the clock.
  EXPECT_THROW(TDateFormater("YYYY-MM-DD").StrToDate("2001-0x-01"), EConvertError);
  EXPECT_THROW(TDateFormater("YYYY-MM-DD").StrToDate("2001-02-30"), EConvertError);
  EXPECT_THROW(TDateFormater("YYYY-MM-DD").StrToDate("2001-02"), EConvertError);
  EXPECT_THROW(TDateFormater("HH24:NN").StrToDate("25:00"), EConvertError);
}

TEST(DateFormater, MaxLength) {
  // Nine letters for September, a space and two digits make 12.
  EXPECT_EQ(TDateFormater("MONTH DD").GetMaxLength(), 12);
  // The length is that of the written text, not of the format: HH24 counts as two digits, so 10 +
  // 1 + 12 = 23.
  EXPECT_EQ(TDateFormater("YYYY-MM-DD HH24:NN:SS.ZZZ").GetMaxLength(), 23);
  // A day name is given 12 places, Q one and RM four, enough for VIII; the two spaces add one
  // each.
  EXPECT_EQ(TDateFormater("DAY Q RM").GetMaxLength(), 12 + 1 + 1 + 1 + 4);
}

TEST(DateFormater, NamesComeFromInjectedSettings) {
  TFormatSettings fs;
  // The name arrays start at 0: index 2 is March, and index 1 of the days is Monday, as Sunday
  // comes first.
  fs.LongMonthNames[2] = "三月";
  fs.LongDayNames[1] = "星期一";
  TDateFormater f("MONTH DD DAY YYYY", fs);
  const TDateTime d = EncodeDate(2007, 3, 5);
  EXPECT_EQ(f.DateToStr(d), "三月 05 星期一 2007");
  EXPECT_EQ(f.StrToDate("三月 05 星期一 2007"), d);
  EXPECT_GE(TDateFormater("DAY", fs).GetMaxLength(), 12);
}

TEST(DateFormater, CalendarRoutines) {
  const TDateTime mon = EncodeDate(2007, 3, 5) + EncodeTime(23, 0, 0, 0);
  // The two routines number the week differently: DayOfTheWeek runs from Monday 1 to Sunday 7,
  // DayOfWeek from Sunday 1 to Saturday 7.
  EXPECT_EQ(DayOfTheWeek(mon), 1);
  EXPECT_EQ(DayOfWeek(mon), 2);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2007, 3, 4)), 7);
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 30)), 7);  // day 0 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);  // negative day numbers too
  // 31 days of January, 28 of February and 5 of March make 64; the late hour does not push it to
  // 65.
  EXPECT_EQ(DayOfTheYear(mon), 64);
  EXPECT_EQ(DayOfTheYear(EncodeDate(2008, 12, 31)), 366);
  EXPECT_EQ(StartOfTheYear(mon), EncodeDate(2007, 1, 1));
  EXPECT_EQ(HourOf(mon), 23);
}

}  // namespace
}  // namespace acr
