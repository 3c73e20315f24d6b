#include "forum/PostDate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "forum/DateForms.h"

namespace forum {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(long z, int& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

constexpr long kUnixEpochAsDateTime = 25569;  // 1970-01-01 counted from 1899-12-30

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Splits on the separator into numbers; nullopt when a part is empty or not all digits.
std::optional<std::vector<int>> Numbers(std::string_view text, char sep) {
  std::vector<int> out;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    int value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 4 || ec != std::errc() || ptr != part.data() + part.size())
      return std::nullopt;
    out.push_back(value);
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// True when the short date format writes the day before the month ("dd/mm/yyyy").
bool DayBeforeMonth(const std::string& format) {
  // The first "d" or "D" comes before the first "m" or "M" (a set search
  // would look the set up for every byte; this runs once a reply).
  for (const char c : format) {
    if (c == 'd' || c == 'D') return format.find_first_of("mM") != std::string::npos;
    if (c == 'm' || c == 'M') return false;
  }
  return false;
}

}  // namespace

std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return std::nullopt;
  const double days = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochAsDateTime);
  return days + (hour * 3600 + minute * 60 + second) / 86400.0;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  CivilFromDays(static_cast<long>(std::floor(value)) - kUnixEpochAsDateTime, year, month, day);
}

std::optional<TDateTime> StrToDateTime(std::string_view text, const TFormatSettings& fs) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const size_t blank = text.find(' ');
  auto date = Numbers(text.substr(0, blank), fs.DateSeparator);
  if (!date || date->size() != 3) return std::nullopt;
  // The order of year, month and day as the short date format writes them.
  int y = 0, m = 0, d = 0, seen = 0;
  char last = 0;
  for (char c : fs.ShortDateFormat) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if ((c != 'y' && c != 'm' && c != 'd') || c == last) continue;
    last = c;
    if (seen == 3) break;
    (c == 'y' ? y : c == 'm' ? m : d) = (*date)[seen++];
  }
  if (seen != 3) return std::nullopt;
  int hh = 0, nn = 0, ss = 0;
  if (blank != std::string_view::npos) {
    auto time = Numbers(text.substr(blank + 1), fs.TimeSeparator);
    if (!time || time->size() < 2 || time->size() > 3) return std::nullopt;
    hh = (*time)[0];
    nn = (*time)[1];
    ss = time->size() == 3 ? (*time)[2] : 0;
  }
  return EncodeDateTime(y, m, d, hh, nn, ss);
}

TDateTime NowLocal() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return *EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                         tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

std::optional<TDateTime> ParsePostDate(std::string_view text, const TFormatSettings& fs, TDateTime now) {
  // What the reader sees comes first: a page may also carry the moment in
  // another time zone in an attribute ("<time datetime=...Z>"). The markup
  // is read when the visible text holds no calendar date (a relative date
  // shown, the full one in a title).
  // Read once per reply of every page: the buffer's room is kept.
  thread_local std::string shown;
  const std::string_view visible = VisibleText(text, shown);
  const bool dayFirst = DayBeforeMonth(fs.ShortDateFormat);
  if (const auto date = FindCalendarDate(visible, dayFirst)) {
    const TClockTime t = FindClockTime(visible, date->Pos).value_or(TClockTime{});
    return EncodeDateTime(date->Year, date->Month, date->Day, t.Hour, t.Minute, t.Second);
  }
  if (const auto date = FindCalendarDate(text, dayFirst)) {
    const TClockTime t = FindClockTime(text, date->Pos).value_or(TClockTime{});
    const auto moment = EncodeDateTime(date->Year, date->Month, date->Day, t.Hour, t.Minute, t.Second);
    // "Yesterday, 11:10" over "2020-01-23T10:10:00+00:00": the clock the
    // reader sees wins; the markup's moment is moved by the zone between them.
    const auto shown = FindClockTime(visible);
    if (!moment || !shown) return moment;
    // Seconds the reader is not shown are the markup's.
    long shift = (shown->Hour - t.Hour) * 3600L + (shown->Minute - t.Minute) * 60L +
                 (shown->HasSeconds ? shown->Second - t.Second : 0);
    if (shift > 14 * 3600L) shift -= 86400;
    if (shift < -12 * 3600L) shift += 86400;
    if (shift > 14 * 3600L || shift < -12 * 3600L) return moment;  // no zone is that far
    return *moment + shift / 86400.0;
  }
  const auto relative = FindRelativeDate(visible);
  if (!relative) return 0.0;  // no date at all: the time alone says nothing
  if (relative->Exact) {
    // Whole seconds: the moment keeps the clock's own second.
    const double moment = now - relative->SecondsBack / 86400.0;
    return std::floor(moment * 86400.0 + 0.5) / 86400.0;
  }
  const double day = std::floor(now) - relative->DaysBack;
  const auto t = FindClockTime(visible);
  if (!t) return day;
  if (t->Hour > 23 || t->Minute > 59 || t->Second > 59) return std::nullopt;
  return day + (t->Hour * 3600 + t->Minute * 60 + t->Second) / 86400.0;
}

}  // namespace forum
