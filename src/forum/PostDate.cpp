#include "forum/PostDate.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/RegExpr.h"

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

int MonthOfName(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string lower(name.substr(0, 3));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < std::size(kMonths); ++i)
    if (kMonths[i] == lower) return static_cast<int>(i) + 1;
  return 0;
}

// A date as English-language forums write it, as "yyyy-mm-dd"; empty when
// the text holds none.
std::string WesternDate(std::string_view text) {
  static const auto kMonthFirst = platform::CompileCached(
      R"(\b(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})\b)",
      platform::kCaselessGreedy);
  static const auto kDayFirst = platform::CompileCached(
      R"(\b(\d{1,2})(?:st|nd|rd|th)?\s+(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)[a-z]*\.?,?\s+(\d{4})\b)",
      platform::kCaselessGreedy);
  static const auto kUsNumeric =
      platform::CompileCached(R"((?<![\d-])(\d{1,2})[-/](\d{1,2})[-/](\d{4})\b)", platform::kCaselessGreedy);
  platform::RegexMatch m;
  int y = 0, mo = 0, d = 0;
  auto number = [](std::string_view s) { return std::atoi(std::string(s).c_str()); };
  if (kMonthFirst->Exec(text, m)) {
    mo = MonthOfName(m.Group(1));
    d = number(m.Group(2));
    y = number(m.Group(3));
  } else if (kDayFirst->Exec(text, m)) {
    d = number(m.Group(1));
    mo = MonthOfName(m.Group(2));
    y = number(m.Group(3));
  } else if (kUsNumeric->Exec(text, m)) {
    mo = number(m.Group(1));
    d = number(m.Group(2));
    y = number(m.Group(3));
  } else {
    return {};
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
  return buf;
}

bool ContainsCaseless(std::string_view text, std::string_view word) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

std::string FormatDay(TDateTime day) {
  int y, m, d;
  DecodeDate(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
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
  static const auto kLongTime = platform::CompileCached(R"(\d{1,2}:\d{2}:\d{2})", platform::kCaselessGreedy);
  static const auto kShortTime = platform::CompileCached(R"(\d{1,2}:\d{2})", platform::kCaselessGreedy);
  static const auto kDate = platform::CompileCached(R"(\d{4}.\d{1,2}.\d{1,2})", platform::kCaselessGreedy);

  static const auto kHalfDay = platform::CompileCached(R"(\G\s*([ap])\.?m\b)", platform::kCaselessGreedy);
  std::string time;
  platform::RegexMatch m;
  bool found = true;
  if (kLongTime->Exec(text, m))
    time = m.Str(0);
  else if (kShortTime->Exec(text, m))
    time = m.Str(0) + ":00";
  else
    found = false;
  // "9:07 pm": the hour is read on the 12-hour clock.
  if (platform::RegexMatch half; found && kHalfDay->Exec(text, half, m.End())) {
    int hour = std::atoi(time.c_str());
    const bool pm = half.Group(1) == "p" || half.Group(1) == "P";
    if (hour >= 1 && hour <= 12) hour = hour % 12 + (pm ? 12 : 0);
    time = std::to_string(hour) + time.substr(time.find(':'));
  }

  std::string date = WesternDate(text);
  if (!date.empty()) {
    // English-language forums: month names or "mm-dd-yyyy" come first, as
    // "yyyy?m?d" would read "2024 9:07" of "Mar 05, 2024 9:07 pm" as a date.
  } else if (kDate->Exec(text, m)) {
    date = m.Str(0);
    for (char& c : date)
      if (c == '/') c = '-';
  } else if (text.find("今天") != std::string_view::npos || ContainsCaseless(text, "today")) {
    date = FormatDay(now);
  } else if (text.find("昨天") != std::string_view::npos || ContainsCaseless(text, "yesterday")) {
    date = FormatDay(now - 1);
  } else {
    return 0.0;
  }
  return StrToDateTime(date + " " + time, fs);
}

}  // namespace forum
