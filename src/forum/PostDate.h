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

// The date of a reply from the text the site writes:
//   time: the first "h:mm:ss", else the first "h:mm" with ":00" added;
//   date: a date with an English month name ("Mar 5, 2024", "05 March 2024")
//         or in the US form "mm-dd-yyyy" (English-language forums write
//         their dates so), else the first "yyyy?m?d" (any one character
//         between, "/" read as "-"), else today for "今天" or "today",
//         yesterday for "昨天" or "yesterday" (from `now`), else the result
//         is 0 and the time is ignored;
//   a time followed by "am" or "pm" is read on the 12-hour clock.
// nullopt when the date and time found do not convert with the settings
// (a date written "2006.5.3" does not).
std::optional<TDateTime> ParsePostDate(std::string_view text, const TFormatSettings& fs, TDateTime now);

}  // namespace forum
