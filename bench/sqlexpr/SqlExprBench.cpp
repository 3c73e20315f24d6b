// A 10-term condition parsed once and evaluated over 10^6 rows of a row
// cursor, beside the same condition written as a C++ lambda over the same
// record buffers. Both read each row into the cursor's current buffer first.
#include <cstring>
#include <string>
#include <utility>

#include "../../tests/engine/sql/RowCursor.h"
#include "BenchMain.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace {

using acr::test::RowCursor;

constexpr int kRows = 1000000;
constexpr char kCondition[] =
    "a > 10 AND b < 500 AND c <> 3 AND d >= 0 AND e <= 1000 AND f BETWEEN 1 AND 900 "
    "AND g IN (1, 2, 3, 4, 5, 6, 7) AND s LIKE 'x%' AND i + j > 5 AND t IS NOT NULL";

// Built on the first call and shared by all three benchmarks, which call it before their timing
// loops so that filling the rows is not timed. The cursor keeps a current row that MoveTo changes,
// so the benchmarks must not run on it in parallel.
RowCursor& Rows() {
  static RowCursor* cursor = [] {
    // The order of these fields matters: the lambda in BM_LambdaCondition reads them by position,
    // a as 0 up to t as 10.
    auto* c = new RowCursor({{"a", acr::aftInteger},
                             {"b", acr::aftInteger},
                             {"c", acr::aftInteger},
                             {"d", acr::aftInteger},
                             {"e", acr::aftInteger},
                             {"f", acr::aftDouble},
                             {"g", acr::aftInteger},
                             {"s", acr::aftVarchar, 16},
                             {"i", acr::aftInteger},
                             {"j", acr::aftInteger},
                             {"t", acr::aftVarchar, 8}});
    c->Rows.reserve(kRows);
    acr::TACRVariant v, d, s, t;
    t.SetAsString("t");
    for (int r = 0; r < kRows; ++r) {
      void* row = c->AddRow();
      const int k = r % 1000;
      // Each term holds for most rows, so most rows evaluate all ten.
      const std::pair<const char*, int> ints[] = {{"a", k}, {"b", k % 550}, {"c", k % 10}, {"d", k},
                                                  {"e", k}, {"g", k % 8},   {"i", k},      {"j", k}};
      for (auto [f, value] : ints) {
        v.SetAsInteger(value);
        c->Set(row, f, v);
      }
      // Runs from 0.5 to 899.6, so only k = 0 falls outside BETWEEN 1 AND 900.
      d.SetAsDouble(k * 0.9 + 0.5), c->Set(row, "f", d);
      s.SetAsString(k % 10 ? "xyz" : "abc"), c->Set(row, "s", s);
      // Where k is a multiple of 10, t is left unset; those rows have s = 'abc' too, so LIKE
      // already turns them down.
      if (k % 10) c->Set(row, "t", t);
    }
    return c;
  }();
  return *cursor;
}

void BM_ParsedCondition(benchmark::State& state) {
  RowCursor& cursor = Rows();
  int64_t hits = 0;
  for (auto _ : state) {
    acr::TACRSQLExpression e;
    e.ParseFilterText(&cursor, kCondition, false, false);
    // Reset for each pass, so the counter reports one pass: 658 of every 1000 rows meet the
    // condition, 658000 in all. Both benchmarks must report the same number for their times to be
    // comparable.
    hits = 0;
    for (int r = 0; r < kRows; ++r) {
      cursor.MoveTo(r);
      hits += e.GetBooleanResult();
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  // An inverted rate is in seconds per row: a pass of 50 ms gives 5e-8, which the console shows
  // with the suffix n, as 50n.
  state.counters["ns_per_row"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Field readers over the cursor's current buffer, as a hand-written filter would use them.
struct Reader {
  const acr::TACRFieldDefs& defs;
  const uint8_t* buffer;
  bool Null(int n) const { return acr::IsFieldNull(n, buffer); }
  int32_t Int(int n) const {
    int32_t v;
    // memcpy reads the value without asking for an aligned offset. The size copied must match the
    // type the field was declared with.
    std::memcpy(&v, buffer + defs.GetItem(n)->MemoryOffset, 4);
    return v;
  }
  double Dbl(int n) const {
    double v;
    std::memcpy(&v, buffer + defs.GetItem(n)->MemoryOffset, 8);
    return v;
  }
  const char* Str(int n) const {
    return reinterpret_cast<const char*>(buffer + defs.GetItem(n)->MemoryOffset);
  }
};

void BM_LambdaCondition(benchmark::State& state) {
  RowCursor& cursor = Rows();
  const auto& defs = cursor.TableFieldDefs;
  auto condition = [&](const Reader& r) {
    auto in = [](int32_t v) { return v >= 1 && v <= 7; };
    // Every field is tested for null before it is read, as a null makes its SQL comparison not
    // true. The IN list becomes a range check, LIKE 'x%' a look at the first character, and i is
    // widened to 64 bits so that i + j cannot overflow.
    return !r.Null(0) && r.Int(0) > 10 && !r.Null(1) && r.Int(1) < 500 && !r.Null(2) && r.Int(2) != 3 &&
           !r.Null(3) && r.Int(3) >= 0 && !r.Null(4) && r.Int(4) <= 1000 && !r.Null(5) && r.Dbl(5) >= 1 &&
           r.Dbl(5) <= 900 && !r.Null(6) && in(r.Int(6)) && !r.Null(7) && r.Str(7)[0] == 'x' && !r.Null(8) &&
           !r.Null(9) && static_cast<int64_t>(r.Int(8)) + r.Int(9) > 5 && !r.Null(10);
  };
  int64_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (int r = 0; r < kRows; ++r) {
      cursor.MoveTo(r);
      // The buffer pointer is taken again after each MoveTo, so the reader always sees the current
      // row.
      hits += condition(Reader{defs, static_cast<const uint8_t*>(cursor.CurrentRecordBuffer)});
    }
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["ns_per_row"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Gives the parse cost that BM_ParsedCondition pays once per pass of 10^6 rows.
void BM_ParseOnly(benchmark::State& state) {
  RowCursor& cursor = Rows();
  for (auto _ : state) {
    acr::TACRSQLExpression e;
    e.ParseFilterText(&cursor, kCondition, false, false);
    benchmark::DoNotOptimize(e.Root.get());
  }
}

}  // namespace

BENCHMARK(BM_ParsedCondition)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LambdaCondition)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);
// MinTime becomes part of a benchmark's name, so these strings must change along with the MinTime
// values above.
QUELLIN_BENCH_RATIO("BM_ParsedCondition/min_time:1.000", "BM_LambdaCondition/min_time:1.000");
QUELLIN_BENCH_MAIN()
