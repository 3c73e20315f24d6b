// Day-count date-times (days since 30 December 1899, fraction = time of day)
// and the calendar, layout and parsing routines built on them.
// Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/ACRFormatSettings.h"
#include "engine/foundation/ACRTypes.h"

namespace acr {

// Calendar parts of a date-time; the time fraction is rounded to milliseconds
// and a fraction that rounds to a whole day carries into the date.
struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Proleptic Gregorian; years 1..9999. False for a date or time that does not exist.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
// As the Try forms; a date or time that does not exist raises EConvertError.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// Date plus time the way day-count values combine: a date before the epoch
// is negative and its time fraction is subtracted.
TDateTime CombineDateTime(TDateTime date, TDateTime time);
TDateTimeParts DecodeDateTime(TDateTime value);

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Monday 1 .. Sunday 7.
int DayOfTheWeek(TDateTime value);
// Sunday 1 .. Saturday 7.
int DayOfWeek(TDateTime value);
int YearOf(TDateTime value);
int MonthOf(TDateTime value);
int HourOf(TDateTime value);
TDateTime StartOfTheYear(TDateTime value);
// 1 for the first day of the year.
int DayOfTheYear(TDateTime value);

// Lays out a date-time by the letters of `format`: y yy yyyy, m mm mmm mmmm,
// d dd ddd dddd, h hh, n nn, s ss, z zzz, am/pm, a/p, ampm, "/" (the date
// separator), ":" (the time separator), text in quotes as it is; "m" right
// after an hour stands for minutes.
std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& fs);
std::string DateToStr(TDateTime value, const TFormatSettings& fs);
std::string TimeToStr(TDateTime value, const TFormatSettings& fs);
// The date, and the time when there is one.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs);

// Parse by the settings' date order (from ShortDateFormat) and separators:
// a date is three numbers, a time is h[:n[:s[.z]]] with an optional AM/PM
// word; a date-time is a date optionally followed by a time, or a time alone.
// Text that does not parse raises EConvertError.
TDateTime StrToDate(const std::string& text, const TFormatSettings& fs);
TDateTime StrToTime(const std::string& text, const TFormatSettings& fs);
TDateTime StrToDateTime(const std::string& text, const TFormatSettings& fs);

}  // namespace acr
