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

}  // namespace
