// Test helper: the size of a mutation fuzz loop. A short fixed run by default; long runs set
// QUELLIN_FUZZ_ITERATIONS and QUELLIN_FUZZ_SEED.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

namespace acr::test {

struct FuzzOptions {
  int64_t iterations;
  uint32_t seed;
};

inline FuzzOptions GetFuzzOptions(int64_t defaultIterations, uint32_t defaultSeed) {
  FuzzOptions o{defaultIterations, defaultSeed};
  if (const char* n = std::getenv("QUELLIN_FUZZ_ITERATIONS")) o.iterations = std::stoll(n);
  if (const char* s = std::getenv("QUELLIN_FUZZ_SEED")) o.seed = static_cast<uint32_t>(std::stoul(s));
  return o;
}

}  // namespace acr::test
