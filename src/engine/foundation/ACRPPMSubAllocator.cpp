// Model memory of the PPM coder. Free blocks are kept in singly linked lists
// per size class, the link being the block's first four bytes. The order in
// which blocks are handed out is part of the stored format: the model restarts
// when memory runs out, and the decoder must run out at the same symbol.
#include "engine/foundation/ACRPPMSubAllocator.h"

#include <cassert>
#include <cstring>

namespace acr::ppm {

static_assert(detail::kIndx2Units[37] == 128);
static_assert(detail::kUnits2Indx[4] == 4 && detail::kUnits2Indx[127] == 37);

bool PPMSubAllocator::Start(int memMB) {
  const uint32_t size = static_cast<uint32_t>(memMB) << 20;
  if (heap_ && size_ == size) return true;
  heap_.reset();
  size_ = 0;
  // calloc hands out zero pages lazily, so a 100 MiB model costs only the
  // pages it touches.
  auto* p = static_cast<uint8_t*>(std::calloc(size + kUnitSize, 1));
  if (!p) return false;
  heap_.reset(p);
  size_ = size;
  return true;
}

void PPMSubAllocator::Stop() {
  heap_.reset();
  size_ = 0;
}

void PPMSubAllocator::Init() {
  std::memset(freeList_, 0, sizeof(freeList_));
  heapReserve_ = HeapStart();
  loUnit_ = HeapStart() + kReserveBytes;
  hiUnit_ = HeapStart() + (size_ / kUnitSize) * kUnitSize;
}

void PPMSubAllocator::Insert(uint32_t block, int index) {
  std::memcpy(Base() + block, &freeList_[index], 4);
  freeList_[index] = block;
}

uint32_t PPMSubAllocator::Remove(int index) {
  const uint32_t block = freeList_[index];
  std::memcpy(&freeList_[index], Base() + block, 4);
  return block;
}

// Files `units` free units starting at `block`: as one block when they make a
// whole class, else as the next smaller class plus the rest (which always
// makes a whole class of 1 to 3 units).
void PPMSubAllocator::InsertSplit(uint32_t block, int units) {
  const int k = Units2Indx(units);
  if (Indx2Units(k) == units) {
    Insert(block, k);
    return;
  }
  const int first = Indx2Units(k - 1);
  Insert(block, k - 1);
  const int rest = units - first;
  Insert(block + first * kUnitSize, Units2Indx(rest));
}

uint32_t PPMSubAllocator::AllocUnitsRare(int index) {
  if (heapReserve_ != 0) {
    for (int k = 0; k < 128; ++k) Insert(heapReserve_ + k * 128 * kUnitSize, kNumIndexes - 1);
    heapReserve_ = 0;
  }
  for (int j = index + 1; j < kNumIndexes; ++j) {
    if (freeList_[j] == 0) continue;
    const uint32_t block = Remove(j);
    InsertSplit(block + Indx2Units(index) * kUnitSize, Indx2Units(j) - Indx2Units(index));
    return block;
  }
  return 0;
}

uint32_t PPMSubAllocator::AllocUnits(int n) {
  assert(n >= 1 && n <= 128);
  const int i = Units2Indx(n);
  if (freeList_[i] != 0) return Remove(i);
  const uint32_t bytes = Indx2Units(i) * kUnitSize;
  if (loUnit_ + bytes <= hiUnit_) {
    const uint32_t block = loUnit_;
    loUnit_ += bytes;
    return block;
  }
  return AllocUnitsRare(i);
}

uint32_t PPMSubAllocator::AllocContext() {
  if (hiUnit_ != loUnit_) {
    hiUnit_ -= kUnitSize;
    return hiUnit_;
  }
  return AllocUnits(1);
}

uint32_t PPMSubAllocator::ExpandUnits(uint32_t block, int n) {
  assert(n >= 1 && n < 128);
  if (Units2Indx(n) == Units2Indx(n + 1)) return block;
  const uint32_t grown = AllocUnits(n + 1);
  if (grown == 0) return 0;
  std::memcpy(Base() + grown, Base() + block, n * kUnitSize);
  Insert(block, Units2Indx(n));
  return grown;
}

uint32_t PPMSubAllocator::ShrinkUnits(uint32_t block, int n, int m) {
  assert(m >= 1 && m < n && n <= 128);
  const int i0 = Units2Indx(n);
  const int i1 = Units2Indx(m);
  if (i0 == i1) return block;
  if (freeList_[i1] != 0) {
    const uint32_t smaller = Remove(i1);
    std::memcpy(Base() + smaller, Base() + block, m * kUnitSize);
    Insert(block, i0);
    return smaller;
  }
  InsertSplit(block + Indx2Units(i1) * kUnitSize, Indx2Units(i0) - Indx2Units(i1));
  return block;
}

void PPMSubAllocator::FreeUnits(uint32_t block, int n) { Insert(block, Units2Indx(n)); }

}  // namespace acr::ppm
