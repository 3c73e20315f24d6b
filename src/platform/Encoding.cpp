#include "platform/Encoding.h"

#include "platform/CpuFeatures.h"

#include <iconv.h>
#include <unicode/ucnv.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace platform {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// One iconv descriptor per thread and direction: iconv_t keeps shift state
// and must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert this encoding");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts one sequence of exactly in.size() bytes into out (room for 8
  // bytes); the number of bytes written, or 0 when the bytes are not one valid
  // sequence.
  size_t One(std::string_view in, char* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out;
    size_t dstLeft = 8;
    if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || srcLeft != 0) return 0;
    return static_cast<size_t>(dst - out);
  }

  // Converts the whole input; on an invalid or truncated sequence calls
  // onBad(out) and skips one input byte.
  template <typename OnBad>
  std::string Run(std::string_view in, OnBad onBad) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(in.size() * 3 / 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
      char* dst = buf;
      size_t dstLeft = sizeof(buf);
      size_t r = iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
      out.append(buf, dst - buf);
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      onBad(out);
      ++src;
      --srcLeft;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

Converter& FromGbk() {
  thread_local Converter c("UTF-8", "GB18030");
  return c;
}

Converter& ToGbk() {
  thread_local Converter c("GB18030", "UTF-8");
  return c;
}

// A converter from any charset iconv knows to UTF-8, made once per thread and
// label; null when iconv does not know the label.
Converter* FromCharset(const std::string& label) {
  thread_local std::map<std::string, std::unique_ptr<Converter>> converters;
  auto it = converters.find(label);
  if (it == converters.end()) {
    std::unique_ptr<Converter> c;
    try {
      c = std::make_unique<Converter>("UTF-8", label.c_str());
    } catch (const std::runtime_error&) {
    }
    it = converters.emplace(label, std::move(c)).first;
  }
  return it->second.get();
}

// The two-byte GB18030 codes as UTF-16 units; 0 where iconv has to decide.
constexpr uint16_t kTwoByte[] = {
#include "platform/Gb18030Table.inc"
};
static_assert(std::size(kTwoByte) == 126 * 190);

// The table slot of a trail byte, or -1 when it cannot trail a two-byte code.
inline int TrailSlot(unsigned char t) {
  if (t >= 0x40 && t <= 0x7E) return t - 0x40;
  if (t >= 0x80 && t <= 0xFE) return t - 0x41;
  return -1;
}

inline char* PutUtf8(char* p, uint32_t u) {
  if (u < 0x80) {
    *p++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *p++ = static_cast<char>(0xC0 | u >> 6);
    *p++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *p++ = static_cast<char>(0xE0 | u >> 12);
    *p++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
    *p++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return p;
}

// The table in the form the decoder writes: the UTF-8 of every two-byte code
// by lead (0x81..0xFE) and trail byte, one look-up a code: its bytes in the
// low three bytes and their count in the top byte; 0 where the pair is no
// two-byte code (iconv is asked).
struct DecodeTables {
  uint32_t utf8[0xFE - 0x81 + 1][256];
  bool valid = true;  // every entry's bytes are well-formed UTF-8 (checked once here)
  DecodeTables() {
    for (size_t lead = 0; lead < std::size(utf8); ++lead)
      for (int trail = 0; trail < 256; ++trail) {
        const int slot = TrailSlot(static_cast<unsigned char>(trail));
        const char32_t code = slot < 0 ? 0 : kTwoByte[lead * 190 + static_cast<size_t>(slot)];
        char bytes[4] = {};
        const size_t n = code == 0 ? 0 : static_cast<size_t>(PutUtf8(bytes, code) - bytes);
        uint32_t packed = 0;
        std::memcpy(&packed, bytes, 3);
        utf8[lead][trail] = packed | static_cast<uint32_t>(n) << 24;
        valid = valid && IsValidUtf8(std::string_view(bytes, n));
      }
  }
};

const DecodeTables& Tables() {
  static const DecodeTables tables;
  return tables;
}

// The two-byte code at s as the table has it: four bytes written at o, its
// UTF-8 length kept (the caller's buffer has room), and both moved past it;
// false, nothing moved, when s holds no code of the table. The caller knows
// s[1] is there.
inline bool TakeTableCode(const DecodeTables& t, const unsigned char*& s, char*& o) {
  const unsigned row = s[0] - 0x81u;
  if (row > 0xFE - 0x81) return false;
  const uint32_t packed = t.utf8[row][s[1]];
  if (packed == 0) return false;
  std::memcpy(o, &packed, 4);
  o += packed >> 24;
  s += 2;
  return true;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Decodes from in[i] while the bytes are ASCII or two-byte codes of the table
// (what a Chinese page is made of), up to `end`; a code's trail byte may lie
// at `end` itself when it is before `n`. Writes at p and gives where it
// stopped: `end`, or a byte left to the caller. ASCII goes 32 bytes at a time
// (all 32 written, then as many kept as were ASCII); codes go two at a time
// while both have three bytes of UTF-8, their table entries read side by side.
// The caller's buffer has room for three bytes a byte read, so neither the 32
// bytes written nor the seven of two codes can pass its end. The codes are not
// fetched with a gather: on the processors measured it took longer than the
// loads one by one.
__attribute__((target("avx2"))) size_t DecodeCommonWide(const DecodeTables& t, const unsigned char* in, size_t i,
                                                       size_t end, size_t n, char*& p) {
  const unsigned char* s = in + i;
  const unsigned char* const e = in + end;
  const unsigned char* const codeStop = in + std::min(end, n - 1);  // a lead needs its trail byte
  char* o = p;
  while (s < e) {
    while (e - s >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), v);
      const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
      const size_t ascii = high == 0 ? 32 : static_cast<size_t>(std::countr_zero(high));
      o += ascii;
      s += ascii;
      if (ascii < 32) break;
    }
    while (s < e && *s < 0x80) *o++ = static_cast<char>(*s++);
    const unsigned char* const codes = s;
    for (;;) {
      if (codeStop - s >= 3) {  // the second lead is before codeStop, so its trail is there
        const unsigned row0 = s[0] - 0x81u;
        const unsigned row1 = s[2] - 0x81u;
        if (row0 <= 0xFE - 0x81 && row1 <= 0xFE - 0x81) {
          const uint32_t first = t.utf8[row0][s[1]];
          const uint32_t second = t.utf8[row1][s[3]];
          // Counts are 0..3: both are 3 only when their common bits are.
          if ((first & second) >> 24 == 3) {
            std::memcpy(o, &first, 4);
            std::memcpy(o + 3, &second, 4);
            o += 6;
            s += 4;
            continue;
          }
        }
      }
      // One code of any length, as the table has it.
      if (s >= codeStop || !TakeTableCode(t, s, o)) break;
    }
    if (s == codes && s < e) break;  // neither ASCII nor a code of the table
  }
  p = o;
  return static_cast<size_t>(s - in);
}
#endif

// How many bytes iconv is to look at for the sequence starting at s[i].
inline size_t SequenceGuess(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (b(i) < 0x81 || b(i) > 0xFE || i + 1 >= s.size()) return 1;
  if (b(i + 1) >= 0x30 && b(i + 1) <= 0x39) return std::min<size_t>(4, s.size() - i);
  return 2;
}

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// Sixteen bytes at a time from p (a character's start) while every character
// in them is well-formed and none is led by a byte whose second byte has a
// narrower range (C0, C1, E0, ED, F0 and above): the classes of the bytes are
// compared, so that every trail byte follows a lead that asks for it and
// every lead is followed by as many. Gives where it stopped (a character's
// start, every byte before it checked), or nullptr at a malformed character.
const unsigned char* CheckUtf8Blocks(const unsigned char* p, const unsigned char* end) {
  const __m128i trailMask = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i trail = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));  // unsigned order as signed
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int high = _mm_movemask_epi8(v);
    if (high == 0) {  // ASCII
      p += 16;
      continue;
    }
    const __m128i u = _mm_xor_si128(v, flip);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC1)))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE0))),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xED)))),
                                  _mm_cmpgt_epi8(u, _mm_set1_epi8(0xEF ^ 0x80))));
    if (_mm_movemask_epi8(special) != 0) return p;
    const unsigned trails = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, trailMask), trail)));
    const unsigned leads = static_cast<unsigned>(high) & ~trails;  // C2 and above
    const unsigned leads3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(u, _mm_set1_epi8(0xDF ^ 0x80))));
    // Bit i: byte i must be a trail byte (of a lead one or two bytes before it).
    const unsigned wanted = leads << 1 | leads3 << 2;
    if ((wanted & 0xFFFF) != trails) return nullptr;
    // A character cut by the block's end starts the next block.
    p += wanted >> 16 ? 31 - __builtin_clz(leads) : 16;
  }
  return p;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same, thirty-two bytes at a time, where the processor has AVX2.
__attribute__((target("avx2"))) const unsigned char* CheckUtf8WideBlocks(const unsigned char* p,
                                                                       const unsigned char* end) {
  const __m256i trailMask = _mm256_set1_epi8(static_cast<char>(0xC0));
  const __m256i trail = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  while (end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(v));
    if (high == 0) {  // ASCII
      p += 32;
      continue;
    }
    const __m256i u = _mm256_xor_si256(v, flip);
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC0))),
                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xC1)))),
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE0))),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xED)))),
                        _mm256_cmpgt_epi8(u, _mm256_set1_epi8(0xEF ^ 0x80))));
    if (_mm256_movemask_epi8(special) != 0) return p;
    const auto trails =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, trailMask), trail)));
    const uint32_t leads = high & ~trails;
    const auto leads3 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(u, _mm256_set1_epi8(0xDF ^ 0x80))));
    const uint64_t wanted = static_cast<uint64_t>(leads) << 1 | static_cast<uint64_t>(leads3) << 2;
    if (static_cast<uint32_t>(wanted) != trails) return nullptr;
    p += wanted >> 32 ? 31 - __builtin_clz(leads) : 32;
  }
  return p;
}
#endif

}  // namespace
#endif

bool IsValidUtf8(std::string_view bytes) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = begin + bytes.size();
  const unsigned char* p = begin;
  while (p < end) {
#if defined(__SSE2__)
#if defined(__x86_64__) && defined(__GNUC__)
    if (end - p >= 32 && HasAvx2()) {
      p = CheckUtf8WideBlocks(p, end);
      if (p == nullptr) return false;
    }
#endif
    p = CheckUtf8Blocks(p, end);
    if (p == nullptr) return false;
    if (p == end) break;
#else
    // Eight ASCII bytes at a time: most of a page is markup.
    for (uint64_t eight; end - p >= 8; p += 8) {
      std::memcpy(&eight, p, 8);
      if ((eight & 0x8080808080808080ULL) != 0) break;
    }
    if (p == end) break;
#endif
    // One character, then blocks again.
    const size_t n = Utf8SequenceLength(bytes, static_cast<size_t>(p - begin));
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string GbkToUtf8(std::string_view gbk) { return GbkToUtf8Text(gbk).bytes; }

Utf8Text GbkToUtf8Text(std::string_view gbk) {
  // A block of input at a time into a buffer with three bytes of room per
  // input byte (U+FFFD for a stray byte), so no check is needed inside the block.
  constexpr size_t kBlock = 16 * 1024;
  char buf[3 * kBlock + 8];
  const size_t n = gbk.size();
  const unsigned char* in = reinterpret_cast<const unsigned char*>(gbk.data());
  const DecodeTables& t = Tables();
  Utf8Text text{std::string(), t.valid};
  std::string& out = text.bytes;
  out.reserve(n + n / 2 + 16);
  size_t i = 0;
  char* p = buf;
#if defined(__x86_64__) && defined(__GNUC__)
  const bool wide = HasAvx2();
#endif
  // The two-byte codes from position i on, read from the table, until one
  // that is not (or the end); false when there was none.
  const auto twoByteRun = [&t, in, n, &i, &p](size_t end) {
    const unsigned char* s = in + i;
    const unsigned char* const stop = in + std::min(end, n - 1);
    char* o = p;
    while (s < stop && TakeTableCode(t, s, o)) {
    }
    const bool any = s != in + i;
    i = static_cast<size_t>(s - in);
    p = o;
    return any;
  };
  while (i < n) {
    const size_t end = std::min(n, i + kBlock);
    p = buf;
    while (i < end) {
#if defined(__x86_64__) && defined(__GNUC__)
      if (wide) {
        i = DecodeCommonWide(t, in, i, end, n, p);
        if (i >= end) break;
      }
#endif
      if (i + 8 <= end) {
        uint64_t eight;
        std::memcpy(&eight, in + i, 8);
        const uint64_t high = eight & 0x8080808080808080ull;
        // The ASCII bytes before the first that is not, copied at once (the
        // buffer has room for all eight).
        const size_t ascii = high == 0 ? 8
                             : std::endian::native == std::endian::little
                                 ? static_cast<size_t>(std::countr_zero(high)) / 8
                                 : static_cast<size_t>(std::countl_zero(high)) / 8;
        std::memcpy(p, in + i, 8);
        p += ascii;
        i += ascii;
        if (ascii == 8) continue;
      }
      const unsigned char c = in[i];
      if (c < 0x80) {
        *p++ = static_cast<char>(c);
        ++i;
        continue;
      }
      if (twoByteRun(end)) continue;  // Chinese text comes in runs of them
      const size_t len = SequenceGuess(gbk, i);
      if (const size_t got = FromGbk().One(gbk.substr(i, len), p); got != 0) {
        text.valid = text.valid && IsValidUtf8(std::string_view(p, got));
        p += got;
        i += len;
      } else {
        std::memcpy(p, kReplacementUtf8.data(), kReplacementUtf8.size());
        p += kReplacementUtf8.size();
        ++i;
      }
    }
    out.append(buf, static_cast<size_t>(p - buf));
  }
  return text;
}

std::string GbkToUtf8Iconv(std::string_view gbk) {
  return FromGbk().Run(gbk, [](std::string& out) { out += kReplacementUtf8; });
}

std::string GbkToUtf8Icu(std::string_view gbk) {
  struct Pair {
    UConverter* from = nullptr;
    UConverter* to = nullptr;
    Pair() {
      UErrorCode e = U_ZERO_ERROR;
      from = ucnv_open("GB18030", &e);
      to = ucnv_open("UTF-8", &e);
      if (U_FAILURE(e)) throw std::runtime_error("ICU cannot convert GB18030");
    }
    ~Pair() {
      ucnv_close(from);
      ucnv_close(to);
    }
  };
  thread_local Pair pair;
  std::string out(gbk.size() * 3 + 16, '\0');
  char* target = out.data();
  const char* source = gbk.data();
  UErrorCode e = U_ZERO_ERROR;
  ucnv_convertEx(pair.to, pair.from, &target, out.data() + out.size(), &source, gbk.data() + gbk.size(),
                 nullptr, nullptr, nullptr, nullptr, true, true, &e);
  out.resize(U_FAILURE(e) ? 0 : static_cast<size_t>(target - out.data()));
  return out;
}

std::string SanitizeUtf8(std::string_view s) { return SanitizeUtf8Text(s).bytes; }

Utf8Text SanitizeUtf8Text(std::string_view s) {
  // Valid either way: checked whole, or rebuilt from checked sequences and U+FFFD.
  if (IsValidUtf8(s)) return {std::string(s), true};
  Utf8Text text{std::string(), true};
  std::string& out = text.bytes;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += kReplacementUtf8;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return text;
}

namespace {

// windows-1252's characters for the bytes 0x80..0x9F; 0 for the five it
// leaves undefined. The bytes 0xA0..0xFF are U+00A0..U+00FF.
constexpr char16_t kWindows1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                           0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

Utf8Text Utf8OrWindows1252Text(std::string_view s) {
  if (IsValidUtf8(s)) return {std::string(s), true};
  // Rebuilt from checked sequences and characters of the table: valid.
  Utf8Text text{std::string(), true};
  std::string& out = text.bytes;
  out.reserve(s.size() + s.size() / 8 + 16);
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // Never ASCII here: an ASCII byte is a sequence of its own.
    const auto b = static_cast<unsigned char>(s[i++]);
    const char32_t code = b >= 0xA0 ? b : kWindows1252High[b - 0x80];
    if (code == 0) {
      out += kReplacementUtf8;
    } else {
      char buf[3];
      out.append(buf, static_cast<size_t>(PutUtf8(buf, code) - buf));
    }
  }
  return text;
}

std::string CanonicalCharset(std::string_view label) {
  while (!label.empty() && (label.front() == ' ' || label.front() == '"' || label.front() == '\''))
    label.remove_prefix(1);
  while (!label.empty() && (label.back() == ' ' || label.back() == '"' || label.back() == '\''))
    label.remove_suffix(1);
  std::string upper(label);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static constexpr std::string_view kGbk[] = {"GBK",      "GB2312",      "GB18030",    "X-GBK",   "CP936",
                                              "MS936",    "WINDOWS-936", "GB_2312-80", "GB_2312", "EUC-CN",
                                              "X-EUC-CN", "CSGB2312",    "CHINESE"};
  static constexpr std::string_view kUtf8[] = {"UTF-8", "UTF8", "UNICODE-1-1-UTF-8", "X-UNICODE20UTF8"};
  if (std::find(std::begin(kGbk), std::end(kGbk), upper) != std::end(kGbk)) return "GB18030";
  static constexpr std::string_view kLatin1[] = {
      "ISO-8859-1",      "ISO8859-1",      "ISO88591", "ISO_8859-1",
      "ISO_8859-1:1987", "ISO-IR-100",     "LATIN1",   "L1",
      "CSISOLATIN1",     "CP819",          "IBM819",   "US-ASCII",
      "ASCII",           "ANSI_X3.4-1968", "CP1252",   "X-CP1252"};
  if (std::find(std::begin(kUtf8), std::end(kUtf8), upper) != std::end(kUtf8)) return "UTF-8";
  if (std::find(std::begin(kLatin1), std::end(kLatin1), upper) != std::end(kLatin1)) return "WINDOWS-1252";
  return upper;
}

std::optional<std::string> DecodeToUtf8(std::string_view bytes, std::string_view charset) {
  auto text = DecodeToUtf8Text(bytes, charset);
  if (!text) return std::nullopt;
  return std::move(text->bytes);
}

std::optional<Utf8Text> DecodeToUtf8Text(std::string_view bytes, std::string_view charset) {
  const std::string label = CanonicalCharset(charset);
  if (label.empty()) return std::nullopt;
  if (label == "UTF-8") return SanitizeUtf8Text(bytes);
  if (label == "GB18030") return GbkToUtf8Text(bytes);
  Converter* c = FromCharset(label);
  if (!c) return std::nullopt;
  // What iconv wrote is not checked here: a reader checks it.
  return Utf8Text{c->Run(bytes, [](std::string& out) { out += kReplacementUtf8; }), false};
}

std::string Utf8ToGbk(std::string_view utf8) {
  return ToGbk().Run(utf8, [](std::string& out) { out += '?'; });
}

std::size_t GbkByteLength(std::string_view utf8) {
  // ASCII stays one byte; everything else takes two or four in GB18030.
  std::size_t ascii = 0;
  for (char c : utf8) ascii += static_cast<unsigned char>(c) < 0x80;
  if (ascii == utf8.size()) return ascii;
  return Utf8ToGbk(utf8).size();
}

}  // namespace platform
