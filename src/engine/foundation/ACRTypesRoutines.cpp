#include "engine/foundation/ACRTypesRoutines.h"

#include <array>

namespace acr {
namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

uint32_t UpdateCRC32(uint32_t crc, const void* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return crc;
  const auto* p = static_cast<const unsigned char*>(buffer);
  for (int32_t i = 0; i < size; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF];
  return crc;
}

}  // namespace acr
