#include "engine/foundation/ACRTypesRoutines.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(UpdateCRC32, KnownAnswerAndEdges) {
  EXPECT_EQ(acr::UpdateCRC32(0, "abc", 3), 0xCA6598D0u);
  EXPECT_EQ(acr::UpdateCRC32(0x1234u, nullptr, 5), 0x1234u);
  EXPECT_EQ(acr::UpdateCRC32(0x1234u, "abc", 0), 0x1234u);
  EXPECT_EQ(acr::UpdateCRC32(0x1234u, "abc", -1), 0x1234u);
}

// Without inversions the engine's CRC is zlib's crc32 with the register
// inverted on the way in and out; checking that ties our table to a reference.
TEST(UpdateCRC32, AgreesWithZlibOnRandomBuffers) {
  std::mt19937 rng(7);
  for (int len : {1, 2, 15, 256, 4097}) {
    std::vector<unsigned char> buf(len);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    uint32_t ours = ~acr::UpdateCRC32(0xFFFFFFFFu, buf.data(), len);
    uint32_t theirs = static_cast<uint32_t>(crc32(0, buf.data(), static_cast<uInt>(len)));
    EXPECT_EQ(ours, theirs) << len;
    // Chunked updates give the same register as one call.
    uint32_t chunked = acr::UpdateCRC32(0, buf.data(), len / 2);
    chunked = acr::UpdateCRC32(chunked, buf.data() + len / 2, len - len / 2);
    EXPECT_EQ(chunked, acr::UpdateCRC32(0, buf.data(), len)) << len;
  }
}

// Buffers of 64 bytes and more are folded in blocks of 64 and 16 bytes, the rest going through
// the table: lengths on either side of every step, starts off any alignment and registers of
// every kind must give zlib's answer.
TEST(UpdateCRC32, AgreesWithZlibAcrossFoldingSteps) {
  std::mt19937 rng(11);
  std::vector<unsigned char> buf(70000 + 16);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (int len : {63, 64, 65, 79, 80, 81, 95, 127, 128, 129, 143, 191, 192, 200, 4096, 4096 + 28, 65536 + 7})
    for (int start : {0, 1, 7, 13})
      for (uint32_t reg : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
        const unsigned char* p = buf.data() + start;
        const auto theirs = ~static_cast<uint32_t>(crc32(~reg & 0xFFFFFFFFu, p, static_cast<uInt>(len)));
        EXPECT_EQ(acr::UpdateCRC32(reg, p, len), theirs) << len << " " << start << " " << reg;
      }
  // A register of zeros over zeros stays zero; one bit anywhere changes it.
  std::vector<unsigned char> zeros(256, 0);
  EXPECT_EQ(acr::UpdateCRC32(0, zeros.data(), 256), 0u);
  zeros[200] = 0x10;
  EXPECT_EQ(acr::UpdateCRC32(0, zeros.data(), 256),
            ~static_cast<uint32_t>(crc32(0xFFFFFFFFu, zeros.data(), 256)));
}

}  // namespace
