/*
 * Stores 32-bit keys with optional fixed-size records in a directory of growable byte buckets. The
 * constructor derives every mask and limit from the key field; both add methods then share Insert,
 * which picks a slot from the key, scans its bucket and appends. Each slot word packs the slot's
 * index above its item count minus one, while a bucket's capacity is asked of the memory manager.
 * Items are never removed singly; the destructor frees everything.
 */
#include "engine/foundation/ACRHashArray.h"

#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"

namespace acr {

TACRHashArray::TACRHashArray(int32_t dataSize, int32_t itemsPerStep, int32_t keyShift, int32_t keyBits)
    : data_size_(dataSize < 0 ? 0 : dataSize),
      items_per_step_(itemsPerStep < 1 ? 1 : itemsPerStep),
      key_shift_(keyShift),
      key_bits_(keyBits) {
  if (keyBits < 1 || keyBits > 31) RaiseACR(11662, keyBits, 32);
  if (key_shift_ < 0) key_shift_ = 0;
  // Shift 28 with 8 bits would end at bit 36, so the shift becomes 24.
  if (key_shift_ + key_bits_ > 32) key_shift_ = 32 - key_bits_;
  item_size_ = 4 + data_size_;
  bucket_step_bytes_ = items_per_step_ * item_size_;
  const uint32_t slots = 1u << key_bits_;
  last_slot_ = static_cast<int32_t>(slots - 1);
  // The bits left over by the index hold the count: 8 key bits give 256 slots and at most 16777216
  // items in a bucket.
  max_bucket_count_ = int64_t{1} << (32 - key_bits_);
  count_mask_ = static_cast<uint32_t>(max_bucket_count_ - 1);
  key_mask_ = (slots - 1) << key_shift_;
  directory_memory_ = static_cast<int64_t>(slots) * static_cast<int64_t>(sizeof(Slot));
  directory_ = static_cast<Slot*>(ACRMemoryManager().AllocMem(directory_memory_));
  for (uint32_t i = 0; i < slots; ++i) directory_[i] = Slot{i << (32 - key_bits_), nullptr};
}

TACRHashArray::~TACRHashArray() {
  try {
    if (directory_ != nullptr) {
      for (int32_t i = 0; i <= last_slot_; ++i)
        if (directory_[i].Bucket != nullptr) ACRMemoryManager().FreeAndNillMem(directory_[i].Bucket);
      ACRMemoryManager().FreeAndNillMem(directory_);
    }
  } catch (...) {
    // A damaged block cannot be reported from a destructor; it is released anyway.
  }
}

uint32_t TACRHashArray::MakeSlotWord(uint32_t key, int64_t count) const {
  // The count field holds at most MaxBucketCount - 1: one more would run into
  // the selecting bits.
  if (count < 0 || count >= max_bucket_count_) RaiseACR(11663, count, max_bucket_count_);
  // With 8 key bits at shift 4, key 0xABC is masked to 0xAB0 and moved up 20 bits to 0xAB000000,
  // which selects slot 0xAB.
  return ((key & key_mask_) << (32 - key_bits_ - key_shift_)) | static_cast<uint32_t>(count);
}

void TACRHashArray::SetCount(Slot& slot, int64_t count) const {
  if (count < 0 || count >= max_bucket_count_)
    throw EACRException::CreateFmt(11664, "Invalid count = %d, max count = %d", {count, max_bucket_count_});
  slot.SlotWord = (slot.SlotWord & ~count_mask_) | static_cast<uint32_t>(count);
}

void TACRHashArray::StoreItem(uint8_t* item, uint32_t key, const void* data) const {
  // Copied bytewise because an item size that is no multiple of 4 leaves later keys unaligned.
  std::memcpy(item, &key, 4);
  if (data != nullptr) {
    std::memcpy(item + 4, data, data_size_);
  } else if (data_size_ > 0) {
    std::memset(item + 4, 0, data_size_);
  }
}

bool TACRHashArray::Add(uint32_t key, const void* data) { return Insert(key, data, nullptr); }

bool TACRHashArray::AddDistinct(uint32_t key, const void* data,
                                const std::function<bool(const void* stored)>& same) {
  if (data_size_ < 1 || data == nullptr) RaiseACR(11665, data_size_);
  return Insert(key, data, &same);
}

bool TACRHashArray::Insert(uint32_t key, const void* data, const std::function<bool(const void*)>* same) {
  if (data != nullptr && data_size_ < 1) RaiseACR(11665, data_size_);
  const uint32_t word = MakeSlotWord(key, 0);
  Slot& slot = directory_[SlotIndex(word)];
  if (slot.Bucket == nullptr) {
    // If the allocation raises, the slot is still empty and the counters are unchanged.
    slot.Bucket = static_cast<uint8_t*>(ACRMemoryManager().GetMem(bucket_step_bytes_));
    slot.SlotWord = word;
    bucket_memory_ += bucket_step_bytes_;
    ++bucket_count_;
    StoreItem(slot.Bucket, key, data);
    ++item_count_;
    return true;
  }
  // The field stores one less than the number of items, so 0 in a slot with a bucket means one
  // item.
  const int64_t n = static_cast<int64_t>(CountField(slot.SlotWord)) + 1;
  for (int64_t i = 0; i < n; ++i) {
    const uint8_t* item = slot.Bucket + i * item_size_;
    if (std::memcmp(item, &key, 4) != 0) continue;
    // Without a test the key alone decides; with one, a rejected record lets the scan go on to
    // further items of the same key.
    if (same == nullptr || (*same)(item + 4)) return false;
  }
  // Checked before growing, so a full bucket raises with nothing changed.
  if (n >= max_bucket_count_)
    throw EACRException::CreateFmt(11664, "Invalid count = %d, max count = %d", {n, max_bucket_count_});
  const int64_t capacity = ACRMemoryManager().GetMemSize(slot.Bucket);
  // With 12-byte items and 4 per step, the fifth needs 60 bytes against 48, so the bucket grows to
  // 96. One step always suffices, as it holds at least one item.
  if (capacity < (n + 1) * item_size_) {
    ACRMemoryManager().ReallocMem(slot.Bucket, capacity + bucket_step_bytes_);
    bucket_memory_ += bucket_step_bytes_;
    ++grow_count_;
  }
  // The address is computed only now because growing moves the bucket.
  StoreItem(slot.Bucket + n * item_size_, key, data);
  // Writing the old item count n records n + 1 items.
  SetCount(slot, n);
  ++item_count_;
  return true;
}

}  // namespace acr
