#include "engine/tables/ACRPageIndex.h"

namespace acr {

void TACRPageIndex::Grow() {
  std::vector<Slot> old;
  old.swap(slots_);
  bits_ = bits_ == 0 ? 8 : bits_ + 1;
  slots_.assign(size_t{1} << bits_, Slot{0, nullptr});
  size_ = 0;
  for (const Slot& s : old)
    if (s.page != nullptr) Set(s.pageNo, s.page);
}

void TACRPageIndex::Set(int32_t pageNo, TACRPage* page) {
  if ((size_ + 1) * 2 > slots_.size()) Grow();
  const size_t mask = slots_.size() - 1;
  size_t i = Home(pageNo);
  while (slots_[i].page != nullptr && slots_[i].pageNo != pageNo) i = (i + 1) & mask;
  if (slots_[i].page == nullptr) ++size_;
  slots_[i] = Slot{pageNo, page};
}

// Backward shift: later entries of the probe run move into the hole unless their home lies
// cyclically after it, so no entry becomes unreachable and no tombstone is needed.
void TACRPageIndex::RemoveAt(size_t i) {
  const size_t mask = slots_.size() - 1;
  for (size_t j = i;;) {
    slots_[i].page = nullptr;
    for (;;) {
      j = (j + 1) & mask;
      if (slots_[j].page == nullptr) {
        --size_;
        return;
      }
      const size_t k = Home(slots_[j].pageNo);
      const bool reachable = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (!reachable) break;
    }
    slots_[i] = slots_[j];
    i = j;
  }
}

void TACRPageIndex::ErasePage(const TACRPage* page, int32_t pageNo) {
  const size_t at = Locate(pageNo);
  if (at < slots_.size() && slots_[at].page == page) return RemoveAt(at);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].page == page) return RemoveAt(i);
}

void TACRPageIndex::Clear() {
  slots_.clear();
  size_ = 0;
  bits_ = 0;
}

}  // namespace acr
