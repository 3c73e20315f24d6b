#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/foundation/ACRAddressSet.h"
#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace {

using acr::ACRMemoryManager;
using acr::EACRException;

int32_t CodeOf(auto&& fn) {
  try {
    fn();
  } catch (const EACRException& e) {
    return e.NativeError();
  }
  return 0;
}

// Each test works on its own manager so counters and limits are its own.
class MemoryManagerTest : public ::testing::Test {
 protected:
  acr::TACRMemoryManager mm;
};

TEST_F(MemoryManagerTest, CountsUsedAndPeak) {
  void* a = mm.GetMem(100);
  void* b = mm.AllocMem(50000);  // second heap
  void* c = mm.GetMem(2000000);  // second heap, large
  EXPECT_EQ(mm.UsedMemory(), 2050100);
  EXPECT_EQ(mm.GetMemSize(b), 50000);
  EXPECT_EQ(mm.GetMemSize(nullptr), 0);
  for (int i = 0; i < 50000; ++i) ASSERT_EQ(static_cast<unsigned char*>(b)[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  mm.FreeAndNillMem(c);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(mm.UsedMemory(), 50100);
  EXPECT_EQ(mm.PeakMemory(), 2050100);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
  EXPECT_EQ(mm.UsedMemory(), 0);
}

TEST_F(MemoryManagerTest, RefusesBadSizes) {
  EXPECT_EQ(CodeOf([&] { mm.GetMem(0); }), 30286);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(-1); }), 30015);
  EXPECT_EQ(CodeOf([&] { mm.GetMem(acr::kACRMaxBlockSize + 1); }), 30015);
  EXPECT_EQ(mm.UsedMemory(), 0);
}

TEST_F(MemoryManagerTest, LimitIsCheckedBeforeAnyCounterMoves) {
  mm.SetLimit(50 * 1000 * 1000);
  void* a = mm.GetMem(30 * 1000 * 1000);
  try {
    mm.GetMem(20 * 1000 * 1000 + 1);
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 30004);
    EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 50000000 bytes) - Native error: 30004");
  }
  EXPECT_EQ(mm.UsedMemory(), 30 * 1000 * 1000);
  EXPECT_EQ(mm.PeakMemory(), 30 * 1000 * 1000);
  void* b = mm.GetMem(20 * 1000 * 1000);  // exactly at the limit is allowed
  EXPECT_LE(mm.GetAvailableMemory(), 50 * 1000 * 1000);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
}

TEST_F(MemoryManagerTest, OverrunIsReportedAfterRelease) {
  for (int64_t size : {1, 100, 5000, 70000}) {
    auto* p = static_cast<unsigned char*>(mm.GetMem(size));
    p[size] = 0;  // one byte past the end
    EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(p); }), 30137) << size;
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.UsedMemory(), 0);
  }
}

TEST_F(MemoryManagerTest, ForeignNilAndDoubleReleasesAreRefused) {
  void* nil = nullptr;
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(nil); }), 30001);
  alignas(16) unsigned char local[64] = {};
  void* foreign = local + 16;
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(foreign); }), 30001);
  EXPECT_EQ(foreign, local + 16);
  EXPECT_EQ(CodeOf([&] { mm.GetMemSize(foreign); }), 30005);

  void* p = mm.GetMem(10);
  void* copy = p;
  mm.FreeAndNillMem(p);
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(copy); }), 30001);
  EXPECT_EQ(mm.UsedMemory(), 0);
  // A damaged head guard: nothing is released, the block stays counted.
  auto* q = static_cast<unsigned char*>(mm.GetMem(10));
  q[-1] ^= 0xFF;
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(q); }), 30001);
  EXPECT_NE(q, nullptr);
  EXPECT_EQ(mm.UsedMemory(), 10);
  q[-1] ^= 0xFF;
  mm.FreeAndNillMem(q);
}

// Small blocks come from slots of shared chunks: a pointer into the middle of a block, a
// block of another manager and a second release are still refused without touching them.
TEST_F(MemoryManagerTest, PointersThatAreNotBlocksOfThisManagerAreRefused) {
  auto* p = static_cast<unsigned char*>(mm.GetMem(100));
  void* inside = p + 16;
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(inside); }), 30001);
  EXPECT_EQ(CodeOf([&] { mm.GetMemSize(inside); }), 30005);
  acr::TACRMemoryManager other;
  void* q = p;
  EXPECT_EQ(CodeOf([&] { other.FreeAndNillMem(q); }), 30001);
  EXPECT_EQ(CodeOf([&] { other.GetMemSize(q); }), 30005);
  EXPECT_EQ(mm.UsedMemory(), 100);
  EXPECT_EQ(other.UsedMemory(), 0);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(CodeOf([&] { mm.FreeAndNillMem(q); }), 30001);
}

// Every size up to past the slot heap's largest: the recorded size, the contents and the
// tail guard of each block, many alive at once.
TEST_F(MemoryManagerTest, EverySizeKeepsItsSizeAndContents) {
  std::vector<unsigned char*> blocks;
  for (int64_t size = 1; size <= 40000; size += size < 300 ? 1 : 97) {
    auto* b = static_cast<unsigned char*>(mm.GetMem(size));
    std::memset(b, static_cast<int>(size & 0xFF), static_cast<size_t>(size));
    blocks.push_back(b);
  }
  for (unsigned char* b : blocks) {
    const int64_t size = mm.GetMemSize(b);
    ASSERT_EQ(b[0], size & 0xFF);
    ASSERT_EQ(b[size - 1], size & 0xFF);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    mm.FreeAndNillMem(b);
  }
  EXPECT_EQ(mm.UsedMemory(), 0);
}

TEST_F(MemoryManagerTest, ReallocKeepsContentsAndZeroFills) {
  auto* p = static_cast<unsigned char*>(mm.GetMem(100));
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i + 1);
  mm.ReallocMemZero(p, 200);
  ASSERT_EQ(mm.GetMemSize(p), 200);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p[i], i + 1);
  for (int i = 100; i < 200; ++i) EXPECT_EQ(p[i], 0);
  mm.ReallocMem(p, 10);
  EXPECT_EQ(p[9], 10);
  EXPECT_EQ(mm.UsedMemory(), 10);
  mm.FreeAndNillMem(p);
}

// While temporary data is wiped, a block goes without the bytes it held, whether it is
// released or left behind by a reallocation: handed out again, it shows none of them.
TEST_F(MemoryManagerTest, BlocksGoWipedWhileTemporaryDataIsWiped) {
  struct Wiped {
    bool was = acr::SecureTempData.exchange(true);
    ~Wiped() { acr::SecureTempData = was; }
  } wiped;
  const std::function<void(void*&)> ways[] = {
      [&](void*& p) { mm.FreeAndNillMem(p); },
      [&](void*& p) { mm.ReallocMem(p, 20000); },
  };
  int reuses = 0;
  for (int32_t size : {200, 100000}) {
    for (size_t way = 0; way < std::size(ways); ++way) {
      SCOPED_TRACE(::testing::Message() << "size " << size << ", way " << way);
      void* p = mm.GetMem(size);
      std::memset(p, 0x5A, static_cast<size_t>(size));
      const void* left = p;
      ways[way](p);
      auto* again = static_cast<unsigned char*>(mm.GetMem(size));
      const bool reused = again == left;
      const auto kept = std::count(again, again + size, 0x5A);
      mm.FreeAndNillMem(again);
      if (p != nullptr) mm.FreeAndNillMem(p);
      if (reused) {
        EXPECT_EQ(kept, 0);
      }
      reuses += reused;
    }
  }
  if (reuses == 0) GTEST_SKIP() << "the heap handed out no block again";
}

TEST_F(MemoryManagerTest, ReallocWrapsInnerErrors) {
  void* nil = nullptr;
  try {
    mm.ReallocMem(nil, 10);
    FAIL();
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 30014);
    EXPECT_EQ(e.Message(), "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  }
  void* p = mm.GetMem(8);
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 0); }), 30014);
  EXPECT_EQ(mm.GetMemSize(p), 8);  // unchanged
  // An overrun old block: the new block is kept, the error still surfaces.
  static_cast<unsigned char*>(p)[8] = 1;
  EXPECT_EQ(CodeOf([&] { mm.ReallocMem(p, 16); }), 30014);
  EXPECT_EQ(mm.GetMemSize(p), 16);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.UsedMemory(), 0);
}

TEST_F(MemoryManagerTest, ConcurrentUseKeepsCountersExact) {
  mm.SetLimit(4500);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          void* p = mm.GetMem(1000);
          EXPECT_LE(mm.UsedMemory(), 4500);
          mm.FreeAndNillMem(p);
        } catch (const EACRException& e) {
          EXPECT_EQ(e.NativeError(), 30004);
          ++refused;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mm.UsedMemory(), 0);
  EXPECT_LE(mm.PeakMemory(), 4500);
}

TEST(MemoryDelta, Boundaries) {
  struct Case {
    int64_t size, step;
  };
  const Case cases[] = {
      {-5, 1024},
      {0, 1024},
      {10240, 1024},
      {10241, 10240},
      {102400, 10240},
      {102401, 102400},
      {1048576, 102400},
      {1048577, 1048576},
      {10485760, 1048576},
      {10485761, 2097152},
      {104857600, 2097152},
      {104857601, 10485760},
      {1073741824, 10485760},
      {1073741825, 104857600},
  };
  for (const auto& c : cases) EXPECT_EQ(acr::GetMemoryDelta(c.size), c.step) << c.size;
}

TEST(SafeMove, OverlapsInBothDirections) {
  for (int shift : {-3, -1, 1, 2, 3, 7}) {
    unsigned char buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(i);
    acr::SafeMove(buf + 8, buf + 8 + shift, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[8 + shift + i], 8 + i) << shift;
  }
  unsigned char one = 5;
  acr::SafeMove(&one, &one + 1, 0);  // nothing copied
  acr::SafeMove(&one, &one + 1, -4);
  EXPECT_EQ(one, 5);
}

// The process-wide manager counts per thread: blocks made on some threads and released on
// others leave its used total where it was once the threads are done.
TEST(ProcessMemoryManager, CountsStayExactAcrossThreads) {
  auto& mm = ACRMemoryManager();
  const int64_t before = mm.UsedMemory();
  std::vector<void*> handOver[4];
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t) {
    makers.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        void* p = mm.GetMem(1 + (i * 37 + t) % 3000);
        if (i % 4 == 0) {
          handOver[t].push_back(p);
        } else {
          mm.FreeAndNillMem(p);
        }
      }
    });
  }
  for (auto& t : makers) t.join();
  EXPECT_GT(mm.UsedMemory(), before);
  EXPECT_GE(mm.PeakMemory(), mm.UsedMemory());
  std::vector<std::thread> releasers;
  for (int t = 0; t < 4; ++t) {
    releasers.emplace_back([&, t] {
      for (void*& p : handOver[(t + 1) % 4]) mm.FreeAndNillMem(p);
    });
  }
  for (auto& t : releasers) t.join();
  EXPECT_EQ(mm.UsedMemory(), before);
}

// A limit set on the process-wide manager counts the bytes a thread holds on its own account
// too: a request that would bring the whole used total past the limit is refused.
TEST(ProcessMemoryManager, LimitCountsWhatThreadsHoldOnTheirOwnAccounts) {
  auto& mm = ACRMemoryManager();
  int32_t overCode = 0, atCode = -1;
  std::thread([&] {
    std::vector<void*> held;  // 200000 bytes, counted on this new thread's account
    for (int i = 0; i < 200; ++i) held.push_back(mm.GetMem(1000));
    mm.SetLimit(mm.UsedMemory() + 100000);
    overCode = CodeOf([&] { mm.GetMem(150000); });
    atCode = CodeOf([&] {
      void* p = mm.GetMem(100000);  // exactly at the limit
      mm.FreeAndNillMem(p);
    });
    mm.SetLimit(0);
    for (void*& p : held) mm.FreeAndNillMem(p);
  }).join();
  EXPECT_EQ(overCode, 30004);
  EXPECT_EQ(atCode, 0);
}

TEST(ACRMemoryBlock, ReleasesThroughTheProcessManager) {
  const int64_t before = ACRMemoryManager().UsedMemory();
  {
    auto block = acr::TACRMemoryBlock::Alloc(64);
    EXPECT_EQ(ACRMemoryManager().UsedMemory(), before + 64);
    auto moved = std::move(block);
    EXPECT_FALSE(block);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(ACRMemoryManager().UsedMemory(), before);
  auto checked = acr::TACRMemoryBlock::Get(4);
  checked.as<unsigned char>()[4] = 0;
  EXPECT_EQ(CodeOf([&] { checked.Free(); }), 30137);
  EXPECT_GT(acr::MaxTempMemoryPages(), 0);
}

}  // namespace

namespace {

TEST(AddressSet, AgreesWithAReferenceSetUnderChurn) {
  acr::TACRAddressSet set;
  std::set<uintptr_t> ref;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 200000; ++i) {
    // Few distinct addresses so that inserts, repeats and erases all happen,
    // with long probe runs to exercise the backward shift.
    const uintptr_t key = (rng() % 3000 + 1) << 4;
    const void* p = reinterpret_cast<const void*>(key);
    if (rng() % 3 == 0) {
      ASSERT_EQ(set.Erase(p), ref.erase(key) == 1) << i;
    } else {
      ASSERT_EQ(set.Insert(p), ref.insert(key).second) << i;
    }
    ASSERT_EQ(set.Size(), ref.size());
  }
  for (uintptr_t k = 1; k <= 3000; ++k)
    ASSERT_EQ(set.Contains(reinterpret_cast<const void*>(k << 4)), ref.count(k << 4) == 1) << k;
}

}  // namespace
