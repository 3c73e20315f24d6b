/*
 * Checks the day-number form of dates, whole days counted from 30 December 1899 plus a fraction
 * for the time, and its conversion to and from text under given format settings. Values that name
 * no real date or time must raise an error.
 */
#include <gtest/gtest.h>

#include "engine/foundation/ACRDateTime.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

TEST(DateTime, EncodesDayNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593.0);
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_THROW(EncodeDate(2001, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // Before the epoch the time fraction counts away from zero.
  const auto p = DecodeDateTime(CombineDateTime(EncodeDate(1899, 12, 29), EncodeTime(6, 0, 0, 0)));
  // Day -1 with a quarter day is -1.25, still 29 December at 06:00.
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  // A fraction that rounds to a whole day carries into the date.
  const auto q = DecodeDateTime(36526.0 + 0.99999999999);
  // The fraction is less than a microsecond short of midnight, so it decodes as 2 January, 00:00.
  EXPECT_EQ(q.Day, 2);
  EXPECT_EQ(q.Hour, 0);
}

TEST(DateTime, TextFollowsTheSettings) {
  TFormatSettings fs;
  const TDateTime dt = EncodeDate(2024, 2, 9) + EncodeTime(7, 8, 9, 0);
  EXPECT_EQ(DateToStr(dt, fs), "2024-02-09");
  EXPECT_EQ(TimeToStr(dt, fs), "07:08:09");
  EXPECT_EQ(DateTimeToStr(dt, fs), "2024-02-09 07:08:09");
  // Midnight is left out of the text.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 9), fs), "2024-02-09");
  EXPECT_EQ(StrToDateTime("2024-02-09 07:08:09", fs), dt);
  EXPECT_EQ(StrToDate(" 2024-2-9", fs), EncodeDate(2024, 2, 9));
  EXPECT_DOUBLE_EQ(StrToTime("7:08 PM", fs), EncodeTime(19, 8, 0, 0));
  // The digits after the point are a fraction of a second, so .5 is 500 milliseconds.
  EXPECT_DOUBLE_EQ(StrToTime("12:00:00.5", fs), EncodeTime(12, 0, 0, 500));
  EXPECT_THROW(StrToDate("2024-02-09x", fs), EConvertError);
  EXPECT_THROW(StrToDate("", fs), EConvertError);

  TFormatSettings us;
  us.ShortDateFormat = "m/d/yyyy";
  us.DateSeparator = '/';
  us.LongTimeFormat = "h:nn:ss ampm";
  EXPECT_EQ(DateTimeToStr(dt, us), "2/9/2024 7:08:09 AM");
  EXPECT_EQ(StrToDateTime("2/9/2024 7:08:09 AM", us), dt);
  // After hh, mm means minutes.
  EXPECT_EQ(FormatDateTime("dddd, mmmm d \"at\" hh:mm", dt, us), "Friday, February 9 at 07:08");
}

}  // namespace
}  // namespace acr
