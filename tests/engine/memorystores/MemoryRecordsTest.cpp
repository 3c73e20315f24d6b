// In-memory table rows: the slot array, the deleted bitmap and the dense flag.
#include <gtest/gtest.h>

#include <vector>

#include "../tablehelpers/ExpectCode.h"
#include "engine/storage/ACRMemoryRecordManager.h"

namespace acr::test {
namespace {

constexpr int32_t kSize = 8;

// Fills the whole row with n cut to one byte, so a row read back tells which number it was made
// from; numbers below 256 stay distinct.
std::vector<uint8_t> RowOf(int n) { return std::vector<uint8_t>(kSize, static_cast<uint8_t>(n)); }

TACRRecordID Insert(TACRMemoryRecordManager& m, int n) {
  TACRRecordID id;
  auto r = RowOf(n);
  EXPECT_TRUE(m.InsertRecord(r.data(), id, -2));
  return id;
}

bool Delete(TACRMemoryRecordManager& m, uint32_t slot) { return m.DeleteRecord({slot, 0}, -2); }

// The slots a forward walk from the start visits, and the row bytes it reads.
std::vector<uint32_t> Walk(TACRMemoryRecordManager& m) {
  // BOF = 1 with rgmNext starts before the first record; each read then leaves its record's ID in
  // the request, from which the next one goes on. The content check holds only for tables where
  // slot n was filled with RowOf(n).
  std::vector<uint32_t> slots;
  std::vector<uint8_t> buf(kSize);
  TACRRecordReadRequest r;
  r.Buffer = buf.data();
  r.GetMode = rgmNext;
  r.BOF = 1;
  for (m.ReadRecord(r); r.Status == rrsRead; m.ReadRecord(r)) {
    slots.push_back(r.RecordID.PageNo);
    EXPECT_EQ(buf, RowOf(static_cast<int>(r.RecordID.PageNo)));
  }
  EXPECT_EQ(r.Status, rrsEOF);
  return slots;
}

TEST(MemoryRecords, ArraysGrowByTheAllocationStep) {
  TACRMemoryRecordManager big(nullptr, kSize, 1000);
  Insert(big, 0);
  EXPECT_EQ(big.Capacity, 1000);
  // A step of 0 grows the arrays by exactly one slot per insert.
  TACRMemoryRecordManager exact(nullptr, kSize, 0);
  for (int n = 0; n < 5; ++n) {
    Insert(exact, n);
    EXPECT_EQ(exact.Capacity, n + 1);
  }
  TACRMemoryRecordManager small(nullptr, kSize, 2);
  for (int n = 0; n < 40; ++n) EXPECT_EQ(Insert(small, n).PageNo, static_cast<uint32_t>(n));
  EXPECT_GE(small.Capacity, 40);
  EXPECT_EQ(Walk(small).size(), 40u);
  ExpectCode(10011, [] { TACRMemoryRecordManager m(nullptr, 0, 1); });
}

TEST(MemoryRecords, DenseTableMapsNumbersToSlotsDirectly) {
  TACRMemoryRecordManager m(nullptr, kSize, 4);
  for (int n = 0; n < 10; ++n) Insert(m, n);
  EXPECT_TRUE(m.Dense);
  // RecNoToSlot counts from 0 but SlotToRecNo from 1, so slot 4 is found at 4 and reported as
  // record number 5; a number past the end gives -1.
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(m.RecNoToSlot(k), k);
    EXPECT_EQ(m.SlotToRecNo(k), k + 1);
  }
  EXPECT_EQ(m.RecNoToSlot(10), -1);
  EXPECT_EQ(m.GetApproxRecNo({4, 0}, -2), 5);
}

TEST(MemoryRecords, SparseTableCountsLiveSlots) {
  TACRMemoryRecordManager m(nullptr, kSize, 0);
  for (int n = 0; n < 20; ++n) Insert(m, n);
  ASSERT_TRUE(Delete(m, 1));
  ASSERT_TRUE(Delete(m, 3));
  EXPECT_FALSE(Delete(m, 3));  // already deleted
  EXPECT_FALSE(m.Dense);
  // Slots 0, 2, 4 and 5 are live up to here, which makes slot 5 the fourth record.
  EXPECT_EQ(m.SlotToRecNo(5), 4);
  EXPECT_EQ(m.RecNoToSlot(3), 5);  // record number 4
  for (int k = 0; k < 18; ++k) EXPECT_EQ(m.SlotToRecNo(m.RecNoToSlot(k)), k + 1) << k;
  EXPECT_EQ(m.RecNoToSlot(18), -1);
  EXPECT_FALSE(m.RecordExists({3, 0}, -2));
  EXPECT_TRUE(m.RecordExists({4, 0}, -2));
  std::vector<uint32_t> expected;
  for (uint32_t s = 0; s < 20; ++s)
    if (s != 1 && s != 3) expected.push_back(s);
  EXPECT_EQ(Walk(m), expected);
  // Back from slot 4 skips the deleted slot 3.
  std::vector<uint8_t> buf(kSize);
  TACRRecordReadRequest r;
  r.Buffer = buf.data();
  r.GetMode = rgmPrior;
  r.RecordID = {4, 0};
  m.ReadRecord(r);
  EXPECT_EQ(r.Status, rrsRead);
  EXPECT_EQ(r.RecordID.PageNo, 2u);
  // rgmCurrent does not move on to a neighbour: a deleted slot is an error.
  r.RecordID = {3, 0};
  r.GetMode = rgmCurrent;
  m.ReadRecord(r);
  EXPECT_EQ(r.Status, rrsError);
}

TEST(MemoryRecords, EndsMoveWithDeletesAndTheLastSlotIsReused) {
  TACRMemoryRecordManager m(nullptr, kSize, 8);
  for (int n = 0; n < 4; ++n) Insert(m, n);
  ASSERT_TRUE(Delete(m, 0));
  EXPECT_EQ(m.FirstSlot, 1);
  ASSERT_TRUE(Delete(m, 3));
  EXPECT_EQ(m.LastSlot, 2);
  // LastSlot went back to 2, so the insert takes slot 3 again, while the hole at slot 0 stays
  // unfilled.
  EXPECT_EQ(Insert(m, 3).PageNo, 3u);
  EXPECT_EQ(Walk(m), (std::vector<uint32_t>{1, 2, 3}));
  ASSERT_TRUE(Delete(m, 1));
  ASSERT_TRUE(Delete(m, 2));
  ASSERT_TRUE(Delete(m, 3));
  EXPECT_EQ(m.GetRecordCount(), 0);
  EXPECT_EQ(m.Capacity, 0);  // the only record's delete released the arrays
  EXPECT_FALSE(Delete(m, 0));
  // With the arrays gone, numbering starts over at slot 0.
  EXPECT_EQ(Insert(m, 0).PageNo, 0u);
}

TEST(MemoryRecords, UpdateRewritesOnlyLiveSlots) {
  TACRMemoryRecordManager m(nullptr, kSize, 8);
  for (int n = 0; n < 3; ++n) Insert(m, n);
  ASSERT_TRUE(Delete(m, 1));
  auto r = RowOf(2);
  // Slot 1 is deleted and slot 7 was never filled; both are refused with false, not with an
  // exception.
  EXPECT_FALSE(m.UpdateRecord(r.data(), {1, 0}, -2));
  EXPECT_FALSE(m.UpdateRecord(r.data(), {7, 0}, -2));
  r = RowOf(9);
  EXPECT_TRUE(m.UpdateRecord(r.data(), {2, 0}, -2));
  EXPECT_EQ(std::vector<uint8_t>(m.SlotData(2), m.SlotData(2) + kSize), RowOf(9));
}

}  // namespace
}  // namespace acr::test
