/*
 * Tests the in-memory page store through its page cache and by direct calls that skip the cache.
 * The shared steps add, read and free pages for one session and commit each change, while calls
 * such as AllocatePageNo and ReadPage on a locally built TACRPage reach the slots themselves. The
 * store refuses to close while pages are allocated, so the tests that close it free their pages
 * first. The last test saves a store, loads it back, then loads damaged copies.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../tablehelpers/ExpectCode.h"
#include "PageStoreSteps.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRMemoryPageManager.h"

namespace acr::test {
namespace {

TEST(MemoryPageManager, ReusedSlotKeepsItsBytes) {
  TACRMemoryPageManager store;
  std::vector<int32_t> nos{Added(store, 10), Added(store, 11), Added(store, 12)};
  EXPECT_EQ(nos, (std::vector<int32_t>{0, 1, 2}));
  store.FreePage(S, 1);
  store.CommitSessionPages(S);
  TACRPage tmp(&store);
  store.AllocatePageNo(tmp);  // straight from the store: the freed slot
  EXPECT_EQ(tmp.PageNo, 1);
  EXPECT_EQ(tmp.Buffer[0], 11);
  EXPECT_FALSE(tmp.OwnsBuffer);
  // The page came straight from the store, so its number goes back the same way. Left allocated,
  // it would make CloseStore fail with 20023.
  store.FreePageNo(1);
  FreeAll(store, {0, 2});
  store.CloseStore();
}

TEST(MemoryPageManager, GrowsByFiftySlots) {
  TACRMemoryPageManager store;
  std::vector<int32_t> nos;
  for (int i = 0; i < 50; ++i) nos.push_back(Added(store, 1));
  EXPECT_EQ(store.Capacity, 50);
  EXPECT_EQ(store.Buffers.size(), 50u);
  // Numbers 0 to 49 fill the first 50 slots, so this page gets number 50 and forces the second
  // block of 50.
  nos.push_back(Added(store, 1));
  EXPECT_EQ(nos.back(), 50);
  EXPECT_EQ(store.Capacity, 100);
  EXPECT_EQ(store.Buffers.size(), 100u);
  ExpectCode(20023, [&] { store.CloseStore(); });
  FreeAll(store, nos);
  store.CloseStore();
}

TEST(MemoryPageManager, ReadOrWriteOfAFreeNumber) {
  TACRMemoryPageManager store;
  int32_t no = Added(store, 1);
  FreeAll(store, {no});
  TACRPage p(&store);
  p.PageNo = no;
  ExpectCode(10392, [&] { store.ReadPage(p); });
  ExpectCode(10393, [&] { store.WritePage(p); });
}

TEST(MemoryPageManager, StreamRoundTripAndDamagedStreams) {
  TACRMemoryPageManager store;
  std::vector<int32_t> nos{Added(store, 5), Added(store, 6)};
  TACRMemoryStream stream;
  store.SaveToStream(stream);
  // That is 20 + 15 + 204800 = 204835 bytes: all 50 slots are written, though two hold pages.
  EXPECT_EQ(stream.GetSize(), 4 + 4 + 4 + 2 + 2 + 4 + (8 + 7) + 50 * 4096);
  TACRMemoryPageManager loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.PageCount, 2);
  EXPECT_EQ(FirstByte(loaded, 1), 6);

  // Cut inside the pages: the short read names its code, and the store is left empty.
  TACRMemoryStream cut;
  stream.SetPosition(0);
  cut.LoadFromStreamRange(stream, 0, stream.GetSize() - 100);
  cut.SetPosition(0);
  TACRMemoryPageManager broken;
  ExpectCode(10375, [&] { broken.LoadFromStream(cut); });
  EXPECT_EQ(broken.Capacity, 0);
  // Numbers the store could not have written are refused with their item's code before
  // anything is allocated from them.
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  stream.SetPosition(0);
  stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  struct Damage {
    size_t offset;
    int32_t value;
    int32_t code;
  };
  // The same store takes every damaged stream in turn, so each failed load must leave it empty and
  // ready for the next.
  for (Damage d : {Damage{0, -1, 10369}, Damage{4, 50, 10370}, Damage{8, INT32_MAX, 10371},
                   Damage{8, 0, 10371}, Damage{12, 8192, 10372}, Damage{20, 3, 10374}}) {
    std::vector<uint8_t> damaged = bytes;
    if (d.offset == 12)
      std::memcpy(&damaged[d.offset], &d.value, 2);  // PageSize is two bytes
    else
      std::memcpy(&damaged[d.offset], &d.value, 4);
    TACRMemoryStream bad;
    bad.Write(damaged.data(), static_cast<int32_t>(damaged.size()));
    bad.SetPosition(0);
    SCOPED_TRACE(d.offset);
    ExpectCode(d.code, [&] { broken.LoadFromStream(bad); });
    EXPECT_EQ(broken.Capacity, 0);
  }

  FreeAll(store, nos);
  FreeAll(loaded, nos);
}

}  // namespace
}  // namespace acr::test
