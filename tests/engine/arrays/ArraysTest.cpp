/*
 * Tests the growable arrays of integers, 64-bit integers and record identifiers. Storage grows in
 * steps that double up to a limit, so Capacity and the length of Items usually exceed ItemCount,
 * and only the first ItemCount places count as contents. Record identifiers can also be compared
 * in three ways, chosen by flags; Sort follows the chosen order, and IndexOf uses it to search
 * faster while IsSorted is set.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/foundation/ACRArrays.h"
#include "engine/foundation/ACRExcept.h"

namespace {

using namespace acr;

TEST(GrowableArray, StepPolicyGrows) {
  // The arguments are the initial size, the step and the largest step. The step is doubled before
  // it is used, so the first growth is by 20 and not by 10.
  TACRIntegerArray a(0, 10, 100);
  EXPECT_EQ(a.Capacity, 0);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(a.Append(i * 3), i);
    capacities.push_back(a.Capacity);
  }
  EXPECT_EQ(capacities[0], 20);
  EXPECT_EQ(capacities[19], 20);
  // The 20 places are full, so the next step of 40 is added to them.
  EXPECT_EQ(capacities[20], 60);  // the 21st append
  EXPECT_EQ(a.ItemCount, 25);
  EXPECT_EQ(static_cast<int32_t>(a.Items.size()), a.Capacity);
  // Steps 20, 40, 80, 100, 100 ...; a larger request goes straight to its size.
  a.SetSize(61);
  // 61 exceeds the capacity of 60, and the next step of 80 gives 140.
  EXPECT_EQ(a.Capacity, 140);
  a.SetSize(141);
  EXPECT_EQ(a.Capacity, 240);
  // One more step of 100 would give only 340, so the capacity becomes exactly what was asked for.
  a.SetSize(1000);
  EXPECT_EQ(a.Capacity, 1000);
  EXPECT_EQ(a.Items[999], 0);  // new places are zero
  EXPECT_EQ(a.IndexOf(72), 24);
  EXPECT_TRUE(a.Exists(0));
  EXPECT_FALSE(a.Exists(1));
}

TEST(GrowableArray, ShrinkingReleasesOnlyPastTheThreshold) {
  // Going from size 10 to 5 leaves 15 of 20 places unused. That is above a threshold of 10, so
  // storage is released, but below 20, so it stays.
  for (int32_t dealloc : {10, 20}) {
    TACRIntegerArray a(0, 10, 100);
    a.SetSize(10);  // capacity 20
    ASSERT_EQ(a.Capacity, 20);
    a.DeallocBy = dealloc;
    a.SetSize(5);
    EXPECT_EQ(a.ItemCount, 5);
    EXPECT_EQ(a.Capacity, dealloc == 10 ? 5 : 20) << dealloc;
    if (dealloc == 10) {
      // The threshold doubles after a release, so the following release needs more unused space.
      EXPECT_EQ(a.DeallocBy, 20);
    }
  }
  TACRIntegerArray one(0, 10, 100);
  one.Append(7);
  one.Delete(0);
  EXPECT_EQ(one.ItemCount, 0);
  EXPECT_EQ(one.Capacity, 0);
  EXPECT_TRUE(one.Items.empty());
}

TEST(GrowableArray, DeleteMovesDownAndChecksTheIndex) {
  TACRIntegerArray a(0, 10, 100);
  for (int i = 0; i < 30; ++i) a.Append(i);
  const int32_t cap = a.Capacity;
  // The first call leaves 1 to 29, the second removes 29 from the end, and the third removes 11
  // from position 10. That is why 12 stands there afterwards and 28 is last at position 26.
  a.Delete(0);
  a.Delete(28);
  a.Delete(10);
  EXPECT_EQ(a.ItemCount, 27);
  EXPECT_EQ(a.Capacity, cap);  // deleting never shrinks but at size 0
  EXPECT_EQ(a.Items[0], 1);
  EXPECT_EQ(a.Items[10], 12);
  EXPECT_EQ(a.Items[26], 28);
  // Index 27 lies within the capacity but equals ItemCount, so the check must go by the count.
  EXPECT_THROW(a.Delete(27), ERangeError);
  EXPECT_THROW(a.Delete(-1), ERangeError);
  EXPECT_THROW(a.Item(27), ERangeError);
  EXPECT_THROW(a.SetSize(-1), ERangeError);
  // Doubling a step of 1 << 30 gives 2147483648, one more than an int32 can hold.
  TACRIntegerArray huge(0, 1 << 30, INT32_MAX);
  EXPECT_THROW(huge.Append(1), EIntOverflow);
}

TEST(GrowableArray, Int64Array) {
  TACRInt64Array a(3, 10, 100);
  EXPECT_EQ(a.ItemCount, 3);
  EXPECT_EQ(a.Capacity, 20);
  // This value needs more than 32 bits, so it would be lost if an item passed through an int32
  // anywhere.
  a.Append(int64_t{1} << 40);
  EXPECT_EQ(a.Items[3], int64_t{1} << 40);
  a.Delete(0);
  EXPECT_EQ(a.Items[2], int64_t{1} << 40);
}

TACRRecordID Id(uint32_t page, uint16_t item) { return TACRRecordID{page, item}; }

TEST(RecordIDArray, ComparisonModes) {
  TACRRecordIDArray a(0, 10, 100);
  EXPECT_TRUE(a.IsSorted);
  EXPECT_EQ(a.CompareRecordIDs(Id(1, 5), Id(2, 0)), -1);
  EXPECT_EQ(a.CompareRecordIDs(Id(0xFFFFFFFF, 0), Id(0, 0)), -1);  // PageNo is signed
  EXPECT_EQ(a.CompareRecordIDs(Id(3, 3), Id(3, 3)), 0);
  a.CompareAsInt64 = true;
  // As a 64-bit number the item number weighs more than the page, so item 0 on page 2 comes before
  // item 5 on page 1.
  EXPECT_EQ(a.CompareRecordIDs(Id(2, 0), Id(1, 5)), -1);
  EXPECT_EQ(a.CompareRecordIDs(Id(0xFFFFFFFF, 0), Id(0, 0)), 1);  // unsigned here
  a.CompareByPageNo = true;
  // CompareAsInt64 is still set, yet these two count as equal, so comparing by page takes
  // precedence.
  EXPECT_EQ(a.CompareRecordIDs(Id(1, 5), Id(1, 9)), 0);
  EXPECT_EQ(a.CompareRecordIDs(Id(1, 5), Id(2, 0)), -1);
}

TEST(RecordIDArray, InsertPlacesTheItem) {
  TACRRecordIDArray a(0, 10, 100);
  a.Append(Id(1, 1));
  a.Append(Id(3, 3));
  a.Insert(1, Id(2, 2));
  // An index equal to ItemCount is allowed and appends. One beyond it raises, as the last check
  // shows.
  a.Insert(3, Id(4, 4));
  a.Insert(0, Id(0, 0));
  ASSERT_EQ(a.ItemCount, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Items[i], Id(i, i));
  EXPECT_THROW(a.Insert(6, Id(9, 9)), ERangeError);
}

TEST(RecordIDArray, SortAndSearchAgreeWithALinearScan) {
  std::mt19937 rng(5);
  for (int mode = 0; mode < 3; ++mode) {
    for (int n : {0, 1, 5, 11, 100, 2000}) {
      TACRRecordIDArray a(0, 10, 100);
      a.CompareByPageNo = mode == 1;
      a.CompareAsInt64 = mode == 2;
      std::vector<TACRRecordID> ids;
      for (int i = 0; i < n; ++i) {
        // There are only 400 different identifiers, so the larger arrays must contain duplicates,
        // and finding the first match becomes a real condition.
        ids.push_back(Id(rng() % 50, static_cast<uint16_t>(rng() % 8)));
        a.Append(ids.back());
      }
      // Clearing the flag makes IndexOf scan the items, since their random order would mislead a
      // halving search.
      a.IsSorted = false;
      // Unsorted: linear search finds the exact identifier.
      for (const auto& id : ids) ASSERT_EQ(a.Items[a.IndexOf(id)], id);
      a.Sort();
      EXPECT_TRUE(a.IsSorted);
      for (int i = 1; i < n; ++i) ASSERT_LE(a.CompareRecordIDs(a.Items[i - 1], a.Items[i]), 0);
      // Sorted (halving above 10 items) gives the first exact match, as a scan does.
      for (uint32_t page = 0; page < 52; ++page) {
        for (uint16_t item = 0; item < 9; ++item) {
          const auto id = Id(page, item);
          // The scan must stop at ItemCount: the places behind it are zero and would match page 0,
          // item 0.
          auto it = std::find(a.Items.begin(), a.Items.begin() + a.ItemCount, id);
          const int32_t expected = it == a.Items.begin() + a.ItemCount ? -1 : int32_t(it - a.Items.begin());
          // When only pages are compared, different items of a page count as equal. IndexOf must
          // still return the exact identifier. Pages 50 and 51 and item 8 were never added, so
          // misses are covered too.
          ASSERT_EQ(a.IndexOf(id), expected) << mode << " " << n << " " << page << "," << item;
        }
      }
    }
  }
}

TEST(RecordIDArray, SortingSortedOrEqualItemsEnds) {
  TACRRecordIDArray a(0, 10, 100);
  for (int i = 0; i < 1000; ++i) a.Append(Id(7, 7));
  a.Sort();
  EXPECT_EQ(a.IndexOf(Id(7, 7)), 0);
  TACRRecordIDArray b(0, 10, 100);
  for (uint32_t i = 0; i < 1000; ++i) b.Append(Id(i, 0));
  b.Sort();
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(uint32_t{b.Items[i].PageNo}, i);
  // Writing into Items directly leaves IsSorted set from the sort before, so Sort has to order the
  // items whatever the flag says.
  for (uint32_t i = 0; i < 1000; ++i) b.Items[i] = Id(999 - i, 0);
  b.Sort();
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(uint32_t{b.Items[i].PageNo}, i);
}

}  // namespace
