#include "engine/tables/ACRPageManager.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRConst.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBTreePage.h"

namespace acr {

namespace {

// Pages in page order. A unit that appends holds its pages mostly in that order already (it
// adds them one after the other): checking costs one pass, sorting a pass per level.
void SortByPageNo(std::vector<TACRPage*>& pages) {
  const auto before = [](const TACRPage* a, const TACRPage* b) { return a->PageNo < b->PageNo; };
  if (!std::is_sorted(pages.begin(), pages.end(), before)) std::sort(pages.begin(), pages.end(), before);
}

}  // namespace

// Brackets an operation with the store's lock and then the cache's; both are given back on
// every way out. The cache's lock is held across the store's operations, so a hit waits for
// a read or a commit in progress as it used to wait for the store's lock.
class TACRPageManager::Guard {
 public:
  explicit Guard(TACRPageManager* m) : m_(m) {
    m_->Lock(true);
    if (m_->CacheLocking) m_->CacheLock.Lock();
  }
  ~Guard() {
    m_->CountSessionPages();
    if (m_->CacheLocking) m_->CacheLock.Unlock();
    m_->Unlock();
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  TACRPageManager* m_;
};

namespace {

// Hands `visit` the pages (sorted by number) in runs of consecutive numbers, up to a bound, so
// that a store writes each run at once: a transaction's pages, mostly numbered in turn, take
// few writes.
template <class Visit>
void ForEachRun(const std::vector<TACRPage*>& pages, Visit&& visit) {
  constexpr size_t kMaxRun = 32;
  for (size_t at = 0; at < pages.size();) {
    size_t end = at + 1;
    while (end < pages.size() && end - at < kMaxRun && pages[end]->PageNo == pages[end - 1]->PageNo + 1) ++end;
    visit(pages.data() + at, static_cast<int32_t>(end - at));
    at = end;
  }
}

[[noreturn]] void Raise(int32_t code, std::string_view fmt, const std::vector<TACRFormatArg>& args = {}) {
  throw EACRException::CreateFmt(code, fmt, args);
}

constexpr const char* kNotDirty = "Page is not dirty, pageNo = %d";
constexpr const char* kUsedPage = "Cannot remove used page, pageNo = %d, UseCount = %d";

bool Contains(const std::vector<int32_t>& v, int32_t n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

}  // namespace

TACRPageManager::TACRPageManager() {
  SharedPages.Items.reserve(MaxCachedPages);
  SharedPages.Indexed = true;
}

TACRPageManager::~TACRPageManager() { DropAllPages(); }

void TACRPageManager::Lock(bool) {}
void TACRPageManager::Unlock() {}
int32_t TACRPageManager::GetPageCount() { return PageCount; }
uint32_t TACRPageManager::IncrementChangeStamp(uint8_t) { return 0; }
bool TACRPageManager::StampMovedFrom(uint32_t, uint32_t&) { return false; }
uint32_t TACRPageManager::GetChangeStamp() { return 0; }
bool TACRPageManager::IsChangeStampChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t) {
  return oldStamp != newStamp;
}
void TACRPageManager::LoadFromStream(TACRStream&) {}
void TACRPageManager::SaveToStream(TACRStream&) {}
void TACRPageManager::InitNewPage(TACRPage&) {}
void TACRPageManager::FlushBuffers() {}

TACRSessionPages& TACRPageManager::FindOrAddSession(int32_t sessionID) {
  if (TACRSessionPages* s = FindSession(sessionID)) return *s;
  auto rec = std::make_unique<TACRSessionPages>();
  rec->SessionID = sessionID;
  rec->Pages.Indexed = true;
  rec->Pages.Items.reserve(MaxCachedPages);
  Sessions.push_back(std::move(rec));
  return *Sessions.back();
}

TACRPage* TACRPageManager::FindPageInList(TACRPageList& list, int32_t pageNo) {
  if (list.Indexed) return list.ByPageNo.Find(pageNo);
  for (auto& p : list.Items)
    if (p && p->PageNo == pageNo) return p.get();
  return nullptr;
}

void TACRSessionPages::NoteAdded(int32_t pageNo) {
  if (!AddedRuns.empty() && AddedRuns.back().second < INT32_MAX &&
      int64_t{AddedRuns.back().first} + AddedRuns.back().second == pageNo)
    ++AddedRuns.back().second;
  else
    AddedRuns.emplace_back(pageNo, 1);
  if (pageNo < 0) return;
  // Grown by doubling: a unit that appends adds its pages one at a time, each past the end.
  if (static_cast<size_t>(pageNo) >= Added.size())
    Added.resize(std::max(static_cast<size_t>(pageNo) + 1, 2 * Added.size()));
  Added[static_cast<size_t>(pageNo)] = true;
}

int32_t TACRPageList::PageNoOf(const TACRPage* page) { return page->PageNo; }

void TACRPageList::Clear() {
  Items.clear();
  Holes = 0;
  FirstFilled = 0;
  ByPageNo.Clear();
}

// Holes at the end go at once, the others when they make up half the list, so that taking
// pages out costs constant time on average and pages that stay are seldom touched.
void TACRPageList::CompactIfSparse() {
  while (!Items.empty() && !Items.back()) {
    Items.pop_back();
    --Holes;
  }
  FirstFilled = std::min(FirstFilled, Items.size());
  if (Holes > 16 && Holes * 2 > static_cast<int32_t>(Items.size())) Compact();
}

void TACRPageList::Compact() {
  if (Holes == 0) return;
  // Every slot before FirstFilled is empty (evictions leave holes at the front).
  size_t to = 0;
  for (size_t from = std::min(FirstFilled, Items.size()); from < Items.size(); ++from) {
    if (!Items[from]) continue;
    Items[from]->ListPos = static_cast<int32_t>(to);
    if (to != from) Items[to] = std::move(Items[from]);
    ++to;
  }
  Items.resize(to);
  Holes = 0;
  FirstFilled = 0;
}

// Empties the page's slot; the caller owns what it returns.
std::unique_ptr<TACRPage> TACRPageManager::TakeFromList(TACRPageList& list, TACRPage* page) {
  if (page->HomeList != &list) return nullptr;
  // A shared page kept apart has its slot in the kept list and its number in the shared index.
  TACRPageList& slots = &list == &SharedPages && InKeptList(*page) ? KeptPages : list;
  const int32_t pos = page->ListPos;
  if (pos < 0 || pos >= static_cast<int32_t>(slots.Items.size()) || slots.Items[pos].get() != page) return nullptr;
  std::unique_ptr<TACRPage> owned = std::move(slots.Items[pos]);
  ++slots.Holes;
  if (list.Indexed) {
    // Found by the page itself, so a number changed while the page was listed cannot leave a
    // stale entry behind.
    list.ByPageNo.ErasePage(owned.get(), owned->PageNo);
  }
  slots.CompactIfSparse();
  owned->HomeList = nullptr;
  owned->ListPos = -1;
  return owned;
}

void TACRPageManager::CountSessionPages() noexcept {
  int32_t listed = 0;
  for (const auto& s : Sessions) listed += s->Pages.Count();
  SessionPagesListed = listed;
}

void TACRPageManager::PutInList(TACRPageList& list, std::unique_ptr<TACRPage> page) {
  if (&list != &SharedPages && &list != &DetachedPages) ++SessionPagesListed;
  page->HomeList = &list;
  page->ListPos = static_cast<int32_t>(list.Items.size());
  if (list.Indexed) list.ByPageNo.Set(page->PageNo, page.get());
  list.Items.push_back(std::move(page));
}

// A page that somebody still holds is never freed under it: it waits in the detached
// list and goes at its last release.
void TACRPageManager::DisposePage(std::unique_ptr<TACRPage> page) {
  if (page && page->UseCount > 0) PutInList(DetachedPages, std::move(page));
}

void TACRPageManager::RemovePageFromList(TACRPageList& list, int32_t pageNo) {
  if (TACRPage* p = FindPageInList(list, pageNo)) DisposePage(TakeFromList(list, p));
}

void TACRPageManager::ChooseStampPart(TACRPage& page) const {
  if (!CheckPageHeader || page.Buffer == nullptr) return;
  if (std::memcmp(page.Buffer, kPageSignature, 4) != 0) return;
  int32_t owner;
  std::memcpy(&owner, page.Buffer + kPageHeaderOwnerOffset, 4);
  if (owner == -5) page.StampPart = kStampPartFreeSpaceMap;
  if (owner == -4) page.StampPart = kStampPartTableList;
}

// Index pages are the pages without the generic header whose first bytes read as an index
// page's (root and leaf flags, a key size). Only a store that checks page headers tells them.
bool TACRPageManager::HoldsIndexPage(const TACRPage& page, bool nodeOnly) const {
  if (!CheckPageHeader || page.Buffer == nullptr || page.PageSize < kBTreePageHeaderSize ||
      std::memcmp(page.Buffer, kPageSignature, 4) == 0)
    return false;
  uint16_t keySize;
  std::memcpy(&keySize, page.Buffer + 12, 2);
  return page.Buffer[0] <= 1 && page.Buffer[1] <= (nodeOnly ? 0 : 1) && keySize != 0;
}

void TACRPageManager::NoteIndexPage(TACRPage& page) {
  const bool index = HoldsIndexPage(page, false);
  if (index == page.IndexPage) return;
  page.IndexPage = index;
  if (!index && InKeptList(page)) {
    MoveToEnd(KeptPages, static_cast<size_t>(page.ListPos), SharedPages);
    KeptPages.CompactIfSparse();
  }
}

// Reads a page that is not cached into the shared list. A failed read leaves nothing behind.
uint32_t TACRPageManager::StampForRead(const TACRPageValidate* validate) {
  uint32_t held;
  if (validate != nullptr && validate->Held(held)) return held;
  return GetChangeStamp();
}

void TACRPageManager::ReadPages(TACRPage* const* pages, int32_t count) {
  for (int32_t i = 0; i < count; ++i) ReadPage(*pages[i]);
}

bool TACRPageManager::IsShared(int32_t pageNo) {
  CacheGuard guard(this);
  return FindPageInList(SharedPages, pageNo) != nullptr;
}

int32_t TACRPageManager::ReadAhead(int32_t sessionID, int32_t first, int32_t count,
                                   const TACRPageValidate& validate,
                                   const std::function<bool(const TACRPage&)>& keep) {
  if (count < 1 || first < 0) return 0;
  Guard guard(this);
  if (SessionPagesListed != 0) return 0;
  std::vector<std::unique_ptr<TACRPage>> run;
  std::vector<TACRPage*> pages;
  run.reserve(static_cast<size_t>(count));
  pages.reserve(static_cast<size_t>(count));
  for (int32_t k = 0; k < count && FindPageInList(SharedPages, first + k) == nullptr; ++k) {
    ForgetStoredSpares(first + k);  // the page read along stands for its number from now on
    std::unique_ptr<TACRPage> page = SparePage();
    page->PageNo = first + k;
    page->SessionID = sessionID;
    if (page->Buffer == nullptr) page->AllocateBufferForRead();
    pages.push_back(page.get());
    run.push_back(std::move(page));
  }
  if (run.empty()) return 0;
  uint32_t stamp;
  try {
    stamp = StampForRead(&validate);  // before the bytes, as for a miss
    ReadPages(pages.data(), static_cast<int32_t>(pages.size()));
  } catch (const EACRException&) {
    return 0;
  }
  for (std::unique_ptr<TACRPage>& page : run) {
    page->ChangeStamp = stamp;
    ChooseStampPart(*page);
    NoteIndexPage(*page);
    page->AwaitsFirstUse = true;
    if (keep(*page)) PutInList(SharedPages, std::move(page));
  }
  if (SharedCount() > MaxCachedPages) TrimSharedList();
  return static_cast<int32_t>(pages.size());
}

TACRPage* TACRPageManager::ReadIntoSharedList(int32_t sessionID, int32_t pageNo, const TACRPageValidate* validate) {
  // A page its session wrote early comes back from the spare that holds what it wrote.
  std::unique_ptr<TACRPage> owned = TakeStoredSpare(pageNo);
  const bool stored = owned != nullptr;
  if (!stored) owned = SparePage();
  TACRPage* page = owned.get();
  page->PageNo = pageNo;
  page->SessionID = sessionID;
  PutInList(SharedPages, std::move(owned));
  try {
    // The stamp before the bytes: a commit landing between the two then shows as a change at
    // the next use, never as bytes older than their stamp. (A held stamp is older than the
    // bytes, which nobody else can change while the holder's lock stands.)
    page->ChangeStamp = StampForRead(validate);
    if (!stored) ReadPage(*page);
  } catch (...) {
    TakeFromList(SharedPages, page);
    throw;
  }
  ChooseStampPart(*page);
  NoteIndexPage(*page);
  return page;
}

// Re-validates a shared page (`fromStore`: reads it again without asking the stamp). A dirty
// page is never re-read (its holder's changes would be lost), and neither is one that a caller
// holds: that caller keeps its copy, detached, and this caller gets a fresh one.
TACRPage* TACRPageManager::RefreshShared(TACRPage* page, int32_t sessionID,
                                         const TACRPageValidate* validate, bool fromStore) {
  if (!fromStore && validate != nullptr && *validate && !(*validate)(page->ChangeStamp)) {
    // Vouched for: under a held stamp that differs from its label only where its part does
    // not look, it takes that stamp as its label (as a check below would), so its next use
    // under the same stamp is a hit instead of this round through the store's lock.
    if (validate->HeldWord != nullptr) {
      const uint64_t held = validate->HeldWord->load(std::memory_order_acquire);
      const auto stamp = static_cast<uint32_t>(held);
      if ((held & TACRPageValidate::kHeldBit) != 0 && !IsChangeStampChanged(page->ChangeStamp, stamp, page->StampPart))
        page->ChangeStamp = stamp;
    }
    return page;
  }
  const uint32_t now = StampForRead(fromStore ? nullptr : validate);
  if (!fromStore && !IsChangeStampChanged(page->ChangeStamp, now, page->StampPart)) {
    page->ChangeStamp = now;
    return page;
  }
  if (page->UseCount > 0) {
    DisposePage(TakeFromList(SharedPages, page));
    return ReadIntoSharedList(sessionID, page->PageNo, fromStore ? nullptr : validate);
  }
  try {
    page->ChangeStamp = now;  // read before the bytes, as for a miss
    ReadPage(*page);
  } catch (...) {
    TakeFromList(SharedPages, page);  // its bytes may be half read
    throw;
  }
  NoteIndexPage(*page);
  return page;
}

TACRPage* TACRPageManager::AddPage(int32_t sessionID) {
  Guard guard(this);
  TACRSessionPages& rec = FindOrAddSession(sessionID);
  if (MaxSessionPages > 0 && rec.Pages.Count() >= std::max(MaxSessionPages, rec.SpillAt)) {
    SpillSessionPages(rec);
    rec.SpillAt = rec.Pages.Count() + MaxSessionPages;
  }
  // The store gives a spare's buffer fresh bytes, as it would a new one.
  std::unique_ptr<TACRPage> owned = SparePage();
  TACRPage* page = owned.get();
  if (!rec.FreedPageNos.empty()) {
    page->PageNo = rec.FreedPageNos.back();
    InitNewPage(*page);
    rec.FreedPageNos.pop_back();
  } else {
    AllocatePageNo(*page);
    if (page->PageNo == -1) Raise(20064, "Invalid page number");
    rec.NoteAdded(page->PageNo);
  }
  page->UseCount += 1;
  page->Dirty = true;
  page->SessionID = sessionID;
  PutInList(rec.Pages, std::move(owned));
  return page;
}

void TACRPageManager::FreePage(int32_t sessionID, int32_t pageNo) {
  Guard guard(this);
  ForgetStoredSpares(pageNo);
  TACRSessionPages& rec = FindOrAddSession(sessionID);
  rec.FreedPageNos.push_back(pageNo);
  RemovePageFromList(rec.Pages, pageNo);
}

TACRPage* TACRPageManager::FindOrReadPage(int32_t sessionID, int32_t pageNo,
                                          const TACRPageValidate* validate, bool fromStore) {
  Guard guard(this);
  // A session without a record has no private pages; its record is made when it needs one.
  TACRSessionPages* rec = FindSession(sessionID);
  TACRPage* page = rec != nullptr && rec->Pages.Count() != 0 ? FindPageInList(rec->Pages, pageNo) : nullptr;
  if (page == nullptr) {
    page = FindPageInList(SharedPages, pageNo);
    if (page != nullptr) {
      if (page->Dirty && page->UseCount > 0 && page->SessionID != sessionID)
        Raise(20090, "Page is used by other session");
      // A dirty page is never re-read, and an exclusive store has no other writer.
      if (!Exclusive && !page->Dirty) page = RefreshShared(page, sessionID, validate, fromStore);
      page->NoteUse();
    } else {
      page = ReadIntoSharedList(sessionID, pageNo, validate);
    }
  }
  page->SessionID = sessionID;
  page->UseCount += 1;
  return page;
}

void TACRPageManager::ReleasePageChecked(TACRPage* page) {
  if (page->PageNo == -1) Raise(20065, "Invalid page number");
  CacheGuard guard(this);
  if (page->HomeList == &DetachedPages) {
    if (--page->UseCount <= 0) TakeFromList(DetachedPages, page);
    return;
  }
  // A page is always in the list its HomeList names; only a page taken out of every list
  // has none.
  TACRPageList* home = page->HomeList;
  if (home == nullptr) {
    TACRSessionPages* rec = FindSession(page->SessionID);
    if (rec != nullptr && Contains(rec->FreedPageNos, page->PageNo)) return;
    Raise(20040, "Used page was released too early");
  }
  if (page->UseCount - 1 < 0) {
    Raise(10665, "Error - invalid use count = %d, pageNo = %d", {page->UseCount - 1, page->PageNo});
  }
  page->UseCount -= 1;
  if (page->UseCount == 0 && home == &SharedPages && page->Dirty) {
    // From now on other sessions read the stored version instead.
    TACRSessionPages& rec = FindOrAddSession(page->SessionID);
    // A page the session changed and then gave up while it was held is dropped: it must not
    // come back into the session's list beside a later page of the same number.
    if (Contains(rec.FreedPageNos, page->PageNo)) {
      TakeFromList(SharedPages, page);
      return;
    }
    PutInList(rec.Pages, TakeFromList(SharedPages, page));
    return;
  }
  if (home == &SharedPages && SharedCount() > MaxCachedPages) TrimSharedList();
}

// Frees unused shared pages from the oldest on until the list is back at its capacity;
// pages in use are never evicted. A page used again since it entered the list (or since it
// was last passed over) is given a second chance instead: it moves to the end, unmarked. So a
// scan's pages, read once, leave before the index, row and item pages that reads come back
// to. An index page is kept apart instead (in KeptPages, which this walk never passes again):
// a lookup's search reaches its leaf through them, while its row and item pages are spread
// over many more pages that are seldom met again. The kept pages fill at most their share
// of the cache; beyond that they make room among themselves, by the same second chance, so
// the upper levels of an index, which every search passes, stay however many leaves come and
// go, and a kept page that is not used again leaves as soon as another index page needs its
// room. One pass, however many pages go; each page of the walk moves at most once in it.
void TACRPageManager::TrimSharedList() {
  TACRPageList& list = SharedPages;
  const int32_t keptShare = KeptShare();
  // Only an eviction changes the count (moves keep pages among the shared ones).
  int64_t over = int64_t{SharedCount()} - MaxCachedPages;
  // A cache made smaller keeps no more index pages apart than its new share.
  while (over > 0 && KeptPages.Count() > keptShare && EvictOldestKept()) --over;
  bool leading = true;  // every slot walked so far is empty
  for (size_t i = list.FirstFilled; over > 0 && i < list.Items.size(); ++i) {
    TACRPage* page = list.Items[i].get();
    if (page != nullptr && page->UseCount == 0) {
      if (page->IndexPage && KeptPages.Count() < keptShare) {
        MoveToEnd(list, i, KeptPages);
      } else if (page->IndexPage && keptShare > 0 && EvictOldestKept()) {
        MoveToEnd(list, i, KeptPages);
        --over;
      } else if (page->Referenced) {
        page->Referenced = false;
        MoveToEnd(list, i, list);
      } else {
        EvictShared(list, i);
        --over;
      }
      page = nullptr;  // its slot is empty now
    }
    if (page != nullptr) leading = false;
    if (leading) list.FirstFilled = i + 1;
  }
  list.CompactIfSparse();
  if (SharedCount() > MaxCachedPages) TrimKeptList();
}

void TACRPageManager::MoveToEnd(TACRPageList& from, size_t pos, TACRPageList& to) {
  std::unique_ptr<TACRPage> page = std::move(from.Items[pos]);
  ++from.Holes;
  page->ListPos = static_cast<int32_t>(to.Items.size());
  to.Items.push_back(std::move(page));
}

void TACRPageManager::EvictShared(TACRPageList& slots, size_t pos) {
  std::unique_ptr<TACRPage> page = std::move(slots.Items[pos]);
  ++slots.Holes;
  SharedPages.ByPageNo.ErasePage(page.get(), page->PageNo);
  KeepSparePage(std::move(page));
}

// The kept list's own clock: its oldest pages used again since they were last passed move to
// its end, unmarked; the first unused unmarked one is freed. Held pages are passed over. Each
// page is passed at most twice, so the walk ends when every kept page is held; false then.
bool TACRPageManager::EvictOldestKept() {
  TACRPageList& kept = KeptPages;
  bool evicted = false;
  int64_t steps = 2 * int64_t{kept.Count()};
  for (size_t i = kept.FirstFilled; steps > 0 && i < kept.Items.size(); ++i) {
    TACRPage* page = kept.Items[i].get();
    if (page == nullptr) continue;
    --steps;
    if (page->UseCount != 0) continue;
    if (page->Referenced) {
      page->Referenced = false;
      MoveToEnd(kept, i, kept);
      continue;
    }
    EvictShared(kept, i);
    evicted = true;
    break;
  }
  while (kept.FirstFilled < kept.Items.size() && !kept.Items[kept.FirstFilled]) ++kept.FirstFilled;
  kept.CompactIfSparse();
  return evicted;
}

// Reached only when every page among the others is in use: kept pages then give way as the
// others would.
void TACRPageManager::TrimKeptList() {
  while (SharedCount() > MaxCachedPages && EvictOldestKept()) {
  }
}

// A read that misses the cache usually evicts a page at its release: reusing that page and
// its buffer spares an allocation and a free per miss (and per page a unit adds, whose
// commit evicted as many as it added). Only a clean page with its own buffer
// of one page's size is kept, and none while temporary data must be wiped at once. A run read
// along (ReadAhead, 16 pages) evicts as many at once, which the next run then takes.
bool TACRPageManager::KeepSparePage(std::unique_ptr<TACRPage> page, size_t most) {
  if (SparePages.size() >= most || SecureTempData || page->Dirty || !page->OwnsBuffer ||
      page->Buffer == nullptr || page->PageSize != PageSize || page->HeaderSize != HeaderSize ||
      page->BufferSize != PageSize)
    return false;
  SparePages.push_back(std::move(page));
  return true;
}

std::unique_ptr<TACRPage> TACRPageManager::TakeStoredSpare(int32_t pageNo) {
  if (StoredSpares == 0) return nullptr;
  for (size_t i = SparePages.size(); i-- > 0;) {
    TACRPage& spare = *SparePages[i];
    if (!spare.Stored || spare.PageNo != pageNo) continue;
    std::unique_ptr<TACRPage> page = std::move(SparePages[i]);
    SparePages.erase(SparePages.begin() + static_cast<std::ptrdiff_t>(i));
    --StoredSpares;
    page->Stored = false;
    page->UseCount = 0;
    page->HomeList = nullptr;
    page->ListPos = -1;
    page->Referenced = false;
    page->AwaitsFirstUse = false;
    return page;
  }
  return nullptr;
}

void TACRPageManager::ForgetStoredSpares(int32_t pageNo) noexcept {
  if (StoredSpares == 0) return;
  for (const auto& spare : SparePages)
    if (spare->Stored && (pageNo < 0 || spare->PageNo == pageNo)) {
      spare->Stored = false;
      --StoredSpares;
    }
}

std::unique_ptr<TACRPage> TACRPageManager::SparePage() {
  while (!SparePages.empty()) {
    std::unique_ptr<TACRPage> page = std::move(SparePages.back());
    SparePages.pop_back();
    if (page->Stored) {
      page->Stored = false;
      --StoredSpares;
    }
    if (page->PageSize != PageSize || page->HeaderSize != HeaderSize) continue;
    page->PageNo = -1;
    page->Dirty = false;
    page->UseCount = 0;
    page->HomeList = nullptr;
    page->ListPos = -1;
    page->SessionID = 0;
    page->ChangeStamp = 0;
    page->StampPart = kStampPartOther;
    page->Referenced = false;
    page->AwaitsFirstUse = false;
    page->IndexPage = false;
    return page;
  }
  return std::make_unique<TACRPage>(this);
}

void TACRPageManager::BeginCommitPages(const TACRSessionPages&, bool) {}
void TACRPageManager::EndCommitPages(bool, bool) {}
void TACRPageManager::EndRollbackPages() {}
bool TACRPageManager::BeginSpillPages(const std::vector<TACRPage*>&) { return false; }
void TACRPageManager::EndSpillPages(bool) {}

// Pages the session added are free in every committed map and reached by none of its
// structures: writing them early changes nothing another session or process can see. They
// are written in page order; when the session uses one again (a row or item page it still fills)
// it comes back from the spares while one still holds its bytes, else from the store.
// An index node stays: every insert passes through the nodes above its leaf (a series of
// increasing keys through the same rightmost ones), and one written early would be read back
// and from then on be checked against the store at every use. Nodes are a page or two in
// hundreds of an index's, so the session's pages stay near the bound. The pages written are
// kept as spares, up to the bound (the memory they held until now): the pages the unit adds
// next take them back, blocks and all, instead of new ones.
void TACRPageManager::SpillSessionPages(TACRSessionPages& rec) {
  std::vector<TACRPage*> pages;
  for (const auto& slot : rec.Pages.Items)
    if (slot && slot->UseCount == 0 && slot->Dirty && rec.IsAdded(slot->PageNo) && !HoldsIndexPage(*slot, true))
      pages.push_back(slot.get());
  if (pages.empty()) return;
  SortByPageNo(pages);
  if (!BeginSpillPages(pages)) return;
  try {
    ForEachRun(pages, [&](TACRPage* const* run, int32_t count) {
      WritePages(run, count);
      for (int32_t i = 0; i < count; ++i) {
        TACRPage* page = run[i];
        // A copy read before the page was given out again must not stand for it.
        RemovePageFromList(SharedPages, page->PageNo);
        std::unique_ptr<TACRPage> written = TakeFromList(rec.Pages, page);
        ++PagesWrittenEarly;
        if (!written) continue;
        written->Dirty = false;  // the store holds its bytes
        written->Stored = true;
        if (KeepSparePage(std::move(written), std::max(kMaxSparePages, static_cast<size_t>(MaxSessionPages))))
          ++StoredSpares;
      }
    });
  } catch (...) {
    EndSpillPages(false);
    throw;
  }
  EndSpillPages(true);
}

void TACRPageManager::WritePages(TACRPage* const* pages, int32_t count) {
  for (int32_t i = 0; i < count; ++i) WritePage(*pages[i]);
}

void TACRPageManager::DropAddedPages(int32_t failedSession) noexcept {
  ForgetStoredSpares();
  for (auto& s : Sessions) {
    if (!s->HasAdded()) continue;
    if (s->SessionID != failedSession) s->PutBack = true;
    s->ClearAdded();
    s->FreedPageNos.clear();
    for (auto& slot : s->Pages.Items) {
      if (!slot) continue;
      slot->HomeList = nullptr;
      slot->ListPos = -1;
      DisposePage(std::move(slot));
    }
    s->Pages.Clear();
  }
  CountSessionPages();
}

void TACRPageManager::CommitSessionPages(int32_t sessionID, bool flush) {
  Guard guard(this);
  ForgetStoredSpares();  // the pages written early become everybody's
  TACRSessionPages* rec = FindSession(sessionID);
  if (rec == nullptr) return;
  rec->Pages.Compact();  // the store sees the list without holes
  BeginCommitPages(*rec, flush);
  try {
    WriteSessionPages(rec);
  } catch (...) {
    EndCommitPages(false, flush);
    throw;
  }
  EndCommitPages(true, flush);
}

void TACRPageManager::WriteSessionPages(TACRSessionPages* rec) {
  uint32_t stamp = IncrementChangeStamp(kStampPartOther);
  // Between the stamp the store held and the one this commit gave it, nothing but this
  // commit changes a page: every other writer moves the stamp before it writes, and the pages
  // written here replace their cached copies below. A clean page a check at the stamp before
  // would have taken as it stands is as the file holds it at the new one, and is not read
  // again at the next check (a single-row commit's table pages, after its autoincrement
  // value's own commit, were).
  if (uint32_t from = 0; StampMovedFrom(stamp, from) && from != stamp)
    CarryCheckedPages(from, stamp, kStampPartOther);
  // Every page is checked before any is written. They are written in page order, pages whose
  // numbers follow one another in one write; each run's pages leave the private list once
  // written, so a failure part-way leaves written pages shared and clean and the rest private
  // and dirty: every page stays in one list.
  std::vector<TACRPage*> pages;
  pages.reserve(static_cast<size_t>(rec->Pages.Count()));
  for (const auto& slot : rec->Pages.Items) {
    if (!slot) continue;
    if (!slot->Dirty) Raise(10822, kNotDirty, {slot->PageNo});
    if (slot->UseCount > 0) Raise(10823, kUsedPage, {slot->PageNo, slot->UseCount});
    pages.push_back(slot.get());
  }
  SortByPageNo(pages);
  try {
    ForEachRun(pages, [&](TACRPage* const* run, int32_t count) {
      WritePages(run, count);
      for (int32_t i = 0; i < count; ++i) {
        TACRPage* page = run[i];
        page->Dirty = false;
        page->ChangeStamp = stamp;
        NoteIndexPage(*page);
        RemovePageFromList(SharedPages, page->PageNo);
        PutInList(SharedPages, TakeFromList(rec->Pages, page));
      }
    });
  } catch (...) {
    rec->Pages.Compact();
    throw;
  }
  rec->Pages.Clear();
  for (int32_t pageNo : rec->FreedPageNos) {
    FreePageNo(pageNo);
    RemovePageFromList(SharedPages, pageNo);
  }
  rec->FreedPageNos.clear();
  rec->ClearAdded();
}

void TACRPageManager::CarryCheckedPages(uint32_t from, uint32_t to, uint8_t part) {
  // Most cached pages share a few stamps: the check is made once per run of one stamp.
  uint32_t stamp = to;
  bool carried = false;
  for (TACRPageList* list : {&SharedPages, &KeptPages})
    for (const auto& page : list->Items) {
      if (!page || page->Dirty || page->StampPart != part) continue;
      if (page->ChangeStamp != stamp) {
        stamp = page->ChangeStamp;
        carried = !IsChangeStampChanged(stamp, from, part);
      }
      if (carried) page->ChangeStamp = to;
    }
}

void TACRPageManager::RollbackSessionPages(int32_t sessionID) {
  Guard guard(this);
  ForgetStoredSpares();
  TACRSessionPages* rec = FindSession(sessionID);
  if (rec == nullptr) return;
  rec->ForEachAdded([&](int32_t pageNo) { FreePageNo(pageNo); });
  rec->ClearAdded();
  rec->Pages.Drain([&](std::unique_ptr<TACRPage>& slot) {
    if (!slot->Dirty) Raise(10820, kNotDirty, {slot->PageNo});
    if (slot->UseCount > 0) Raise(10821, kUsedPage, {slot->PageNo, slot->UseCount});
    slot.reset();
  });
  rec->FreedPageNos.clear();
  rec->PutBack = false;
  EndRollbackPages();
}

void TACRPageManager::ClearSharedPages() {
  Guard guard(this);
  ForgetStoredSpares();
  auto items = std::move(SharedPages.Items);
  for (auto& p : KeptPages.Items) items.push_back(std::move(p));
  SharedPages.Clear();
  KeptPages.Clear();
  SharedPages.Items.reserve(MaxCachedPages);
  for (auto& p : items) {
    if (!p) continue;
    p->HomeList = nullptr;
    p->ListPos = -1;
    // A page its holder is changing goes where its release would have put it: among that
    // session's pages (unless the session gave its number up), so the change is committed.
    if (p->Dirty && p->UseCount > 0) {
      TACRSessionPages& rec = FindOrAddSession(p->SessionID);
      if (!Contains(rec.FreedPageNos, p->PageNo)) {
        PutInList(rec.Pages, std::move(p));
        continue;
      }
    }
    DisposePage(std::move(p));
  }
}

void TACRPageManager::DropChangedPages() {
  Guard guard(this);
  const uint32_t now = GetChangeStamp();
  for (TACRPageList* list : {&SharedPages, &KeptPages}) {
    for (size_t i = list->FirstFilled; i < list->Items.size(); ++i) {
      const TACRPage* page = list->Items[i].get();
      if (page != nullptr && !page->Dirty && page->UseCount == 0 &&
          IsChangeStampChanged(page->ChangeStamp, now, page->StampPart))
        EvictShared(*list, i);
    }
    list->CompactIfSparse();
  }
}

void TACRPageManager::Close() {
  {
    Guard guard(this);
    for (auto& s : Sessions)
      if (s->Pages.Count() != 0)
        Raise(20097, "Cannot free not commited pages, page manager classname = %s", {ClassName()});
  }
  DropAllPages();
}

void TACRPageManager::DropAllPages() noexcept {
  SparePages.clear();
  StoredSpares = 0;
  Sessions.clear();
  SessionPagesListed = 0;
  KeptPages.Clear();
  SharedPages.Clear();
  DetachedPages.Clear();
}

int32_t TACRPageManager::SharedPageCount() {
  Guard guard(this);
  return SharedCount();
}

int32_t TACRPageManager::SparePageCount() {
  CacheGuard guard(this);
  return static_cast<int32_t>(SparePages.size());
}

int32_t TACRPageManager::PrivatePageCount(int32_t sessionID) {
  Guard guard(this);
  TACRSessionPages* rec = FindSession(sessionID);
  return rec == nullptr ? 0 : rec->Pages.Count();
}

}  // namespace acr
