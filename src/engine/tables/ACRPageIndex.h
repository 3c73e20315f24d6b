// An index of cached pages by page number: open addressing with linear probing in a table
// of a power-of-two size, so a lookup on the page cache's hit path is one multiply and a few
// loads. One thread at a time (the page cache's lock guards it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace acr {

class TACRPage;

class TACRPageIndex {
 public:
  TACRPage* Find(int32_t pageNo) const {
    const size_t i = Locate(pageNo);
    return i < slots_.size() ? slots_[i].page : nullptr;
  }
  // Sets the page listed under `pageNo` (replacing any other).
  void Set(int32_t pageNo, TACRPage* page);
  // Removes the entry of `page`: found under `pageNo`, its number now, at once; else wherever
  // it is listed (its number changed while it was listed).
  void ErasePage(const TACRPage* page, int32_t pageNo);
  void Clear();
  size_t Size() const { return size_; }

 private:
  struct Slot {
    int32_t pageNo;
    TACRPage* page;  // nullptr: free
  };
  size_t Home(int32_t pageNo) const {
    return static_cast<size_t>((uint64_t{static_cast<uint32_t>(pageNo)} * 0x9E3779B97F4A7C15ull) >>
                               (64 - bits_));
  }
  // The slot of `pageNo`, or slots_.size() when it is not listed.
  size_t Locate(int32_t pageNo) const {
    if (size_ == 0) return slots_.size();
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(pageNo);; i = (i + 1) & mask) {
      if (slots_[i].page == nullptr) return slots_.size();
      if (slots_[i].pageNo == pageNo) return i;
    }
  }
  void Grow();
  void RemoveAt(size_t i);

  std::vector<Slot> slots_;
  size_t size_ = 0;
  int bits_ = 0;
};

}  // namespace acr
