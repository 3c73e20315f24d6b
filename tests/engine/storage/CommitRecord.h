// The content a crash-test writer commits as its n-th state: a size and bytes that follow from
// n alone, so a reader can tell a whole state from a torn one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace acr::test {

inline std::vector<uint8_t> CommitRecord(uint64_t n) {
  std::vector<uint8_t> b(8 + (n * 389) % 1100);
  std::memcpy(b.data(), &n, 8);
  for (size_t i = 8; i < b.size(); ++i) b[i] = static_cast<uint8_t>(n * 31 + i * 7);
  return b;
}

inline uint64_t CommitNumber(const std::vector<uint8_t>& b) {
  uint64_t n = 0;
  if (b.size() >= 8) std::memcpy(&n, b.data(), 8);
  return n;
}

}  // namespace acr::test
