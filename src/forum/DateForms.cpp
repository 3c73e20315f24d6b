#include "forum/DateForms.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "forum/UrlHelpers.h"
#include "platform/RegExpr.h"

namespace forum {
namespace {

using platform::RegexMatch;
using platform::RegExpr;

// Month names and their short forms in English, German, French, Italian,
// Spanish, Russian (both the nominative and the genitive) and Hungarian: a
// word of a text names a month when it is one of them, in lower case.
constexpr const char* kMonthNames[12] = {
    "january|januar|jänner|janvier|janv|gennaio|gen|enero|ene|январь|января|янв|január|jan",
    "february|februar|février|fevrier|févr|fév|febbraio|febrero|февраль|февраля|февр|фев|február|febr|feb",
    "march|märz|mär|mrz|mars|marzo|март|марта|мар|március|márc|mar",
    "april|avril|avr|aprile|abril|abr|апрель|апреля|апр|április|ápr|apr",
    "may|mai|maggio|mag|mayo|май|мая|május|máj",
    "june|juni|juin|giugno|giu|junio|июнь|июня|июн|június|jún|jun",
    "july|juli|juillet|juil|luglio|lug|julio|июль|июля|июл|július|júl|jul",
    "august|août|aout|agosto|ago|август|августа|авг|augusztus|aug",
    "september|septembre|settembre|septiembre|setiembre|сентябрь|сентября|сент|сен|szeptember|szept|sept|sep|"
    "set",
    "october|oktober|octobre|ottobre|octubre|октябрь|октября|окт|október|okt|oct|ott",
    "november|novembre|noviembre|ноябрь|ноября|нояб|ноя|nov",
    "december|dezember|décembre|dicembre|diciembre|декабрь|декабря|дек|déc|dez|dic|dec",
};

// A run of digits as a number; long runs are cut to a value no date reaches.
int Number(std::string_view s) {
  int value = 0;
  for (char c : s.substr(0, 6)) value = value * 10 + (c - '0');
  return value;
}

std::shared_ptr<const RegExpr> Greedy(const std::string& pattern) {
  return platform::CompileCached(pattern, platform::kCaselessGreedy);
}

// A calendar date needs a year: four digits in a row.
bool HoldsYear(std::string_view text) {
  int run = 0;
  for (char c : text)
    if ((run = c >= '0' && c <= '9' ? run + 1 : 0) == 4) return true;
  return false;
}

// The text cut into numbers, words and single other characters; month names
// are read word by word (a table look-up, where an expression of a hundred
// names would be tried at every place of the text).
struct Token {
  enum Kind { kNumber, kWord, kOther } kind;
  size_t begin, end;
  int month = 0;  // a word that names a month: its number
  bool IsNumber(size_t digits) const { return kind == kNumber && end - begin == digits; }
  bool IsDayNumber() const { return kind == kNumber && end - begin <= 2; }
};

// Lower case of the letters month names use: ASCII, Latin-1, the Hungarian
// double accents and Cyrillic.
std::string LowerWord(std::string_view w) {
  std::string out(w);
  for (size_t i = 0; i < out.size(); ++i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(out[k]); };
    if (b(i) < 0x80) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
    } else if (i + 1 < out.size()) {
      const unsigned lead = b(i), next = b(i + 1);
      if (lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97)
        out[i + 1] = static_cast<char>(next + 0x20);
      if (lead == 0xC5 && (next == 0x90 || next == 0xB0)) out[i + 1] = static_cast<char>(next + 1);
      if (lead == 0xD0 && next >= 0x90 && next <= 0x9F) out[i + 1] = static_cast<char>(next + 0x20);
      if (lead == 0xD0 && next >= 0xA0 && next <= 0xAF) {
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(next - 0x20);
      }
      if (lead == 0xD0 && next == 0x81) {
        out[i] = static_cast<char>(0xD1);
        out[i + 1] = static_cast<char>(0x91);
      }
      ++i;
    }
  }
  return out;
}

int MonthOfWord(std::string_view word) {
  static const std::unordered_map<std::string, int> kMonths = [] {
    std::unordered_map<std::string, int> m;
    for (int month = 0; month < 12; ++month)
      for (std::string_view rest = kMonthNames[month]; !rest.empty();) {
        const size_t bar = rest.find('|');
        m.emplace(std::string(rest.substr(0, bar)), month + 1);
        rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      }
    return m;
  }();
  const auto it = kMonths.find(LowerWord(word));
  return it == kMonths.end() ? 0 : it->second;
}

std::vector<Token> Tokens(std::string_view text) {
  std::vector<Token> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t j = i + 1;
    // Letters: ASCII ones and every two-byte character from U+00C0 on
    // (Latin, Greek, Cyrillic); U+0080 to U+00BF (no-break space,
    // guillemets) and the longer sequences (punctuation, CJK) are others.
    auto letterAt = [&](size_t k) {
      const auto d = static_cast<unsigned char>(text[k]);
      return (d | 0x20) >= 'a' && (d | 0x20) <= 'z'          ? 1
             : d >= 0xC3 && d <= 0xDF && k + 1 < text.size() ? 2
                                                             : 0;
    };
    Token::Kind kind = Token::kOther;
    if (c >= '0' && c <= '9') {
      kind = Token::kNumber;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    } else if (const int n = letterAt(i)) {
      kind = Token::kWord;
      for (j = i + n; j < text.size();) {
        const int m = letterAt(j);
        if (!m) break;
        j += m;
      }
    } else if (c >= 0xC0) {
      while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) ++j;
    }
    Token t{kind, i, j};
    // Only words that may name a month are looked up: no longer than the
    // longest name, beginning with a non-ASCII letter or one a name begins with.
    if (kind == Token::kWord && j - i <= 20 &&
        (c >= 0x80 ||
         std::string_view("adefgjlmnosADEFGJLMNOS").find(static_cast<char>(c)) != std::string_view::npos))
      t.month = MonthOfWord(text.substr(i, j - i));
    out.push_back(t);
    i = j;
  }
  return out;
}

// What may stand between the parts of a date: blanks (also no-break ones),
// ",", "/", "-", ".", the Spanish "de" and the English day endings.
bool IsGap(const Token& t, std::string_view text) {
  const std::string_view s = text.substr(t.begin, t.end - t.begin);
  if (t.kind == Token::kOther)
    return s == " " || s == "\t" || s == "\n" || s == "\r" || s == "," || s == "/" || s == "-" || s == "." ||
           s == "\xC2\xA0";
  if (t.kind != Token::kWord || s.size() > 2) return false;
  const std::string w = LowerWord(s);
  return w == "de" || w == "st" || w == "nd" || w == "rd" || w == "th" || w == "er";
}

// The leftmost date written with a month name, day first ("21 gennaio
// 2020"), month first ("Sep 07, 2020") or year first ("2020. január 21.").
std::optional<TCalendarDate> MonthNameDate(std::string_view text) {
  const std::vector<Token> tokens = Tokens(text);
  auto skipBack = [&](size_t i) {  // the token before i that is no gap, or npos
    while (i-- > 0)
      if (!IsGap(tokens[i], text)) return i;
    return std::string::npos;
  };
  auto skipOn = [&](size_t i) {  // the token after i that is no gap, or npos
    while (++i < tokens.size())
      if (!IsGap(tokens[i], text)) return i;
    return std::string::npos;
  };
  std::optional<TCalendarDate> best;
  auto offer = [&](size_t begin, size_t year, int month, size_t day) {
    if (best && best->Pos <= tokens[begin].begin) return;
    auto value = [&](size_t k) {
      return Number(text.substr(tokens[k].begin, tokens[k].end - tokens[k].begin));
    };
    best = TCalendarDate{value(year), month, value(day), tokens[begin].begin};
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (!tokens[i].month) continue;
    const size_t before = skipBack(i), after = skipOn(i);
    const size_t twoAfter = after == std::string::npos ? after : skipOn(after);
    if (before != std::string::npos && tokens[before].IsDayNumber() && after != std::string::npos &&
        tokens[after].IsNumber(4))
      offer(before, after, tokens[i].month, before);  // 21 gennaio 2020
    if (after != std::string::npos && tokens[after].IsDayNumber() && twoAfter != std::string::npos &&
        tokens[twoAfter].IsNumber(4))
      offer(i, twoAfter, tokens[i].month, after);  // Sep 07, 2020
    if (before != std::string::npos && tokens[before].IsNumber(4) && after != std::string::npos &&
        tokens[after].IsDayNumber())
      offer(before, before, tokens[i].month, after);  // 2020. január 21.
  }
  return best;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What "\s" takes in the expressions these scanners stand for (no Unicode
// properties): tab, line feed, vertical tab, form feed, carriage return, space.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The digits from `at` on (0 when none, or `at` is past the end).
size_t DigitRun(std::string_view text, size_t at) {
  size_t n = 0;
  while (at + n < text.size() && IsDigit(text[at + n])) ++n;
  return n;
}

size_t PastBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// A separator of the year-first form at `at`: "-", "/", "." or the given
// character ("年", "月"); its length, 0 when none is there.
size_t SeparatorAt(std::string_view text, size_t at, std::string_view word) {
  if (at >= text.size()) return 0;
  if (text[at] == '-' || text[at] == '/' || text[at] == '.') return 1;
  return text.substr(at, word.size()) == word ? word.size() : 0;
}

// The leftmost date written in numbers alone: year first ("2020-01-21",
// "2020/1/21", "2020.01.21.", "2020年1月21日") or year last ("21.01.2020",
// "01-21-2020"). Read as the expression
//   (?<![\d.])(\d{4})\s*[-/.年]\s*(\d{1,2})\s*[-/.月]\s*(\d{1,2})(?!\d)
//   |(?<![\d.])(\d{1,2})([-/.])(\d{1,2})\g{-2}(\d{4})(?!\d)
// finds it, without running one: a date starts a run of digits, and each
// part is a whole run (a longer one matches in no way), so the first run
// where the parts follow is the match.
std::optional<TCalendarDate> NumericDate(std::string_view text, bool dayFirst) {
  auto number = [&](size_t at, size_t len) { return Number(text.substr(at, len)); };
  for (size_t p = 0; p < text.size(); ++p) {
    const size_t run = DigitRun(text, p);
    if (run == 0) continue;
    if (p > 0 && text[p - 1] == '.') {
      p += run - 1;
      continue;
    }
    if (run == 4) {
      const size_t first = PastBlanks(text, p + 4);
      if (const size_t sep = SeparatorAt(text, first, "年")) {
        const size_t month = PastBlanks(text, first + sep), monthDigits = DigitRun(text, month);
        const size_t second = PastBlanks(text, month + monthDigits);
        const size_t sep2 = monthDigits >= 1 && monthDigits <= 2 ? SeparatorAt(text, second, "月") : 0;
        const size_t day = PastBlanks(text, second + sep2), dayDigits = DigitRun(text, day);
        if (sep2 != 0 && dayDigits >= 1 && dayDigits <= 2)
          return TCalendarDate{number(p, 4), number(month, monthDigits), number(day, dayDigits), p};
      }
    } else if (run <= 2 && p + run < text.size()) {
      // The year last: the month stands first unless the dots, the reader's
      // setting or a first number above 12 say otherwise.
      const char sep = text[p + run];
      const size_t second = p + run + 1, secondDigits = DigitRun(text, second);
      const size_t year = second + secondDigits + 1;
      if ((sep == '-' || sep == '/' || sep == '.') && secondDigits >= 1 && secondDigits <= 2 &&
          year - 1 < text.size() && text[year - 1] == sep && DigitRun(text, year) == 4) {
        const int first = number(p, run), other = number(second, secondDigits);
        const bool dayLeads = sep == '.' || dayFirst || first > 12;
        return TCalendarDate{number(year, 4), dayLeads ? other : first, dayLeads ? first : other, p};
      }
    }
    p += run - 1;  // no date starts inside a run of digits
  }
  return std::nullopt;
}

// True when a word (see Tokens) may start in the text: an ASCII letter or
// the lead of a two-byte letter.
bool MayHoldWord(std::string_view text) {
  for (const char c : text) {
    const auto d = static_cast<unsigned char>(c);
    if (((d | 0x20) >= 'a' && (d | 0x20) <= 'z') || (d >= 0xC3 && d <= 0xDF)) return true;
  }
  return false;
}

}  // namespace

std::optional<TCalendarDate> FindCalendarDate(std::string_view text, bool dayFirst) {
  if (!HoldsYear(text)) return std::nullopt;
  const auto numeric = NumericDate(text, dayFirst);
  // A date with a month name wins only when it starts before the numeric
  // one; its month name then starts before it too (no digit lies between
  // its first number and its month), so without a word there, it cannot.
  if (numeric && !MayHoldWord(text.substr(0, numeric->Pos))) return numeric;
  const auto named = MonthNameDate(text);
  if (numeric && named) return numeric->Pos <= named->Pos ? numeric : named;
  return numeric ? numeric : named;
}

namespace {

bool IsWordByte(char c) { return IsDigit(c) || c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// The clock time whose first digit is at p, read as the expression
//   (?<![\d:])(\d{1,2}):(\d{2})(?::(\d{2}))?(?![\d:])(?:\s*([ap])\.?\s?m\b\.?)?
// reads it (without case): each part is whole or the time is not there, so
// no other reading of the same place exists.
std::optional<TClockTime> ClockTimeAt(std::string_view text, size_t p) {
  auto at = [&](size_t k) { return k < text.size() ? text[k] : '\0'; };
  const size_t hourDigits = DigitRun(text, p);
  if (hourDigits == 0 || hourDigits > 2 || (p > 0 && (IsDigit(text[p - 1]) || text[p - 1] == ':')) ||
      at(p + hourDigits) != ':')
    return std::nullopt;
  const size_t minute = p + hourDigits + 1;
  if (!IsDigit(at(minute)) || !IsDigit(at(minute + 1))) return std::nullopt;
  size_t end = minute + 2;
  TClockTime t{Number(text.substr(p, hourDigits)), Number(text.substr(minute, 2)), 0, false};
  if (at(end) == ':' && IsDigit(at(end + 1)) && IsDigit(at(end + 2)) && !IsDigit(at(end + 3)) &&
      at(end + 3) != ':') {
    t.Second = Number(text.substr(end + 1, 2));
    t.HasSeconds = true;
    end += 3;
  } else if (IsDigit(at(end)) || at(end) == ':') {
    return std::nullopt;
  }
  // "am" or "pm" after it, perhaps as "a.m.", "p. m" (the twelve-hour clock).
  size_t k = PastBlanks(text, end);
  const char half = static_cast<char>(at(k) | 0x20);
  if (half == 'a' || half == 'p') {
    k += at(k + 1) == '.' ? 2 : 1;
    if (IsBlank(at(k))) ++k;
    if ((at(k) | 0x20) == 'm' && (k + 1 >= text.size() || !IsWordByte(text[k + 1])) && t.Hour >= 1 &&
        t.Hour <= 12)
      t.Hour = t.Hour % 12 + (half == 'p' ? 12 : 0);
  }
  return t;
}

// The first clock time from byte `from` on.
std::optional<TClockTime> FirstClockTime(std::string_view text, size_t from) {
  for (size_t p = from; p < text.size(); ++p) {
    if (!IsDigit(text[p])) continue;
    if (auto t = ClockTimeAt(text, p)) return t;
    p += DigitRun(text, p) - 1;  // no time starts inside a run of digits
  }
  return std::nullopt;
}

}  // namespace

std::optional<TClockTime> FindClockTime(std::string_view text, size_t from) {
  if (from <= text.size())
    if (auto t = FirstClockTime(text, from)) return t;
  return from == 0 ? std::nullopt : FirstClockTime(text, 0);
}

std::optional<TRelativeDate> FindRelativeDate(std::string_view text) {
  // Whole words in the alphabets with blanks between words; Chinese has none.
  struct Word {
    const char* pattern;
    int daysBack;
  };
  static const Word kWords[] = {
      {"前天|(?<!\\p{L})(?:позавчера|vorgestern|avant-hier|l'altro\\s+ieri|anteayer|tegnapelőtt)(?!\\p{L})",
       2},
      {"昨天|昨日|(?<!\\p{L})(?:yesterday|вчера|gestern|hier|ieri|ayer|tegnap)(?!\\p{L})", 1},
      {"今天|今日|刚刚|剛剛|(?<!\\p{L})(?:today|just\\s+now|сегодня|heute|aujourd['’]hui|oggi|hoy|ma)(?!\\p{"
       "L})",
       0},
  };
  // The units of "N units ago", one group each: seconds, minutes, hours, days, weeks.
  static const long kSeconds[] = {1, 60, 3600, 86400, 7 * 86400};
  static const std::string kUnits =
      "(?:(秒|(?<!\\p{L})(?:s|secs?|seconds?|секунд\\p{L}*|sekunden?|secondes?|secondi|segundos?|"
      "másodperc\\p{L}*)(?!\\p{L}))"
      "|(分钟|分鐘|(?<!\\p{L})(?:m|mins?|minutes?|минут\\p{L}*|minuten?|minuti|minutos?|perc\\p{L}*)(?!\\p{L}"
      "))"
      "|(小时|小時|(?<!\\p{L})(?:h|hrs?|hours?|час\\p{L}*|stunden?|heures?|or[ae]|horas?|ór[aá]\\p{L}*)(?!"
      "\\p{L}))"
      "|(天|(?<!\\p{L})(?:d|days?|дн\\p{L}*|день|tag(?:en?)?|jours?|giorn[oi]|d[ií]as?|nap\\p{L}*)(?!\\p{L}))"
      "|(周|週|星期|(?<!\\p{L})(?:w|wks?|weeks?|недел\\p{L}*|wochen?|semaines?|settiman[ae]|semanas?|hét|"
      "het\\p{L}*)(?!\\p{L})))";
  static const std::string kCount = "(\\d+|an?|one|une?|una?|uno|einer?|einem|egy)";
  static const std::shared_ptr<const RegExpr> kAgo[] = {
      // 6 天前, 3 hours ago, 5 минут назад, 3 giorni fa, 2 nappal ezelőtt
      Greedy("(?<![\\d\\p{L}])" + kCount + "\\s*" + kUnits + "\\s*(?:前|ago|назад|fa|ezelőtt)(?!\\p{L})"),
      // vor 3 Stunden, il y a 2 jours, hace 4 horas
      Greedy("(?<!\\p{L})(?:vor|il\\s+y\\s+a|hace)\\s+" + kCount + "\\s*" + kUnits),
      // The Hungarian possessive has no word for "ago": 5 perce, 3 órája, 2 napja, 1 hete
      Greedy("(?<!\\d)(\\d+)\\s*(?:(másodperce)|(perce)|(órája)|(napja)|(hete))(?!\\p{L})"),
  };
  static const auto kHalfHour = Greedy("半小时前|半小時前|(?<!\\p{L})half\\s+an\\s+hour\\s+ago");

  if (kHalfHour->Matches(text)) return TRelativeDate{0, true, 1800};
  for (const auto& rx : kAgo) {
    RegexMatch m;
    if (!rx->Exec(text, m)) continue;
    const std::string_view count = m.Group(1);
    const long n = count[0] >= '0' && count[0] <= '9' ? Number(count) : 1;
    for (size_t u = 0; u < std::size(kSeconds); ++u) {
      if (m.Pos(2 + u) == RegexMatch::npos) continue;
      const long seconds = n * kSeconds[u];
      if (u >= 3) return TRelativeDate{static_cast<int>(seconds / 86400), false, 0};
      return TRelativeDate{0, true, seconds};
    }
  }
  static const auto kWordRx = [] {
    std::vector<std::pair<std::shared_ptr<const RegExpr>, int>> out;
    for (const Word& w : kWords) out.emplace_back(Greedy(w.pattern), w.daysBack);
    return out;
  }();
  for (const auto& [rx, daysBack] : kWordRx)
    if (rx->Matches(text)) return TRelativeDate{daysBack, false, 0};
  return std::nullopt;
}

std::string VisibleText(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  VisibleText(html, text);
  return text;
}

std::string_view VisibleText(std::string_view html, std::string& text) {
  text.clear();
  // The runs between tags at once; each tag is one blank.
  for (size_t i = 0; i < html.size();) {
    const size_t tag = html.find('<', i);
    text.append(html.substr(i, tag == std::string_view::npos ? tag : tag - i));
    if (tag == std::string_view::npos) break;
    text += ' ';
    const size_t end = html.find('>', tag);
    i = end == std::string_view::npos ? html.size() : end + 1;
  }
  if (text.find('&') != std::string::npos) text = DecodeCharRefs(text);
  return text;
}

}  // namespace forum
