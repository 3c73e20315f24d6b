// Test helper: forcing collisions of the engine's CRC-32. Over a 4-byte
// block the CRC is affine in the block's bits (no inversion at either end),
// so the block that gives a wanted CRC is found by solving a 32x32 system
// over GF(2).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "engine/foundation/ACRTypesRoutines.h"

namespace acr::test {

inline uint32_t Crc4(uint32_t seed, uint32_t block) { return UpdateCRC32(seed, &block, 4); }

// The 4-byte block x (little-endian number) with UpdateCRC32(seed, x, 4) == target.
inline uint32_t CrcPreimage4(uint32_t seed, uint32_t target) {
  const uint32_t base = Crc4(seed, 0);
  // basis[b]: a CRC change whose highest bit is b, and the input bits giving it.
  std::array<uint32_t, 32> vec{}, combo{};
  for (int j = 0; j < 32; ++j) {
    uint32_t v = Crc4(seed, 1u << j) ^ base, c = 1u << j;
    for (int b = 31; b >= 0 && v != 0; --b) {
      if (!((v >> b) & 1u)) continue;
      if (vec[b] == 0) {
        vec[b] = v, combo[b] = c;
        break;
      }
      v ^= vec[b], c ^= combo[b];
    }
  }
  uint32_t want = target ^ base, input = 0;
  for (int b = 31; b >= 0; --b) {
    if (!((want >> b) & 1u)) continue;
    if (vec[b] == 0) throw std::logic_error("CRC block map is not invertible");
    want ^= vec[b], input ^= combo[b];
  }
  return input;
}

}  // namespace acr::test
