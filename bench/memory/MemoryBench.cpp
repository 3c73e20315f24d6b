// The engine's guarded allocation and release beside plain malloc/free of the
// same sizes, on one thread and on four.
#include <cstdlib>

#include "BenchMain.h"
#include "engine/foundation/ACRMemory.h"

namespace {

void BM_EngineGetFree(benchmark::State& state) {
  auto& mm = acr::ACRMemoryManager();
  const int64_t size = state.range(0);
  for (auto _ : state) {
    void* p = mm.GetMem(size);
    benchmark::DoNotOptimize(p);
    mm.FreeAndNillMem(p);
  }
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

BENCHMARK(BM_EngineGetFree)->Arg(64)->Arg(4096);
BENCHMARK(BM_MallocFree)->Arg(64)->Arg(4096);
BENCHMARK(BM_EngineGetFree)->Arg(64)->Threads(4);
BENCHMARK(BM_MallocFree)->Arg(64)->Threads(4);
QUELLIN_BENCH_RATIO("BM_EngineGetFree/64", "BM_MallocFree/64");
QUELLIN_BENCH_RATIO("BM_EngineGetFree/4096", "BM_MallocFree/4096");
QUELLIN_BENCH_RATIO("BM_EngineGetFree/64/threads:4", "BM_MallocFree/64/threads:4");

}  // namespace

QUELLIN_BENCH_MAIN()
