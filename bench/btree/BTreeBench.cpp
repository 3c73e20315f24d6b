// The B-tree index on the memory page store (4096-byte pages) with 10^6 random 64-bit keys:
// insert, random point lookup and a full ordered scan, each in ns per operation, beside
// std::multimap with the same keys and SQLite (in-memory database, indexed column, prepared
// statements, one transaction) in the same run.
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "../../tests/engine/btree/BTreeTestKit.h"
#include "BenchMain.h"

namespace {

using namespace acr;
using acr::test::Row;
using acr::test::TestTable;

constexpr int64_t kKeys = 1000000;

const std::vector<int64_t>& Keys() {
  static const std::vector<int64_t> keys = [] {
    std::mt19937_64 rng(20261214);
    std::vector<int64_t> k(kKeys);
    for (auto& v : k) v = static_cast<int64_t>(rng());
    return k;
  }();
  return keys;
}

// The keys in a shuffled order: the probes of the point lookups.
const std::vector<int64_t>& Probes() {
  static const std::vector<int64_t> probes = [] {
    std::vector<int64_t> p = Keys();
    std::shuffle(p.begin(), p.end(), std::mt19937_64(7));
    return p;
  }();
  return probes;
}

// One table with one LargeInt field and its index; rows are not stored (the index alone is
// measured), the record identifier is the key's position.
struct Ours {
  static constexpr int32_t kSession = 1;
  static constexpr int kCommitEvery = 32;
  Ours() : table({{"K", aftLargeInt}}, kMemoryPageSize), index(&table), cursor(table), row(table.NewRow()) {
    table.session.SessionID = kSession;
    index.CreateIndex(&cursor, *TestTable::IndexOn({"K"}));
  }
  void Insert(int64_t i) {
    table.Set<int64_t>(row, 0, Keys()[i]);
    index.InsertKey(kSession, row.data(), test::RidOf(static_cast<uint32_t>(i)));
    if (i % kCommitEvery == kCommitEvery - 1) table.pages.CommitSessionPages(kSession);
  }
  void Fill() {
    for (int64_t i = 0; i < kKeys; ++i) Insert(i);
    table.pages.CommitSessionPages(kSession);
  }
  TACRRecordID Find(int64_t key) {
    table.Set<int64_t>(row, 0, key);
    TACRKeyPath path;
    if (!index.Seek(kSession, row.data(), 1, roEqual, true, path)) return {};
    return index.RecordIDAt(kSession, path);
  }

  TestTable table;
  TACRBTreeIndex index;
  test::WriteCursor cursor;
  Row row;
};

Ours& FilledOurs() {
  static Ours* ours = [] {
    auto* o = new Ours();
    o->Fill();
    return o;
  }();
  return *ours;
}

std::multimap<int64_t, int64_t>& FilledMultimap() {
  static auto* map = [] {
    auto* m = new std::multimap<int64_t, int64_t>();
    for (int64_t i = 0; i < kKeys; ++i) m->emplace(Keys()[i], i);
    return m;
  }();
  return *map;
}

struct Lite {
  Lite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(k INTEGER); CREATE INDEX tk ON t(k);", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO t(k) VALUES(?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE k = ?", -1, &find, nullptr);
  }
  ~Lite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(find);
    sqlite3_close(db);
  }
  void Begin() { sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); }
  void Commit() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
  void Insert(int64_t key) {
    sqlite3_bind_int64(insert, 1, key);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  int64_t Find(int64_t key) {
    sqlite3_bind_int64(find, 1, key);
    int64_t id = sqlite3_step(find) == SQLITE_ROW ? sqlite3_column_int64(find, 0) : -1;
    sqlite3_reset(find);
    return id;
  }
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* find = nullptr;
};

Lite& FilledLite() {
  static Lite* lite = [] {
    auto* l = new Lite();
    l->Begin();
    for (int64_t k : Keys()) l->Insert(k);
    l->Commit();
    return l;
  }();
  return *lite;
}

// --- Insert: one iteration inserts the next key; 10^6 iterations fill a fresh structure ---

void BM_BTreeInsert(benchmark::State& state) {
  Keys();
  auto ours = std::make_unique<Ours>();
  int64_t i = 0;
  for (auto _ : state) ours->Insert(i++);
}

void BM_MultimapInsert(benchmark::State& state) {
  Keys();
  std::multimap<int64_t, int64_t> map;
  int64_t i = 0;
  for (auto _ : state) {
    map.emplace(Keys()[i], i);
    ++i;
  }
}

void BM_SQLiteInsert(benchmark::State& state) {
  Keys();
  Lite lite;
  lite.Begin();
  int64_t i = 0;
  for (auto _ : state) lite.Insert(Keys()[i++]);
  lite.Commit();
}

// --- Random point lookup of present keys ---

template <class Find>
void LookupEach(benchmark::State& state, Find&& find) {
  const auto& probes = Probes();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find(probes[i]));
    i = i + 1 == probes.size() ? 0 : i + 1;
  }
}

void BM_BTreeLookup(benchmark::State& state) {
  Ours& ours = FilledOurs();
  LookupEach(state, [&](int64_t key) { return ours.Find(key); });
}

void BM_MultimapLookup(benchmark::State& state) {
  auto& map = FilledMultimap();
  LookupEach(state, [&](int64_t key) { return map.find(key)->second; });
}

void BM_SQLiteLookup(benchmark::State& state) {
  Lite& lite = FilledLite();
  LookupEach(state, [&](int64_t key) { return lite.Find(key); });
}

// --- Full ordered scan: one iteration steps one record, starting over at the end ---

void BM_BTreeScan(benchmark::State& state) {
  Ours& ours = FilledOurs();
  TACRKeyPath path;
  bool more = false;
  for (auto _ : state) {
    if (!more) more = ours.index.First(Ours::kSession, path);
    benchmark::DoNotOptimize(ours.index.RecordIDAt(Ours::kSession, path));
    more = ours.index.Next(Ours::kSession, path);
  }
}

void BM_MultimapScan(benchmark::State& state) {
  auto& map = FilledMultimap();
  auto it = map.begin();
  for (auto _ : state) {
    if (it == map.end()) it = map.begin();
    benchmark::DoNotOptimize(it->second);
    ++it;
  }
}

}  // namespace

BENCHMARK(BM_BTreeInsert)->Iterations(kKeys);
BENCHMARK(BM_MultimapInsert)->Iterations(kKeys);
BENCHMARK(BM_SQLiteInsert)->Iterations(kKeys);
BENCHMARK(BM_BTreeLookup);
BENCHMARK(BM_MultimapLookup);
BENCHMARK(BM_SQLiteLookup);
BENCHMARK(BM_BTreeScan);
BENCHMARK(BM_MultimapScan);

QUELLIN_BENCH_RATIO("BM_BTreeInsert/iterations:1000000", "BM_MultimapInsert/iterations:1000000");
QUELLIN_BENCH_RATIO("BM_BTreeInsert/iterations:1000000", "BM_SQLiteInsert/iterations:1000000");
QUELLIN_BENCH_RATIO("BM_BTreeLookup", "BM_MultimapLookup");
QUELLIN_BENCH_RATIO("BM_BTreeLookup", "BM_SQLiteLookup");
QUELLIN_BENCH_RATIO("BM_BTreeScan", "BM_MultimapScan");
QUELLIN_BENCH_MAIN();
