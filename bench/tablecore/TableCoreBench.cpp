// Page cache hits and misses and record-buffer field access, each beside a plain peer in
// the same run: a std::unordered_map lookup for a hit, a memcpy of one page for a miss, and
// a memcpy of the field's size for a field read. Also one long transaction at two sizes, per
// changed page: equal times mean that its cost grows linearly with the pages it changes (the
// smallest size still fits the processor's caches, so it runs faster per page).
#include <chrono>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "../../tests/engine/pagecache/TestPageStore.h"
#include "BenchMain.h"
#include "BenchScratch.h"
#include "engine/storage/ACRDatabaseFreeSpaceManager.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRMemoryPageManager.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace {

using acr::test::TestPageStore;

constexpr int kCached = 200;
constexpr uint16_t kPage = 4096;

// Every page committed once, so the cache and the store both hold it.
template <class Store>
void Fill(Store& store, int pages) {
  for (int i = 0; i < pages; ++i) {
    acr::TACRPage* p = store.AddPage(acr::kSystemSessionID);
    store.ReleasePage(p);
  }
  store.CommitSessionPages(acr::kSystemSessionID);
}

// Gets and releases cached pages in a stride over all of them.
template <class Store>
void Hits(benchmark::State& state, Store& store) {
  int32_t no = 0;
  for (auto _ : state) {
    acr::TACRPage* p = store.GetPage(1, no);
    benchmark::DoNotOptimize(p->Buffer);
    store.ReleasePage(p);
    no = (no + 7) % kCached;
  }
}

void BM_PageCacheHit(benchmark::State& state) {
  TestPageStore store(kPage, 32);
  Fill(store, kCached);
  Hits(state, store);
}

// The same hits on the store of in-memory tables, which takes no lock of its own (its
// callers serialise): the cache's own cost without a store's mutex.
void BM_PageCacheHitMemoryStore(benchmark::State& state) {
  acr::TACRMemoryPageManager store;
  Fill(store, kCached);
  Hits(state, store);
  for (int i = 0; i < kCached; ++i) store.FreePage(acr::kSystemSessionID, i);
  store.CommitSessionPages(acr::kSystemSessionID);
}

// The same hits on the store of a database file opened exclusively (as a program that owns
// its database does): its lock is the engine's re-entrant thread lock, which hits no longer
// take; an exclusive store needs no re-validation.
void BM_PageCacheHitDiskStore(benchmark::State& state) {
  const quellin_bench::Scratch dir(std::filesystem::temp_directory_path().string(), "acrbench-tablecore");
  const std::string path = dir.Dir + "/db";
  {
    acr::TACRDiskPageManager create({20000, 1});
    create.CreateDatabaseFile(path, u"", kPage, 8);
    while (create.GetPageCount() < kCached) create.FreeSpaceManager()->AllocatePage();
  }
  {
    acr::TACRDiskPageManager store({20000, 1});
    bool readOnly = false;
    store.OpenDatabaseFile(path, u"", readOnly, true, false);
    for (int i = 0; i < kCached; ++i) store.ReleasePage(store.GetPage(1, i));
    Hits(state, store);
    store.CloseDatabaseFile();
  }
  std::filesystem::remove(path);
}

void BM_UnorderedMapHit(benchmark::State& state) {
  std::unordered_map<int32_t, std::vector<uint8_t>> map;
  for (int i = 0; i < kCached; ++i) map[i].resize(kPage);
  int32_t no = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.find(no)->second.data());
    no = (no + 7) % kCached;
  }
}

// A cache of 8 pages cycled over 64: every get reads the page from the store.
void BM_PageCacheMiss(benchmark::State& state) {
  TestPageStore store(kPage, 32);
  Fill(store, 64);
  store.MaxCachedPages = 8;
  int32_t no = 0;
  for (auto _ : state) {
    acr::TACRPage* p = store.GetPage(1, no);
    benchmark::DoNotOptimize(p->Buffer);
    store.ReleasePage(p);
    no = (no + 1) % 64;
  }
}

void BM_PageMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kPage, 1), to(kPage);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kPage);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// A store of small pages in a vector (no lock, constant-time operations), so that the
// transaction below measures the cache's own bookkeeping.
class VectorStore : public acr::TACRPageManager {
 public:
  VectorStore() {
    PageSize = 64;
    HeaderSize = 32;
    PageDataSize = 32;
  }
  ~VectorStore() override { DropAllPages(); }
  void AllocatePageNo(acr::TACRPage& page) override {
    if (free_.empty()) {
      page.PageNo = static_cast<int32_t>(pages_.size());
      pages_.emplace_back(PageSize);
    } else {
      page.PageNo = free_.back();
      free_.pop_back();
    }
    page.AllocateBuffer();
  }
  void FreePageNo(int32_t pageNo) override { free_.push_back(pageNo); }
  void ReadPage(acr::TACRPage& page) override {
    if (page.Buffer == nullptr) page.AllocateBuffer();
    std::memcpy(page.Buffer, pages_[page.PageNo].data(), PageSize);
  }
  void WritePage(acr::TACRPage& page) override {
    std::memcpy(pages_[page.PageNo].data(), page.Buffer, PageSize);
  }

 private:
  std::vector<std::vector<uint8_t>> pages_;
  std::vector<int32_t> free_;
};

// One transaction that adds state.range(0) pages, gets each of them again in a stride, and
// commits; then a second one frees them all. Reported per page.
void BM_PageCacheTransaction(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int32_t session = 1;
  VectorStore store;
  std::vector<int32_t> nos(n);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < n; ++i) {
      acr::TACRPage* p = store.AddPage(session);
      p->GetData()[0] = static_cast<uint8_t>(i);
      nos[i] = p->PageNo;
      store.ReleasePage(p);
    }
    for (int32_t i = 0, k = 0; i < n; ++i, k = (k + 7919) % n) {
      acr::TACRPage* p = store.GetPage(session, nos[k]);
      benchmark::DoNotOptimize(p->GetData()[0]);
      store.ReleasePage(p);
    }
    store.CommitSessionPages(session);
    for (int32_t no : nos) store.FreePage(session, no);
    store.CommitSessionPages(session);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / n);
  }
}

struct Record {
  acr::TACRFieldDefs defs;
  std::vector<uint8_t> buffer;
  Record() {
    for (int i = 0; i < 9; ++i) defs.AddDef()->SetFieldType(i == 4 ? acr::aftLargeInt : acr::aftInteger, 0);
    defs.CalcRecordLayout();
    buffer.assign(acr::GetRecordSize(defs), 0);
    int64_t v = 42;
    acr::SetFieldData(4, defs, &v, buffer.data());
  }
};

void BM_GetFieldData(benchmark::State& state) {
  Record r;
  int64_t out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(acr::GetFieldData(4, r.defs, &out, r.buffer.data()));
    benchmark::DoNotOptimize(out);
  }
}

void BM_FieldMemcpy(benchmark::State& state) {
  Record r;
  int64_t out;
  const int32_t offset = r.defs.GetItem(4)->MemoryOffset;
  for (auto _ : state) {
    std::memcpy(&out, r.buffer.data() + offset, sizeof out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_PageCacheHit);
BENCHMARK(BM_PageCacheHitMemoryStore);
BENCHMARK(BM_PageCacheHitDiskStore);
BENCHMARK(BM_UnorderedMapHit);
BENCHMARK(BM_PageCacheMiss);
BENCHMARK(BM_PageMemcpy);
// Fixed iteration counts: the time reported per iteration is per page, which would make the
// library run far too many transactions to fill its minimum time.
BENCHMARK(BM_PageCacheTransaction)->Arg(1000)->Iterations(300)->UseManualTime();
BENCHMARK(BM_PageCacheTransaction)->Arg(10000)->Iterations(30)->UseManualTime();
BENCHMARK(BM_PageCacheTransaction)->Arg(100000)->Iterations(3)->UseManualTime();
BENCHMARK(BM_GetFieldData);
BENCHMARK(BM_FieldMemcpy);
QUELLIN_BENCH_RATIO("BM_PageCacheHit", "BM_UnorderedMapHit");
QUELLIN_BENCH_RATIO("BM_PageCacheHitMemoryStore", "BM_UnorderedMapHit");
QUELLIN_BENCH_RATIO("BM_PageCacheHitDiskStore", "BM_UnorderedMapHit");
QUELLIN_BENCH_RATIO("BM_PageCacheMiss", "BM_PageMemcpy");
QUELLIN_BENCH_RATIO("BM_GetFieldData", "BM_FieldMemcpy");
QUELLIN_BENCH_RATIO("BM_PageCacheTransaction/100000/iterations:3/manual_time",
                    "BM_PageCacheTransaction/10000/iterations:30/manual_time");

}  // namespace

QUELLIN_BENCH_MAIN()
