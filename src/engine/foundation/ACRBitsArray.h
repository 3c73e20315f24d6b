// A resizable map of bits with a count of the bits that are set, and the two
// routines that read and write one bit of any byte buffer in the same order.
// No lock: the owner (a page manager, a record bitmap) guards it.
#pragma once

#include <cstdint>

namespace acr {

class TACRStream;

// Bit n of a buffer is bit (n mod 8) of byte (n div 8), bit 0 being the least
// significant bit of its byte. The caller keeps BitNo inside the buffer.
bool GetBufferBit(int32_t BitNo, const void* Buffer);
void SetBufferBit(bool Value, int32_t BitNo, void* Buffer);

// Stream form (little-endian):
//   offset  width              field
//   0       4                  BitCount, Int32
//   4       4                  SetBitCount, Int32
//   8       ceil(BitCount/8)   the bit bytes; absent when BitCount is 0
class TACRBitsArray {
 public:
  TACRBitsArray() = default;
  ~TACRBitsArray();
  TACRBitsArray(const TACRBitsArray&) = delete;
  TACRBitsArray& operator=(const TACRBitsArray&) = delete;

  // Resizes to NewBitCount bits; bits added are 0, bits cut off are cleared
  // and leave the count. Returns NewBitCount.
  int32_t SetSize(int32_t NewBitCount);
  // Index must lie in 0..BitCount-1: else 10394 (get) or 10395 (set), "Invalid
  // bit no = %d, number of bits = %d".
  bool GetBit(int32_t Index) const;
  void SetBit(int32_t Index, bool Value);
  // The lowest index whose bit equals Value; false when there is none.
  bool FindBit(bool Value, int32_t& Index) const;

  // Raise 10398, 10427, 10400 (writing) and 10399 when bits are missing.
  void SaveToStream(TACRStream& Stream) const;
  // Raise 10401, 10426, 10402 (reading). A bit count that is negative or larger
  // than what the stream still holds raises 10402 before anything is allocated.
  // The set-bit count is recounted from the loaded bits.
  void LoadFromStream(TACRStream& Stream);

  const uint8_t* Bits() const { return bits_; }
  int32_t BitCount() const { return bit_count_; }
  int32_t SetBitCount() const { return set_bit_count_; }

 private:
  void Release();

  uint8_t* bits_ = nullptr;  // engine block of ceil(BitCount / 8) bytes
  int32_t bit_count_ = 0;
  int32_t set_bit_count_ = 0;
};

}  // namespace acr
