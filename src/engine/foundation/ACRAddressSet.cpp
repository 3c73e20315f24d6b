#include "engine/foundation/ACRAddressSet.h"

namespace acr {

size_t TACRAddressSet::Home(uintptr_t key) const {
  // Blocks are 16-byte aligned: drop the zero bits, then spread by a multiply.
  return static_cast<size_t>(((key >> 4) * 0xC2B2AE3D27D4EB4Full) >> (64 - bits_));
}

size_t TACRAddressSet::Find(uintptr_t key) const {
  if (slots_.empty()) return kNone;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(key);; i = (i + 1) & mask) {
    if (slots_[i] == key) return i;
    if (slots_[i] == 0) return kNone;
  }
}

void TACRAddressSet::Grow() {
  std::vector<uintptr_t> old;
  old.swap(slots_);
  bits_ = bits_ == 0 ? 6 : bits_ + 1;
  slots_.assign(size_t{1} << bits_, 0);
  const size_t mask = slots_.size() - 1;
  for (uintptr_t key : old) {
    if (key == 0) continue;
    size_t i = Home(key);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = key;
  }
}

bool TACRAddressSet::Insert(const void* p) {
  const uintptr_t key = Key(p);
  if (Find(key) != kNone) return false;
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t i = Home(key);
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = key;
  ++size_;
  return true;
}

bool TACRAddressSet::Erase(const void* p) {
  size_t i = Find(Key(p));
  if (i == kNone) return false;
  const size_t mask = slots_.size() - 1;
  // Backward shift: move later entries of the probe run into the hole unless
  // their home lies cyclically after the hole (then they are already reachable).
  for (size_t j = i;;) {
    slots_[i] = 0;
    for (;;) {
      j = (j + 1) & mask;
      if (slots_[j] == 0) {
        --size_;
        return true;
      }
      const size_t k = Home(slots_[j]);
      const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!reachable) break;
    }
    slots_[i] = slots_[j];
    i = j;
  }
}

}  // namespace acr
