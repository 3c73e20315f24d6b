/*
 * Converts block headers to and from their 20 stored bytes and keeps the in-memory list of a
 * chain's blocks. The list is two parallel vectors, Headers and Positions, which share one
 * ItemCount and one Capacity, so each resize has to touch both. Append grows the list through
 * SetSize and then fills the new last place. FindBlock does a binary search over Positions, which
 * works only while blocks are appended in ascending position order.
 */
#include "engine/foundation/ACRBLOBBlockHeaders.h"

#include <algorithm>
#include <stdexcept>

namespace acr {
namespace {

// Shifting bytes out one at a time fixes the stored order whatever the host's byte order; 20 in 4
// bytes becomes 14 00 00 00 in hexadecimal.
void StoreLE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t LoadLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace

// Fields are written one by one because the struct in memory may hold padding before Next, while
// the stored form has none.
void StoreBLOBBlockHeader(const TACRBLOBBlockHeader& Header, uint8_t* Bytes20) {
  StoreLE(Bytes20, static_cast<uint32_t>(Header.CompSize), 4);
  StoreLE(Bytes20 + 4, static_cast<uint32_t>(Header.UncompSize), 4);
  StoreLE(Bytes20 + 8, Header.Crc32, 4);
  StoreLE(Bytes20 + 12, static_cast<uint64_t>(Header.Next), 8);
}

TACRBLOBBlockHeader LoadBLOBBlockHeader(const uint8_t* Bytes20) {
  TACRBLOBBlockHeader h;
  h.CompSize = static_cast<int32_t>(LoadLE(Bytes20, 4));
  h.UncompSize = static_cast<int32_t>(LoadLE(Bytes20 + 4, 4));
  h.Crc32 = static_cast<uint32_t>(LoadLE(Bytes20 + 8, 4));
  h.Next = static_cast<int64_t>(LoadLE(Bytes20 + 12, 8));
  return h;
}

void TACRCompressedStreamBlockHeadersArray::SetSize(int64_t NewCount) {
  if (NewCount < 0) throw std::out_of_range("negative block count");
  if (NewCount == 0) {
    ItemCount = Capacity = 0;
    std::vector<TACRBLOBBlockHeader>().swap(Headers);
    std::vector<int64_t>().swap(Positions);
    return;
  }
  if (NewCount > Capacity) {
    // The step doubles before it is used: from the defaults, the first Append makes 20 places and
    // the 21st adds 40, giving 60.
    AllocBy = std::min(AllocBy * 2, MaxAllocBy);
    Capacity = Capacity + AllocBy > NewCount ? Capacity + AllocBy : NewCount;
    Headers.resize(static_cast<size_t>(Capacity));
    Positions.resize(static_cast<size_t>(Capacity));
  } else if (NewCount < ItemCount && Capacity - NewCount > DeallocBy) {
    DeallocBy = std::min(DeallocBy * 2, MaxAllocBy);
    Capacity = NewCount;
    Headers.resize(static_cast<size_t>(Capacity));
    Headers.shrink_to_fit();
    Positions.resize(static_cast<size_t>(Capacity));
    Positions.shrink_to_fit();
  }
  ItemCount = NewCount;
}

void TACRCompressedStreamBlockHeadersArray::Append(const TACRBLOBBlockHeader& Header, int64_t Position) {
  // SetSize has already raised ItemCount, so the new place is ItemCount - 1.
  SetSize(ItemCount + 1);
  Headers[static_cast<size_t>(ItemCount - 1)] = Header;
  Positions[static_cast<size_t>(ItemCount - 1)] = Position;
}

int32_t TACRCompressedStreamBlockHeadersArray::FindBlock(int64_t Position) const {
  // The search stops at ItemCount because the spare places behind it are not in ascending order.
  // With positions 0, 100 and 250, Position 120 finds 250 as the first block beyond it and returns
  // 1.
  const auto begin = Positions.begin(), end = begin + ItemCount;
  const auto after = std::upper_bound(begin, end, Position);  // first block beyond Position
  return after == begin ? 0 : static_cast<int32_t>(after - begin - 1);
}

}  // namespace acr
