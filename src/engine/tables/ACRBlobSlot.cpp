#include "engine/tables/ACRBlobSlot.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/foundation/ACRMemory.h"

namespace acr {
namespace {

// Process-wide table of in-memory BLOB values by handle. Handle 0 names nothing.
class BlobHandles {
 public:
  uint32_t Add(void* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    do {
      ++next_;
    } while (next_ == 0 || values_.count(next_) != 0);
    values_[next_] = value;
    return next_;
  }
  void* Find(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(handle);
    return it == values_.end() ? nullptr : it->second;
  }
  int64_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(values_.size());
  }
  void* Take(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(handle);
    if (it == values_.end()) return nullptr;
    void* value = it->second;
    values_.erase(it);
    return value;
  }

 private:
  std::mutex mutex_;
  uint32_t next_ = 0;
  std::unordered_map<uint32_t, void*> values_;
};

BlobHandles& Handles() {
  static BlobHandles* handles = new BlobHandles;  // outlives every record buffer
  return *handles;
}

uint32_t ReadHandle(const void* slot) {
  uint32_t handle;
  std::memcpy(&handle, slot, 4);
  return handle;
}

}  // namespace

bool IsBlobSlotModified(const void* slot) {
  uint16_t marker;
  std::memcpy(&marker, static_cast<const uint8_t*>(slot) + kBlobMarkerOffset, 2);
  return marker == kBlobModified;
}

void SetBlobSlotModified(void* slot, bool modified) {
  uint16_t marker = modified ? kBlobModified : kBlobNotModified;
  std::memcpy(static_cast<uint8_t*>(slot) + kBlobMarkerOffset, &marker, 2);
}

void SetBlobSlotValue(void* slot, void* inMemoryValue) {
  if (inMemoryValue != nullptr && GetBlobSlotValue(slot) == inMemoryValue) return;  // owned already
  ReleaseBlobSlotValue(slot);
  uint32_t handle = Handles().Add(inMemoryValue);
  auto* p = static_cast<uint8_t*>(slot);
  std::memcpy(p, &handle, 4);
  std::memset(p + 4, 0, 2);
  SetBlobSlotModified(slot, true);
}

// Only a slot marked as holding an in-memory value carries a handle; otherwise its bytes are
// a stored reference that must never be taken for one.
void* GetBlobSlotValue(const void* slot) {
  return IsBlobSlotModified(slot) ? Handles().Find(ReadHandle(slot)) : nullptr;
}

void* TakeBlobSlotValue(void* slot) {
  if (!IsBlobSlotModified(slot)) return nullptr;
  void* value = Handles().Take(ReadHandle(slot));
  std::memset(slot, 0, 6);
  SetBlobSlotModified(slot, false);
  return value;
}

void ReleaseBlobSlotValue(void* slot) {
  void* value = TakeBlobSlotValue(slot);
  if (value != nullptr) ACRMemoryManager().FreeAndNillMem(value);
}

int64_t LiveBlobSlotValues() { return Handles().Count(); }

}  // namespace acr
