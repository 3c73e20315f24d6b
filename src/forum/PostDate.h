// Reply dates: the date-time value the forum engine keeps (days since
// 1899-12-30, the fraction is the time of day), reading it from the text a site
// writes ("2006/5/3 8:05:07", "今天 8:05", "昨天 23:10"), and the date format
// the text is read with. Pure functions: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace forum {

using TDateTime = double;

// How a date and time text is read: the order of year, month and day comes
// from ShortDateFormat ("yyyy-mm-dd"); numbers may have one or more digits.
struct TFormatSettings {
  char DateSeparator = '-';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string ShortTimeFormat = "hh:nn:ss";
};

// The date-time of a calendar day and time; nullopt when any part is out of range.
std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                                        int second = 0);
// Year, month and day of a date-time.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// "date time" read with the settings ("2006-5-3 8:05:07"); the time may be
// missing; nullopt when the text does not convert.
std::optional<TDateTime> StrToDateTime(std::string_view text, const TFormatSettings& fs);

// The local date and time now.
TDateTime NowLocal();

// The date of a reply from the text the site writes (forum/DateForms.h):
//   date: the leftmost calendar date of the text a reader sees ("2006/5/3",
//         "2020. január 21.", "21 gennaio 2020", "Sep 07, 2020",
//         "21.01.2020"; numbers alone with the year last are read month
//         first unless the settings' short date format puts the day first),
//         else of the markup (a date in an attribute: when the reader sees a
//         clock time, the moment is moved to it, as the attribute may be
//         written in another time zone), else a relative date ("今天",
//         "Yesterday", "вчера", "6 天前", "3 hours ago");
//   time: the first clock time at or after the date ("8:05", "8:05:07",
//         "9:07 pm" on the 12-hour clock), else none (midnight);
//   a text with no date at all gives 0.
// nullopt when the date or time found is not one of the calendar.
std::optional<TDateTime> ParsePostDate(std::string_view text, const TFormatSettings& fs, TDateTime now);

}  // namespace forum
