// Growable arrays of Int32, Int64 and record identifiers, sharing one adaptive
// step policy (the step doubles up to a bound before each growth). Readers and
// writers use Items and ItemCount directly.
// No lock: the owner serialises all access.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/foundation/ACRRecordID.h"
#include "engine/foundation/ACRRuntimeErrors.h"

namespace acr {

// The storage and step policy. `Items` always has `Capacity` places; the first
// `ItemCount` are in use. SizeT is the type of the count and capacity.
template <class T, class SizeT>
class TACRGrowableArray {
 public:
  std::vector<T> Items;
  SizeT ItemCount = 0;
  int32_t AllocBy;
  int32_t DeallocBy;
  int32_t MaxAllocBy;
  SizeT Capacity = 0;

  TACRGrowableArray(SizeT size, int32_t allocBy, int32_t maxAllocBy)
      : AllocBy(allocBy), DeallocBy(allocBy), MaxAllocBy(maxAllocBy) {
    SetSize(size);
  }

  // Growing takes the doubled step (or straight the requested size when that
  // is larger); shrinking below ItemCount releases the spare room only when
  // it exceeds DeallocBy, which doubles each time; size 0 releases everything.
  void SetSize(SizeT newSize) {
    if (newSize < 0) throw ERangeError();
    if (newSize == 0) {
      ItemCount = 0;
      Capacity = 0;
      std::vector<T>().swap(Items);
      return;
    }
    if (newSize > Capacity) {
      AllocBy = std::min(Doubled(AllocBy), MaxAllocBy);
      const SizeT stepped = Add(Capacity, AllocBy);
      Capacity = stepped > newSize ? stepped : newSize;
      Items.resize(static_cast<size_t>(Capacity));
    } else if (newSize < ItemCount && Capacity - newSize > DeallocBy) {
      DeallocBy = std::min(Doubled(DeallocBy), MaxAllocBy);
      Items.resize(static_cast<size_t>(newSize));
      Items.shrink_to_fit();
      Capacity = newSize;
    }
    ItemCount = newSize;
  }

  // Appends and returns the new item's index.
  SizeT AppendItem(const T& value) {
    const SizeT index = ItemCount;
    SetSize(Add(ItemCount, 1));
    Items[static_cast<size_t>(index)] = value;
    return index;
  }

  // Moves the items after `index` down by one. The count drops before the
  // resize, so only removing the last item releases storage.
  void Delete(SizeT index) {
    CheckIndex(index, ItemCount);
    for (SizeT i = index; i + 1 < ItemCount; ++i)
      Items[static_cast<size_t>(i)] = Items[static_cast<size_t>(i + 1)];
    --ItemCount;
    SetSize(ItemCount);
  }

  // The item at `index`, checked against ItemCount.
  const T& Item(SizeT index) const {
    CheckIndex(index, ItemCount);
    return Items[static_cast<size_t>(index)];
  }

 protected:
  static void CheckIndex(SizeT index, SizeT limit) {
    if (index < 0 || index >= limit) throw ERangeError();
  }

 private:
  static int32_t Doubled(int32_t v) {
    int32_t r;
    if (__builtin_mul_overflow(v, 2, &r)) throw EIntOverflow();
    return r;
  }
  static SizeT Add(SizeT a, int64_t b) {
    SizeT r;
    if (__builtin_add_overflow(a, b, &r)) throw EIntOverflow();
    return r;
  }
};

class TACRIntegerArray : public TACRGrowableArray<int32_t, int32_t> {
 public:
  // The engine's thread and page lists use (0, 10, 100).
  TACRIntegerArray(int32_t size, int32_t allocBy, int32_t maxAllocBy)
      : TACRGrowableArray(size, allocBy, maxAllocBy) {}
  int32_t Append(int32_t value) { return AppendItem(value); }
  // First index holding `value`, -1 when none.
  int32_t IndexOf(int32_t value) const;
  bool Exists(int32_t value) const { return IndexOf(value) >= 0; }
};

class TACRInt64Array : public TACRGrowableArray<int64_t, int64_t> {
 public:
  TACRInt64Array(int64_t size, int32_t allocBy, int32_t maxAllocBy)
      : TACRGrowableArray(size, allocBy, maxAllocBy) {}
  void Append(int64_t value) { AppendItem(value); }
};

class TACRRecordIDArray : public TACRGrowableArray<TACRRecordID, int32_t> {
 public:
  // Items are in CompareRecordIDs order; Create and Sort set it, the other
  // operations leave it alone (the owner resets it after emptying the array).
  bool IsSorted = true;
  // Compare by PageNo alone.
  bool CompareByPageNo = false;
  // Compare the six bytes as one little-endian number: PageItemNo first.
  bool CompareAsInt64 = false;

  // The record bitmap uses (0, 10, 100).
  TACRRecordIDArray(int32_t size, int32_t allocBy, int32_t maxAllocBy)
      : TACRGrowableArray(size, allocBy, maxAllocBy) {}

  void Append(const TACRRecordID& id) { AppendItem(id); }
  // Inserts at `index` (0..ItemCount), moving the later items up.
  void Insert(int32_t index, const TACRRecordID& id);
  // -1, 0 or 1 by the comparison mode; the default is PageNo (signed) then PageItemNo.
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) const;
  // Quicksort by CompareRecordIDs; sets IsSorted. Raises 11329 when the
  // comparison proves inconsistent.
  void Sort();
  // Index of the first item equal to `id` in PageNo and PageItemNo, -1 when
  // none. A sorted array of more than 10 items is searched by halving.
  int32_t IndexOf(const TACRRecordID& id) const;
};

}  // namespace acr
