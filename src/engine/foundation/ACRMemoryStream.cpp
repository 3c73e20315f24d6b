#include "engine/foundation/ACRMemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {

TACRMemoryStream::TACRMemoryStream(void* Buffer, int32_t BufferSize) {
  if (Buffer == nullptr) return;
  memory_ = Buffer;
  // Never more than the block holds, so a wrong size cannot reach past it.
  const int64_t blockSize = ACRMemoryManager().GetMemSize(Buffer);
  size_ = capacity_ = BufferSize == -1 ? blockSize : std::clamp<int64_t>(BufferSize, 0, blockSize);
}

TACRMemoryStream::~TACRMemoryStream() {
  try {
    Release();
  } catch (...) {
    // A damaged block is reported by the memory manager; a destructor cannot.
  }
}

void TACRMemoryStream::Release() {
  if (memory_ == nullptr) return;
  if (SecureTempData) std::memset(memory_, 0, static_cast<size_t>(capacity_));
  ACRMemoryManager().FreeAndNillMem(memory_);
}

// Moves the data to a block of `newCapacity` bytes. While SecureTempData is set
// the old block is zero-filled before it goes.
void TACRMemoryStream::Reallocate(int64_t newCapacity) {
  if (!SecureTempData) {
    ACRMemoryManager().ReallocMem(memory_, newCapacity);
  } else {
    TACRMemoryBlock fresh = TACRMemoryBlock::Get(newCapacity);
    std::memcpy(fresh.get(), memory_, static_cast<size_t>(std::min(size_, newCapacity)));
    std::memset(memory_, 0, static_cast<size_t>(capacity_));
    ACRMemoryManager().FreeAndNillMem(memory_);
    memory_ = fresh.release();
  }
  capacity_ = newCapacity;
}

// The capacity policy: a first block of at least 1024 bytes; growth by at least
// GetMemoryDelta of the capacity, rounded up to a multiple of 4; shrinking
// releases room only when at least one step would be freed. Bytes that become
// part of the data by growing are zero up to `zeroUpTo`; past it the caller
// writes them at once.
void TACRMemoryStream::Resize(int64_t newSize, int64_t zeroUpTo) {
  if (newSize == size_) return;
  if (newSize <= 0) {
    Release();
    size_ = capacity_ = 0;
  } else if (capacity_ == 0) {
    Release();  // a block adopted with size 0 holds nothing to keep
    memory_ = ACRMemoryManager().GetMem(std::max<int64_t>(newSize, 1024));
    capacity_ = std::max<int64_t>(newSize, 1024);
    std::memset(memory_, 0, static_cast<size_t>(std::clamp<int64_t>(zeroUpTo, 0, newSize)));
    size_ = newSize;
  } else {
    const int64_t step = capacity_ == 4 ? 1020 : GetMemoryDelta(capacity_);
    if (newSize < size_) {
      if (capacity_ - newSize >= step) Reallocate(newSize);
    } else {
      if (newSize > capacity_) Reallocate((capacity_ + std::max(step, newSize - capacity_) + 3) / 4 * 4);
      const int64_t zeroEnd = std::clamp(zeroUpTo, size_, newSize);
      std::memset(static_cast<uint8_t*>(memory_) + size_, 0, static_cast<size_t>(zeroEnd - size_));
    }
    size_ = newSize;
  }
  position_ = std::min(position_, size_);
}

void TACRMemoryStream::SetSize(int64_t NewSize) { Resize(NewSize, NewSize); }

int32_t TACRMemoryStream::Read(void* Buffer, int32_t Count) {
  if (position_ < 0 || position_ >= size_ || Count < 1) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(Count, size_ - position_));
  std::memcpy(Buffer, static_cast<const uint8_t*>(memory_) + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TACRMemoryStream::Write(const void* Buffer, int32_t Count) {
  // A position whose end would pass the largest stream position takes nothing.
  if (position_ < 0 || Count < 1 || position_ > INT64_MAX - Count) return 0;
  const int64_t position = position_;
  // Only a gap before the written bytes needs zeros.
  if (position + Count > size_) Resize(position + Count, position);
  std::memcpy(static_cast<uint8_t*>(memory_) + position, Buffer, static_cast<size_t>(Count));
  position_ = position + Count;
  return Count;
}

int64_t TACRMemoryStream::Seek(int64_t Offset, uint16_t Origin) {
  position_ = SeekTarget(position_, size_, Offset, Origin);
  return position_;
}

}  // namespace acr
