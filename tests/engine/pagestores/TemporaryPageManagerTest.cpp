#include <gtest/gtest.h>

#include <cstring>

#include "../tablehelpers/ExpectCode.h"
#include "PageStoreSteps.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/tables/ACRTemporaryPageManager.h"

namespace acr::test {
namespace {

class TempStore : public TACRTemporaryPageManager {
 public:
  explicit TempStore(int32_t limit) { MemoryPageLimit = limit; }
};

TEST(TemporaryPageManager, PagesAboveTheLimitGoToTheSpillStream) {
  TempStore store(3);
  std::vector<int32_t> nos;
  for (int i = 0; i < 5; ++i) nos.push_back(Added(store, static_cast<uint8_t>(20 + i)));
  EXPECT_EQ(nos, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(store.Inner->PageCount, 3);
  ASSERT_NE(store.SpillStream, nullptr);
  EXPECT_EQ(store.SpillStream->GetSize(), 2 * 4096);
  uint8_t first[4];
  store.SpillStream->SetPosition(0);  // page 3 at spill offset 0 (no header in these pages)
  store.SpillStream->Read(first, 4);
  EXPECT_EQ(first[0], 23);
  store.ClearSharedPages();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(FirstByte(store, nos[i]), 20 + i);
  FreeAll(store, nos);
  store.CloseStore();
}

// Pages beyond the memory bound fill a spill stream that moves to its temporary file once it
// passes 1 MiB (it is written page by page, and only a size change moves such a stream), also
// when a saved store is loaded; every page reads back.
TEST(TemporaryPageManager, TheSpillStreamMovesToItsFileOnceItPassesOneMiB) {
  TempStore store(1);
  std::vector<int32_t> nos;
  for (int i = 0; i < 300; ++i) nos.push_back(Added(store, static_cast<uint8_t>(i)));
  ASSERT_EQ(store.SpillStream->GetSize(), 299 * 4096);
  EXPECT_FALSE(store.SpillStream->InMemory());
  store.ClearSharedPages();
  for (int i : {0, 1, 150, 299}) EXPECT_EQ(FirstByte(store, nos[i]), static_cast<uint8_t>(i));

  TACRMemoryStream saved;
  store.SaveToStream(saved);
  saved.SetPosition(0);
  TempStore loaded(1);
  loaded.LoadFromStream(saved);
  EXPECT_FALSE(loaded.SpillStream->InMemory());
  for (int i : {0, 1, 150, 299}) EXPECT_EQ(FirstByte(loaded, nos[i]), static_cast<uint8_t>(i));
  FreeAll(loaded, nos);
  loaded.CloseStore();
  FreeAll(store, nos);
  store.CloseStore();
}

TEST(TemporaryPageManager, ReusedNumbersGetABuffer) {
  TempStore store(1);
  std::vector<int32_t> nos{Added(store, 1), Added(store, 2)};  // one below, one above the limit
  for (int32_t n : nos) {
    store.FreePage(S, n);
    TACRPage* p = store.AddPage(S);  // the cache reuses the number it was just given back
    ASSERT_EQ(p->PageNo, n);
    ASSERT_NE(p->Buffer, nullptr);
    p->GetData()[0] = 9;
    store.ReleasePage(p);
    store.CommitSessionPages(S);
    EXPECT_EQ(FirstByte(store, n), 9);
  }
  TACRPage freed(&store);
  FreeAll(store, nos);
  freed.PageNo = nos[1];
  ExpectCode(10396, [&] { store.ReadPage(freed); });
  ExpectCode(10397, [&] { store.WritePage(freed); });
  store.CloseStore();
}

TEST(TemporaryPageManager, StreamKeepsPagesAndTheFollowingField) {
  TempStore store(2);
  std::vector<int32_t> nos;
  for (int i = 0; i < 4; ++i) nos.push_back(Added(store, static_cast<uint8_t>(40 + i)));
  TACRMemoryStream stream;
  store.SaveToStream(stream);
  int32_t marker = 0x5A5A1234;
  stream.Write(&marker, 4);
  stream.SetPosition(0);
  TempStore loaded(100);  // another machine's budget: the stored limit wins
  loaded.LoadFromStream(stream);
  int32_t after = 0;
  stream.Read(&after, 4);
  EXPECT_EQ(after, marker);
  EXPECT_EQ(loaded.MemoryPageLimit, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FirstByte(loaded, nos[i]), 40 + i);
  ExpectCode(20036, [&] { loaded.CloseStore(); });
  FreeAll(store, nos);
  FreeAll(loaded, nos);
}

}  // namespace
}  // namespace acr::test
