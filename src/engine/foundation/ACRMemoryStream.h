// A stream over one block of the engine memory manager, grown in steps of
// about a tenth of its size. Not thread-safe (see ACRStream.h).
#pragma once

#include <cstdint>

#include "engine/foundation/ACRStream.h"

namespace acr {

class TACRMemoryStream : public TACRStream {
 public:
  // With Buffer nullptr an empty stream. Otherwise the stream adopts Buffer, an
  // engine block that it will release, with Size = Capacity = BufferSize, or
  // the block's own size when BufferSize is -1 (a larger BufferSize is cut to
  // the block's size).
  explicit TACRMemoryStream(void* Buffer = nullptr, int32_t BufferSize = 0);
  ~TACRMemoryStream() override;

  int64_t GetSize() override { return size_; }
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Moves the position without bounds; a later write beyond the end fills the
  // gap with zeros.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  void* Memory() const { return memory_; }
  int64_t Capacity() const { return capacity_; }

 private:
  void Resize(int64_t newSize, int64_t zeroUpTo);
  void Reallocate(int64_t newCapacity);
  void Release();

  void* memory_ = nullptr;
  int64_t position_ = 0;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
};

}  // namespace acr
