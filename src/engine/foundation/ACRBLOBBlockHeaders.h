// The block headers of a compressed BLOB's chain, one 64-bit position per
// block, and the search for the block that holds a position. No lock: the
// owning BLOB stream guards it.
#pragma once

#include <cstdint>
#include <vector>

namespace acr {

// One block's header. Stored before the block's compressed data as 20 bytes,
// little-endian:
//   offset  size  field
//   0       4     CompSize    Int32, bytes of compressed data after the header
//   4       4     UncompSize  Int32, bytes the block decompresses to
//   8       4     Crc32       UInt32, UpdateCRC32(0, the uncompressed bytes)
//   12      8     Next        Int64, from this header to the next: 20 + CompSize
struct TACRBLOBBlockHeader {
  int32_t CompSize = 0;
  int32_t UncompSize = 0;
  uint32_t Crc32 = 0;
  int64_t Next = 0;
};
inline constexpr int32_t BLOBBlockHeaderSize = 20;

// The stored form above.
void StoreBLOBBlockHeader(const TACRBLOBBlockHeader& Header, uint8_t* Bytes20);
TACRBLOBBlockHeader LoadBLOBBlockHeader(const uint8_t* Bytes20);

class TACRCompressedStreamBlockHeadersArray {
 public:
  TACRCompressedStreamBlockHeadersArray() = default;

  // Sets ItemCount, growing both arrays by a step that doubles up to MaxAllocBy
  // (or straight to NewCount when that is more), and releasing room only when
  // more than DeallocBy places would be freed; 0 releases both arrays. A
  // negative count raises std::out_of_range.
  void SetSize(int64_t NewCount);
  // Adds a header and its position last.
  void Append(const TACRBLOBBlockHeader& Header, int64_t Position);
  // The index of the last block whose position is not greater than Position;
  // 0 when the list is empty or Position lies before the first block.
  int32_t FindBlock(int64_t Position) const;

  // Read by the owner directly: the first ItemCount places are in use.
  std::vector<TACRBLOBBlockHeader> Headers;
  std::vector<int64_t> Positions;  // ascending
  int64_t ItemCount = 0;
  int64_t AllocBy = 10;
  int64_t DeallocBy = 10;
  int64_t MaxAllocBy = 10000;
  int64_t Capacity = 0;
};

}  // namespace acr
