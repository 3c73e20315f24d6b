/*
 * Hands out record-sized buffers and takes them back, allocating only when none is free. Buffers
 * and InUse run in parallel by position, and InUseCount equals the number of set flags, so the
 * three change together under Sync. The pool never shrinks before it is destroyed.
 */
#include "engine/tables/ACRRecordBufferCache.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {

// Takes no lock, so no other thread may still be using the pool.
TACRRecordBufferCache::~TACRRecordBufferCache() {
  for (size_t i = 0; i < Buffers.size(); ++i) {
    if (InUse[i]) continue;
    try {
      if (SecureTempData) std::memset(Buffers[i], 0, static_cast<size_t>(BufferSize));
      ACRMemoryManager().FreeAndNillMem(Buffers[i]);
    } catch (...) {
      // A damaged block must not keep the others from being returned.
    }
  }
}

void* TACRRecordBufferCache::GetBuffer() {
  std::lock_guard<TACRLightMutex> lock(Sync);
  // The count shows without a search whether a buffer is free: flags 1, 0, 1 give 2 of 3, and the
  // second buffer goes out.
  if (!Buffers.empty() && InUseCount < static_cast<int32_t>(Buffers.size())) {
    const auto free = std::find(InUse.begin(), InUse.end(), uint8_t{0});
    if (free == InUse.end()) throw EACRException::CreateFmt(11763, "Nil pointer occured", {});
    *free = 1;
    ++InUseCount;
    return Buffers[static_cast<size_t>(free - InUse.begin())];
  }
  auto* buffer = static_cast<uint8_t*>(ACRMemoryManager().GetMem(BufferSize));
  Buffers.push_back(buffer);
  InUse.push_back(1);
  ++InUseCount;
  return buffer;
}

void TACRRecordBufferCache::ReleaseBuffer(void* buffer) {
  std::lock_guard<TACRLightMutex> lock(Sync);
  const auto it = std::find(Buffers.begin(), Buffers.end(), static_cast<uint8_t*>(buffer));
  if (it == Buffers.end()) return;
  uint8_t& inUse = InUse[static_cast<size_t>(it - Buffers.begin())];
  // A second release must not lower InUseCount again.
  if (inUse == 0) return;
  if (SecureTempData) std::memset(buffer, 0, static_cast<size_t>(BufferSize));
  inUse = 0;
  --InUseCount;
}

int32_t TACRRecordBufferCache::GetPoolSize() {
  std::lock_guard<TACRLightMutex> lock(Sync);
  return static_cast<int32_t>(Buffers.size());
}

int32_t TACRRecordBufferCache::GetInUseCount() {
  std::lock_guard<TACRLightMutex> lock(Sync);
  return InUseCount;
}

}  // namespace acr
