#include "engine/foundation/ACRArrays.h"

#include <utility>

#include "engine/foundation/ACRExcept.h"

namespace acr {

int32_t TACRIntegerArray::IndexOf(int32_t value) const {
  for (int32_t i = 0; i < ItemCount; ++i)
    if (Items[i] == value) return i;
  return -1;
}

void TACRRecordIDArray::Insert(int32_t index, const TACRRecordID& id) {
  CheckIndex(index, ItemCount + 1);
  SetSize(ItemCount + 1);
  for (int32_t i = ItemCount - 1; i > index; --i) Items[i] = Items[i - 1];
  Items[index] = id;
}

int32_t TACRRecordIDArray::CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) const {
  auto order = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  const auto pa = static_cast<int32_t>(a.PageNo), pb = static_cast<int32_t>(b.PageNo);
  if (CompareByPageNo) return order(pa, pb);
  if (CompareAsInt64) {
    const uint64_t va = a.PageNo + (uint64_t{a.PageItemNo} << 32);
    const uint64_t vb = b.PageNo + (uint64_t{b.PageItemNo} << 32);
    return order(va, vb);
  }
  const int32_t byPage = order(pa, pb);
  return byPage != 0 ? byPage : order(a.PageItemNo, b.PageItemNo);
}

void TACRRecordIDArray::Sort() {
  if (ItemCount > 1) {
    // Hoare partitions around the middle item; the smaller part is sorted by
    // recursion and the larger one by the loop, so the depth stays logarithmic.
    std::vector<std::pair<int32_t, int32_t>> ranges{{0, ItemCount - 1}};
    while (!ranges.empty()) {
      auto [lo, hi] = ranges.back();
      ranges.pop_back();
      while (lo < hi) {
        const TACRRecordID pivot = Items[(lo + hi) / 2];
        int32_t i = lo, j = hi;
        do {
          while (CompareRecordIDs(Items[i], pivot) < 0 && i < hi) ++i;
          while (CompareRecordIDs(Items[j], pivot) > 0 && j > lo) --j;
          if (i <= j) {
            std::swap(Items[i], Items[j]);
            ++i;
            --j;
          }
        } while (i <= j);
        // A partition that leaves a side as large as the whole range would
        // never end: the comparison is inconsistent.
        if ((lo < j && j == hi) || (i < hi && i == lo)) RaiseACR(11329, j, i, hi, lo, ItemCount);
        if (j - lo < hi - i) {
          if (lo < j) ranges.emplace_back(lo, j);
          lo = i;
        } else {
          if (i < hi) ranges.emplace_back(i, hi);
          hi = j;
        }
      }
    }
  }
  IsSorted = true;
}

int32_t TACRRecordIDArray::IndexOf(const TACRRecordID& id) const {
  int32_t from = 0, to = ItemCount;
  if (IsSorted && ItemCount > 10) {
    // Only the run of items that compare equal to `id` can hold it; in the
    // page-number mode that run may hold other items of the same page.
    int32_t lo = 0, hi = ItemCount;
    while (lo < hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      if (CompareRecordIDs(Items[mid], id) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    from = lo;
    for (to = lo; to < ItemCount && CompareRecordIDs(Items[to], id) == 0;) ++to;
  }
  for (int32_t i = from; i < to; ++i)
    if (Items[i] == id) return i;
  return -1;
}

}  // namespace acr
