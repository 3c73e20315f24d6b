/*
 * Exercises the record buffer pool through three lifetimes: buffers handed back and reused,
 * buffers wiped on release under a global switch, and a buffer still held when its pool is
 * destroyed. Sizes and totals are read from the global memory manager, which ties the pool's own
 * counts to real allocations.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRRecordBufferCache.h"

namespace acr {
namespace {

TEST(RecordBufferCache, ReusesReleasedBuffersLowestFirst) {
  TACRRecordBufferCache cache(16);
  void* a = cache.GetBuffer();
  void* b = cache.GetBuffer();
  EXPECT_NE(a, b);
  EXPECT_EQ(ACRMemoryManager().GetMemSize(a), 16);
  std::memset(a, 0x5A, 16);
  cache.ReleaseBuffer(a);
  void* again = cache.GetBuffer();
  EXPECT_EQ(again, a);
  EXPECT_EQ(static_cast<uint8_t*>(again)[15], 0x5A);  // keeps its content
  cache.ReleaseBuffer(b);
  cache.ReleaseBuffer(a);
  cache.ReleaseBuffer(a);  // twice: ignored
  int foreign = 0;
  cache.ReleaseBuffer(&foreign);  // not from the pool: ignored
  EXPECT_EQ(cache.GetPoolSize(), 2);
  EXPECT_EQ(cache.GetInUseCount(), 0);
  EXPECT_EQ(cache.GetBuffer(), a);
  EXPECT_EQ(cache.GetBuffer(), b);
  EXPECT_EQ(cache.GetPoolSize(), 2);
  // Both free buffers are taken by now, so this request has to allocate and the pool grows from 2
  // to 3.
  EXPECT_NE(cache.GetBuffer(), nullptr);
  EXPECT_EQ(cache.GetPoolSize(), 3);
}

TEST(RecordBufferCache, SecureTempDataZeroesOnRelease) {
  // The switch is global, so its old value is put back at the end for the tests that follow.
  bool old = SecureTempData;
  SecureTempData = true;
  TACRRecordBufferCache cache(8);
  auto* a = static_cast<uint8_t*>(cache.GetBuffer());
  std::memset(a, 0xFF, 8);
  cache.ReleaseBuffer(a);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], 0) << i;
  SecureTempData = old;
}

TEST(RecordBufferCache, BuffersStillHandedOutOutliveThePool) {
  // Taken before the pool exists: the totals match at the end only if the pool freed its free
  // buffer and the holder freed the other.
  int64_t usedBefore = ACRMemoryManager().UsedMemory();
  void* held;
  {
    TACRRecordBufferCache cache(32);
    held = cache.GetBuffer();
    cache.ReleaseBuffer(cache.GetBuffer());  // a free one, which the pool returns
  }
  std::memset(held, 1, 32);  // still the holder's (the sanitizer build checks this)
  ACRMemoryManager().FreeAndNillMem(held);
  EXPECT_EQ(ACRMemoryManager().UsedMemory(), usedBefore);
}

}  // namespace
}  // namespace acr
