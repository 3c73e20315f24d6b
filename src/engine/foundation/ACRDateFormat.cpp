/*
 * Cuts a date format into tokens once, then walks the same token list to write a date-time or to
 * read one. Writing decodes the value and appends one piece of text per token. Reading lets each
 * token consume characters from a shared position and store its field in a ParseState; only after
 * the last token are the fields joined into a date and a time. The token table must keep the order
 * of TDateTokenKind, because a text's index in it is used as its kind.
 */
#include "engine/foundation/ACRDateFormat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {
namespace {

// Token texts by kind; the tokeniser tries the longest text first.
constexpr std::array<std::string_view, dtkLiteral> kTokenText = {
    "YYYY", "YY",   "YEAR", "Q",  "MONTH", "MON", "MM", "M",  "RM", "DDD", "DD", "DAY", "DY", "DW",
    "D",    "HH12", "HH24", "HH", "H12",   "H24", "H",  "NN", "N",  "SS",  "S",  "ZZZ", "Z",  "AMPM"};

// Gives 5 with the present table, the length of MONTH; a longer token added there widens the
// search by itself.
constexpr size_t MaxTokenLength() {
  size_t n = 0;
  for (auto t : kTokenText) n = std::max(n, t.size());
  return n;
}

// Expects upper-case text. The index returned is the token kind, and -1 means that no token has
// this text.
int FindToken(const std::string& upper) {
  for (size_t k = 0; k < kTokenText.size(); ++k)
    if (kTokenText[k] == upper) return static_cast<int>(k);
  return -1;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Pads with zeros on the left and does not cut: 7 at width 2 gives "07", 123 at width 2 stays
// "123".
std::string Num(int value, int width) {
  std::string s = std::to_string(value);
  return s.size() < static_cast<size_t>(width) ? std::string(width - s.size(), '0') + s : s;
}

bool IsTwelveHour(uint8_t kind) { return kind == dtkHH12 || kind == dtkHH || kind == dtkH12 || kind == dtkH; }

// The month must be 1 to 12, as it indexes the table directly.
std::string Roman(int month) {
  static constexpr std::array<std::string_view, 12> kRoman = {"I",   "II",   "III", "IV", "V",  "VI",
                                                              "VII", "VIII", "IX",  "X",  "XI", "XII"};
  return std::string(kRoman[month - 1]);
}

// The fields read so far while parsing.
struct ParseState {
  // Zero in Year, Month or Day also means "not read"; StrToDate relies on it.
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
  bool TwelveHour = false, Am = false, Pm = false;
};

// A read position over the text. Skip, Take and Fixed may move it past the end, so each method
// that looks at characters checks the bounds first.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  // The character at the read position is always taken, then digits while
  // fewer than `max_digits` are taken; the whole must be a decimal number.
  int Number(int max_digits) {
    if (pos_ >= s_.size()) throw EConvertError("'' is not a valid integer value");
    // Taking the first character unchecked makes a wrong one reach ToInt and raise. With a limit
    // of 2, "7-" yields 7 and leaves the dash for the next token.
    const size_t start = pos_++;
    while (pos_ < s_.size() && pos_ - start < static_cast<size_t>(max_digits) &&
           std::isdigit(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
    return ToInt(s_.substr(start, pos_ - start));
  }

  // Exactly `count` characters as a decimal number.
  int Fixed(size_t count) {
    // substr throws when its start lies past the end; the min turns that case into an empty part,
    // which the size check then reports.
    std::string part = s_.substr(std::min(pos_, s_.size()), count);
    pos_ += count;
    if (part.size() != count) throw EConvertError("'" + part + "' is not a valid integer value");
    return ToInt(part);
  }

  std::string Take(size_t count) {
    std::string part = s_.substr(std::min(pos_, s_.size()), count);
    pos_ += count;
    return part;
  }

  void Skip(size_t count) { pos_ += count; }

  // The index of the name found at the read position (longest match first),
  // moving past it; -1 when none of the names stands there.
  template <size_t N>
  int Name(const std::array<std::string, N>& names) {
    int best = -1;
    size_t best_len = 0;
    for (size_t k = 0; k < N; ++k) {
      const auto& n = names[k];
      // The strict comparison lets the first of two equally long names win and keeps empty names
      // from matching. The bounds test comes before substr, which needs a start inside the text.
      if (n.size() > best_len && pos_ + n.size() <= s_.size() &&
          Upper(s_.substr(pos_, n.size())) == Upper(n)) {
        best = static_cast<int>(k);
        best_len = n.size();
      }
    }
    // With no match best_len is 0, so the position stays where it was.
    pos_ += best_len;
    return best;
  }

  // Month of a Roman numeral of up to 4 letters from I, V and X.
  int RomanMonth() {
    if (pos_ >= s_.size()) throw EConvertError("'' is not a valid month");
    const size_t start = pos_++;
    while (pos_ < s_.size() && pos_ - start < 4 && (s_[pos_] == 'I' || s_[pos_] == 'V' || s_[pos_] == 'X'))
      ++pos_;
    const std::string r = Upper(s_.substr(start, pos_ - start));
    const int n = static_cast<int>(r.size());
    if (n == 4) return 8;
    if (r[0] == 'I') return r == "IV" ? 4 : r == "IX" ? 9 : n;
    if (r[0] == 'V') return 4 + n;
    return 9 + n;
  }

 private:
  static int ToInt(const std::string& text) {
    // Nine digits give at most 999999999, which fits an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9) throw EConvertError("'" + text + "' is not a valid integer value");
    int v = 0;
    for (char c : text) {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        throw EConvertError("'" + text + "' is not a valid integer value");
      v = v * 10 + (c - '0');
    }
    return v;
  }

  // A reference, not a copy: the text must outlive the reader.
  const std::string& s_;
  size_t pos_ = 0;
};

void ReadToken(const TDateFormatToken& t, Reader& r, ParseState& st, const TFormatSettings& fs) {
  switch (t.Kind) {
    case dtkYYYY:
    case dtkYEAR:
      st.Year = r.Fixed(4);
      break;
    case dtkYY:
      st.Year = r.Fixed(2);
      // Two-digit years turn at 30: 29 becomes 2029 and 30 becomes 1930.
      st.Year += st.Year < 30 ? 2000 : 1900;
      break;
    case dtkQ:
      // A quarter stands for its first month: 3 gives (3 - 1) * 3 + 1 = 7. A month token later in
      // the format replaces it.
      st.Month = (r.Fixed(1) - 1) * 3 + 1;
      break;
    case dtkMONTH:
    case dtkMON: {
      // An unknown name leaves the month unchanged and skips as many characters as the token has
      // in the format.
      int m = r.Name(t.Kind == dtkMONTH ? fs.LongMonthNames : fs.ShortMonthNames);
      if (m >= 0)
        st.Month = m + 1;
      else
        r.Skip(t.Text.size());
      break;
    }
    case dtkMM:
    case dtkM:
      st.Month = r.Number(2);
      break;
    case dtkRM:
      st.Month = r.RomanMonth();
      break;
    case dtkDDD:
      // Read only to move past it; the day of the year does not affect the result, nor do the
      // weekday tokens below.
      r.Number(3);
      break;
    case dtkDD:
    case dtkD:
      st.Day = r.Number(2);
      break;
    case dtkDAY:
    case dtkDY:
      if (r.Name(t.Kind == dtkDAY ? fs.LongDayNames : fs.ShortDayNames) < 0) r.Skip(t.Text.size());
      break;
    case dtkDW:
      r.Number(1);
      break;
    case dtkHH12:
    case dtkHH24:
    case dtkHH:
    case dtkH12:
    case dtkH24:
    case dtkH:
      st.Hour = r.Number(2);
      // Once one twelve-hour token has been read the flag stays set, even if a 24-hour token
      // follows.
      st.TwelveHour = st.TwelveHour || IsTwelveHour(t.Kind);
      break;
    case dtkNN:
    case dtkN:
      st.Minute = r.Number(2);
      break;
    case dtkSS:
    case dtkS:
      st.Second = r.Number(2);
      break;
    case dtkZZZ:
    case dtkZ:
      st.MSec = r.Number(3);
      break;
    case dtkAMPM: {
      const std::string w = Upper(r.Take(2));
      if (w == "PM")
        st.Pm = true;
      else if (w == "AM")
        st.Am = true;
      else
        throw EACRException::CreateFmt(30129, "AM/PM word expected, but '%s' found", {w});
      break;
    }
    default:
      // Literals are skipped by length without being compared, so another separator of the same
      // length is accepted.
      r.Skip(t.Text.size());
      break;
  }
}

// A twelve-hour clock reads 12 AM as 0 and 12 PM as 12; with a 24-hour token
// the PM word only lifts hours below 12.
int ApplyAmPm(const ParseState& st) {
  if (!st.Am && !st.Pm) return st.Hour;
  // 3 PM gives 3 % 12 + 12 = 15, while the modulo brings 12 to 0 first, so 12 PM gives 12.
  if (st.TwelveHour) return st.Hour % 12 + (st.Pm ? 12 : 0);
  return st.Pm && st.Hour < 12 ? st.Hour + 12 : st.Hour;
}

template <size_t N>
int32_t Longest(const std::array<std::string, N>& names, int32_t at_least) {
  int32_t n = at_least;
  for (const auto& s : names) n = std::max(n, static_cast<int32_t>(s.size()));
  return n;
}

}  // namespace

TDateFormater::TDateFormater(const std::string& format, const TFormatSettings& settings)
    : settings_(settings) {
  Tokenise(format);
}

// `start` marks where pending literal text begins and `i` the character being looked at; literal()
// flushes what lies between them before a token or quoted text is added.
void TDateFormater::Tokenise(const std::string& f) {
  const size_t max_len = MaxTokenLength();
  size_t i = 0, start = 0;
  auto literal = [&](size_t from, size_t to) {
    if (to > from) tokens_.push_back({dtkLiteral, f.substr(from, to - from)});
  };
  while (i < f.size()) {
    if (f[i] == '\'' || f[i] == '"') {
      literal(start, i);
      const size_t close = f.find(f[i], i + 1);
      if (close == std::string::npos) {  // an unclosed quote runs to the end
        start = i + 1;
        i = f.size();
        break;
      }
      tokens_.push_back({dtkLiteral, f.substr(i + 1, close - i - 1)});
      i = close + 1;
      start = i;
      continue;
    }
    int kind = -1;
    // Cut to what is left of the format. For "HH24:NN" the candidates are "HH24:" and then "HH24",
    // which matches before HH could.
    size_t len = std::min(max_len, f.size() - i);
    for (; len >= 1; --len)
      if ((kind = FindToken(Upper(f.substr(i, len)))) >= 0) break;
    if (kind < 0) {
      // `start` stays behind, so this character joins the pending literal.
      ++i;
      continue;
    }
    literal(start, i);
    // The text keeps the spelling of the format; its length is what reading skips when a name is
    // not recognised.
    tokens_.push_back({static_cast<uint8_t>(kind), f.substr(i, len)});
    i += len;
    start = i;
  }
  literal(start, f.size());
}

std::string TDateFormater::FormatToken(const TDateFormatToken& t, const TDateTimeParts& p,
                                       TDateTime value) const {
  const auto& fs = settings_;
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const int h12 = p.Hour % 12 == 0 ? 12 : p.Hour % 12;
  switch (t.Kind) {
    case dtkYYYY:
    case dtkYEAR:
      return Num(p.Year, 4);
    case dtkYY:
      return Num(p.Year % 100, 2);
    case dtkQ:
      // Integer division groups the months by three: August gives (8 - 1) / 3 + 1 = 3.
      return Num((p.Month - 1) / 3 + 1, 1);
    case dtkMONTH:
      return fs.LongMonthNames[p.Month - 1];
    case dtkMON:
      return fs.ShortMonthNames[p.Month - 1];
    case dtkMM:
      return Num(p.Month, 2);
    case dtkM:
      return Num(p.Month, 1);
    case dtkRM:
      return Roman(p.Month);
    case dtkDDD:
      return Num(DayOfTheYear(value), 1);
    case dtkDD:
      return Num(p.Day, 2);
    case dtkDAY:
      return fs.LongDayNames[DayOfWeek(value) - 1];
    case dtkDY:
      return fs.ShortDayNames[DayOfWeek(value) - 1];
    case dtkDW:
      return Num(DayOfTheWeek(value), 1);
    case dtkD:
      return Num(p.Day, 1);
    case dtkHH12:
    case dtkHH:
      return Num(h12, 2);
    case dtkHH24:
      return Num(p.Hour, 2);
    case dtkH12:
    case dtkH:
      return Num(h12, 1);
    case dtkH24:
      return Num(p.Hour, 1);
    case dtkNN:
      return Num(p.Minute, 2);
    case dtkN:
      return Num(p.Minute, 1);
    case dtkSS:
      return Num(p.Second, 2);
    case dtkS:
      return Num(p.Second, 1);
    case dtkZZZ:
      return Num(p.MSec, 3);
    case dtkZ:
      return Num(p.MSec, 1);
    case dtkAMPM:
      return p.Hour >= 12 ? "PM" : "AM";
    default:
      return t.Text;
  }
}

// The parts are decoded once for all tokens; the whole value goes along for the day of the year
// and the weekday.
std::string TDateFormater::DateToStr(TDateTime value) const {
  const TDateTimeParts p = DecodeDateTime(value);
  std::string out;
  for (const auto& t : tokens_) out += FormatToken(t, p, value);
  return out;
}

// Tokens consume the text strictly in order, and text left after the last token is ignored.
TDateTime TDateFormater::StrToDate(const std::string& text) const {
  Reader r(text);
  ParseState st;
  for (const auto& t : tokens_) ReadToken(t, r, st, settings_);
  TDateTime date = 0;
  // If one of the three is missing the date stays 0, even when the other two were read.
  if (st.Year != 0 && st.Month != 0 && st.Day != 0) date = EncodeDate(st.Year, st.Month, st.Day);
  // AM/PM is applied only now, so the word may stand before or after the hour in the format.
  return CombineDateTime(date, EncodeTime(ApplyAmPm(st), st.Minute, st.Second, st.MSec));
}

// Adds up the widest text per token: "YYYY-MM-DD" gives 4 + 1 + 2 + 1 + 2 = 10.
int32_t TDateFormater::GetMaxLength() const {
  int32_t total = 0;
  for (const auto& t : tokens_) {
    switch (t.Kind) {
      case dtkYYYY:
      case dtkYEAR:
      case dtkRM:
        total += 4;
        break;
      case dtkQ:
        total += 1;
        break;
      case dtkMONTH:
        // Names come from the settings and may be longer than the minimum given here; shorter ones
        // still count as 9.
        total += Longest(settings_.LongMonthNames, 9);
        break;
      case dtkMON:
        total += Longest(settings_.ShortMonthNames, 3);
        break;
      case dtkDY:
        total += Longest(settings_.ShortDayNames, 3);
        break;
      case dtkDAY:
        total += Longest(settings_.LongDayNames, 12);
        break;
      case dtkDDD:
      case dtkZZZ:
      // Z is written without padding but can reach 999, so it needs as much room as ZZZ.
      case dtkZ:
        total += 3;
        break;
      case dtkLiteral:
        total += static_cast<int32_t>(t.Text.size());
        break;
      default:
        total += 2;
        break;
    }
  }
  return total;
}

}  // namespace acr
