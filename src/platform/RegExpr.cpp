#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/RegExpr.h"

#include <pcre2.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/CpuFeatures.h"
#include "platform/Encoding.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace platform {

// A plain text of a pattern as it is searched for: its letters in lower case
// where case does not matter, with 0x20 over each such letter in `mask`, so
// that a subject byte b matches text byte i when (b | mask[i]) == lower[i].
struct PlainText {
  std::string lower, mask;
  bool folds = false;  // without case, with a "k" or an "s" (see TextAt)
  // The first four bytes the same way, for a quick look at a place (texts of
  // four or more characters; without a "k" or an "s" among the four).
  bool quick = false;
  uint32_t lower4 = 0, mask4 = 0;
  // The second place the wide search compares (besides the first): the last
  // byte, or the first letter with a form of another length when one comes
  // before it (a place after that letter may move in the subject).
  size_t probe = 0;
  // The last byte: the probe in a subject known to hold no such longer form,
  // where a match is the text byte for byte.
  size_t far = 0;
};

// A pattern of plain texts with a lazy ".*" (or "(.*)") between each two,
// perhaps as one group: the form most site patterns take ("<td
// class="detail">(.*)</td>", "<a href="(.*)">(.*)</a>"). PCRE2 walks such a
// ".*" a character at a time, trying the rest at each; searching for the
// texts one after the other finds the same match at a fraction of the cost.
struct BoundedPattern {
  std::vector<PlainText> texts;  // two or more
  std::vector<bool> groups;      // per ".*" (after texts[i]): a capture group
  bool whole = false;            // the whole pattern is group 1
  size_t pairs = 1;              // the whole match and every capture group
};

// A bounded pattern's groups (the whole match's included), at most.
constexpr size_t kBoundedPairs = 4;

struct RegExpr::Code {
  pcre2_code* code = nullptr;
  bool jit = false;
  uint32_t pairs = 1;  // the whole match and every capture group
  std::optional<BoundedPattern> bounded;
  ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

uint32_t CompileFlags(const RegexOptions& o) {
  // Pages may hold stray bytes: matching must not fail on invalid UTF-8.
  uint32_t f = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
  if (o.caseless) f |= PCRE2_CASELESS;
  if (o.dotAll) f |= PCRE2_DOTALL;
  if (o.multiLine) f |= PCRE2_MULTILINE;
  if (o.lazy) f |= PCRE2_UNGREEDY;
  return f;
}

// Limits of one search, grown with the subject so that a linear walk over any
// page within the download cap finishes: a lazy ".*" takes a step per character.
// What still hits them is a runaway pattern, reported as the search's failure.
constexpr uint64_t kBaseMatchLimit = 10'000'000;
constexpr uint64_t kStepsPerByte = 100;
constexpr uint64_t kBaseHeapKiB = 20'000;
constexpr uint64_t kMaxHeapKiB = 1'000'000;

// The match context and JIT stack of one thread.
class SearchContext {
 public:
  SearchContext()
      : context_(pcre2_match_context_create(nullptr)),
        stack_(pcre2_jit_stack_create(32 * 1024, 8 << 20, nullptr)) {
    if (context_ && stack_) pcre2_jit_stack_assign(context_, nullptr, stack_);
  }
  ~SearchContext() {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
  }
  SearchContext(const SearchContext&) = delete;
  SearchContext& operator=(const SearchContext&) = delete;

  pcre2_match_context* For(size_t subjectSize) {
    if (!context_) return nullptr;
    const uint64_t steps = std::min<uint64_t>(UINT32_MAX, kBaseMatchLimit + kStepsPerByte * subjectSize);
    pcre2_set_match_limit(context_, static_cast<uint32_t>(steps));
    pcre2_set_depth_limit(context_, static_cast<uint32_t>(steps));
    pcre2_set_heap_limit(
        context_, static_cast<uint32_t>(std::min<uint64_t>(kMaxHeapKiB, kBaseHeapKiB + subjectSize / 256)));
    return context_;
  }

 private:
  pcre2_match_context* context_;
  pcre2_jit_stack* stack_;
};

SearchContext& ThreadSearchContext() {
  thread_local SearchContext context;
  return context;
}

// Match data of one thread, reused by every search of a pattern with no more
// groups than it holds: a search allocates nothing of its own.
constexpr uint32_t kSharedPairs = 64;

pcre2_match_data* ThreadMatchData() {
  thread_local MatchData data(pcre2_match_data_create(kSharedPairs, nullptr));
  return data.get();
}

// Length of the UTF-8 character at pos (1 for a stray byte).
size_t CharLength(std::string_view s, size_t pos) {
  size_t n = 1;
  while (pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80 && n < 4) ++n;
  return n;
}

// Characters that stand for themselves in a pattern (no extended mode).
bool IsPlain(char c) {
  return c >= 0x20 && c <= 0x7E && std::strchr("\\^$.|?*+()[]{}", c) == nullptr;
}

// True when one of the first four letters has a form of another length.
bool FoldsInFirstFour(const PlainText& t) {
  for (size_t i = 0; i < 4; ++i)
    if (t.mask[i] != 0 && (t.lower[i] == 'k' || t.lower[i] == 's')) return true;
  return false;
}

PlainText MakePlainText(std::string_view text, bool caseless) {
  PlainText t;
  for (const char c : text) {
    const char lower = static_cast<char>(c | 0x20);
    const bool letter = caseless && lower >= 'a' && lower <= 'z';
    t.lower += letter ? lower : c;
    t.mask += letter ? '\x20' : '\0';
    t.folds |= letter && (lower == 'k' || lower == 's');
  }
  t.probe = t.far = t.lower.empty() ? 0 : t.lower.size() - 1;
  for (size_t i = 0; i < t.probe; ++i)
    if (t.mask[i] != 0 && (t.lower[i] == 'k' || t.lower[i] == 's')) t.probe = i;
  if (t.lower.size() >= 4 && !(t.folds && FoldsInFirstFour(t))) {
    t.quick = true;
    std::memcpy(&t.lower4, t.lower.data(), 4);
    std::memcpy(&t.mask4, t.mask.data(), 4);
  }
  return t;
}

// The pattern as texts with ".*" between them, when it has that form and the
// options make ".*" lazy and let it take line breaks.
std::optional<BoundedPattern> AsBounded(std::string_view pattern, const RegexOptions& o) {
  if (!o.dotAll || !o.lazy) return std::nullopt;
  BoundedPattern b;
  if (pattern.size() > 2 && pattern.front() == '(' && pattern.back() == ')') {
    // "(...)": the texts inside hold no parenthesis, so the two enclose it all.
    b.whole = true;
    pattern = pattern.substr(1, pattern.size() - 2);
  }
  std::string text;
  for (size_t i = 0; i <= pattern.size();) {
    const std::string_view rest = pattern.substr(i);
    const bool group = rest.starts_with("(.*)");
    if (group || rest.starts_with(".*") || rest.empty()) {
      if (text.empty()) return std::nullopt;  // no text before or after a ".*"
      b.texts.push_back(MakePlainText(text, o.caseless));
      text.clear();
      if (rest.empty()) break;
      b.groups.push_back(group);
      i += group ? 4 : 2;
    } else if (IsPlain(rest.front())) {
      text += rest.front();
      ++i;
    } else {
      return std::nullopt;
    }
  }
  b.pairs = 1 + (b.whole ? 1 : 0) + static_cast<size_t>(std::count(b.groups.begin(), b.groups.end(), true));
  if (b.texts.size() < 2 || b.pairs > kBoundedPairs) return std::nullopt;
  return b;
}

// The other first byte of the letter's form of another length ("k": U+212A,
// "s": U+017F); the letter itself when it has none.
char FoldLead(const PlainText& t, size_t i) {
  if (t.mask[i] == 0) return t.lower[i];
  return t.lower[i] == 'k' ? '\xE2' : t.lower[i] == 's' ? '\xC5' : t.lower[i];
}

// Where the bytes at p first differ from the text (each letter in either
// case), n when they do not: whole words at a time, the last one overlapping
// the one before it.
inline size_t FirstDifference(const PlainText& t, const char* p) {
  const size_t n = t.lower.size();
  const char* const lower = t.lower.data();
  const char* const mask = t.mask.data();
  // The first differing byte of the word at i, or n when it has none.
  auto differs = [&](size_t i, auto word) -> size_t {
    decltype(word) w, m, l;
    std::memcpy(&w, p + i, sizeof w);
    std::memcpy(&m, mask + i, sizeof m);
    std::memcpy(&l, lower + i, sizeof l);
    const auto x = static_cast<uint64_t>((w | m) ^ l);
    if (x == 0) return n;
    if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x) / 8;
    for (size_t k = i;; ++k)
      if (static_cast<char>(p[k] | mask[k]) != lower[k]) return k;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8)
      if (const size_t d = differs(i, uint64_t{}); d != n) return d;
    return differs(n - 8, uint64_t{});
  }
  if (n >= 4) {
    const size_t d = differs(0, uint32_t{});
    return d != n ? d : differs(n - 4, uint32_t{});
  }
  for (size_t i = 0; i < n; ++i)
    if (static_cast<char>(p[i] | mask[i]) != lower[i]) return i;
  return n;
}

// Bytes of the text matched at s[pos] (0: no match). Without case, a letter
// matches either case, and, as in PCRE2's Unicode case folding, "k" also
// matches U+212A KELVIN SIGN and "s" U+017F LATIN SMALL LETTER LONG S.
size_t TextAt(const PlainText& t, std::string_view s, size_t pos) {
  const size_t n = t.lower.size();
  size_t i = 0;
  if (n <= s.size() - std::min(pos, s.size())) {
    i = FirstDifference(t, s.data() + pos);
    if (i == n) return n;
    if (!t.folds) return 0;  // only the longer forms make another length
    // Up to the first byte that differs: only a longer form may start there.
    if (FoldLead(t, i) == t.lower[i] || s[pos + i] != FoldLead(t, i)) return 0;
  }
  size_t q = pos + i;
  // Eight bytes at a time while they match byte for byte.
  for (uint64_t w, m, l; i + 8 <= n && q + 8 <= s.size(); i += 8, q += 8) {
    std::memcpy(&w, s.data() + q, 8);
    std::memcpy(&m, t.mask.data() + i, 8);
    std::memcpy(&l, t.lower.data() + i, 8);
    if ((w | m) != l) break;
  }
  for (; i < n; ++i) {
    if (q >= s.size()) return 0;
    const char b = s[q];
    if (static_cast<char>(b | t.mask[i]) == t.lower[i]) {
      ++q;
    } else if (!t.folds || t.mask[i] == 0) {
      return 0;
    } else if (t.lower[i] == 'k' && s.substr(q, 3) == "\xE2\x84\xAA") {
      q += 3;
    } else if (t.lower[i] == 's' && s.substr(q, 2) == "\xC5\xBF") {
      q += 2;
    } else {
      return 0;
    }
  }
  return q - pos;
}

#if defined(__x86_64__) && defined(__GNUC__)

// Where a wide search stopped: at a match (len > 0), at the end of what it
// can read (len 0), or sure that no match follows (Nothing()). Two words, so
// that it comes back in registers, not through memory the caller reads at once.
struct WideStop {
  static constexpr size_t kNothing = static_cast<size_t>(-1);
  size_t at = 0, len = 0;
  bool Nothing() const { return at == kNothing; }
};

// The places of a 32-byte block that hold one byte of the text: one compare
// where that byte has a single form (no letter read without case: the texts
// of site patterns start with "<" and mostly end with ">" or a quote), else
// either case and the first byte of the letter's longer form.
template <bool kExact>
__attribute__((target("avx2"))) inline __m256i Matching(__m256i v, __m256i mask, __m256i lower,
                                                        __m256i lead) {
  if constexpr (kExact) return _mm256_cmpeq_epi8(v, lower);
  return _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v, mask), lower), _mm256_cmpeq_epi8(v, lead));
}

// The first byte and the probe byte of a text as the wide search compares them.
struct WideBytes {
  __m256i mask0, lower0, lead0, maskP, lowerP, leadP;
};

// The places of the 32 from `at` where both the first byte and the probe byte
// could be the text's, one bit each.
template <bool kFirstExact, bool kProbeExact>
__attribute__((target("avx2"))) inline uint32_t Candidates(const WideBytes& w, const char* at, size_t probe) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + probe));
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_and_si256(Matching<kFirstExact>(a, w.mask0, w.lower0, w.lead0),
                                            Matching<kProbeExact>(b, w.maskP, w.lowerP, w.leadP))));
}

// Sixty-four (then thirty-two) places at a time from p, while the bytes
// from p + probe on are there: the first byte and the probe byte of every
// place are compared at once, and only where both could start the text is
// the whole text tried.
template <bool kFirstExact, bool kProbeExact>
__attribute__((target("avx2"))) WideStop FindTextWideAs(const PlainText& t, std::string_view s, size_t p,
                                                        size_t probe) {
  const WideBytes w{_mm256_set1_epi8(t.mask[0]),      _mm256_set1_epi8(t.lower[0]),
                    _mm256_set1_epi8(FoldLead(t, 0)), _mm256_set1_epi8(t.mask[probe]),
                    _mm256_set1_epi8(t.lower[probe]), _mm256_set1_epi8(FoldLead(t, probe))};
  const size_t n = t.lower.size(), last = s.size() - n;
  const char* const data = s.data();
  // The candidates of one stretch in order; a stop when one decides.
  auto tryBits = [&](uint64_t bits, size_t base, WideStop& stop) {
    for (; bits != 0; bits &= bits - 1) {
      const size_t at = base + static_cast<size_t>(std::countr_zero(bits));
      if (at > last) {
        stop = WideStop{WideStop::kNothing, 0};
        return true;
      }
      // The whole text is there (at <= last): most places differ early.
      const size_t d = FirstDifference(t, data + at);
      const bool longer = d != n && t.folds && FoldLead(t, d) != t.lower[d] && data[at + d] == FoldLead(t, d);
      if (const size_t len = d == n ? n : longer ? TextAt(t, s, at) : 0) {
        stop = WideStop{at, len};
        return true;
      }
    }
    return false;
  };
  WideStop stop;
  bool stopped = false;
  // Blocks of 64 while p + probe + 64 <= size (the subject is longer than the probe here).
  for (const size_t end = s.size() - probe; !stopped && p + 64 <= end; p += 64) {
    const uint64_t bits = Candidates<kFirstExact, kProbeExact>(w, data + p, probe) |
                          static_cast<uint64_t>(Candidates<kFirstExact, kProbeExact>(w, data + p + 32, probe))
                              << 32;
    stopped = bits != 0 && tryBits(bits, p, stop);
  }
  if (!stopped && p + probe + 32 <= s.size()) {
    const uint32_t bits = Candidates<kFirstExact, kProbeExact>(w, data + p, probe);
    stopped = bits != 0 && tryBits(bits, p, stop);
    p += 32;
  }
  if (!stopped) stop = WideStop{p, 0};
  // The 256-bit values stay in their registers across the calls above (the
  // compiler knows the callees leave them alone) and so it does not clear
  // their upper halves on the way out after one: cleared here, or the
  // caller's SSE code ran several times slower after every search.
  _mm256_zeroupper();
  return stop;
}

// In a subject that holds no longer form of a letter (`plain`), a match is
// the text byte for byte, so the last byte serves as the probe: "<span
// class=" starts many tags, while its "s" would be the probe otherwise.
WideStop FindTextWide(const PlainText& t, std::string_view s, size_t p, bool plain) {
  const size_t probe = plain ? t.far : t.probe;
  const bool firstExact = t.mask[0] == 0, probeExact = t.mask[probe] == 0;
  if (firstExact && probeExact) return FindTextWideAs<true, true>(t, s, p, probe);
  if (firstExact) return FindTextWideAs<true, false>(t, s, p, probe);
  if (probeExact) return FindTextWideAs<false, true>(t, s, p, probe);
  return FindTextWideAs<false, false>(t, s, p, probe);
}

#endif

// The first place at or after `from` where the text matches: its position and length.
std::optional<std::pair<size_t, size_t>> FindText(const PlainText& t, std::string_view s, size_t from,
                                                  bool plain) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (from + (plain ? t.far : t.probe) + 32 <= s.size() && HasAvx2()) {
    const WideStop stop = FindTextWide(t, s, from, plain);
    if (stop.Nothing()) return std::nullopt;
    if (stop.len != 0) return std::make_pair(stop.at, stop.len);
    from = stop.at;
  }
#endif
  const char first = t.lower[0];
  if (t.mask[0] == 0) {
    // The first character has one form: memchr finds where to look.
    for (size_t p = from; p < s.size(); ++p) {
      const void* hit = std::memchr(s.data() + p, first, s.size() - p);
      if (!hit) return std::nullopt;
      p = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
      if (t.quick && p + 4 <= s.size()) {
        uint32_t w;
        std::memcpy(&w, s.data() + p, 4);
        if ((w | t.mask4) != t.lower4) continue;
      }
      if (const size_t n = TextAt(t, s, p)) return std::make_pair(p, n);
    }
    return std::nullopt;
  }
  const char upper = static_cast<char>(first - 0x20);
  const char other = first == 'k' ? '\xE2' : first == 's' ? '\xC5' : first;
  for (size_t p = from; p < s.size(); ++p) {
    const char b = s[p];
    if (b != first && b != upper && b != other) continue;
    if (const size_t n = TextAt(t, s, p)) return std::make_pair(p, n);
  }
  return std::nullopt;
}

// Whether the bytes hold U+017F or U+212A, looked for byte by byte.
bool HoldsLongerFormBytes(std::string_view s) {
  return s.find("\xC5\xBF") != std::string_view::npos || s.find("\xE2\x84\xAA") != std::string_view::npos;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Looks at the first bytes of the forms (0xC5, 0xE2) 64 bytes at a time,
// and only where one stands at the bytes themselves: 0xE2 also starts
// dashes and quotes, common in Chinese text.
__attribute__((target("avx2"))) bool HoldsLongerFormWide(std::string_view s) {
  const char* const data = s.data();
  const __m256i c5 = _mm256_set1_epi8('\xC5'), e2 = _mm256_set1_epi8('\xE2');
  size_t i = 0;
  for (; i + 64 <= s.size(); i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
    const __m256i leads =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, c5), _mm256_cmpeq_epi8(a, e2)),
                        _mm256_or_si256(_mm256_cmpeq_epi8(b, c5), _mm256_cmpeq_epi8(b, e2)));
    if (_mm256_testz_si256(leads, leads)) continue;
    // A form that starts in these 64 bytes ends within the next two. Its
    // first two bytes are looked at together first ("\xE2\x80" is a dash).
    if (i + 65 <= s.size()) {
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 1));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 33));
      const __m256i bf = _mm256_set1_epi8('\xBF'), x84 = _mm256_set1_epi8('\x84');
      const __m256i longS =
          _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, c5), _mm256_cmpeq_epi8(a1, bf)),
                          _mm256_and_si256(_mm256_cmpeq_epi8(b, c5), _mm256_cmpeq_epi8(b1, bf)));
      const __m256i kelvin =
          _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, e2), _mm256_cmpeq_epi8(a1, x84)),
                          _mm256_and_si256(_mm256_cmpeq_epi8(b, e2), _mm256_cmpeq_epi8(b1, x84)));
      const __m256i both = _mm256_or_si256(longS, kelvin);
      if (_mm256_testz_si256(both, both)) continue;
    }
    if (HoldsLongerFormBytes(s.substr(i, 66))) return true;
  }
  return HoldsLongerFormBytes(s.substr(i));
}
#endif

// True when the bytes hold U+017F or U+212A.
bool HoldsLongerForm(std::string_view s) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return HoldsLongerFormWide(s);
#endif
  return HoldsLongerFormBytes(s);
}

// What a search for a bounded pattern found.
enum class Bounded { kNone, kFound, kLeftToPcre2 };
using BoundedOffsets = std::array<size_t, 2 * kBoundedPairs>;

// The bounded pattern's first match at or after start, as PCRE2 would give
// it, its offsets into `offsets`; left to PCRE2 when the match would cross
// bytes that are not UTF-8 (which "." never takes).
Bounded FindBounded(const BoundedPattern& b, const RegexSubject& subject, size_t start, BoundedOffsets& offsets) {
  const std::string_view s = subject.Bytes();
  // Each text at its first place after the one before: a later place of a
  // text ends later (its characters are a later run of the same text), so
  // when the rest does not follow the first place, it follows none; and the
  // shortest ".*" before it is what a lazy ".*" takes.
  size_t at = start, set = b.whole ? 4 : 2;
  for (size_t i = 0; i < b.texts.size(); ++i) {
    const auto found = FindText(b.texts[i], s, at, subject.KnownPlain());
    if (!found) return Bounded::kNone;
    if (i == 0) {
      offsets[0] = found->first;
    } else if (b.groups[i - 1]) {
      offsets[set++] = at;
      offsets[set++] = found->first;
    }
    at = found->first + found->second;
  }
  offsets[1] = at;
  if (!subject.KnownValid() && !IsValidUtf8(s.substr(offsets[0], at - offsets[0]))) return Bounded::kLeftToPcre2;
  if (b.whole) {
    offsets[2] = offsets[0];
    offsets[3] = at;
  }
  return Bounded::kFound;
}

// A trail byte of a UTF-8 character: a piece that starts or ends before one
// cuts the character.
bool IsTrailByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

RegexSubject RegexSubject::Checked(std::string_view bytes) {
  RegexSubject s(bytes);
  s.valid_ = IsValidUtf8(bytes);
  return s;
}

RegexSubject RegexSubject::Decoded(const Utf8Text& text) {
  RegexSubject s(text.bytes);
  s.valid_ = text.valid;
  s.plain_ = !HoldsLongerForm(text.bytes);
  return s;
}

RegexSubject RegexSubject::Piece(size_t pos, size_t len) const {
  RegexSubject piece(bytes_.substr(std::min(pos, bytes_.size()), len));
  const size_t begin = static_cast<size_t>(piece.bytes_.data() - bytes_.data());
  const size_t end = begin + piece.bytes_.size();
  piece.plain_ = plain_;
  piece.valid_ = valid_ && (begin == bytes_.size() || !IsTrailByte(bytes_[begin])) &&
                 (end == bytes_.size() || !IsTrailByte(bytes_[end]));
  return piece;
}

RegexSubject RegexMatch::Piece(size_t i) const {
  RegexSubject whole(subject_);
  whole.valid_ = valid_;
  whole.plain_ = plain_;
  const size_t p = Pos(i);
  return p == npos ? RegexSubject(std::string_view()) : whole.Piece(p, Len(i));
}

void RegexMatch::SetOffsets(const size_t* offsets, size_t set, size_t count) {
  size_t* to = inline_.data();
  if (count > kInline) {
    more_.resize(count);
    to = more_.data();
  }
  std::copy(offsets, offsets + set, to);
  std::fill(to + set, to + count, npos);
  count_ = count;
}

size_t RegexMatch::Pos(size_t i) const { return i < GroupCount() ? Offsets()[2 * i] : npos; }

size_t RegexMatch::Len(size_t i) const {
  if (i >= GroupCount() || Offsets()[2 * i] == npos) return 0;
  return Offsets()[2 * i + 1] - Offsets()[2 * i];
}

std::string_view RegexMatch::Group(size_t i) const {
  size_t p = Pos(i);
  return p == npos ? std::string_view() : subject_.substr(p, Len(i));
}

RegExpr::RegExpr(std::string_view pattern, RegexOptions options) : pattern_(pattern), options_(options) {
  if (pattern.empty()) return;  // an empty pattern never matches
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   CompileFlags(options), &err, &errOffset, ctx);
  pcre2_compile_context_free(ctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof(buf));
    error_ = std::string(reinterpret_cast<char*>(buf)) + " at offset " + std::to_string(errOffset);
    return;
  }
  code_ = std::make_unique<Code>();
  code_->code = code;
  code_->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  code_->bounded = AsBounded(pattern, options);
  uint32_t groups = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups) == 0) code_->pairs = groups + 1;
  // Its groups as PCRE2 counts them, or the pattern is searched by PCRE2 alone.
  if (code_->bounded && code_->bounded->pairs != code_->pairs) code_->bounded.reset();
}

RegExpr::~RegExpr() = default;
RegExpr::RegExpr(RegExpr&&) noexcept = default;
RegExpr& RegExpr::operator=(RegExpr&&) noexcept = default;

bool RegExpr::Exec(std::string_view subject, RegexMatch& match, size_t start) const {
  return Exec(RegexSubject(subject), match, start);
}

bool RegExpr::Exec(const RegexSubject& checked, RegexMatch& match, size_t start) const {
  const std::string_view subject = checked.Bytes();
  if (!code_ || start > subject.size()) return false;
  auto found = [&](const size_t* offsets, size_t set, size_t count) {
    match.failure_.clear();
    match.subject_ = subject;
    match.valid_ = checked.KnownValid();
    match.plain_ = checked.KnownPlain();
    match.SetOffsets(offsets, set, count);
    return true;
  };
  if (code_->bounded) {
    BoundedOffsets offsets;
    const Bounded bounded = FindBounded(*code_->bounded, checked, start, offsets);
    if (bounded == Bounded::kNone) {
      match.failure_.clear();
      return false;
    }
    if (bounded == Bounded::kFound) return found(offsets.data(), 2 * code_->pairs, 2 * code_->pairs);
    assert(bounded == Bounded::kLeftToPcre2);
  }
  MatchData own;
  pcre2_match_data* md = code_->pairs <= kSharedPairs ? ThreadMatchData() : nullptr;
  if (!md) {
    own.reset(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    md = own.get();
  }
  if (!md) return false;
  pcre2_match_context* context = ThreadSearchContext().For(subject.size());
  auto run = [&](uint32_t opts) {
    return pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, opts,
                       md, context);
  };
  int rc = run(0);
  // A backtrack deeper than the JIT's stack falls back to the interpreter,
  // whose frames live on the heap.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = run(PCRE2_NO_JIT);
  if (rc < 0) {
    match.failure_.clear();
    if (rc != PCRE2_ERROR_NOMATCH) {
      PCRE2_UCHAR buf[128];
      pcre2_get_error_message(rc, buf, sizeof(buf));
      match.failure_ = reinterpret_cast<const char*>(buf);
    }
    return false;
  }
  // The pattern's own groups; those a search did not set read as unset.
  const uint32_t pairs = std::min(code_->pairs, pcre2_get_ovector_count(md));
  const uint32_t set = static_cast<uint32_t>(rc) < pairs ? static_cast<uint32_t>(rc) : pairs;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  static_assert(PCRE2_UNSET == RegexMatch::npos, "an unset group reads as npos");
  return found(ov, 2 * set, 2 * pairs);
}

bool RegExpr::ExecNext(std::string_view subject, RegexMatch& match) const {
  return ExecNext(RegexSubject(subject), match);
}

bool RegExpr::ExecNext(const RegexSubject& checked, RegexMatch& match) const {
  const std::string_view subject = checked.Bytes();
  size_t start = match.End();
  if (match.Len(0) == 0) {
    if (start >= subject.size()) return false;
    start += CharLength(subject, start);
  }
  return Exec(checked, match, start);
}

std::vector<RegexMatch> RegExpr::FindAll(std::string_view subject) const {
  std::vector<RegexMatch> all;
  RegexMatch m;
  for (bool found = Exec(subject, m); found; found = ExecNext(subject, m)) all.push_back(m);
  return all;
}

bool RegExpr::Matches(std::string_view subject) const {
  RegexMatch m;
  return Exec(subject, m);
}

std::string RegExpr::Capture(std::string_view subject, size_t group) const {
  RegexMatch m;
  return Exec(subject, m) ? m.Str(group) : std::string();
}

std::string RegExpr::Substitute(const RegexMatch& match, std::string_view templ) {
  std::string out;
  out.reserve(templ.size());
  for (size_t i = 0; i < templ.size(); ++i) {
    char c = templ[i];
    if (c == '\\' && i + 1 < templ.size() && (templ[i + 1] == '$' || templ[i + 1] == '\\')) {
      out += templ[++i];
      continue;
    }
    if (c != '$' || i + 1 >= templ.size()) {
      out += c;
      continue;
    }
    char n = templ[i + 1];
    if (n == '&') {
      out += match.Group(0);
      ++i;
    } else if (n >= '0' && n <= '9') {
      out += match.Group(static_cast<size_t>(n - '0'));
      ++i;
    } else if (n == '{') {
      size_t close = templ.find('}', i + 2);
      size_t group = 0;
      bool digits = close != std::string_view::npos && close > i + 2 && close - i - 2 <= 3;
      for (size_t k = i + 2; digits && k < close; ++k) {
        digits = templ[k] >= '0' && templ[k] <= '9';
        group = group * 10 + static_cast<size_t>(templ[k] - '0');
      }
      if (!digits) {
        out += c;
        continue;
      }
      out += match.Group(group);
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

std::string RegExpr::Replace(std::string_view subject, std::string_view replacement, bool substitute) const {
  std::string out;
  size_t copied = 0;
  RegexMatch m;
  for (bool found = Exec(subject, m); found; found = ExecNext(subject, m)) {
    out.append(subject.substr(copied, m.Pos(0) - copied));
    if (substitute) {
      out += Substitute(m, replacement);
    } else {
      out.append(replacement);
    }
    copied = m.End();
  }
  out.append(subject.substr(copied));
  return out;
}

std::shared_ptr<const RegExpr> CompileCached(std::string_view pattern, RegexOptions options) {
  // Patterns come from the site file, the filters and the program itself: a
  // bounded set. The cap only guards against a pathological caller.
  constexpr size_t kMaxEntries = 4096;
  static std::mutex mutex;
  static std::map<std::pair<std::string, unsigned>, std::shared_ptr<const RegExpr>, std::less<>> cache;
  unsigned key = (options.caseless ? 1u : 0u) | (options.dotAll ? 2u : 0u) | (options.multiLine ? 4u : 0u) |
                 (options.lazy ? 8u : 0u);
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(std::make_pair(std::string(pattern), key));
  if (it != cache.end()) return it->second;
  if (cache.size() >= kMaxEntries) cache.clear();
  auto re = std::make_shared<const RegExpr>(pattern, options);
  cache.emplace(std::make_pair(std::string(pattern), key), re);
  return re;
}

std::string RegexQuote(std::string_view literal) {
  static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}-/#";
  std::string out;
  for (char c : literal) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace platform
