#include "engine/tables/ACRTemporaryPageManager.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRRuntimeErrors.h"
#include "engine/foundation/ACRStream.h"

namespace acr {
namespace {

constexpr const char* kNotAllocated = "Not released page is allocated";

}  // namespace

TACRTemporaryPageManager::TACRTemporaryPageManager()
    : MemoryPageLimit(MaxTempMemoryPages()), Inner(std::make_unique<TACRMemoryPageManager>()) {
  PageSize = kMemoryPageSize;
  HeaderSize = 0;
  PageDataSize = kMemoryPageSize;
  Exclusive = true;  // no other writer: the stamp stays 0
  CacheLocking = false;        // callers serialise, as the empty Lock/Unlock say
}

TACRTemporaryPageManager::~TACRTemporaryPageManager() {
  DropAllPages();  // pages below the limit borrow the inner store's buffers
}

void TACRTemporaryPageManager::CloseStore() {
  if (PageCount > 0) throw EACRException::CreateFmt(20036, "Index pages are not released", {});
  Close();
}

int64_t TACRTemporaryPageManager::SpillOffset(int32_t pageNo) const {
  return static_cast<int64_t>(pageNo - MemoryPageLimit) * PageSize;
}

void TACRTemporaryPageManager::GrowBits(int32_t count) {
  if (UsedPages.BitCount() < count) UsedPages.SetSize(count);
}

void TACRTemporaryPageManager::CheckAllocated(const TACRPage& page, int32_t code) {
  if (page.PageNo < 0 || page.PageNo >= UsedPages.BitCount() || !UsedPages.GetBit(page.PageNo))
    throw EACRException::CreateFmt(code, kNotAllocated, {});
}

void TACRTemporaryPageManager::AllocatePageNo(TACRPage& page) {
  int32_t n = NextPageNo;
  if (n < MemoryPageLimit) {
    Inner->AllocatePageNo(page);
    if (page.PageNo >= NextPageNo) NextPageNo = page.PageNo + 1;
    GrowBits(NextPageNo);
    UsedPages.SetBit(page.PageNo, true);
    PageCount += 1;
    return;
  }
  // Numbers at or above the limit are never reused: a freed one only clears its bit.
  if (n == INT32_MAX) throw EIntOverflow();
  NextPageNo = n + 1;
  GrowBits(NextPageNo);
  PageCount += 1;
  UsedPages.SetBit(n, true);
  if (!SpillStream) SpillStream = std::make_unique<TACRTemporaryStream>();
  page.PageNo = n;
  page.AllocateBuffer();
}

void TACRTemporaryPageManager::InitNewPage(TACRPage& page) {
  if (page.PageNo < MemoryPageLimit) {
    Inner->InitNewPage(page);
  } else {
    page.AllocateBuffer();
  }
}

void TACRTemporaryPageManager::FreePageNo(int32_t pageNo) {
  UsedPages.SetBit(pageNo, false);
  PageCount -= 1;
  if (pageNo < MemoryPageLimit) Inner->FreePageNo(pageNo);
}

void TACRTemporaryPageManager::ReadPage(TACRPage& page) {
  CheckAllocated(page, 10396);
  if (page.PageNo < MemoryPageLimit) {
    Inner->ReadPage(page);
    return;
  }
  if (page.Buffer == nullptr) page.AllocateBuffer();
  if (!SpillStream) SpillStream = std::make_unique<TACRTemporaryStream>();
  SpillStream->SetPosition(SpillOffset(page.PageNo));
  ReadStreamChecked(page.Buffer, PageSize, *SpillStream, 10396);
}

void TACRTemporaryPageManager::WritePage(TACRPage& page) {
  CheckAllocated(page, 10397);
  if (page.PageNo < MemoryPageLimit) {
    Inner->WritePage(page);
    return;
  }
  if (!SpillStream) SpillStream = std::make_unique<TACRTemporaryStream>();
  // The spill stream grows by a size change, not by the write: only a size change moves a
  // temporary stream past its threshold into its file, so the pages beyond the memory bound
  // do not stay in memory.
  const int64_t end = SpillOffset(page.PageNo) + PageSize;
  if (SpillStream->GetSize() < end) SpillStream->SetSize(end);
  SpillStream->SetPosition(SpillOffset(page.PageNo));
  WriteStreamChecked(page.Buffer, PageSize, *SpillStream, 10397);
}

void TACRTemporaryPageManager::SaveToStream(TACRStream& s) {
  Inner->SaveToStream(s);
  UsedPages.SaveToStream(s);
  WriteValueChecked<int32_t>(s, NextPageNo, 11196);
  WriteValueChecked<int32_t>(s, MemoryPageLimit, 111197);
  WriteValueChecked<uint16_t>(s, PageSize, 11198);
  WriteValueChecked<uint16_t>(s, HeaderSize, 11199);
  WriteValueChecked<int32_t>(s, PageCount, 11200);
  int64_t spillSize = SpillStream ? SpillStream->GetSize() : 0;
  WriteValueChecked<int64_t>(s, spillSize, 11201);
  if (spillSize > 0) {
    int64_t at = s.GetPosition();
    SpillStream->SaveToStream(s);
    s.SetPosition(at + spillSize);
  }
}

// Stored numbers are checked before they are trusted (each raises its read code); the spill bytes are
// copied chunk by chunk, so a spill size larger than the stream ends at a short read.
void TACRTemporaryPageManager::LoadFromStream(TACRStream& s) {
  DropAllPages();
  Inner->LoadFromStream(s);
  UsedPages.LoadFromStream(s);
  int32_t nextPageNo = ReadValueChecked<int32_t>(s, 11202);
  int32_t limit = ReadValueChecked<int32_t>(s, 11203);
  uint16_t pageSize = ReadValueChecked<uint16_t>(s, 11204);
  uint16_t headerSize = ReadValueChecked<uint16_t>(s, 11205);
  int32_t pageCount = ReadValueChecked<int32_t>(s, 11206);
  int64_t spillSize = ReadValueChecked<int64_t>(s, 11207);
  // Bits past NextPageNo would name pages that were never handed out.
  bool bitsPastNext = false;
  for (int32_t i = std::max(nextPageNo, 0); i < UsedPages.BitCount() && !bitsPastNext; ++i)
    bitsPastNext = UsedPages.GetBit(i);
  const struct {
    bool bad;
    int32_t code;
    int64_t value;
  } checks[] = {
      {nextPageNo < 0 || nextPageNo == INT32_MAX || UsedPages.BitCount() < nextPageNo || bitsPastNext, 11202,
       nextPageNo},
      {limit < 0, 11203, limit},
      {pageSize != kMemoryPageSize, 11204, pageSize},
      {headerSize != 0, 11205, headerSize},
      {pageCount != UsedPages.SetBitCount(), 11206, pageCount},
      {spillSize < 0 || spillSize > s.GetSize() - s.GetPosition(), 11207, spillSize},
  };
  for (const auto& c : checks)
    if (c.bad) RaiseBadStreamItem(s, c.code, c.value);
  NextPageNo = nextPageNo;
  MemoryPageLimit = limit;
  PageCount = pageCount;
  if (spillSize > 0) {
    if (!SpillStream) SpillStream = std::make_unique<TACRTemporaryStream>();
    int64_t at = s.GetPosition();
    SpillStream->LoadFromStreamRange(s, at, spillSize);
    SpillStream->SetSize(spillSize);  // past the threshold, to the file (see WritePage)
    s.SetPosition(at + spillSize);
  } else if (SpillStream) {
    SpillStream->SetSize(0);
  }
}

}  // namespace acr
