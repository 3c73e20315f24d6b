// Run lengths of the B-tree tests, set from the command line by the test program's main.
#pragma once

#include <cstdint>
#include <optional>

namespace acr::test {

struct BTreeRunFlags {
  std::optional<uint64_t> seed;
  int64_t ops = 20000;       // model: operations per layout with --seed
  int64_t iterations = 300;  // fuzz: damaged trees per run
};
BTreeRunFlags& RunFlags();

inline uint64_t FuzzSeed() { return RunFlags().seed.value_or(1); }
inline int64_t FuzzIterations() { return RunFlags().iterations; }

}  // namespace acr::test
