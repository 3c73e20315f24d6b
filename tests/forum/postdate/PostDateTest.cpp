#include <gtest/gtest.h>

#include <cmath>

#include "forum/PostDate.h"

namespace {

using forum::EncodeDateTime;
using forum::ParsePostDate;
using forum::TFormatSettings;

TEST(PostDateTest, DateTimeCountsDaysFrom1899December30) {
  EXPECT_EQ(*EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(*EncodeDateTime(1970, 1, 1), 25569.0);
  EXPECT_DOUBLE_EQ(*EncodeDateTime(2006, 5, 3, 12, 0, 0), 38840.5);
  EXPECT_FALSE(EncodeDateTime(2006, 2, 29));
  EXPECT_TRUE(EncodeDateTime(2004, 2, 29));
  EXPECT_FALSE(EncodeDateTime(2006, 13, 1));
  EXPECT_FALSE(EncodeDateTime(2006, 1, 1, 24, 0, 0));
  int y, m, d;
  forum::DecodeDate(*EncodeDateTime(2026, 12, 14, 23, 59, 59), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20261214);
}

TEST(PostDateTest, ReadsTheFormsSitesWrite) {
  const double now = *EncodeDateTime(2026, 12, 14, 15, 30, 0);
  const TFormatSettings fs;
  struct Case {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"发表于 2006/5/3 8:05:07", EncodeDateTime(2006, 5, 3, 8, 5, 7)},
      {"2006-05-03 08:05", EncodeDateTime(2006, 5, 3, 8, 5, 0)},
      {"2006-5-4", EncodeDateTime(2006, 5, 4)},
      {"今天 8:05", EncodeDateTime(2026, 12, 14, 8, 5, 0)},
      {"昨天 23:10", EncodeDateTime(2026, 12, 13, 23, 10, 0)},
      {"12:05", 0.0},  // a time alone has no date: no date at all
      {"", 0.0},
      {"2006.5.3 8:05", std::nullopt},  // dots are not the date separator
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
  for (const auto& c : cases) {
    const auto got = ParsePostDate(c.text, fs, now);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.expected, 1e-9) << c.text;
    }
  }
}

TEST(PostDateTest, TodayFollowsTheClockAcrossMonthAndYear) {
  const TFormatSettings fs;
  EXPECT_NEAR(*ParsePostDate("昨天 1:00", fs, *EncodeDateTime(2027, 1, 1, 0, 5, 0)),
              *EncodeDateTime(2026, 12, 31, 1, 0, 0), 1e-9);
  EXPECT_NEAR(*ParsePostDate("今天", fs, *EncodeDateTime(2024, 2, 29, 9, 0, 0)), *EncodeDateTime(2024, 2, 29),
              1e-9);
}

TEST(PostDateTest, FormatSettingsDecideTheOrderAndSeparators) {
  TFormatSettings fs;
  fs.DateSeparator = '/';
  fs.ShortDateFormat = "dd/mm/yyyy";
  EXPECT_NEAR(*forum::StrToDateTime("3/5/2006 8:05:07", fs), *EncodeDateTime(2006, 5, 3, 8, 5, 7), 1e-9);
  EXPECT_FALSE(forum::StrToDateTime("2006-5-3 8:05", fs));
}

}  // namespace
