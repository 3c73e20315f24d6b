// The engine's CRC beside zlib's crc32 over the same buffers.
#include "BenchMain.h"
#include <zlib.h>

#include <vector>

#include "engine/foundation/ACRTypesRoutines.h"

namespace {

// A fixed pattern modulo 256, starting 7, 138, 13. As 131 is odd, it passes through all 256 byte
// values before repeating.
std::vector<unsigned char> Buffer(size_t n) {
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 131 + 7);
  return b;
}

void BM_EngineCrc(benchmark::State& state) {
  auto buf = Buffer(state.range(0));
  // Both sides start from 0 and cover the whole buffer in one call, so only the checksum loop
  // differs.
  for (auto _ : state)
    benchmark::DoNotOptimize(acr::UpdateCRC32(0, buf.data(), static_cast<int32_t>(buf.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_ZlibCrc(benchmark::State& state) {
  auto buf = Buffer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, buf.data(), static_cast<uInt>(buf.size())));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_EngineCrc)->Arg(4096)->Arg(32768);
BENCHMARK(BM_ZlibCrc)->Arg(4096)->Arg(32768);
// The buffer size is part of the registered name, so each Arg needs its own ratio line.
QUELLIN_BENCH_RATIO("BM_EngineCrc/4096", "BM_ZlibCrc/4096");
QUELLIN_BENCH_RATIO("BM_EngineCrc/32768", "BM_ZlibCrc/32768");

}  // namespace

QUELLIN_BENCH_MAIN()
