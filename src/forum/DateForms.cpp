#include "forum/DateForms.h"

#include <string>
#include <vector>

#include "forum/UrlHelpers.h"
#include "platform/RegExpr.h"

namespace forum {
namespace {

using platform::RegexMatch;
using platform::RegExpr;

// Month names and their short forms in English, German, French, Italian,
// Spanish, Russian (both the nominative and the genitive) and Hungarian.
// Longer forms stand before their prefixes, so the alternation takes them whole.
constexpr const char* kMonthNames[12] = {
    "january|januar|jänner|janvier|janv|january|gennaio|gen|enero|ene|январь|января|янв|január|jan",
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
    "december|dezember|décembre|dicembre|diciembre|декабрь|декабря|дек|december|déc|dez|dic|dec",
};

// One group per month, then a full stop or nothing, never more letters.
std::string MonthGroups() {
  std::string out = "(?<!\\p{L})(?:";
  for (int m = 0; m < 12; ++m) out += std::string(m ? "|(" : "(") + kMonthNames[m] + ")";
  return out + ")(?!\\p{L})\\.?";
}

int MonthOf(const RegexMatch& m, size_t firstGroup) {
  for (size_t i = 0; i < 12; ++i)
    if (m.Pos(firstGroup + i) != RegexMatch::npos) return static_cast<int>(i) + 1;
  return 0;
}

// A run of digits as a number; long runs are cut to a value no date reaches.
int Number(std::string_view s) {
  int value = 0;
  for (char c : s.substr(0, 6)) value = value * 10 + (c - '0');
  return value;
}

std::shared_ptr<const RegExpr> Greedy(const std::string& pattern) {
  return platform::CompileCached(pattern, platform::kCaselessGreedy);
}

// Each form of a calendar date: where its day, month (a number or the first
// of twelve month groups) and year stand among its groups.
struct DateForm {
  std::shared_ptr<const RegExpr> rx;
  size_t year, month, day;
  bool monthName;
};

const std::vector<DateForm>& DateForms() {
  static const std::vector<DateForm> forms = [] {
    const std::string month = MonthGroups();
    const std::string day = "(\\d{1,2})(?:st|nd|rd|th|er)?\\.?";
    const std::string gap = "[\\s,/-]*";
    return std::vector<DateForm>{
        // 2020-01-21, 2020/1/21, 2020.01.21., 2020年1月21日
        {Greedy("(?<![\\d.])(\\d{4})\\s*[-/.年]\\s*(\\d{1,2})\\s*[-/.月]\\s*(\\d{1,2})(?!\\d)"), 1, 2, 3,
         false},
        // 21 gennaio 2020, 21. Januar 2020, 21 de enero de 2020, 15 Декабрь 2013, 21-Jan-2020
        {Greedy("(?<!\\d)" + day + gap + "(?:de\\s+)?" + month + gap + "(?:de\\s+)?(\\d{4})(?!\\d)"), 14, 2,
         1, true},
        // Sep 07, 2020; January 21st, 2020
        {Greedy(month + gap + "(\\d{1,2})(?:st|nd|rd|th)?" + gap + "(\\d{4})(?!\\d)"), 14, 1, 13, true},
        // 2020. január 21.
        {Greedy("(?<!\\d)(\\d{4})\\.?" + gap + month + gap + "(\\d{1,2})(?!\\d)"), 1, 2, 14, true},
        // 21.01.2020, 01-21-2020, 21/01/2020
        {Greedy("(?<![\\d.])(\\d{1,2})([-/.])(\\d{1,2})\\2(\\d{4})(?!\\d)"), 4, 3, 1, false},
    };
  }();
  return forms;
}

}  // namespace

std::optional<TCalendarDate> FindCalendarDate(std::string_view text, bool dayFirst) {
  std::optional<TCalendarDate> best;
  const auto& forms = DateForms();
  for (size_t f = 0; f < forms.size(); ++f) {
    const DateForm& form = forms[f];
    RegexMatch m;
    if (!form.rx->Exec(text, m) || (best && m.Pos(0) >= best->Pos)) continue;
    TCalendarDate d;
    d.Pos = m.Pos(0);
    d.Year = Number(m.Group(form.year));
    d.Day = Number(m.Group(form.day));
    d.Month = form.monthName ? MonthOf(m, form.month) : Number(m.Group(form.month));
    if (f == forms.size() - 1) {
      // Numbers alone with the year last: the month stands first unless the
      // dots, the reader's setting or a first number above 12 say otherwise.
      const int first = Number(m.Group(1)), second = Number(m.Group(3));
      const bool dayLeads = m.Group(2) == "." || dayFirst || first > 12;
      d.Day = dayLeads ? first : second;
      d.Month = dayLeads ? second : first;
    }
    best = d;
  }
  return best;
}

std::optional<TClockTime> FindClockTime(std::string_view text, size_t from) {
  static const auto kTime =
      Greedy("(?<![\\d:])(\\d{1,2}):(\\d{2})(?::(\\d{2}))?(?![\\d:])(?:\\s*([ap])\\.?\\s?m\\b\\.?)?");
  RegexMatch m;
  if (!kTime->Exec(text, m, from) && (from == 0 || !kTime->Exec(text, m))) return std::nullopt;
  TClockTime t{Number(m.Group(1)), Number(m.Group(2)), m.Group(3).empty() ? 0 : Number(m.Group(3)),
               !m.Group(3).empty()};
  if (!m.Group(4).empty() && t.Hour >= 1 && t.Hour <= 12) {
    const bool pm = m.Group(4) == "p" || m.Group(4) == "P";
    t.Hour = t.Hour % 12 + (pm ? 12 : 0);
  }
  return t;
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
  for (size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const size_t end = html.find('>', i);
      text += ' ';
      i = end == std::string_view::npos ? html.size() : end + 1;
    } else {
      text += html[i++];
    }
  }
  return DecodeCharRefs(text);
}

}  // namespace forum
