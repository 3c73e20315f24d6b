// The locale settings by which the engine writes and reads numbers, dates and
// times as text: separators, date and time layouts, month and day names.
// Read-only after start-up: set the engine's settings before any engine thread
// runs; every other user passes its own copy.
#pragma once

#include <array>
#include <string>

namespace acr {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  // Layouts in the letters of FormatDateTime ("yyyy", "mm", "dd", "hh", "nn",
  // "ss", "zzz", "ampm" and the others it knows).
  std::string ShortDateFormat = "yyyy-mm-dd";
  std::string LongTimeFormat = "hh:nn:ss";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  // UTF-8 names, January and Sunday first.
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January",   "February", "March",    "April",
                                                "May",       "June",     "July",     "August",
                                                "September", "October",  "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
};

// The settings the engine's value conversions use. The defaults above are an
// engine setting, not the environment's locale, so stored texts and parsed
// values do not change with the user's environment.
const TFormatSettings& EngineFormatSettings();
// Replaces the engine's settings; only at start-up, before engine threads run.
void SetEngineFormatSettings(const TFormatSettings& settings);

}  // namespace acr
