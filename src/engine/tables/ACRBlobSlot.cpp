#include "engine/tables/ACRBlobSlot.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {
namespace {

// Process-wide table of in-memory BLOB values by handle. Handle 0 names nothing. Handles
// are handed out in turn and come round again only after 2^32 of them, so a slot copied
// from another buffer, whose value the other released, finds nothing rather than another
// value. Every record a writer stores takes a handle and gives it back: the table is open
// addressed (linear probing, removals shift the entries after them back), so neither costs
// an allocation.
// A lent value names its owner's bytes rather than an engine block; whoever asks for the
// value as a block gets a copy made then, which the entry owns from there on.
class BlobHandles {
 public:
  uint32_t Add(void* value, int64_t lent = -1) {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    if ((count_ + 1) * 2 > entries_.size()) Grow();
    // The next handle that names nothing: the walk from its home to the first empty place
    // meets it if it does, and else ends where it goes.
    size_t at = 0;
    for (bool used = true; used;) {
      if (++next_ == 0) continue;
      used = false;
      for (at = Home(next_); entries_[at].handle != 0; at = (at + 1) & mask_) {
        if (entries_[at].handle == next_) {
          used = true;
          break;
        }
      }
    }
    entries_[at] = {next_, value, lent};
    ++count_;
    return next_;
  }
  void* Find(uint32_t handle) {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    const size_t at = Position(handle);
    return at == kNone ? nullptr : Owned(entries_[at]);
  }
  // The bytes of a lent value, as lent.
  bool FindLent(uint32_t handle, const void*& bytes, int64_t& size) {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    const size_t at = Position(handle);
    if (at == kNone || entries_[at].lent < 0) return false;
    bytes = entries_[at].value;
    size = entries_[at].lent;
    return true;
  }
  int64_t Count() {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    return static_cast<int64_t>(count_);
  }
  // The value, an engine block (a lent one copied into one first).
  void* Take(uint32_t handle) {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    const size_t at = Position(handle);
    if (at != kNone) Owned(entries_[at]);
    return RemoveAt(at);
  }
  // The value as it is, and whether it was lent (then it is not the caller's to free).
  void* Forget(uint32_t handle, bool& lent) {
    std::lock_guard<TACRLightMutex> lock(mutex_);
    const size_t at = Position(handle);
    lent = at != kNone && entries_[at].lent >= 0;
    return RemoveAt(at);
  }

 private:
  struct Entry {
    uint32_t handle = 0;
    void* value = nullptr;
    int64_t lent = -1;  // the size of a lent value; -1: an engine block the table holds
  };
  static constexpr size_t kNone = ~size_t{0};

  // An engine block with the value's header, as an owned value is held, in place of lent bytes.
  static void* Owned(Entry& e) {
    if (e.lent < 0) return e.value;
    e.value = NewUncompressedBlobValue(e.value, e.lent);
    e.lent = -1;
    return e.value;
  }
  void* RemoveAt(size_t hole) {
    if (hole == kNone) return nullptr;
    void* value = entries_[hole].value;
    // An entry after the hole moves into it unless its home lies cyclically after the hole
    // and at or before the entry's place: then the hole does not stand between them.
    for (size_t at = (hole + 1) & mask_; entries_[at].handle != 0; at = (at + 1) & mask_) {
      const size_t home = Home(entries_[at].handle);
      if (((at - home) & mask_) >= ((at - hole) & mask_)) {
        entries_[hole] = entries_[at];
        hole = at;
      }
    }
    entries_[hole] = {};
    --count_;
    return value;
  }

  // Handles given out one after another spread over the table.
  size_t Home(uint32_t handle) const { return (handle * size_t{0x9E3779B97F4A7C15}) >> shift_ & mask_; }
  size_t Position(uint32_t handle) const {
    if (handle == 0 || entries_.empty()) return kNone;
    for (size_t at = Home(handle);; at = (at + 1) & mask_) {
      if (entries_[at].handle == handle) return at;
      if (entries_[at].handle == 0) return kNone;
    }
  }
  void Grow() {
    std::vector<Entry> old(entries_.empty() ? 64 : entries_.size() * 2);
    old.swap(entries_);
    mask_ = entries_.size() - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(entries_.size()));
    for (const Entry& e : old) {
      if (e.handle == 0) continue;
      size_t at = Home(e.handle);
      while (entries_[at].handle != 0) at = (at + 1) & mask_;
      entries_[at] = e;
    }
  }

  // Held for a probe or two of the table, three times for each record a writer stores: the
  // light lock, taken free, costs no call into the C library.
  TACRLightMutex mutex_;
  uint32_t next_ = 0;
  std::vector<Entry> entries_;  // a power of two of them, at most half used
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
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

void* NewUncompressedBlobValue(const void* bytes, int64_t size) {
  auto* block = static_cast<uint8_t*>(ACRMemoryManager().GetMem(size + kInMemoryBlobHeaderSize));
  const int32_t blockCount = 0;
  std::memcpy(block, &blockCount, 4);
  std::memcpy(block + 4, &size, 8);
  if (size > 0) std::memcpy(block + kInMemoryBlobHeaderSize, bytes, static_cast<size_t>(size));
  return block;
}

namespace {

void PutHandle(void* slot, uint32_t handle) {
  auto* p = static_cast<uint8_t*>(slot);
  std::memcpy(p, &handle, 4);
  std::memset(p + 4, 0, 2);
  SetBlobSlotModified(slot, true);
}

}  // namespace

void SetBlobSlotValue(void* slot, void* inMemoryValue) {
  if (inMemoryValue != nullptr && GetBlobSlotValue(slot) == inMemoryValue) return;  // owned already
  ReleaseBlobSlotValue(slot);
  PutHandle(slot, Handles().Add(inMemoryValue));
}

void LendBlobSlotValue(void* slot, const void* bytes, int64_t size) {
  ReleaseBlobSlotValue(slot);
  PutHandle(slot, Handles().Add(const_cast<void*>(bytes), size));
}

bool GetLentBlobSlotBytes(const void* slot, const void*& bytes, int64_t& size) {
  return IsBlobSlotModified(slot) && Handles().FindLent(ReadHandle(slot), bytes, size);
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
  if (!IsBlobSlotModified(slot)) return;
  bool lent = false;
  void* value = Handles().Forget(ReadHandle(slot), lent);
  std::memset(slot, 0, 6);
  SetBlobSlotModified(slot, false);
  if (value != nullptr && !lent) ACRMemoryManager().FreeAndNillMem(value);
}

int64_t LiveBlobSlotValues() { return Handles().Count(); }

}  // namespace acr
