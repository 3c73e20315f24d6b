// Comparison and hashing of typed values (what B-tree keys and duplicate
// searches cost) beside memcmp, strcmp and ICU's own collation on the same values.
#include <strings.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"
#include "platform/Utf16.h"

namespace {

using acr::TACRVariant;
// The word lists, value vectors and index arithmetic below share this size. Its being a power of
// two matters to the stride in Pairs.
constexpr size_t kCount = 1024;

// The fixed seed gives the same words on each call, so benchmarks that are set against each other
// work on equal text. All words share a 12-byte prefix, which a comparison has to get through
// before it reaches a difference.
std::vector<std::string> AsciiWords() {
  std::mt19937 rng(1);
  std::vector<std::string> w;
  for (size_t i = 0; i < kCount; ++i) {
    std::string s = "Topic title ";
    // Letters 0, 3, 6 and 9 become capitals by subtracting 32: 'a' is 97, and 97 - 32 = 65 is 'A'.
    // The mixed case gives the case-insensitive runs something to fold.
    for (int k = 0; k < 12; ++k) s += static_cast<char>('a' + rng() % 26 - (k % 3 == 0 ? 32 : 0));
    w.push_back(s);
  }
  return w;
}

// Six parts of two characters each: 36 bytes as UTF-8, or 12 units as UTF-16. With only ten parts
// to draw from, some pairs share their first characters.
std::vector<std::string> ChineseWords() {
  static const char* const kParts[] = {"论坛", "主题", "回复", "下载", "图片",
                                       "作者", "文章", "精华", "版块", "浏览"};
  std::mt19937 rng(2);
  std::vector<std::string> w;
  for (size_t i = 0; i < kCount; ++i) {
    std::string s;
    for (int k = 0; k < 6; ++k) s += kParts[rng() % 10];
    w.push_back(s);
  }
  return w;
}

// Each value is its own heap object, so a comparison follows two pointers, which the peers on
// plain vectors of numbers do not. With `wide` the text is converted here, outside the timed loop.
std::vector<std::unique_ptr<TACRVariant>> Values(const std::vector<std::string>& words, bool wide) {
  std::vector<std::unique_ptr<TACRVariant>> v;
  for (const auto& s : words) {
    v.push_back(std::make_unique<TACRVariant>());
    if (wide) {
      v.back()->SetAsWideString(platform::Utf8ToUtf16(s));
    } else {
      v.back()->SetAsString(s);
    }
  }
  return v;
}

template <class F>
void Pairs(benchmark::State& state, F compare) {
  // The second index moves in steps of 7, which is odd and so reaches all 1024 slots: i = 0
  // compares 0 with 3, i = 1 compares 1 with 10. The indices differ by 6i + 3, an odd number and
  // so no multiple of 1024, which means a value is never compared with itself.
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare(i % kCount, (i * 7 + 3) % kCount));
    ++i;
  }
}

// The caller owns the collator and must release it with ucol_close once its loop is done.
UCollator* Collator(UCollationStrength strength) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open("", &status);
  ucol_setStrength(c, strength);
  return c;
}

void BM_VariantInt(benchmark::State& state) {
  std::vector<std::unique_ptr<TACRVariant>> v;
  std::mt19937 rng(3);
  for (size_t i = 0; i < kCount; ++i) {
    v.push_back(std::make_unique<TACRVariant>());
    v.back()->SetAsInteger(static_cast<int32_t>(rng()));
  }
  Pairs(state, [&](size_t a, size_t b) { return v[a]->Compare(*v[b]); });
}
// Seed 3 repeats the numbers of BM_VariantInt. memcmp is here for its cost, not its order: on a
// little-endian machine it puts 256 before 1, because their first bytes are 0 and 1.
void BM_MemcmpInt(benchmark::State& state) {
  std::vector<int32_t> v(kCount);
  std::mt19937 rng(3);
  for (auto& x : v) x = static_cast<int32_t>(rng());
  Pairs(state, [&](size_t a, size_t b) { return std::memcmp(&v[a], &v[b], 4); });
}

void BM_VariantDouble(benchmark::State& state) {
  std::vector<std::unique_ptr<TACRVariant>> v;
  std::mt19937 rng(4);
  for (size_t i = 0; i < kCount; ++i) {
    v.push_back(std::make_unique<TACRVariant>());
    v.back()->SetAsDouble(std::uniform_real_distribution<double>(-1e6, 1e6)(rng));
  }
  Pairs(state, [&](size_t a, size_t b) { return v[a]->Compare(*v[b]); });
}
// Same seed and range as BM_VariantDouble. The raw bytes of doubles do not sort numerically
// either, so only the time is comparable, not the sign of the result.
void BM_MemcmpDouble(benchmark::State& state) {
  std::vector<double> v(kCount);
  std::mt19937 rng(4);
  for (auto& x : v) x = std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
  Pairs(state, [&](size_t a, size_t b) { return std::memcmp(&v[a], &v[b], 8); });
}

// Text: arg 0 ASCII, 1 Chinese; the case-insensitive forms take arg + 2.
std::vector<std::string> Words(int64_t arg) { return arg % 2 == 0 ? AsciiWords() : ChineseWords(); }

void BM_VariantText(benchmark::State& state) {
  auto v = Values(Words(state.range(0)), false);
  // Arguments 2 and 3 repeat the words of 0 and 1, since Words looks only at the parity, and
  // switch case-insensitivity on.
  const bool ci = state.range(0) >= 2;
  Pairs(state, [&](size_t a, size_t b) { return v[a]->Compare(*v[b], false, ci); });
}
void BM_Strcmp(benchmark::State& state) {
  auto w = Words(state.range(0));
  // The choice is made once outside the loop, so the timed calls do not pay for the branch.
  if (state.range(0) >= 2) {
    Pairs(state, [&](size_t a, size_t b) { return strcasecmp(w[a].c_str(), w[b].c_str()); });
  } else {
    Pairs(state, [&](size_t a, size_t b) { return std::strcmp(w[a].c_str(), w[b].c_str()); });
  }
}
void BM_UcolUtf8(benchmark::State& state) {
  auto w = Words(state.range(0));
  // Secondary strength leaves out the tertiary level, where ICU keeps case differences, which
  // makes it the counterpart of the case-insensitive comparison.
  UCollator* c = Collator(state.range(0) >= 2 ? UCOL_SECONDARY : UCOL_TERTIARY);
  Pairs(state, [&](size_t a, size_t b) {
    // Set afresh for each call, because ICU functions return at once when handed a status that
    // already holds a failure.
    UErrorCode status = U_ZERO_ERROR;
    return ucol_strcollUTF8(c, w[a].data(), static_cast<int32_t>(w[a].size()), w[b].data(),
                            static_cast<int32_t>(w[b].size()), &status);
  });
  ucol_close(c);
}

void BM_VariantWide(benchmark::State& state) {
  auto v = Values(Words(state.range(0)), true);
  Pairs(state, [&](size_t a, size_t b) { return v[a]->Compare(*v[b]); });
}
void BM_UcolWide(benchmark::State& state) {
  std::vector<std::u16string> w;
  // Converted before timing starts. The lengths passed to ucol_strcoll below count UTF-16 units,
  // not bytes.
  for (const auto& s : Words(state.range(0))) w.push_back(platform::Utf8ToUtf16(s));
  UCollator* c = Collator(UCOL_TERTIARY);
  Pairs(state, [&](size_t a, size_t b) {
    return ucol_strcoll(c, w[a].data(), static_cast<int32_t>(w[a].size()), w[b].data(),
                        static_cast<int32_t>(w[b].size()));
  });
  ucol_close(c);
}

void BM_VariantHashText(benchmark::State& state) {
  auto v = Values(Words(state.range(0)), false);
  size_t i = 0;
  // Hashing needs one value at a time, so this walks the list in order instead of going through
  // Pairs.
  for (auto _ : state) benchmark::DoNotOptimize(v[i++ % kCount]->GetHashValue());
}
void BM_ZlibCrcText(benchmark::State& state) {
  auto w = Words(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const auto& s = w[i++ % kCount];
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
  }
}

BENCHMARK(BM_VariantInt);
BENCHMARK(BM_MemcmpInt);
BENCHMARK(BM_VariantDouble);
BENCHMARK(BM_MemcmpDouble);
// One run for each argument from 0 to 3. The wide and hash benchmarks stop at 1, as they have no
// case-insensitive form.
BENCHMARK(BM_VariantText)->DenseRange(0, 3);
BENCHMARK(BM_Strcmp)->DenseRange(0, 3);
BENCHMARK(BM_UcolUtf8)->DenseRange(0, 3);
BENCHMARK(BM_VariantWide)->DenseRange(0, 1);
BENCHMARK(BM_UcolWide)->DenseRange(0, 1);
BENCHMARK(BM_VariantHashText)->DenseRange(0, 1);
BENCHMARK(BM_ZlibCrcText)->DenseRange(0, 1);

// Each line names two benchmarks as they are registered, with the argument after the slash.
// Renaming one or changing its range means changing these strings too.
QUELLIN_BENCH_RATIO("BM_VariantInt", "BM_MemcmpInt");
QUELLIN_BENCH_RATIO("BM_VariantDouble", "BM_MemcmpDouble");
QUELLIN_BENCH_RATIO("BM_VariantText/0", "BM_Strcmp/0");
QUELLIN_BENCH_RATIO("BM_VariantText/0", "BM_UcolUtf8/0");
QUELLIN_BENCH_RATIO("BM_VariantText/1", "BM_Strcmp/1");
QUELLIN_BENCH_RATIO("BM_VariantText/1", "BM_UcolUtf8/1");
QUELLIN_BENCH_RATIO("BM_VariantText/2", "BM_Strcmp/2");
QUELLIN_BENCH_RATIO("BM_VariantText/2", "BM_UcolUtf8/2");
QUELLIN_BENCH_RATIO("BM_VariantText/3", "BM_UcolUtf8/3");
QUELLIN_BENCH_RATIO("BM_VariantWide/0", "BM_UcolWide/0");
QUELLIN_BENCH_RATIO("BM_VariantWide/1", "BM_UcolWide/1");
QUELLIN_BENCH_RATIO("BM_VariantHashText/0", "BM_ZlibCrcText/0");
QUELLIN_BENCH_RATIO("BM_VariantHashText/1", "BM_ZlibCrcText/1");

}  // namespace

QUELLIN_BENCH_MAIN()
