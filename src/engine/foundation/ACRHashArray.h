// TACRHashArray: a set of 32-bit keys, each with an optional fixed-size data
// record, for one query's duplicate search. Keys are spread over 2^KeyBits
// buckets by a bit field of the key; buckets grow by a fixed step and are
// searched linearly. No lock: one query's evaluation owns the set.
//
// The key is a hash, so two different rows may share one: the set is a bucket
// index, not a proof of equality. A caller that drops duplicate rows must
// compare the rows themselves when a key is found again; AddDistinct does this
// with the caller's test on the data records stored under the same key.
#pragma once

#include <cstdint>
#include <functional>

namespace acr {

class TACRHashArray {
 public:
  // KeyBits must lie in 1..31 (11662). The selecting field is the KeyBits bits
  // from bit KeyShift up; a field that would pass bit 31 is taken as the top
  // KeyBits bits.
  TACRHashArray(int32_t dataSize, int32_t itemsPerStep, int32_t keyShift, int32_t keyBits);
  ~TACRHashArray();
  TACRHashArray(const TACRHashArray&) = delete;
  TACRHashArray& operator=(const TACRHashArray&) = delete;

  // True when `key` was new and is added with DataSize bytes of `data` (when
  // given); false when it was present (nothing changes). `data` given while
  // DataSize < 1 raises 11665.
  bool Add(uint32_t key, const void* data = nullptr);
  // True when no item with `key` has data for which `same` holds; the key is
  // then added with `data` (also beside other items of the same key).
  // Requires DataSize >= 1 (11665).
  bool AddDistinct(uint32_t key, const void* data, const std::function<bool(const void* stored)>& same);

  int32_t DataSize() const { return data_size_; }
  int32_t ItemsPerStep() const { return items_per_step_; }
  int32_t ItemSize() const { return item_size_; }
  int32_t KeyShift() const { return key_shift_; }
  int32_t KeyBits() const { return key_bits_; }
  uint32_t KeyMask() const { return key_mask_; }
  int64_t DirectoryMemory() const { return directory_memory_; }
  int64_t BucketMemory() const { return bucket_memory_; }
  int64_t TotalMemory() const { return directory_memory_ + bucket_memory_; }
  int32_t BucketCount() const { return bucket_count_; }
  int32_t ItemCount() const { return item_count_; }
  int32_t GrowCount() const { return grow_count_; }
  int32_t LastSlot() const { return last_slot_; }
  int64_t MaxBucketCount() const { return max_bucket_count_; }

 private:
  // A directory slot: the selecting field in the top KeyBits bits of the word
  // and, in the low bits, the number of items in the bucket minus one.
  struct Slot {
    uint32_t SlotWord;
    uint8_t* Bucket;
  };

  uint32_t MakeSlotWord(uint32_t key, int64_t count) const;
  uint32_t SlotIndex(uint32_t word) const { return word >> (32 - key_bits_); }
  uint32_t CountField(uint32_t word) const { return word & count_mask_; }
  void SetCount(Slot& slot, int64_t count) const;
  void StoreItem(uint8_t* item, uint32_t key, const void* data) const;
  bool Insert(uint32_t key, const void* data, const std::function<bool(const void*)>* same);

  int32_t data_size_, items_per_step_, key_shift_, key_bits_;
  int32_t item_size_, bucket_step_bytes_, last_slot_;
  int64_t max_bucket_count_;
  uint32_t key_mask_, count_mask_;
  int64_t directory_memory_ = 0, bucket_memory_ = 0;
  int32_t bucket_count_ = 0, item_count_ = 0, grow_count_ = 0;
  Slot* directory_ = nullptr;  // a block of the engine memory manager
};

}  // namespace acr
