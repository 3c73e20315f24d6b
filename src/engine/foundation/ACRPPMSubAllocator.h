// Model memory of the PPM coder: one zero-filled heap cut into 12-byte units,
// handed out in 38 size classes. One instance per coding call; no locking.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace acr::ppm {

namespace detail {
// Units of the 38 size classes: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then
// 28 to 128 in steps of 4.
constexpr std::array<uint8_t, 38> MakeIndx2Units() {
  std::array<uint8_t, 38> t{};
  const uint8_t head[12] = {1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24};
  for (int i = 0; i < 12; ++i) t[i] = head[i];
  for (int i = 12; i < 38; ++i) t[i] = static_cast<uint8_t>(28 + (i - 12) * 4);
  return t;
}
inline constexpr std::array<uint8_t, 38> kIndx2Units = MakeIndx2Units();

// Entry n - 1: the smallest class holding at least n units.
constexpr std::array<uint8_t, 128> MakeUnits2Indx() {
  std::array<uint8_t, 128> t{};
  int k = 0;
  for (int n = 1; n <= 128; ++n) {
    if (kIndx2Units[k] < n) ++k;
    t[n - 1] = static_cast<uint8_t>(k);
  }
  return t;
}
inline constexpr std::array<uint8_t, 128> kUnits2Indx = MakeUnits2Indx();
}  // namespace detail

// Every link inside the model heap is a 32-bit offset from Base(); 0 is nil.
// The heap proper starts one unit after Base() so that no block sits at
// offset 0. Units keep the stored format's sizes (a context is one unit, a
// state half of one), so the model fills up, and restarts, at the same symbol
// on every machine.
//
// Layout of the heap (offsets from HeapStart()):
//   [0, 196608)            the reserve: 128 blocks of 128 units, handed to the
//                          free lists the first time the middle area runs dry
//   [196608, LoUnit)       state arrays taken from the bottom of the middle
//   [HiUnit, top)          contexts taken from the top of the middle
//   top = (size / 12) * 12
class PPMSubAllocator {
 public:
  static constexpr uint32_t kUnitSize = 12;
  static constexpr int kNumIndexes = 38;
  static constexpr uint32_t kReserveBytes = 128 * 128 * kUnitSize;

  // Takes a zero-filled heap of memMB MiB (kept when one of that size is
  // already held). False when the memory cannot be had.
  bool Start(int memMB);
  void Stop();
  // Empties the free lists and restores the reserve and the middle area.
  void Init();

  uint32_t AllocUnits(int n);
  uint32_t AllocContext();
  uint32_t ExpandUnits(uint32_t block, int n);
  uint32_t ShrinkUnits(uint32_t block, int n, int m);
  void FreeUnits(uint32_t block, int n);

  uint8_t* Base() const { return heap_.get(); }
  uint32_t HeapStart() const { return kUnitSize; }
  uint32_t LoUnit() const { return loUnit_; }
  uint32_t HiUnit() const { return hiUnit_; }
  bool ReserveHeld() const { return heapReserve_ != 0; }
  uint32_t FreeListHead(int index) const { return freeList_[index]; }

  static int Indx2Units(int index) { return detail::kIndx2Units[index]; }
  static int Units2Indx(int units) { return detail::kUnits2Indx[units - 1]; }

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  void Insert(uint32_t block, int index);
  uint32_t Remove(int index);
  void InsertSplit(uint32_t block, int units);
  uint32_t AllocUnitsRare(int index);

  std::unique_ptr<uint8_t, FreeDeleter> heap_;
  uint32_t size_ = 0;
  uint32_t heapReserve_ = 0;
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  uint32_t freeList_[kNumIndexes] = {};
};

}  // namespace acr::ppm
