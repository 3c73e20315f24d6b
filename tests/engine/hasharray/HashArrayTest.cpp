/*
 * Checks a hash set of 32-bit keys, optionally with a fixed-size data record per key. The low bits
 * of a key can collide in one slot, whose bucket then grows in steps; Add refuses a key already
 * held, while AddDistinct lets a caller's comparison tell rows of equal hash apart. Counters and
 * the shared memory manager show growth and release.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRHashArray.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {
namespace {

// Returns 0 when f raises nothing, so a missing error shows up as a mismatch with the expected
// code.
int NativeError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

TEST(HashArray, KeysSharingASlot) {
  // With 8 key bits there are 256 slots; 257 and 513 both have 1 in their low byte, so they share
  // one bucket.
  TACRHashArray h(0, 100, 0, 8);
  EXPECT_TRUE(h.Add(257));
  EXPECT_TRUE(h.Add(513));
  EXPECT_FALSE(h.Add(257));
  EXPECT_FALSE(h.Add(513));
  EXPECT_EQ(h.ItemCount(), 2);
  EXPECT_EQ(h.BucketCount(), 1);
  EXPECT_EQ(h.LastSlot(), 255);
  EXPECT_EQ(h.MaxBucketCount(), 1 << 24);
}

TEST(HashArray, InvalidKeyBits) {
  for (int bits : {0, 32, -1}) {
    try {
      TACRHashArray h(0, 10, 0, bits);
      FAIL() << bits;
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), 11662);
      EXPECT_NE(std::string(e.what()).find("invalid KeySize = " + std::to_string(bits)), std::string::npos);
    }
  }
}

TEST(HashArray, BucketsGrowByTheirStep) {
  TACRHashArray h(0, 2, 0, 8);
  EXPECT_TRUE(h.Add(1));
  EXPECT_TRUE(h.Add(1 + 256));
  EXPECT_EQ(h.GrowCount(), 0);
  EXPECT_TRUE(h.Add(1 + 512));
  EXPECT_EQ(h.GrowCount(), 1);
  // Three keys in one slot need two steps of two entries at 4 bytes each, 16 bytes in all.
  EXPECT_EQ(h.BucketMemory(), 2 * 2 * 4);
  EXPECT_EQ(h.TotalMemory(), h.DirectoryMemory() + h.BucketMemory());
  EXPECT_FALSE(h.Add(1 + 512));
}

TEST(HashArray, ManyKeysAnyDistributionAndShift) {
  for (int shift : {0, 5, 31}) {
    TACRHashArray h(0, 3, shift, 6);
    std::mt19937 rng(shift);
    std::set<uint32_t> seen;
    while (seen.size() < 1000) {
      uint32_t k = rng() & (shift == 0 ? 0xFFFF00FFu : 0xFFFFFFFFu);
      // The std::set is the reference: insert reports true only for a new key, which Add must
      // match on random repeats too.
      EXPECT_EQ(h.Add(k), seen.insert(k).second);
    }
    for (uint32_t k : seen) EXPECT_FALSE(h.Add(k));
    EXPECT_EQ(h.ItemCount(), 1000) << shift;
  }
}

TEST(HashArray, DataRecordsAndDistinctRows) {
  TACRHashArray keys_only(0, 4, 0, 4);
  const int32_t row = 7;
  EXPECT_EQ(NativeError([&] { keys_only.Add(1, &row); }), 11665);
  EXPECT_EQ(keys_only.ItemCount(), 0);

  // Two different rows with the same hash are both kept; the same row again is not.
  TACRHashArray h(4, 4, 0, 4);
  auto same_as = [](int32_t want) {
    return [want](const void* stored) { return std::memcmp(stored, &want, 4) == 0; };
  };
  const int32_t a = 10, b = 20;
  EXPECT_TRUE(h.AddDistinct(99, &a, same_as(a)));
  EXPECT_TRUE(h.AddDistinct(99, &b, same_as(b)));
  EXPECT_FALSE(h.AddDistinct(99, &a, same_as(a)));
  EXPECT_EQ(h.ItemCount(), 2);
}

TEST(HashArray, ReleasesItsMemory) {
  const int64_t before = ACRMemoryManager().UsedMemory();
  {
    TACRHashArray h(8, 2, 0, 10);
    // The product wraps at 32 bits, and the odd multiplier keeps all 5000 keys distinct.
    for (uint32_t k = 0; k < 5000; ++k) h.Add(k * 2654435761u);
    EXPECT_GT(ACRMemoryManager().UsedMemory(), before);
  }
  EXPECT_EQ(ACRMemoryManager().UsedMemory(), before);
}

}  // namespace
}  // namespace acr
