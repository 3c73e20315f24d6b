// A benchmark main that, after Google Benchmark's own table, prints the ratio
// of each declared pair measured in the same run ("ratio <ours> / <peer>").
// Usage: QUELLIN_BENCH_RATIO(ours, peer) for each pair, then QUELLIN_BENCH_MAIN(). Pairs whose
// runs both set items processed also print the ratio of their rates (items per second).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quellin_bench {

inline std::vector<std::pair<std::string, std::string>>& Pairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

struct RatioRegistrar {
  RatioRegistrar(const char* ours, const char* peer) { Pairs().emplace_back(ours, peer); }
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) {
        times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        const auto rate = r.counters.find("items_per_second");
        if (rate != r.counters.end()) rates_[r.benchmark_name()] = rate->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    for (const auto& [ours, peer] : Pairs()) {
      auto a = times_.find(ours), b = times_.find(peer);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("ratio %s / %s = %.3f (time; below 1 is faster than the peer)\n", ours.c_str(),
                  peer.c_str(), a->second / b->second);
      auto ra = rates_.find(ours), rb = rates_.find(peer);
      if (ra == rates_.end() || rb == rates_.end() || rb->second <= 0) continue;
      std::printf("ratio %s / %s = %.3f (items per second; at least 1 is as fast as the peer)\n",
                  ours.c_str(), peer.c_str(), ra->second / rb->second);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> rates_;
};

inline int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quellin_bench

#define QUELLIN_BENCH_CAT2(a, b) a##b
#define QUELLIN_BENCH_CAT(a, b) QUELLIN_BENCH_CAT2(a, b)
#define QUELLIN_BENCH_RATIO(ours, peer) \
  static ::quellin_bench::RatioRegistrar QUELLIN_BENCH_CAT(quellin_ratio_, __LINE__)(ours, peer)
#define QUELLIN_BENCH_MAIN() \
  int main(int argc, char** argv) { return ::quellin_bench::Main(argc, argv); }
