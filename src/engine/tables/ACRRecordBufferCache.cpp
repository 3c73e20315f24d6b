#include "engine/tables/ACRRecordBufferCache.h"

#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {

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
  if (!Buffers.empty() && InUseCount < static_cast<int32_t>(Buffers.size())) {
    for (size_t i = 0; i < Buffers.size(); ++i) {
      if (InUse[i]) continue;
      InUse[i] = true;
      ++InUseCount;
      return Buffers[i];
    }
    throw EACRException::CreateFmt(11763, "Nil pointer occured", {});
  }
  auto* buffer = static_cast<uint8_t*>(ACRMemoryManager().GetMem(BufferSize));
  Buffers.push_back(buffer);
  InUse.push_back(true);
  ++InUseCount;
  return buffer;
}

void TACRRecordBufferCache::ReleaseBuffer(void* buffer) {
  std::lock_guard<TACRLightMutex> lock(Sync);
  for (size_t i = 0; i < Buffers.size(); ++i) {
    if (Buffers[i] != buffer || !InUse[i]) continue;
    if (SecureTempData) std::memset(buffer, 0, static_cast<size_t>(BufferSize));
    InUse[i] = false;
    --InUseCount;
    return;
  }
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
