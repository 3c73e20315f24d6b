/*
 * Turns counts and day-number dates into display text and reads the highlighted names. Dates pass
 * through ToCivil, which splits the number into whole days and milliseconds, moves the days to the
 * 1970 scale and works out the calendar fields; the formatters only print these. NowAsDateTime
 * goes the other way, from the system clock to the same scale, so that RelativeDateText can
 * compare the two by whole days.
 */
#include "forum/GenFormat.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/TextFile.h"

namespace forum {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
// Day 0 of the date-time scale, 1899-12-30, in days from 1970-01-01.
constexpr int64_t kEpochOffsetDays = -25569;

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
};

// Whole days and the time of day in milliseconds; the time is the fraction's
// magnitude, as for dates before day 0 the fraction counts forward too.
void SplitDateTime(double dateTime, int64_t& days, int64_t& ms) {
  // Truncation goes toward zero, so -1.25 gives day -1 and 0.25 of a day, which is 06:00 on
  // 1899-12-29.
  days = static_cast<int64_t>(std::trunc(dateTime));
  ms = std::llround(std::fabs(dateTime - static_cast<double>(days)) * kMsPerDay);
  // Rounding can fill up the day: 1.9999999999 gives 86,400,000 ms, which becomes day 2 at 0 ms.
  // Before day 0 the carry goes away from zero.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    days += dateTime < 0 ? -1 : 1;
  }
}

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // Counts from 0000-03-01, so that the leap day falls at the end of a counted year. For z = 0
  // this gives era 4, doe 135080, yoe 369, doy 306 and mp 10: January 1, with the year raised from
  // 1969 to 1970 below.
  z += 719468;
  // Division truncates, so negative values are shifted first to round the 400-year era down.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) ++y;
}

Civil ToCivil(double dateTime) {
  int64_t days = 0, ms = 0;
  SplitDateTime(dateTime, days, ms);
  Civil c{};
  CivilFromDays(days + kEpochOffsetDays, c.year, c.month, c.day);
  int64_t seconds = ms / 1000;
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  return c;
}

}  // namespace

std::string FormatCount(int64_t value) {
  // Negating as unsigned keeps the smallest int64_t, whose magnitude has no signed form, from
  // overflowing.
  std::string digits =
      std::to_string(value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: 1234567 gets one before "2" and one
    // before "5".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  if (value < 0) grouped.insert(0, "-");
  if (grouped.size() < 8) grouped.insert(0, 8 - grouped.size(), ' ');
  return grouped;
}

std::string FormatDateTimeText(double dateTime) {
  Civil c = ToCivil(dateTime);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return buf;
}

std::string FormatTimeText(double dateTime) {
  Civil c = ToCivil(dateTime);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return buf;
}

std::string RelativeDateText(double postDate, double now) {
  static constexpr const char* kWords[] = {"今天 ", "昨天 ", "前天 "};
  // Compares calendar days, not elapsed hours: a post from 23:59 seen at 00:01 is already "昨天". A
  // post dated after today gets the full date.
  int64_t age = static_cast<int64_t>(std::trunc(now)) - static_cast<int64_t>(std::trunc(postDate));
  if (age >= 0 && age <= 2) return kWords[age] + FormatTimeText(postDate);
  return FormatDateTimeText(postDate);
}

double NowAsDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  // Local wall-clock time: seconds since the epoch as if local were UTC.
  int64_t localSeconds = static_cast<int64_t>(t) + local.tm_gmtoff;
  return static_cast<double>(localSeconds) / 86400.0 - static_cast<double>(kEpochOffsetDays);
}

std::vector<std::string> ReadHighlights(const std::string& appPath) {
  std::vector<std::string> names;
  auto text = platform::ReadTextFile(appPath + "HighlineList.txt");
  if (!text) return names;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) names.emplace_back(line);  // an empty line would match replies without author
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  return names;
}

}  // namespace forum
