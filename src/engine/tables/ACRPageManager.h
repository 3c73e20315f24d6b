// The page cache of one database or table store: shared committed pages, pages private to a
// session until it commits or rolls back, and the page numbers each session added and freed.
// Where pages really live is decided by four store operations that subclasses implement.
// Threading: the lists, sessions and use counts are guarded by the cache's own light lock.
// Every operation that calls the store (reads, writes, numbers, commits) also takes the
// store's virtual Lock(true)/Unlock first; a hit and a release take only the cache's lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/tables/ACRPage.h"
#include "engine/tables/ACRPageCacheLock.h"
#include "engine/tables/ACRPageIndex.h"

namespace acr {

class TACRStream;

// One list of pages that the manager owns, in the order they entered it. A list may keep
// an index by page number (the shared list and the sessions' lists do: they are searched on
// every GetPage, and a long transaction makes a session's list long). A page leaves a list in
// constant time: its slot of Items is emptied (a hole) and the holes are closed up now and
// then, in one pass. Outside the manager the lists are seen without holes.
struct TACRPageList {
  std::vector<std::unique_ptr<TACRPage>> Items;
  bool Indexed = false;
  TACRPageIndex ByPageNo;
  int32_t Holes = 0;  // emptied slots of Items
  // Every slot before this one is empty (pages leave from the front of the shared list, so an
  // eviction does not walk the holes they left again).
  size_t FirstFilled = 0;
  int32_t Count() const { return static_cast<int32_t>(Items.size()) - Holes; }
  // Closes up the holes, keeping the order.
  void Compact();
  void CompactIfSparse();
  // Empties the list (its pages go with it).
  void Clear();
  // Hands each page's slot to `visit` in order; a page whose slot `visit` empties (it took the
  // page or freed it) has left the list. When `visit` throws, the pages still listed stay in
  // their order and the error passes on. The list is walked once.
  template <class Visit>
  void Drain(Visit&& visit) {
    try {
      for (auto& slot : Items) {
        if (!slot) continue;
        const TACRPage* page = slot.get();
        const int32_t pageNo = PageNoOf(page);
        visit(slot);
        if (slot) continue;
        ++Holes;
        if (Indexed) ByPageNo.ErasePage(page, pageNo);  // compares the pointer only
      }
    } catch (...) {
      Compact();
      throw;
    }
    Clear();
  }

 private:
  static int32_t PageNoOf(const TACRPage* page);
};

struct TACRSessionPages {
  int32_t SessionID = 0;
  TACRPageList Pages;                 // changed pages, invisible to other sessions
  // The page numbers allocated since the last commit or rollback, in the order they were
  // given out, as runs of consecutive numbers (first, count): a long transaction's numbers
  // mostly follow one another, so this stays small however many pages it adds.
  std::vector<std::pair<int32_t, int32_t>> AddedRuns;
  std::vector<int32_t> FreedPageNos;  // freed since then (final only at commit)
  // A bit per page number, set for those in AddedRuns. Its size stays when the runs are
  // cleared (only their bits are): a commit that adds one page near the end of a large file
  // would otherwise fill a bit for every page before it again.
  std::vector<bool> Added;
  bool IsAdded(int32_t pageNo) const {
    return pageNo >= 0 && static_cast<size_t>(pageNo) < Added.size() && Added[static_cast<size_t>(pageNo)];
  }
  bool HasAdded() const { return !AddedRuns.empty(); }
  void NoteAdded(int32_t pageNo);
  // Calls f(pageNo) for each added page number in the order they were given out.
  template <class F>
  void ForEachAdded(F&& f) const {
    for (const auto& [first, count] : AddedRuns)
      for (int32_t k = 0; k < count; ++k) f(first + k);
  }
  void ClearAdded() {
    ForEachAdded([this](int32_t pageNo) {
      if (pageNo >= 0 && static_cast<size_t>(pageNo) < Added.size()) Added[static_cast<size_t>(pageNo)] = false;
    });
    AddedRuns.clear();
    SpillAt = 0;
  }
  // The count of changed pages at which the next early writing is tried (what stayed at the
  // last one plus the bound), so that pages that cannot go early are not searched every time.
  int32_t SpillAt = 0;
  // A unit that failed put back the page numbers this session had been given, and its changed
  // pages went with them: what is left of its changes is not whole, and its commits are
  // refused until it rolls back.
  bool PutBack = false;
};

// The session number under which structural changes run and are committed at once.
inline constexpr int32_t kSystemSessionID = -2;

// Change-stamp parts: the disk store keeps three parts in one 32-bit stamp and compares
// only the part that governs a page (chosen from the owner field of its header).
inline constexpr uint8_t kStampPartFreeSpaceMap = 0;  // owner -5
inline constexpr uint8_t kStampPartTableList = 1;     // owner -4
inline constexpr uint8_t kStampPartOther = 2;

// How the cached pages of one structure are checked against the store. `MustCheck` answers
// whether a cached page with this change stamp must be checked. `HeldStamp`, where given,
// answers true with the store's stamp of the moment the structure's lock was taken, while
// that lock keeps every other writer off the structure: the structure's pages read or checked
// then are labelled with it instead of asking the store for its stamp again. `HeldWord`, where
// given, is that held stamp as one word any thread may read (kHeldBit set while held): a
// cached page labelled with exactly the held stamp is current, and a hit on it needs neither
// the store's lock nor MustCheck.
struct TACRPageValidate {
  static constexpr uint64_t kHeldBit = uint64_t{1} << 32;
  TACRPageValidate() = default;
  TACRPageValidate(std::nullptr_t) {}
  template <class MustCheckFn, class = std::enable_if_t<std::is_invocable_r_v<bool, MustCheckFn&, uint32_t>>>
  TACRPageValidate(MustCheckFn mustCheck, std::function<bool(uint32_t& stamp)> heldStamp = nullptr,
                   const std::atomic<uint64_t>* heldWord = nullptr)
      : MustCheck(std::move(mustCheck)), HeldStamp(std::move(heldStamp)), HeldWord(heldWord) {}
  explicit operator bool() const { return static_cast<bool>(MustCheck); }
  bool operator()(uint32_t changeStamp) const { return MustCheck(changeStamp); }
  // The held stamp, when there is one.
  bool Held(uint32_t& stamp) const { return HeldStamp && HeldStamp(stamp); }
  // Whether a stamp is held now and is `pageStamp` (safe without the store's lock).
  bool HoldsExactly(uint32_t pageStamp) const {
    if (HeldWord == nullptr) return false;
    const uint64_t held = HeldWord->load(std::memory_order_acquire);
    return (held & kHeldBit) != 0 && static_cast<uint32_t>(held) == pageStamp;
  }

  std::function<bool(uint32_t changeStamp)> MustCheck;
  std::function<bool(uint32_t& stamp)> HeldStamp;
  const std::atomic<uint64_t>* HeldWord = nullptr;
};

class TACRPageManager {
 public:
  TACRPageManager();
  virtual ~TACRPageManager();
  TACRPageManager(const TACRPageManager&) = delete;
  TACRPageManager& operator=(const TACRPageManager&) = delete;

  // Store-dependent operations, with the base behaviour noted.
  virtual void Lock(bool write);  // nothing
  virtual void Unlock();          // nothing
  virtual int32_t GetPageCount();
  // The page count as last read or set, without asking the store again: a bound for reads
  // that a stale count cannot mislead (a read past the store's end fails). The base answers
  // GetPageCount.
  virtual int32_t KnownPageCount() { return GetPageCount(); }
  virtual uint32_t IncrementChangeStamp(uint8_t part);  // 0
  // After this handle's IncrementChangeStamp that returned `to`: the stamp the store held
  // just before it (false when the store cannot tell; the base cannot).
  virtual bool StampMovedFrom(uint32_t to, uint32_t& from);
  virtual uint32_t GetChangeStamp();                    // 0
  virtual bool IsChangeStampChanged(uint32_t oldStamp, uint32_t newStamp, uint8_t part);
  virtual void LoadFromStream(TACRStream& stream);  // nothing
  virtual void SaveToStream(TACRStream& stream);    // nothing
  // Gives a page that has just received a number a buffer and a fresh header. The page may
  // come with a buffer whose bytes are an earlier page's (a spare, see AddPage): it gets fresh
  // bytes all the same (TACRPage::AllocateBuffer gives them, keeping the block).
  virtual void InitNewPage(TACRPage& page);  // nothing
  // Chooses a free number into page.PageNo and prepares the buffer as InitNewPage does;
  // leaves -1 on failure.
  virtual void AllocatePageNo(TACRPage& page) = 0;
  virtual void FreePageNo(int32_t pageNo) = 0;
  virtual void ReadPage(TACRPage& page) = 0;
  // Reads `count` pages whose numbers follow one another, each with its buffer; the base
  // reads them one at a time. After a failure the pages' bytes are not to be used.
  virtual void ReadPages(TACRPage* const* pages, int32_t count);
  virtual void WritePage(TACRPage& page) = 0;
  // Writes `count` pages whose numbers follow one another, in that order; the base writes
  // them one at a time.
  virtual void WritePages(TACRPage* const* pages, int32_t count);
  virtual void FlushBuffers();  // nothing
  virtual const char* ClassName() const { return "TACRPageManager"; }

  // A new, dirty page private to the session, with a number. Released with ReleasePage.
  TACRPage* AddPage(int32_t sessionID);
  // The session gives a page number up; final at commit, forgotten at rollback.
  void FreePage(int32_t sessionID, int32_t pageNo);
  // The page as this session sees it, its use count raised. Release it with ReleasePage.
  // `validate` answers whether a cached page must be checked against the store; without it
  // every cached page is. A hit (the page is cached and needs no store operation) is
  // answered inline under the cache's lock alone; anything else goes to the store under its.
  [[gnu::always_inline]] TACRPage* GetPage(int32_t sessionID, int32_t pageNo, const TACRPageValidate& validate) {
    if (TACRPage* page = FindCachedPage(sessionID, pageNo, &validate)) return page;
    return FindOrReadPage(sessionID, pageNo, &validate);
  }
  [[gnu::always_inline]] TACRPage* GetPage(int32_t sessionID, int32_t pageNo) {
    if (TACRPage* page = FindCachedPage(sessionID, pageNo, nullptr)) return page;
    return FindOrReadPage(sessionID, pageNo, nullptr);
  }
  // As GetPage, but a cached shared page is read from the store again whatever the change
  // stamp says (the session's own changes and a page changed in the cache are kept): for
  // state of which every change by another process must be seen, however many came between.
  TACRPage* GetPageFromStore(int32_t sessionID, int32_t pageNo) {
    return FindOrReadPage(sessionID, pageNo, nullptr, true);
  }
  [[gnu::always_inline]] void ReleasePage(TACRPage* page) {
    if (!ReleaseQuickly(page)) ReleasePageChecked(page);
  }
  // The stamp that what is read now is labelled with: the caller's held stamp, else the store's.
  uint32_t StampForRead(const TACRPageValidate* validate);
  // Whether the shared list holds the page.
  bool IsShared(int32_t pageNo);
  // For reads that go through pages in turn: the pages from `first` on, `count` at most and
  // up to the first one already listed, read into the shared list in one store read, as
  // pages read once (they leave first) and labelled as a read now would label them. The
  // caller names only pages its validation covers (pages of its own table, under its lock);
  // `keep` answers for each page read whether it may stay (it must not call this manager).
  // Nothing is read while a session has pages of its own (its copies stand for their
  // numbers), and a failed read leaves nothing behind and is not passed on: the page's own
  // read then meets the fault. Returns how many pages were read (kept or not): 0 for none.
  int32_t ReadAhead(int32_t sessionID, int32_t first, int32_t count, const TACRPageValidate& validate,
                    const std::function<bool(const TACRPage&)>& keep);
  // Writes and publishes the session's pages; with flush the store makes them durable.
  void CommitSessionPages(int32_t sessionID, bool flush = false);
  void RollbackSessionPages(int32_t sessionID);
  // Drops every shared page; one still held is detached and freed at its last release, except
  // one its holder has changed, which becomes that session's own.
  void ClearSharedPages();
  // Drops every clean shared page nobody holds whose stamp, where its part looks, is not the
  // store's stamp now: a structure about to stop checking its cached pages (a table taken alone)
  // must not start from bytes others may have changed since they were read.
  void DropChangedPages();
  // The explicit close step: refuses (20097) while a session has uncommitted pages.
  void Close();

  // Counts for tests and diagnostics (taken under the lock).
  int32_t SharedPageCount();
  int32_t PrivatePageCount(int32_t sessionID);
  int32_t SparePageCount();
  int64_t PagesWrittenEarly = 0;  // pages handed to the store ahead of their commit

  // Shared pages kept beyond those in use (the cache's size); a page used again since it was
  // read outlives the pages read once, and index pages outlive the others in a share of their
  // own (KeptShare).
  int32_t MaxCachedPages = 200;
  // How many changed pages a session keeps in memory before those it added are handed to the
  // store ahead of its commit (where the store can take them; 0: all stay until the commit).
  int32_t MaxSessionPages = 0;
  bool CheckPageHeader = false;
  uint16_t PageSize = 0;
  uint16_t HeaderSize = 0;
  uint16_t PageDataSize = 0;
  int32_t PageCount = 0;
  bool Exclusive = false;
  // Set by a store whose change stamp is one word that any thread may read without the
  // store's lock (GetChangeStamp answers the same word, and IsChangeStampChanged is safe
  // without the lock): a hit on a shared page then checks the stamp without that lock.
  const std::atomic<uint32_t>* ChangeStampWord = nullptr;
  // Cleared by a store whose callers serialise every use of it (the in-memory and temporary
  // stores, whose Lock/Unlock are empty): the cache then takes no lock of its own either.
  bool CacheLocking = true;

 protected:
  // Bracket the writes of one commit, so a store can make them atomic against a crash. The
  // end runs on every way out of the commit, with completed false when it failed.
  virtual void BeginCommitPages(const TACRSessionPages& pages, bool flush);
  virtual void EndCommitPages(bool completed, bool flush);
  // Called after a session's pages were rolled back.
  virtual void EndRollbackPages();
  // Bracket the early writing of pages a session added (numbers that no committed structure
  // reaches, so nobody else reads them before the commit): the store answers false when it
  // cannot take them now (they then stay in memory). The end runs on every way out.
  virtual bool BeginSpillPages(const std::vector<TACRPage*>& pages);  // false
  virtual void EndSpillPages(bool completed);        // nothing
  // The store gave back every page number the sessions added (it rolled their allocations
  // back): each session's added pages and changes go, as after a rollback of the session. A
  // session other than `failedSession` (whose commit failed, and which was told so) is put
  // back without knowing it: its commits are refused until it rolls back.
  void DropAddedPages(int32_t failedSession) noexcept;
  // Frees every page the manager holds without any check (destructors of subclasses call
  // it before their own store goes, so no page outlives the buffers it borrows).
  void DropAllPages() noexcept;

 private:
  class Guard;
  // The cache's lock alone: for work that calls no store operation (a store operation is
  // never entered from here, so the store's lock is never waited for while this is held).
  class CacheGuard : public TACRPageCacheLock::Section {
   public:
    [[gnu::always_inline]] explicit CacheGuard(TACRPageManager* m)
        : Section(m->CacheLocking ? &m->CacheLock : nullptr) {}
  };

  // The part of GetPage that needs no store operation: a page the session changed, or a
  // shared page that needs no re-validation. nullptr when the store must be asked (also for
  // every fault, which the store's path then reports).
  [[gnu::always_inline]] TACRPage* FindCachedPage(int32_t sessionID, int32_t pageNo, const TACRPageValidate* validate) {
    CacheGuard guard(this);
    TACRSessionPages* rec = SessionPagesListed != 0 ? FindSession(sessionID) : nullptr;
    TACRPage* page = rec != nullptr && rec->Pages.Count() != 0 ? rec->Pages.ByPageNo.Find(pageNo) : nullptr;
    if (page == nullptr) {
      page = SharedPages.ByPageNo.Find(pageNo);
      if (page == nullptr) return nullptr;
      const bool dirty = page->Dirty;
      if (dirty && page->UseCount > 0 && page->SessionID != sessionID) return nullptr;
      if (!Exclusive && !dirty && (validate == nullptr || !validate->HoldsExactly(page->ChangeStamp))) {
        // A caller's validation runs under the store's lock, as it always has.
        if (ChangeStampWord == nullptr || (validate != nullptr && *validate)) return nullptr;
        const uint32_t now = ChangeStampWord->load(std::memory_order_acquire);
        if (now != page->ChangeStamp) {
          if (IsChangeStampChanged(page->ChangeStamp, now, page->StampPart)) return nullptr;
          page->ChangeStamp = now;
        }
      }
      page->NoteUse();
    }
    page->SessionID = sessionID;
    page->UseCount += 1;
    return page;
  }
  // The usual release: a page listed, held, and staying where it is. False when the checks
  // and moves of ReleasePageChecked are needed.
  [[gnu::always_inline]] bool ReleaseQuickly(TACRPage* page) {
    CacheGuard guard(this);
    const TACRPageList* home = page->HomeList;
    const int32_t uses = page->UseCount;
    if (home == nullptr || home == &DetachedPages || uses < 1 || page->PageNo == -1) return false;
    if (home == &SharedPages && ((uses == 1 && page->Dirty) || SharedCount() > MaxCachedPages)) return false;
    page->UseCount = uses - 1;
    return true;
  }
  void ReleasePageChecked(TACRPage* page);
  TACRPage* FindOrReadPage(int32_t sessionID, int32_t pageNo, const TACRPageValidate* validate,
                           bool fromStore = false);
  [[gnu::always_inline]] TACRSessionPages* FindSession(int32_t sessionID) {
    for (auto& s : Sessions)
      if (s->SessionID == sessionID) return s.get();
    return nullptr;
  }
  TACRSessionPages& FindOrAddSession(int32_t sessionID);
  static TACRPage* FindPageInList(TACRPageList& list, int32_t pageNo);
  // Removes the page with that number, if any; frees it, or detaches it while it is held.
  void RemovePageFromList(TACRPageList& list, int32_t pageNo);
  std::unique_ptr<TACRPage> TakeFromList(TACRPageList& list, TACRPage* page);
  void PutInList(TACRPageList& list, std::unique_ptr<TACRPage> page);
  void DisposePage(std::unique_ptr<TACRPage> page);
  TACRPage* ReadIntoSharedList(int32_t sessionID, int32_t pageNo, const TACRPageValidate* validate);
  TACRPage* RefreshShared(TACRPage* page, int32_t sessionID, const TACRPageValidate* validate,
                          bool fromStore);
  void ChooseStampPart(TACRPage& page) const;
  // Whether the page's bytes are an index page's (with nodeOnly, an index node's).
  bool HoldsIndexPage(const TACRPage& page, bool nodeOnly) const;
  // Marks the page an index page or not from the bytes it holds now; a kept page that no
  // longer holds one goes back among the others.
  void NoteIndexPage(TACRPage& page);
  // Shared pages, kept apart or not.
  int32_t SharedCount() const { return SharedPages.Count() + KeptPages.Count(); }
  // Whether the page's slot is in KeptPages (a shared page kept apart).
  bool InKeptList(const TACRPage& page) const {
    return page.HomeList == &SharedPages && page.ListPos >= 0 &&
           static_cast<size_t>(page.ListPos) < KeptPages.Items.size() && KeptPages.Items[page.ListPos].get() == &page;
  }
  // Moves the page in slot `pos` of `from` to the end of `to`; its old slot stays a hole.
  static void MoveToEnd(TACRPageList& from, size_t pos, TACRPageList& to);
  // Frees the unused shared page in slot `pos` of `slots` (SharedPages or KeptPages).
  void EvictShared(TACRPageList& slots, size_t pos);
  void TrimSharedList();
  // The most index pages kept apart: three quarters of the cache, and in a large cache all but
  // kOtherPagesRoom pages. Random lookups in a table whose index outgrows the cache miss a leaf
  // for every leaf the share lacks, while their row and item pages, spread over many more
  // pages, are seldom met again however many are kept; the pages left to the others still
  // hold a scan's read-ahead runs and what units come back to (maps, the table's list).
  static constexpr int32_t kOtherPagesRoom = 64;
  int32_t KeptShare() const {
    return std::max(static_cast<int32_t>(int64_t{MaxCachedPages} * 3 / 4), MaxCachedPages - kOtherPagesRoom);
  }
  // Frees the oldest unused kept page not used again since the kept list's walk last passed
  // it (those used again move to the kept list's end, unmarked); false when every kept page
  // is held.
  bool EvictOldestKept();
  // Frees unused kept pages from the oldest on, with a second chance for a page used again,
  // until the shared pages are back at the cache's size.
  void TrimKeptList();
  // A page evicted from the cache is kept, with its buffer, for the next miss or added page (a
  // few at most, or `most`); those take one back, or make a new page.
  static constexpr size_t kMaxSparePages = 16;
  bool KeepSparePage(std::unique_ptr<TACRPage> page, size_t most = kMaxSparePages);
  // A kept page with its state as new and its buffer's bytes stale, or a new page without one.
  std::unique_ptr<TACRPage> SparePage();
  // Pages written early wait among the spares with their numbers and bytes (Stored) until a
  // spare is needed, so that their session's next read of one (a row or item page it still
  // fills: the early writing takes every page nobody holds) needs no read of the store. They
  // stand for the store's bytes only while the pages are their session's alone: a commit or
  // rollback, a page freed or read along, pages dropped, make them plain spares again.
  std::unique_ptr<TACRPage> TakeStoredSpare(int32_t pageNo);
  void ForgetStoredSpares(int32_t pageNo = -1) noexcept;
  int32_t StoredSpares = 0;
  void WriteSessionPages(TACRSessionPages* rec);
  // Clean shared pages of the stamp's `part` that a check at `from` takes as they stand are
  // given `to` (see WriteSessionPages).
  void CarryCheckedPages(uint32_t from, uint32_t to, uint8_t part);
  // Writes the session's added pages that nobody holds and lets them go from memory.
  void SpillSessionPages(TACRSessionPages& rec);

  // The shared pages. Their numbers are all in SharedPages.ByPageNo and their HomeList is
  // SharedPages; their slots are in SharedPages.Items (in the order they entered or were last
  // passed over), except for the index pages kept apart, whose slots are in KeptPages: the
  // eviction walk of SharedPages never passes them (the kept list has a walk of its own).
  TACRPageList SharedPages;
  TACRPageList KeptPages;
  // Pages taken out of the lists while a caller still held them; freed at their last release.
  TACRPageList DetachedPages;
  std::vector<std::unique_ptr<TACRPage>> SparePages;
  std::vector<std::unique_ptr<TACRSessionPages>> Sessions;
  TACRPageCacheLock CacheLock;
  // Pages in all the sessions' lists, so that a hit looks for a session's own page only when
  // some session has one. Never below the truth: raised as a page enters a session's list,
  // counted exactly when an operation that calls the store ends.
  int32_t SessionPagesListed = 0;
  void CountSessionPages() noexcept;
};

}  // namespace acr
