#include "engine/foundation/ACRBitsArray.h"

#include <bit>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"

namespace acr {
namespace {

constexpr char kInvalidBitText[] = "Invalid bit no = %d, number of bits = %d";

int64_t ByteCount(int32_t bits) { return (static_cast<int64_t>(bits) + 7) / 8; }

int32_t CountBits(const uint8_t* bytes, int64_t n) {
  int32_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += std::popcount(bytes[i]);
  return count;
}

void WriteInt32(TACRStream& stream, int32_t value, int32_t code) {
  uint8_t le[4];
  for (int i = 0; i < 4; ++i) le[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  WriteStreamChecked(le, 4, stream, code);
}

int32_t ReadInt32(TACRStream& stream, int32_t code) {
  uint8_t le[4];
  ReadStreamChecked(le, 4, stream, code);
  return static_cast<int32_t>(uint32_t{le[0]} | uint32_t{le[1]} << 8 | uint32_t{le[2]} << 16 |
                              uint32_t{le[3]} << 24);
}

}  // namespace

bool GetBufferBit(int32_t BitNo, const void* Buffer) {
  return (static_cast<const uint8_t*>(Buffer)[BitNo >> 3] >> (BitNo & 7)) & 1;
}

void SetBufferBit(bool Value, int32_t BitNo, void* Buffer) {
  uint8_t& byte = static_cast<uint8_t*>(Buffer)[BitNo >> 3];
  const auto mask = static_cast<uint8_t>(1u << (BitNo & 7));
  byte = Value ? (byte | mask) : (byte & ~mask);
}

TACRBitsArray::~TACRBitsArray() {
  try {
    Release();
  } catch (...) {
    // A damaged block cannot be reported from a destructor.
  }
}

void TACRBitsArray::Release() {
  if (bits_ != nullptr) ACRMemoryManager().FreeAndNillMem(bits_);
}

int32_t TACRBitsArray::SetSize(int32_t NewBitCount) {
  if (NewBitCount == 0) {
    Release();
    bit_count_ = set_bit_count_ = 0;
    return 0;
  }
  const int64_t bytes = ByteCount(NewBitCount);
  if (bits_ == nullptr)
    bits_ = static_cast<uint8_t*>(ACRMemoryManager().AllocMem(bytes));
  else if (bytes != ByteCount(bit_count_))
    ACRMemoryManager().ReallocMem(bits_, bytes, true);
  if (NewBitCount < bit_count_) {
    // Bits past the new end in its last byte are cleared, so that growing again
    // shows them as 0, as the count says.
    if (NewBitCount % 8 != 0) bits_[bytes - 1] &= static_cast<uint8_t>((1u << (NewBitCount % 8)) - 1);
    set_bit_count_ = CountBits(bits_, bytes);
  }
  bit_count_ = NewBitCount;
  return NewBitCount;
}

bool TACRBitsArray::GetBit(int32_t Index) const {
  if (Index < 0 || Index >= bit_count_)
    throw EACRException::CreateFmt(10394, kInvalidBitText, {Index, bit_count_});
  return GetBufferBit(Index, bits_);
}

void TACRBitsArray::SetBit(int32_t Index, bool Value) {
  if (Index < 0 || Index >= bit_count_)
    throw EACRException::CreateFmt(10395, kInvalidBitText, {Index, bit_count_});
  if (GetBufferBit(Index, bits_) == Value) return;
  SetBufferBit(Value, Index, bits_);
  set_bit_count_ += Value ? 1 : -1;
}

bool TACRBitsArray::FindBit(bool Value, int32_t& Index) const {
  const uint8_t skip = Value ? 0x00 : 0xFF;  // bytes with no bit of interest
  const int64_t bytes = ByteCount(bit_count_);
  for (int64_t i = 0; i < bytes; ++i) {
    if (bits_[i] == skip) continue;
    const uint8_t wanted = Value ? bits_[i] : static_cast<uint8_t>(~bits_[i]);
    const int64_t found = i * 8 + std::countr_zero(wanted);
    if (found >= bit_count_) return false;
    Index = static_cast<int32_t>(found);
    return true;
  }
  return false;
}

void TACRBitsArray::SaveToStream(TACRStream& Stream) const {
  WriteInt32(Stream, bit_count_, 10398);
  WriteInt32(Stream, set_bit_count_, 10427);
  if (bit_count_ <= 0) return;
  if (bits_ == nullptr) RaiseACR(10399);
  WriteStreamChecked(bits_, static_cast<int32_t>(ByteCount(bit_count_)), Stream, 10400);
}

void TACRBitsArray::LoadFromStream(TACRStream& Stream) {
  const int32_t bitCount = ReadInt32(Stream, 10401);
  ReadInt32(Stream, 10426);  // the stored set-bit count; recounted below
  const int64_t position = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  if (bitCount < 0 || ByteCount(bitCount) > size - position)
    throw EACRException::CreateFmt(10402, StreamReadErrorText, {position, size, ByteCount(bitCount), 0});
  SetSize(0);
  SetSize(bitCount);
  if (bitCount == 0) return;
  const int64_t bytes = ByteCount(bitCount);
  ReadStreamChecked(bits_, static_cast<int32_t>(bytes), Stream, 10402);
  if (bitCount % 8 != 0) bits_[bytes - 1] &= static_cast<uint8_t>((1u << (bitCount % 8)) - 1);
  set_bit_count_ = CountBits(bits_, bytes);
}

}  // namespace acr
