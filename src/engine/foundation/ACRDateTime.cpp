/*
 * Turns day-count date-times into calendar parts and text, and parses text back into them. On the
 * way out, SplitDateTime rounds a value to whole milliseconds and CivilFromDays finds its date,
 * from which Formatter fills in the layout. On the way in, Scanner reads numbers and words from
 * the text, and the TryEncode functions refuse dates and times that do not exist. Formatter and
 * Scanner only refer to the strings they walk, so those must outlive them. Separators, names and
 * the order of date fields come from the settings passed in.
 */
#include "engine/foundation/ACRDateTime.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

// Day 0 of the day-count form is 30 December 1899; civil days below count from
// 1 January 1970 (days_from_civil), which is day 25569 of the day-count form.
constexpr int64_t kUnixEpochDay = 25569;

// Starts the year in March, so the leap day comes last and one linear formula gives the month
// starts. For 1 March 2000, era is 5 and yoe, doy and doe are 0, giving 5 * 146097 - 719468 =
// 11017 days after 1 January 1970.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 to round down; this
  // keeps yoe within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The -3 turns into a large unsigned number and the sum wraps back to m - 3: March becomes 0,
  // January 10.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras of 146097 days.
void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999, which gives year 399; without the corrections it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end the March-based year, so they belong to the next calendar year.
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2));
}

// Whole days and milliseconds of a value, the fraction taken as its absolute.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msecs) {
  // Stops NaN, infinities and values more than about 8200 years from day 0 before the integer
  // conversions below, which are undefined for numbers that do not fit.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) throw EConvertError("Invalid date-time value");
  double whole = std::trunc(value);
  days = static_cast<int64_t>(whole);
  // For -1.25, days is -1 and msecs is 21600000: 6:00 on 29 December 1899.
  msecs = std::llround(std::fabs(value - whole) * kACRMSecsPerDay);
  if (msecs >= kACRMSecsPerDay) {
    msecs -= kACRMSecsPerDay;
    days += value < 0 ? -1 : 1;
  }
}

// The width is a minimum: Pad(7, 2) gives "07", while Pad(123, 2) stays "123".
std::string Pad(int value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

// Only the text is folded, so the word must be given in upper case.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
  for (size_t i = 0; word[i]; ++i) {
    if (pos + i >= s.size() || std::toupper(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
  }
  return true;
}

// Walks the layout once from left to right. The value is decoded in the constructor, so one out of
// range raises before any text is built.
class Formatter {
 public:
  Formatter(const std::string& format, TDateTime value, const TFormatSettings& fs)
      : f_(format), fs_(fs), p_(DecodeDateTime(value)), value_(value) {}

  std::string Run() {
    for (i_ = 0; i_ < f_.size();) Step();
    return out_;
  }

 private:
  // Length of the run of one letter at the current position, which selects the form of the field.
  // The letter must be passed in lower case.
  size_t Count(char c) const {
    size_t n = 0;
    while (i_ + n < f_.size() && std::tolower(static_cast<unsigned char>(f_[i_ + n])) == c) ++n;
    return n;
  }

  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  int Hour12() const { return p_.Hour % 12 == 0 ? 12 : p_.Hour % 12; }

  // Looks ahead from the hour letters, because the clock must be chosen before the marker is
  // reached: 13:05 under "h:nn am/pm" becomes "1:05 pm".
  bool HasAmPm() const {
    for (size_t k = i_; k < f_.size(); ++k)
      if (StartsWithNoCase(f_, k, "AMPM") || StartsWithNoCase(f_, k, "AM/PM") ||
          StartsWithNoCase(f_, k, "A/P"))
        return true;
    return false;
  }

  void Step() {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(f_[i_])));
    if (f_[i_] == '"' || f_[i_] == '\'') return Quoted();
    // The am/pm words are tested before the switch, which would copy the "a" as text and take the
    // "m" for a month.
    if (StartsWithNoCase(f_, i_, "AMPM")) return Emit(p_.Hour < 12 ? fs_.TimeAMString : fs_.TimePMString, 4);
    if (StartsWithNoCase(f_, i_, "AM/PM")) return Emit(p_.Hour < 12 ? "am" : "pm", 5);
    if (StartsWithNoCase(f_, i_, "A/P")) return Emit(p_.Hour < 12 ? "a" : "p", 3);
    const size_t n = Count(c);
    switch (c) {
      case 'y':
        return Emit(n <= 2 ? Pad(p_.Year % 100, 2) : Pad(p_.Year, 4), n);
      case 'm':
        // The hour sets after_hour_, and a colon or plain character hands it on, so "mm" in
        // "hh:mm" means minutes. Emitting them clears the flag, so in "hh:mm dd/mm" the second
        // "mm" is the month. Three or more letters give a month name even after an hour.
        if (after_hour_ && n <= 2) return Emit(Pad(p_.Minute, n == 2 ? 2 : 1), n, false);
        if (n >= 4) return Emit(fs_.LongMonthNames[p_.Month - 1], n);
        if (n == 3) return Emit(fs_.ShortMonthNames[p_.Month - 1], n);
        return Emit(Pad(p_.Month, n == 2 ? 2 : 1), n);
      case 'd':
        if (n >= 4) return Emit(fs_.LongDayNames[DayOfWeek(value_) - 1], n);
        if (n == 3) return Emit(fs_.ShortDayNames[DayOfWeek(value_) - 1], n);
        return Emit(Pad(p_.Day, n == 2 ? 2 : 1), n);
      case 'h': {
        const int h = HasAmPm() ? Hour12() : p_.Hour;
        return Emit(Pad(h, n >= 2 ? 2 : 1), n, true);
      }
      case 'n':
        return Emit(Pad(p_.Minute, n >= 2 ? 2 : 1), n);
      case 's':
        return Emit(Pad(p_.Second, n >= 2 ? 2 : 1), n);
      case 'z':
        // The milliseconds are a plain number, not a decimal fraction: 7 ms gives "7" under "z"
        // and "007" under "zzz".
        return Emit(Pad(p_.MSec, n >= 3 ? 3 : 1), n);
      case '/':
        return Emit(std::string(1, fs_.DateSeparator), 1);
      case ':':
        return Emit(std::string(1, fs_.TimeSeparator), 1, after_hour_);
      default:
        return Emit(std::string(1, f_[i_]), 1, after_hour_);
    }
  }

  // The second argument counts layout characters, not output characters. Unless the caller passes
  // the flag on, after_hour_ is cleared.
  void Emit(const std::string& text, size_t consumed, bool after_hour = false) {
    out_ += text;
    i_ += consumed;
    after_hour_ = after_hour;
  }

  // Copies up to the same kind of quote, so the other kind can stand inside. With no closing quote
  // the rest of the layout is literal. after_hour_ is left as it was.
  void Quoted() {
    const char q = f_[i_++];
    while (i_ < f_.size() && f_[i_] != q) out_ += f_[i_++];
    if (i_ < f_.size()) ++i_;
  }

  const std::string& f_;
  const TFormatSettings& fs_;
  TDateTimeParts p_;
  TDateTime value_;
  std::string out_;
  size_t i_ = 0;
  bool after_hour_ = false;
};

// Reads the numbers and words of a date or time text.
class Scanner {
 public:
  explicit Scanner(const std::string& text) : s_(text) {}
  void SkipBlanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= s_.size();
  }
  // Stops after nine digits so that the int cannot overflow; further digits stay in the text for
  // the next read. The digit count lets callers tell "49" from "0049" and ".5" from ".005".
  bool Number(int& value, int& digits) {
    SkipBlanks();
    value = 0;
    digits = 0;
    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])) && digits < 9) {
      value = value * 10 + (s_[pos_++] - '0');
      ++digits;
    }
    return digits > 0;
  }
  bool Char(char c) {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // An empty word must not match: it would fit anywhere, and a settings text left empty would then
  // mark every time as AM or PM.
  bool Word(const std::string& word) {
    SkipBlanks();
    if (word.empty() || pos_ + word.size() > s_.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) !=
          std::toupper(static_cast<unsigned char>(word[i])))
        return false;
    pos_ += word.size();
    return true;
  }
  size_t Pos() const { return pos_; }
  void SetPos(size_t p) { pos_ = p; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

[[noreturn]] void BadDate(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid date");
}
[[noreturn]] void BadTime(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid time");
}

// Order of year, month and day in the short date layout: "YMD", "MDY" or "DMY".
std::string DateOrder(const TFormatSettings& fs) {
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if ((u == 'Y' || u == 'M' || u == 'D') && order.find(u) == std::string::npos) order += u;
  }
  // The first appearance of each letter counts, so "dd/mm/yyyy" gives "DMY"; a layout lacking one
  // of the three falls back to "YMD".
  return order.size() == 3 ? order : "YMD";
}

bool ScanDate(Scanner& sc, const TFormatSettings& fs, TDateTime& result) {
  int v[3], digits[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0 && !sc.Char(fs.DateSeparator)) return false;
    if (!sc.Number(v[k], digits[k])) return false;
  }
  const std::string order = DateOrder(fs);
  int y = 0, m = 0, d = 0;
  for (int k = 0; k < 3; ++k) {
    if (order[k] == 'Y') {
      y = v[k];
      // Years of one or two digits are placed in 1950..2049: 49 becomes 2049 and 50 becomes 1950.
      // With more digits the year is taken literally.
      if (digits[k] <= 2) y += y < 50 ? 2000 : 1900;
    } else if (order[k] == 'M') {
      m = v[k];
    } else {
      d = v[k];
    }
  }
  return TryEncodeDate(y, m, d, result);
}

bool ScanTime(Scanner& sc, const TFormatSettings& fs, TDateTime& result) {
  int h = 0, n = 0, s = 0, z = 0, digits = 0;
  if (!sc.Number(h, digits)) return false;
  // Each further part is read only after its separator, so an hour alone, as in "7 PM", is a
  // complete time.
  if (sc.Char(fs.TimeSeparator)) {
    if (!sc.Number(n, digits)) return false;
    if (sc.Char(fs.TimeSeparator)) {
      if (!sc.Number(s, digits)) return false;
      if (sc.Char('.') || (fs.DecimalSeparator != '.' && sc.Char(fs.DecimalSeparator))) {
        if (!sc.Number(z, digits) || digits > 3) return false;
        while (digits++ < 3) z *= 10;
      }
    }
  }
  const bool am = sc.Word(fs.TimeAMString) || sc.Word("AM");
  const bool pm = !am && (sc.Word(fs.TimePMString) || sc.Word("PM"));
  if (am || pm) {
    if (h < 1 || h > 12) return false;
    // The remainder turns 12 into 0 first, so 12 AM is 0, 12 PM is 12 and 1 PM is 13.
    h = (h % 12) + (pm ? 12 : 0);
  }
  return TryEncodeTime(h, n, s, z, result);
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1..12, since it indexes the table unchecked; TryEncodeDate tests it before
// calling here.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// On failure the result is left untouched; StrToDateTime relies on this to keep day 0 for a time
// alone.
bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDay);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
      msec > 999)
    return false;
  // Multiplying by 1000.0 moves the sum to floating point, so the division keeps the fraction:
  // 18:00 gives 64800000 / 86400000 = 0.75.
  result = (((hour * 60 + minute) * 60 + second) * 1000.0 + msec) / kACRMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime r;
  if (!TryEncodeDate(year, month, day, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime r;
  if (!TryEncodeTime(hour, minute, second, msec, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

TDateTime CombineDateTime(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

TDateTimeParts DecodeDateTime(TDateTime value) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  TDateTimeParts p;
  CivilFromDays(days - kUnixEpochDay, p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(ms / 3600000);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.MSec = static_cast<int>(ms % 1000);
  return p;
}

// Adding 7 keeps the remainder from going negative before day 0. Day 1, a Sunday, gives (1 + 7 +
// 6) % 7 + 1 = 1.
int DayOfWeek(TDateTime value) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  // Day 0 (30 December 1899) was a Saturday.
  return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

// Shifts the week to start on Monday: Sunday goes from 1 to 7, Monday from 2 to 1.
int DayOfTheWeek(TDateTime value) { return (DayOfWeek(value) + 5) % 7 + 1; }
int YearOf(TDateTime value) { return DecodeDateTime(value).Year; }
int MonthOf(TDateTime value) { return DecodeDateTime(value).Month; }
int HourOf(TDateTime value) { return DecodeDateTime(value).Hour; }
// Raises EConvertError when the value's year is outside 1..9999, as EncodeDate does.
TDateTime StartOfTheYear(TDateTime value) { return EncodeDate(YearOf(value), 1, 1); }
int DayOfTheYear(TDateTime value) { return static_cast<int>(std::trunc(value - StartOfTheYear(value))) + 1; }

std::string FormatDateTime(const std::string& format, TDateTime value, const TFormatSettings& fs) {
  return Formatter(format, value, fs).Run();
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs) {
  return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs) {
  int64_t days, ms;
  SplitDateTime(value, days, ms);
  std::string text = DateToStr(value, fs);
  // Tests the rounded milliseconds, so a time less than half a millisecond after midnight shows
  // the date alone.
  if (ms != 0) text += " " + TimeToStr(value, fs);
  return text;
}

TDateTime StrToDate(const std::string& text, const TFormatSettings& fs) {
  Scanner sc(text);
  TDateTime d;
  // Only blanks may follow the date; anything else makes the whole text invalid.
  if (!ScanDate(sc, fs, d) || !sc.AtEnd()) BadDate(text);
  return d;
}

TDateTime StrToTime(const std::string& text, const TFormatSettings& fs) {
  Scanner sc(text);
  TDateTime t;
  if (!ScanTime(sc, fs, t) || !sc.AtEnd()) BadTime(text);
  return t;
}

TDateTime StrToDateTime(const std::string& text, const TFormatSettings& fs) {
  Scanner sc(text);
  TDateTime d = 0, t = 0;
  if (ScanDate(sc, fs, d)) {
    if (!sc.AtEnd() && !ScanTime(sc, fs, t)) BadDate(text);
  } else {
    // The failed date scan has already moved on: for "12:30" it took 12 as the first number. The
    // time scan must start again from the beginning.
    sc.SetPos(0);
    if (!ScanTime(sc, fs, t)) BadDate(text);
  }
  // Also catches bad dates whose start reads as an hour: in day-first order with "/" between the
  // parts, "5/13/2024" fails as a date, the time scan takes 5, and "/13/2024" is left over.
  if (!sc.AtEnd()) BadDate(text);
  return CombineDateTime(d, t);
}

}  // namespace acr
