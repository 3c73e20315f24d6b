// A set of block addresses for the memory manager: open addressing with
// linear probing and backward-shift deletion, so adding and removing take no
// allocation of their own (the table grows by doubling at half load).
// No lock: the memory manager guards each set with its shard's mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace acr {

class TACRAddressSet {
 public:
  // Adds `p` (not nullptr); false when it was there already.
  bool Insert(const void* p);
  // Removes `p`; false when it was not there.
  bool Erase(const void* p);
  bool Contains(const void* p) const { return Find(Key(p)) != kNone; }
  size_t Size() const { return size_; }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  static uintptr_t Key(const void* p) { return reinterpret_cast<uintptr_t>(p); }
  size_t Home(uintptr_t key) const;
  size_t Find(uintptr_t key) const;
  void Grow();

  std::vector<uintptr_t> slots_;  // 0 marks a free slot
  size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace acr
