// The block-header list: growth steps, block search and the stored header form.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/foundation/ACRBLOBBlockHeaders.h"

namespace {

using namespace acr;

TEST(BlockHeaders, FindBlock) {
  TACRCompressedStreamBlockHeadersArray list;
  EXPECT_EQ(list.FindBlock(100), 0);
  for (int64_t p : {0, 100, 200}) list.Append(TACRBLOBBlockHeader{}, p);
  const struct {
    int64_t position;
    int32_t block;
  } cases[] = {{150, 1}, {200, 2}, {250, 2}, {-5, 0}, {0, 0}, {99, 0}, {100, 1}};
  for (const auto& c : cases) EXPECT_EQ(list.FindBlock(c.position), c.block) << c.position;
}

// Positions that do not start at 0, over many blocks: every probe agrees with
// a plain scan.
TEST(BlockHeaders, FindBlockAgreesWithAScan) {
  TACRCompressedStreamBlockHeadersArray list;
  for (int i = 0; i < 1000; ++i) list.Append(TACRBLOBBlockHeader{}, 37 + i * 7);
  for (int64_t p = 0; p < 37 + 1000 * 7 + 10; ++p) {
    int32_t expected = 0;
    for (int32_t i = 0; i < list.ItemCount; ++i)
      if (list.Positions[i] <= p) expected = i;
    ASSERT_EQ(list.FindBlock(p), expected) << p;
  }
}

TEST(BlockHeaders, GrowthAndShrinkSteps) {
  TACRCompressedStreamBlockHeadersArray list;
  TACRBLOBBlockHeader h{3, 4, 5, 23};
  list.Append(h, 0);
  EXPECT_EQ(list.Capacity, 20);  // the step doubles before it is used
  for (int i = 1; i < 21; ++i) list.Append(h, i);
  EXPECT_EQ(list.Capacity, 60);
  EXPECT_EQ(list.ItemCount, 21);
  EXPECT_EQ(list.Headers[20].Next, 23);
  list.SetSize(15);  // 60 - 15 > 10: released
  EXPECT_EQ(list.Capacity, 15);
  EXPECT_EQ(list.DeallocBy, 20);
  list.SetSize(1000);  // more than one step: straight to the size
  EXPECT_EQ(list.Capacity, 1000);
  list.SetSize(0);
  EXPECT_EQ(list.Capacity, 0);
  EXPECT_TRUE(list.Headers.empty());
  EXPECT_THROW(list.SetSize(-1), std::out_of_range);
}

TEST(BlockHeaders, StoredForm) {
  const TACRBLOBBlockHeader h{0x01020304, 0x0A0B0C0D, 0xDEADBEEF, 0x1122334455667788};
  uint8_t bytes[20];
  StoreBLOBBlockHeader(h, bytes);
  const uint8_t expected[20] = {0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0xEF, 0xBE,
                                0xAD, 0xDE, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 20));
  const auto back = LoadBLOBBlockHeader(bytes);
  EXPECT_EQ(back.CompSize, h.CompSize);
  EXPECT_EQ(back.UncompSize, h.UncompSize);
  EXPECT_EQ(back.Crc32, h.Crc32);
  EXPECT_EQ(back.Next, h.Next);
}

}  // namespace
