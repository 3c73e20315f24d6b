/*
 * Keeps each page in a heap block of the store, found by page number, and lends that block to the
 * page object, so reading or writing a borrowed page copies nothing. UsedPages marks the numbers
 * in use and PageCount counts them; a freed number keeps its block for the next allocation.
 * Because pages point into Buffers, they are dropped before the blocks are released, both on
 * destruction and before a load.
 */
#include "engine/tables/ACRMemoryPageManager.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"

namespace acr {
namespace {

constexpr const char* kNotAllocated = "Not released page is allocated";

}  // namespace

TACRMemoryPageManager::TACRMemoryPageManager() {
  PageSize = kMemoryPageSize;
  HeaderSize = 0;
  PageDataSize = kMemoryPageSize;
  Exclusive = true;  // no other writer: the stamp stays 0
  CacheLocking = false;        // callers serialise, as the empty Lock/Unlock say
}

TACRMemoryPageManager::~TACRMemoryPageManager() {
  DropAllPages();  // no page may outlive the buffers it borrows
  ReleaseBuffers();
}

// With SecureTempData set, the block is wiped before it is freed, while it still belongs to the
// store. The loop variable is a reference, so the entry in Buffers itself is cleared.
void TACRMemoryPageManager::ReleaseBuffers() noexcept {
  for (uint8_t*& b : Buffers) {
    try {
      if (SecureTempData) std::memset(b, 0, PageSize);
      ACRMemoryManager().FreeAndNillMem(b);
    } catch (...) {
      // A damaged block must not keep the others from being returned.
    }
  }
  Buffers.clear();
}

void TACRMemoryPageManager::CloseStore() {
  if (PageCount >= 1) throw EACRException::CreateFmt(20023, "Index pages are not released", {});
  Close();
  ReleaseBuffers();
  UsedPages.SetSize(0);
}

// The range test comes first so that GetBit is asked only about bits that exist. The caller passes
// its own error code, which tells a failed read from a failed write.
void TACRMemoryPageManager::CheckAllocated(const TACRPage& page, int32_t code) {
  if (page.PageNo < 0 || page.PageNo >= UsedPages.BitCount() || !UsedPages.GetBit(page.PageNo))
    throw EACRException::CreateFmt(code, kNotAllocated, {});
}

// A clear bit is reused before the store grows. With GrowBy 50, the first page gets number 0 and
// Capacity becomes 50; when all 50 are in use, the next gets number 50 and Capacity becomes 100.
void TACRMemoryPageManager::AllocatePageNo(TACRPage& page) {
  int32_t n;
  if (!UsedPages.FindBit(false, n)) {
    n = Capacity == 0 ? 0 : MaxPageNo + 1;
    if (n >= Capacity) {
      // Comparing with INT32_MAX - GrowBy tests the sum without overflowing it.
      if (GrowBy < 1 || GrowBy > kMaxPageGrowBy || Capacity > INT32_MAX - GrowBy) throw EIntOverflow();
      Capacity += GrowBy;
      UsedPages.SetSize(Capacity);
    }
  }
  if (UsedPages.GetBit(n)) throw EACRException::CreateFmt(20037, kNotAllocated, {});
  if (static_cast<int32_t>(Buffers.size()) <= n) {
    size_t length = std::max<size_t>(n + 1, Buffers.size() + GrowBy);
    // Reserving first means push_back cannot fail on growth and lose the block just allocated.
    Buffers.reserve(length);
    while (Buffers.size() < length)
      Buffers.push_back(static_cast<uint8_t*>(ACRMemoryManager().AllocMem(PageSize)));
  }
  PageCount += 1;
  UsedPages.SetBit(n, true);
  MaxPageNo = std::max(MaxPageNo, n);
  page.PageNo = n;
  InitNewPage(page);
}

void TACRMemoryPageManager::InitNewPage(TACRPage& page) {
  if (page.PageNo < 0 || page.PageNo >= static_cast<int32_t>(Buffers.size()))
    throw EACRException::CreateFmt(20037, kNotAllocated, {});
  // The old buffer goes while OwnsBuffer still describes it; clearing the flag afterwards keeps
  // the page from freeing the store's block.
  page.FreeBuffer();
  page.OwnsBuffer = false;
  page.Buffer = Buffers[page.PageNo];
}

// The number must be allocated, as the count drops without a check. MaxPageNo stays as it is: it
// is the highest number ever handed out, not the highest in use.
void TACRMemoryPageManager::FreePageNo(int32_t pageNo) {
  UsedPages.SetBit(pageNo, false);
  PageCount -= 1;
}

void TACRMemoryPageManager::ReadPage(TACRPage& page) {
  CheckAllocated(page, 10392);
  InitNewPage(page);
}

void TACRMemoryPageManager::WritePage(TACRPage& page) {
  CheckAllocated(page, 10393);
  // A borrowed buffer is the stored page already, so only a page with a buffer of its own needs
  // copying back.
  if (page.OwnsBuffer && page.Buffer != nullptr) std::memcpy(Buffers[page.PageNo], page.Buffer, PageSize);
}

void TACRMemoryPageManager::SaveToStream(TACRStream& s) {
  WriteValueChecked<int32_t>(s, Capacity, 10362);
  WriteValueChecked<int32_t>(s, MaxPageNo, 10363);
  WriteValueChecked<int32_t>(s, GrowBy, 10364);
  WriteValueChecked<uint16_t>(s, PageSize, 10365);
  WriteValueChecked<uint16_t>(s, HeaderSize, 10366);
  WriteValueChecked<int32_t>(s, PageCount, 10367);
  UsedPages.SaveToStream(s);
  // Free slots are written too, so a page's place in the stream follows from its number alone.
  for (int32_t i = 0; i < Capacity; ++i) WriteStreamChecked(Buffers[i], PageSize, s, 10368);
}

// Every stored number is checked before it is trusted: a page set that does not describe
// itself consistently raises the read code of the item that is wrong, and pages are read one at a time, so a
// capacity larger than the stream ends at the first short read. A failed load leaves the store empty.
void TACRMemoryPageManager::LoadFromStream(TACRStream& s) {
  DropAllPages();
  ReleaseBuffers();
  try {
    int32_t capacity = ReadValueChecked<int32_t>(s, 10369);
    int32_t maxPageNo = ReadValueChecked<int32_t>(s, 10370);
    int32_t growBy = ReadValueChecked<int32_t>(s, 10371);
    uint16_t pageSize = ReadValueChecked<uint16_t>(s, 10372);
    uint16_t headerSize = ReadValueChecked<uint16_t>(s, 10373);
    int32_t pageCount = ReadValueChecked<int32_t>(s, 10374);
    const struct {
      bool bad;
      int32_t code;
      int64_t value;
    } checks[] = {
        {capacity < 0, 10369, capacity},
        {maxPageNo < 0 || (capacity > 0 && maxPageNo >= capacity), 10370, maxPageNo},
        {growBy < 1 || growBy > kMaxPageGrowBy, 10371, growBy},
        {pageSize != kMemoryPageSize, 10372, pageSize},
        {headerSize != 0, 10373, headerSize},
        {pageCount < 0 || pageCount > capacity, 10374, pageCount},
    };
    for (const auto& c : checks)
      if (c.bad) RaiseBadStreamItem(s, c.code, c.value);
    UsedPages.LoadFromStream(s);
    // The bit array must cover exactly the slots read below, and its set bits must agree with the
    // page count.
    if (UsedPages.BitCount() != capacity || UsedPages.SetBitCount() != pageCount)
      RaiseBadStreamItem(s, 10374, UsedPages.BitCount());
    for (int32_t i = 0; i < capacity; ++i) {
      // The block joins Buffers before it is filled, so a short read leaves it where the handler
      // releases it.
      Buffers.push_back(static_cast<uint8_t*>(ACRMemoryManager().AllocMem(PageSize)));
      ReadStreamChecked(Buffers.back(), PageSize, s, 10375);
    }
    Capacity = capacity;
    MaxPageNo = maxPageNo;
    GrowBy = growBy;
    PageCount = pageCount;
  } catch (...) {
    ReleaseBuffers();
    UsedPages.SetSize(0);
    Capacity = MaxPageNo = PageCount = 0;
    throw;
  }
}

}  // namespace acr
