// A table's pool of record-sized buffers, reused instead of allocated for every temporary
// record. Safe for concurrent use: GetBuffer and ReleaseBuffer serialise on the pool's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"

namespace acr {

class TACRRecordBufferCache {
 public:
  explicit TACRRecordBufferCache(int32_t bufferSize) : BufferSize(bufferSize) {}
  // Returns the pool's free buffers to the memory manager. Buffers still handed out are left
  // to their holders (they are engine blocks): freeing them here would pull them from under
  // a caller.
  ~TACRRecordBufferCache();
  TACRRecordBufferCache(const TACRRecordBufferCache&) = delete;
  TACRRecordBufferCache& operator=(const TACRRecordBufferCache&) = delete;

  // The lowest free buffer, or a new one; its content is whatever it held before.
  void* GetBuffer();
  // Gives a buffer back (zero-filled first under SecureTempData); one not from this pool is
  // ignored.
  void ReleaseBuffer(void* buffer);

  int32_t GetBufferSize() const { return BufferSize; }
  int32_t GetPoolSize();
  int32_t GetInUseCount();

 private:
  TACRLightMutex Sync;
  std::vector<uint8_t*> Buffers;
  std::vector<uint8_t> InUse;  // a byte per buffer (1: handed out), read at every get and release
  int32_t InUseCount = 0;
  int32_t BufferSize;
};

}  // namespace acr
