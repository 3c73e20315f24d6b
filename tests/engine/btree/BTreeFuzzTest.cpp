// Mutation fuzz of index pages as a store hands them back: bytes of the pages of a valid tree
// are damaged at random (and links led to other pages of the tree), then the tree is checked,
// scanned, searched and changed. Every
// failure must be the engine's own error; nothing may crash, hang or read outside a page.
// Long runs: engine_btree_tests --iterations N [--seed S]
#include <gtest/gtest.h>

#include <random>

#include "BTreeFuzzFlags.h"
#include "BTreeTestKit.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRScanSearch.h"

namespace acr::test {
namespace {

TEST(BTreeFuzz, DamagedPagesGiveEngineErrors) {
  std::mt19937_64 rng(FuzzSeed());
  TestTable table({{"K", aftLargeInt}}, 256);
  TACRBTreeIndex index(&table);
  WriteCursor cursor(table);
  index.CreateIndex(&cursor, *TestTable::IndexOn({"K"}));
  const int32_t sid = table.session.SessionID;
  auto rowOf = [&](int64_t k) {
    Row r = table.NewRow();
    table.Set<int64_t>(r, 0, k);
    return r;
  };
  for (uint32_t n = 0; n < 220; ++n) index.InsertKey(sid, rowOf(n % 70).data(), RidOf(n));
  table.pages.CommitSessionPages(sid);
  table.pages.ClearSharedPages();
  const int32_t pageCount = table.pages.MaxPageNo + 1;
  std::vector<std::vector<uint8_t>> snapshot;
  for (int32_t p = 0; p < pageCount; ++p)
    snapshot.emplace_back(table.pages.Buffers[p], table.pages.Buffers[p] + 256);

  int64_t raised = 0;
  auto attempt = [&](auto&& step) {
    try {
      step();
    } catch (const EACRException&) {
      ++raised;
    }
  };
  const int64_t iterations = FuzzIterations();
  for (int64_t it = 0; it < iterations; ++it) {
    table.pages.RollbackSessionPages(sid);
    table.pages.ClearSharedPages();
    index.ResetKeyPath(-1);
    for (int32_t p = 0; p < pageCount; ++p) std::memcpy(table.pages.Buffers[p], snapshot[p].data(), 256);
    // Half the trees also get a link led to another of their pages, a child entry or a
    // neighbour link: subtrees reached from two parents, levels closed into circles.
    if (rng() % 2 == 0) {
      uint8_t* page = table.pages.Buffers[rng() % pageCount];
      const int32_t target = static_cast<int32_t>(rng() % pageCount);
      const int32_t count = page[14] | page[15] << 8;
      constexpr int32_t kNodeEntry = 9 + 4;  // a LargeInt key and the child's page number
      if (page[1] == 0 && count > 0 && rng() % 2 == 0)
        std::memcpy(page + kBTreePageHeaderSize + static_cast<int32_t>(rng() % count) * kNodeEntry + 9,
                    &target, 4);
      else
        std::memcpy(page + (rng() % 2 == 0 ? 2 : 6), &target, 4);
    }
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      uint8_t* page = table.pages.Buffers[rng() % pageCount];
      const size_t at = rng() % 2 ? rng() % 18 : rng() % 256;  // headers get half the damage
      page[at] =
          rng() % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(page[at] ^ (1u << (rng() % 8)));
    }
    attempt([&] { index.CheckIntegrity(sid); });
    for (bool forward : {true, false}) {
      attempt([&] {
        TACRKeyPath path;
        bool more = forward ? index.First(sid, path) : index.Last(sid, path);
        for (int steps = 0; more && steps < 1000; ++steps) {
          index.RecordIDAt(sid, path);
          more = forward ? index.Next(sid, path) : index.Prior(sid, path);
        }
      });
    }
    for (uint32_t n : {0u, 77u, 219u}) {
      Row r = rowOf(n % 70);
      attempt([&] { index.GetRecNo(sid, RidOf(n), nullptr, r.data()); });
      attempt([&] {
        TACRRecordID id;
        index.GetRecordByRecNo(sid, nullptr, id, 1 + n);
      });
    }
    attempt([&] {
      Row bound = rowOf(static_cast<int64_t>(rng() % 70));
      TACRScanSearchCondition c;
      c.Operator = static_cast<uint8_t>(1 + rng() % 5);
      c.KeyBuffer = bound.data();
      c.KeyFieldCount = 1;
      TACRScanPosition* pos = index.NewScanPosition();
      TACRRecordID id;
      try {
        for (int steps = 0;
             steps < 1000 && index.RangeSearch(sid, steps == 0, pos, id, nullptr, nullptr, &c, true);)
          ++steps;
      } catch (...) {
        index.FreeScanPosition(pos);
        throw;
      }
      index.FreeScanPosition(pos);
      index.GetRecordCountInRange(sid, &c, &c, 220);
    });
    for (int k = 0; k < 8; ++k)
      attempt([&] { index.InsertKey(sid, rowOf(static_cast<int64_t>(rng() % 70)).data(), RidOf(1000 + k)); });
    for (uint32_t n : {5u, 100u, 150u})
      attempt([&] { index.DeleteKey(sid, rowOf(n % 70).data(), RidOf(n)); });
    attempt([&] { index.DropAllPages(sid); });
    index.IndexDef.RootPageNo = 0;
  }
  table.pages.RollbackSessionPages(sid);
  EXPECT_GT(raised, 0);  // the damage was noticed, not only survived
}

}  // namespace
}  // namespace acr::test
