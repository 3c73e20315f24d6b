/*
 * Works on the pages of an index tree, whose entries have one fixed size per page and are sorted
 * by key; a leaf entry carries a record ID, a node entry a child page number. The node controller
 * picks children by their bounds and goes down to a leaf, noting its choices in a TACRKeyPath.
 * Changes start at the leaf and travel back up that path: an overflowing page splits and adds an
 * entry to its parent, an underfull one merges into a neighbour and takes its entry out of the
 * parent. A key path must therefore still describe the descent when AfterInsert or AfterDelete
 * runs. Page objects hold a page of the manager until their destructor releases it.
 */
#include "engine/tables/ACRBTreePage.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {
namespace {

// One controller of each kind is shared by the pages; Controller picks between them from the
// page's leaf flag at the time of the call, because SplitRoot and CollapseRoot can change the kind
// of the root page.
TACRBTreeLeafController gLeafController;
TACRBTreeNodeController gNodeController;

// A key copied out of a page, so that it survives changes of the page it came from.
class KeyCopy {
 public:
  // At least one byte is allocated, so get() has storage even for a key size of 0. Without a
  // source the key is all zeros until GetFirstKey or GetLastKey fills it.
  KeyCopy(const TACRBTreeKeyRef& keyRef, const void* source = nullptr) : bytes_(std::max(keyRef.KeySize, 1)) {
    if (source != nullptr) std::memcpy(bytes_.data(), source, keyRef.KeySize);
  }
  uint8_t* get() { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

[[noreturn]] void RaiseDamaged(int32_t pageNo) { RaiseACR(20081, pageNo); }

// Counts a page a descent enters. One that enters more pages than the store holds has
// entered some page twice, which only a damaged tree leads to: a subtree under two parents,
// which a search trying child after child would walk again for each of them (at a cost that
// grows with the power of the depth). Every descent goes at least a tree's depth, so the
// page count is asked only past that.
void CountEntered(TACRBTreePageAccess& access, TACRKeyPath& path, int32_t pageNo) {
  // The short circuit keeps the page count out of ordinary descents: up to 32 entered pages
  // nothing is asked, from the 33rd on the count decides.
  if (++path.Entered > kMaxKeyPathLevels && access.BeyondPageCount(path.Entered)) RaiseDamaged(pageNo);
}

// The child a descent enters next. A child that is already on the path would close a circle:
// only a damaged tree has one.
TACRBTreePage Child(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path, int32_t i) {
  const int32_t childNo = page.ChildPageNo(i);
  // Raising here, before the child is fetched, stops a circular descent at its first repeated page
  // instead of at the depth limit of the path.
  if (childNo == page.GetPageNo() || path.ContainsPage(childNo)) RaiseDamaged(childNo);
  CountEntered(*page.Access, path, childNo);
  return page.Access->GetPage(sessionID, childNo);
}

// Tries the children lo..hi, ascending or descending, until one answers true. Each is entered
// with its item on the path; the item is taken off again when the child fails.
template <class Attempt>
bool TryChildren(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path, int32_t lo, int32_t hi,
                 bool ascending, Attempt&& attempt) {
  // The clamping lets callers pass open or empty ranges. For an empty node hi becomes -1, the loop
  // does not run and the answer is false.
  lo = std::max(lo, 0);
  hi = std::min(hi, page.EntryCount() - 1);
  for (int32_t n = 0; n <= hi - lo; ++n) {
    // With children 2..4 the order is 2, 3, 4 ascending and 4, 3, 2 descending, so a backward
    // search meets the highest match first.
    const int32_t i = ascending ? lo + n : hi - n;
    path.AddItem(page.GetPageNo(), i, page.EntryCount());
    TACRBTreePage child = Child(page, sessionID, path, i);
    // On success the item stays on the path, which then leads to the entry found. The return also
    // matters after a delete: the attempt may have merged pages and changed this node, so neither
    // the node nor the range may be used any further.
    if (attempt(child)) return true;
    path.RemoveLast();
  }
  return false;
}

}  // namespace

// --- Page access ---

int32_t TACRBTreePageAccess::PageSize() const { return Manager->PageSize; }

bool TACRBTreePageAccess::BeyondPageCount(int64_t n) {
  // Both counts must be exceeded. The known count is asked first, and GetPageCount only when n is
  // past it, so a known count that lags behind cannot report damage by itself.
  return n > Manager->KnownPageCount() && n > Manager->GetPageCount();
}

// The new page has an empty header without neighbours. Its kind and key size come afterwards, from
// CopyEntries in a split or from InitRootLeaf.
TACRBTreePage TACRBTreePageAccess::NewPage(int32_t sessionID) {
  TACRBTreePage page(this, Manager->AddPage(sessionID));
  page.InitPage();
  return page;
}

TACRBTreePage TACRBTreePageAccess::GetPage(int32_t sessionID, int32_t pageNo) {
  // Page number -1 stands for "no neighbour", so callers test a link for it before they come here.
  if (pageNo < 0) RaiseACR(20070);
  TACRBTreePage page(this, Validate != nullptr ? Manager->GetPage(sessionID, pageNo, *Validate)
                                               : Manager->GetPage(sessionID, pageNo));
  // The page object already owns its hold on the page, so raising from one of the checks below
  // releases the page through the destructor.
  const uint8_t* b = page.Page->Buffer;
  if (b == nullptr) RaiseDamaged(pageNo);
  // The header must describe an index page of this key size whose entries lie in the page,
  // and that is not its own neighbour (a walk along the level would meet it again and again,
  // and a merge with itself would free the page its entries went to).
  const int32_t pageSize = Manager->PageSize;
  // The end of the entries is computed in 64 bits, because a damaged count multiplied by the entry
  // size must not wrap round and pass the check. Later code indexes entries by the stored count
  // and relies on this check.
  if (b[0] > 1 || b[1] > 1 || page.KeySize() != KeyRef->KeySize ||
      static_cast<int64_t>(page.DataStart()) + static_cast<int64_t>(page.EntryCount()) * page.EntrySize() >
          pageSize ||
      page.PrevPageNo() == pageNo || page.NextPageNo() == pageNo)
    RaiseDamaged(pageNo);
  return page;
}

void TACRBTreePageAccess::FreePage(int32_t sessionID, int32_t pageNo) {
  Manager->FreePage(sessionID, pageNo);
}

// --- Page ---

TACRBTreePage::~TACRBTreePage() {
  if (Page == nullptr) return;
  // An exception must not leave the destructor: it also runs while another exception unwinds the
  // stack, and a second one would end the program.
  try {
    Access->Manager->ReleasePage(Page);
  } catch (...) {
    // A release can only fail for a page the cache no longer lists; nothing is left to undo.
  }
}

TACRBTreePageController& TACRBTreePage::Controller() const {
  if (IsLeaf()) return gLeafController;
  return gNodeController;
}

int32_t TACRBTreePage::ChildPageNo(int32_t i) const {
  int32_t v;
  // The number is copied bytewise because it may lie at an unaligned address: a key of one 32-bit
  // integer column takes 5 bytes with its null byte, and the value follows it directly.
  std::memcpy(&v, ValuePtr(i), sizeof v);
  return v;
}

bool TACRBTreePage::IsUnderfull() const {
  // The root has no siblings to merge with and may be as small as it likes; RemoveChildEntry
  // shrinks the tree at the root instead.
  if (IsRoot()) return false;
  // Underfull means less than half of the room for entries. With 4000 bytes of room and 20-byte
  // entries, 99 entries (1980 bytes) are underfull and 100 (2000 bytes) are not.
  return EntryCount() * EntrySize() < (GetPageSize() - kBTreePageHeaderSize - ExtraHeaderSize()) / 2;
}

void TACRBTreePage::InitPage() {
  MarkModified();
  std::memset(Buf(), 0, kBTreePageHeaderSize);
  // The links need -1 explicitly, since the zeros just written would name page 0 as the neighbour
  // on both sides.
  SetPrevPageNo(-1);
  SetNextPageNo(-1);
}

void TACRBTreePage::InitRootLeaf() {
  InitPage();
  SetIsRoot(true);
  SetIsLeaf(true);
  Put<uint8_t>(10, 1);  // RootInitFlag
  // GetPage compares this stored size with the key layout at each later access and raises 20081
  // when they differ.
  SetKeySize(static_cast<uint16_t>(KeyRef().KeySize));
}

// Replaces the content of dest with n entries of src. The whole header is copied first, because it
// determines where the entries of dest begin; with it come the flags and sibling links of src,
// which the caller must then correct.
void TACRBTreePage::CopyEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n) {
  dest.MarkModified();
  std::memmove(dest.Buf(), src.Buf(), src.DataStart());
  std::memmove(dest.EntryPtr(0), src.EntryPtr(from), static_cast<size_t>(n) * src.EntrySize());
  dest.SetEntryCount(n);
}

// Adds entries behind those of dest without checking the room; MergeWithSiblings asks CanMergeWith
// beforehand. The header of dest is kept apart from its count.
void TACRBTreePage::AppendEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n) {
  dest.MarkModified();
  const int32_t count = dest.EntryCount();
  std::memmove(dest.EntryPtr(count), src.EntryPtr(from), static_cast<size_t>(n) * src.EntrySize());
  dest.SetEntryCount(count + n);
}

void TACRBTreePage::PrependEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n) {
  dest.MarkModified();
  const int32_t count = dest.EntryCount();
  // The old entries move out of the way before the new ones arrive. With 3 entries and n = 2 they
  // go from 0..2 to 2..4, and the new ones take 0..1.
  std::memmove(dest.EntryPtr(n), dest.EntryPtr(0), static_cast<size_t>(count) * dest.EntrySize());
  std::memmove(dest.EntryPtr(0), src.EntryPtr(from), static_cast<size_t>(n) * src.EntrySize());
  dest.SetEntryCount(count + n);
}

// Puts an entry before position pos, where pos may equal the count to append. The page may
// overflow as a result, so the caller follows up with AfterInsert; SplitRoot, which refills an
// emptied page, has no need to.
void TACRBTreePage::InsertEntryAt(const void* key, const void* value, int32_t pos) {
  MarkModified();
  const int32_t count = EntryCount();
  const int32_t size = EntrySize();
  // A full page gets a buffer longer by one entry, so that the new entry can be placed first and
  // the split can then divide the complete sorted sequence. Entry pointers are taken only after
  // this, as the buffer may have moved.
  if (!CanTakeOneMore()) ResizeBuffer(GetPageSize() + size);
  std::memmove(EntryPtr(pos + 1), EntryPtr(pos), static_cast<size_t>(count - pos) * size);
  uint8_t* entry = EntryPtr(pos);
  // Without a key the key bytes stay zero. SplitRoot uses this for the first child of a node,
  // whose key no search reads.
  std::memset(entry, 0, size);
  if (key != nullptr) std::memcpy(entry, key, KeySize());
  std::memcpy(entry + KeySize(), value, ValueSize());
  SetEntryCount(count + 1);
}

// Closes the gap left by entry pos. It does not mark the page as modified; AfterDelete or
// CollapseRoot does that for its callers.
void TACRBTreePage::DeleteEntryAt(int32_t pos) {
  const int32_t count = EntryCount();
  if (count < 1) RaiseACR(20025);
  std::memmove(EntryPtr(pos), EntryPtr(pos + 1), static_cast<size_t>(count - pos - 1) * EntrySize());
  SetEntryCount(count - 1);
}

namespace {

// The binary search of FindIndexEntry over the entries from..count-1 (each `size` bytes from
// `base`) with `compare` (the sought key against an entry).
template <class Compare>
int32_t SearchEntries(const uint8_t* base, int32_t size, int32_t from, int32_t count, uint8_t mode, uint8_t& result,
                      const Compare& compare) {
  // A key past the last entry goes after it: one comparison where the halving takes one per
  // level of it, on every page an increasing series of inserts passes.
  if (mode == femAny && count > from && compare(base + (count - 1) * size) > 0) {
    result = ferNotFound;
    return count;
  }
  // While the loop runs, entries below lo are less than the key and entries above hi are greater.
  // When they cross, lo is the first greater entry, which is where the key would be inserted: 25
  // in 10, 20, 20, 30 gives 3.
  int32_t lo = from, hi = count - 1, mid = from;
  bool found = false;
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    const int32_t c = compare(base + mid * size);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      found = true;
      break;
    }
  }
  if (!found) {
    result = ferNotFound;
    return lo;
  }
  result = ferFound;
  // The halving may stop at any one of several equal entries, so the lowest or highest is reached
  // by stepping along the run. This costs one comparison per duplicate; femAny skips it.
  if (mode == femLowest)
    while (mid - 1 >= from && compare(base + (mid - 1) * size) == 0) --mid;
  else if (mode == femHighest)
    while (mid + 1 <= count - 1 && compare(base + (mid + 1) * size) == 0) ++mid;
  return mid;
}

}  // namespace

// Returns the index of a matching entry or, when result is ferNotFound, the index where the key
// belongs, which may be the count. Nodes pass from = 1 to leave out their first entry. An empty
// page answers 0 with ferEmpty, whatever from is.
int32_t TACRBTreePage::FindIndexEntry(const void* key, int32_t from, uint8_t mode, uint8_t& result) const {
  const int32_t count = EntryCount();
  if (count == 0) {
    result = ferEmpty;
    return 0;
  }
  const TACRBTreeKeyRef& keyRef = KeyRef();
  // A key of one 32-bit integer column (an ID's index, searched at every lookup by it) is
  // compared here inline, as CompareIndexKeys would: NULL first, a descending column reversed.
  if (keyRef.ColumnCount == 1 && keyRef.Columns[0].BaseFieldType == bftInteger) {
    const TACRBTreeKeyColumn& column = keyRef.Columns[0];
    const int32_t offset = column.KeyOffset;
    const bool descending = column.Descending;
    const uint8_t* x = static_cast<const uint8_t*>(key) + offset;
    int32_t value;
    std::memcpy(&value, x + 1, sizeof value);
    const bool null = x[0] != 0;
    return SearchEntries(EntryPtr(0), EntrySize(), from, count, mode, result, [&](const uint8_t* entry) {
      const uint8_t* y = entry + offset;
      int32_t r;
      if (null || y[0] != 0) {
        // Two NULLs are equal, and a NULL key precedes a value (-1). The reversal below applies to
        // this result too, so a descending column puts NULL last.
        r = (null && y[0] != 0) ? 0 : (null ? -1 : 1);
      } else {
        int32_t other;
        std::memcpy(&other, y + 1, sizeof other);
        // The two comparisons give -1, 0 or 1 without a subtraction of the values, which could
        // overflow for integers far apart.
        r = (value > other) - (value < other);
      }
      return descending ? -r : r;
    });
  }
  return SearchEntries(EntryPtr(0), EntrySize(), from, count, mode, result,
                       [&](const uint8_t* entry) { return keyRef.CompareIndexKeys(key, entry); });
}

// Finds the entry that has this very value, since a key alone may occur many times. Without a key
// the whole page is scanned; with one, the scan starts at the lowest equal entry and ends where
// the key changes. On failure pos is -1.
bool TACRBTreePage::FindEntryByValue(const void* key, const void* value, int32_t& pos) const {
  pos = -1;
  const int32_t count = EntryCount();
  const int32_t valueSize = ValueSize();
  if (key == nullptr) {
    for (int32_t i = 0; i < count; ++i)
      if (TACRBTreeKeyRef::ValuesEqual(ValuePtr(i), value, valueSize)) return pos = i, true;
    return false;
  }
  uint8_t result;
  int32_t i = FindIndexEntry(key, 0, femLowest, result);
  if (result != ferFound) return false;
  for (; i < count && KeyRef().CompareIndexKeys(key, EntryPtr(i)) == 0; ++i)
    if (TACRBTreeKeyRef::ValuesEqual(ValuePtr(i), value, valueSize)) return pos = i, true;
  return false;
}

// --- Structure changes ---

void TACRBTreePage::AfterInsert(int32_t sessionID, TACRKeyPath& path, int32_t insertedAt) {
  if (!Overflows()) {
    MarkModified();
  } else if (IsRoot()) {
    SplitRoot(sessionID);
  } else {
    // A key that goes after every other one of the last leaf (an autoincrement, the date of
    // a new post) is followed by more such keys: the leaf keeps all but the new entry, so
    // the leaves left behind stay full instead of half empty and the page cache holds twice
    // as many keys. Nodes split in halves: they are few, and the range count estimates take
    // each child of a node for an equal share.
    const int32_t last = EntryCount() - 1;
    // The comparison with the last key covers duplicates: the leaf inserts with femAny, so a key
    // equal to the last one may land in front of it. With 101 entries a split at the end keeps 100
    // and moves 1, while a split in halves keeps 50 and moves 51.
    const bool atEnd = IsLeaf() && NextPageNo() == -1 && insertedAt >= 0 && insertedAt <= last &&
                       (insertedAt == last || KeyRef().CompareIndexKeys(EntryPtr(insertedAt), EntryPtr(last)) == 0);
    SplitIndexPage(sessionID, path, atEnd ? last : EntryCount() / 2);
  }
}

void TACRBTreePage::AfterDelete(int32_t sessionID, TACRKeyPath& path) {
  // Marking is left out after a successful merge, because this page has then been freed and its
  // entries belong to the sibling.
  if (!IsUnderfull() || !MergeWithSiblings(sessionID, path)) MarkModified();
}

void TACRBTreePage::InsertChildEntry(int32_t sessionID, const void* key, int32_t childPageNo,
                                     TACRKeyPath& path) {
  if (IsLeaf()) RaiseACR(20020);
  // The current path item names the child that was split, so its new right half goes directly
  // behind it: child 3 splits, the new entry becomes 4. The entries after it move up by one.
  const int32_t pos = EntryCount() >= 2 ? path.Current().EntryNo + 1 : EntryCount();
  const int32_t at = std::clamp(pos, 0, EntryCount());
  InsertEntryAt(key, &childPageNo, at);
  AfterInsert(sessionID, path, at);
}

// Keeps the first `keep` entries and moves the rest to a new page on the right. The parent gets
// that page with its first key as the bound, which may make the parent split in turn, up to the
// root.
void TACRBTreePage::SplitIndexPage(int32_t sessionID, TACRKeyPath& path, int32_t keep) {
  TACRBTreePage right = Access->NewPage(sessionID);
  const int32_t count = EntryCount();
  CopyEntries(right, *this, keep, count - keep);
  // CopyEntries has brought over the links of this page, so both links of the new page are set
  // afresh. The old next page is relinked below, before this page's own link to it is overwritten.
  right.SetNextPageNo(NextPageNo());
  right.SetPrevPageNo(GetPageNo());
  if (NextPageNo() != -1) {
    TACRBTreePage next = Access->GetPage(sessionID, NextPageNo());
    next.SetPrevPageNo(right.GetPageNo());
    next.MarkModified();
  }
  SetNextPageNo(right.GetPageNo());
  SetEntryCount(keep);
  MarkModified();
  right.MarkModified();
  KeyCopy bound(KeyRef(), right.EntryPtr(0));
  // The page being split has no item of its own on the path at this point; one level up is its
  // parent, and LevelDown restores the position for the caller.
  path.LevelUp();
  TACRBTreePage parent = Access->GetPage(sessionID, path.CurrentPageNo());
  parent.InsertChildEntry(sessionID, bound.get(), right.GetPageNo(), path);
  path.LevelDown();
}

// The root keeps its page number: its entries go to two new pages, and it becomes a node over
// them. The tree grows by a level here, at the top, so all leaves stay at the same depth.
void TACRBTreePage::SplitRoot(int32_t sessionID) {
  TACRBTreePage left = Access->NewPage(sessionID);
  TACRBTreePage right = Access->NewPage(sessionID);
  const int32_t count = EntryCount();
  const int32_t half = count / 2;
  CopyEntries(left, *this, 0, half);
  CopyEntries(right, *this, half, count - half);
  for (TACRBTreePage* p : {&left, &right}) {
    // The copied header still carries the root flag, which would exempt the halves from merging.
    // The leaf flag is rightly inherited: the halves of a root leaf are leaves.
    p->SetIsRoot(false);
    p->MarkModified();
  }
  left.SetNextPageNo(right.GetPageNo());
  right.SetPrevPageNo(left.GetPageNo());
  KeyCopy bound(KeyRef(), right.EntryPtr(0));
  // The kind must change before the two inserts, which write child page numbers where a leaf would
  // hold record IDs.
  SetIsLeaf(false);
  SetEntryCount(0);
  const int32_t leftNo = left.GetPageNo(), rightNo = right.GetPageNo();
  // The first child needs no bound: searches in a node start at entry 1 and take child 0 for any
  // key before that.
  InsertEntryAt(nullptr, &leftNo, 0);
  InsertEntryAt(bound.get(), &rightNo, 1);
  MarkModified();
}

// Pages of one level share their kind and entry layout; a sibling that does not is damage.
void TACRBTreePage::CheckSibling(const TACRBTreePage& sibling) const {
  if (sibling.IsLeaf() != IsLeaf() || sibling.EntrySize() != EntrySize() ||
      sibling.DataStart() != DataStart())
    RaiseDamaged(sibling.GetPageNo());
}

void TACRBTreePage::SetSiblingLink(int32_t sessionID, int32_t pageNo, bool prevLink, int32_t target) {
  if (pageNo == -1) return;
  TACRBTreePage page = Access->GetPage(sessionID, pageNo);
  if (prevLink)
    page.SetPrevPageNo(target);
  else
    page.SetNextPageNo(target);
}

// Gives this page back and removes its entry from the parent. The entries must already be in the
// sibling and the level links closed. boundKey is read only when the page went into its next
// sibling, so the other case passes null.
void TACRBTreePage::LeaveParent(int32_t sessionID, TACRKeyPath& path, bool mergedIntoPrev,
                                const void* boundKey) {
  Access->FreePage(sessionID, GetPageNo());
  path.LevelUp();
  TACRBTreePage parent = Access->GetPage(sessionID, path.CurrentPageNo());
  parent.RemoveChildEntry(sessionID, path, mergedIntoPrev, boundKey);
  path.LevelDown();
}

// Tries the previous page first, then the next one, and answers false when neither has room. The
// sibling may belong to another parent; RemoveChildEntry then corrects the bounds in a common
// ancestor.
bool TACRBTreePage::MergeWithSiblings(int32_t sessionID, TACRKeyPath& path) {
  const int32_t count = EntryCount();
  if (PrevPageNo() != -1) {
    TACRBTreePage prev = Access->GetPage(sessionID, PrevPageNo());
    CheckSibling(prev);
    if (CanMergeWith(prev)) {
      SetSiblingLink(sessionID, NextPageNo(), true, prev.GetPageNo());
      if (!IsLeaf() && count > 0) {
        // Entry 0 becomes a bound inside the previous page: it takes its subtree's first key.
        KeyCopy first(KeyRef());
        // The key stored in entry 0 of a node is not maintained, so the true one is fetched from
        // the leftmost leaf below it before the entry gets a place where searches read it.
        GetFirstKey(sessionID, first.get());
        SetEntryKey(0, first.get());
      }
      AppendEntries(prev, *this, 0, count);
      prev.SetNextPageNo(NextPageNo());
      LeaveParent(sessionID, path, true, nullptr);
      return true;
    }
  }
  if (NextPageNo() != -1) {
    TACRBTreePage next = Access->GetPage(sessionID, NextPageNo());
    CheckSibling(next);
    if (CanMergeWith(next)) {
      SetSiblingLink(sessionID, PrevPageNo(), false, next.GetPageNo());
      KeyCopy moved(KeyRef());
      if (count > 0)
        GetFirstKey(sessionID, moved.get());
      else if (next.EntryCount() > 0)
        next.GetFirstKey(sessionID, moved.get());
      if (!IsLeaf() && next.EntryCount() > 0) {
        // The next page's entry 0 becomes a bound behind the moved entries.
        KeyCopy first(KeyRef());
        next.GetFirstKey(sessionID, first.get());
        next.SetEntryKey(0, first.get());
      }
      PrependEntries(next, *this, 0, count);
      next.SetPrevPageNo(PrevPageNo());
      LeaveParent(sessionID, path, false, moved.get());
      return true;
    }
  }
  return false;
}

// Takes the entry of a merged child out of this node and keeps the bounds true. When the child
// went into the previous page of the same node, dropping the entry is enough: the child before it
// now reaches up to the next bound.
void TACRBTreePage::RemoveChildEntry(int32_t sessionID, TACRKeyPath& path, bool mergedIntoPrev,
                                     const void* boundKey) {
  if (IsLeaf()) RaiseACR(20024);
  const int32_t entry = path.Current().EntryNo;
  if (entry < 0 || entry >= EntryCount()) RaiseACR(20069);
  if (mergedIntoPrev && entry == 0 && EntryCount() >= 2) {
    // The subtree now starts with child 1: the nearest ancestor bound above it moves up.
    for (int32_t level = path.ItemNo - 1; level >= 0; --level) {
      const TACRKeyPathItem& item = path.Items[level];
      // An ancestor entered through its entry 0 holds no bound for this subtree, so the search
      // goes on upwards. If none has one, the subtree is the leftmost of the tree and needs no
      // bound.
      if (item.EntryNo < 1) continue;
      TACRBTreePage ancestor = Access->GetPage(sessionID, item.PageNo);
      ancestor.SetEntryKey(item.EntryNo, EntryPtr(1));
      ancestor.MarkModified();
      break;
    }
  } else if (!mergedIntoPrev) {
    // The next subtree now starts with the moved keys: its bound moves down to them.
    KeyCopy bound(KeyRef(), entry >= 1 ? EntryPtr(entry) : boundKey);
    for (int32_t level = path.ItemNo; level >= 0; --level) {
      const TACRKeyPathItem& item = path.Items[level];
      if (level == path.ItemNo) {
        // When the removed child is the last one here, the next page hangs under another parent.
        // Its bound is then in the nearest ancestor that has an entry after the one on the path.
        if (item.EntryNo >= EntryCount() - 1) continue;
        SetEntryKey(item.EntryNo + 1, bound.get());
        break;
      }
      TACRBTreePage ancestor = Access->GetPage(sessionID, item.PageNo);
      if (item.EntryNo >= ancestor.EntryCount() - 1) continue;
      ancestor.SetEntryKey(item.EntryNo + 1, bound.get());
      ancestor.MarkModified();
      break;
    }
  }
  // The entry is removed after the bounds are corrected, because the code above counts with the
  // path's entry numbers, which shift here.
  DeleteEntryAt(entry);
  // A root with a single child only adds a level. Other nodes may have become underfull
  // themselves, and AfterDelete carries the merging upwards.
  if (IsRoot() && EntryCount() == 1)
    CollapseRoot(sessionID);
  else
    AfterDelete(sessionID, path);
}

// Copies the only child into the root page, so the root's page number stays the same while the
// tree loses a level. The leaf flag comes with the child's header; the root flag has to be set
// again.
void TACRBTreePage::CollapseRoot(int32_t sessionID) {
  const int32_t childNo = ChildPageNo(0);
  {
    TACRBTreePage child = Access->GetPage(sessionID, childNo);
    CopyEntries(*this, child, 0, child.EntryCount());
  }
  SetIsRoot(true);
  MarkModified();
  Access->FreePage(sessionID, childNo);
}

// --- Leaf controller ---

void TACRBTreeLeafController::Insert(TACRBTreePage& page, int32_t sessionID, const void* key,
                                     TACRKeyPath& path, const void* value) {
  uint8_t result;
  // Equal keys are accepted here: the new entry goes in beside one of them, and no uniqueness is
  // checked.
  const int32_t pos = page.FindIndexEntry(key, 0, femAny, result);
  page.InsertEntryAt(key, value, pos);
  page.AfterInsert(sessionID, path, pos);
}

bool TACRBTreeLeafController::Delete(TACRBTreePage& page, int32_t sessionID, const void* key,
                                     TACRKeyPath& path, const void* value) {
  int32_t pos;
  // False leaves the page unchanged and tells the node above to try its next child, as equal keys
  // can spread over several leaves.
  if (!page.FindEntryByValue(key, value, pos)) return false;
  page.DeleteEntryAt(pos);
  page.AfterDelete(sessionID, path);
  return true;
}

void TACRBTreeLeafController::FreeAllPages(TACRBTreePage& page, int32_t sessionID) {
  page.Access->FreePage(sessionID, page.GetPageNo());
}

void TACRBTreeLeafController::CheckIntegrity(TACRBTreePage& page, int32_t, TACRKeyPath&) {
  const TACRBTreeKeyRef& keyRef = page.KeyRef();
  for (int32_t i = 0; i + 1 < page.EntryCount(); ++i)
    if (keyRef.CompareIndexKeys(page.EntryPtr(i), page.EntryPtr(i + 1)) > 0)
      RaiseACR(20028, page.GetPageNo(), i);
}

bool TACRBTreeLeafController::FindByValue(TACRBTreePage& page, int32_t, const void* key, TACRKeyPath& path,
                                          const void* value) {
  int32_t pos;
  if (!page.FindEntryByValue(key, value, pos)) return false;
  path.AddItem(page.GetPageNo(), pos, page.EntryCount());
  return true;
}

bool TACRBTreeLeafController::First(TACRBTreePage& page, int32_t, TACRKeyPath& path) {
  // An empty leaf answers false instead of giving a position without a record, and the item of the
  // node above is taken off the path again.
  if (page.EntryCount() == 0) return false;
  path.AddItem(page.GetPageNo(), 0, page.EntryCount());
  return true;
}

bool TACRBTreeLeafController::Last(TACRBTreePage& page, int32_t, TACRKeyPath& path) {
  if (page.EntryCount() == 0) return false;
  path.AddItem(page.GetPageNo(), page.EntryCount() - 1, page.EntryCount());
  return true;
}

// Finds the first match on this leaf from the given end. In 10, 20, 20, 30 with key 20, forward
// gives 1 for roEqual and roGreaterOrEqual and 3 for roGreater; backward gives 2 for roEqual and
// roLessOrEqual and 0 for roLess.
bool TACRBTreeLeafController::RangeSearch(TACRBTreePage& page, int32_t, bool fromStart, TACRKeyPath& path,
                                          uint8_t op, const void* key, TACRRecordID* found) {
  const int32_t count = page.EntryCount();
  const int32_t last = count - 1;
  const TACRBTreeKeyRef& keyRef = page.KeyRef();
  // Compares an entry with the key.
  auto cmp = [&](int32_t i) { return keyRef.CompareIndexKeys(page.EntryPtr(i), key); };
  uint8_t result = ferNotFound;
  int32_t pos = -1;
  if (fromStart) {
    switch (op) {
      case roNone:
        pos = 0;
        break;
      case roEqual:
        pos = page.FindIndexEntry(key, 0, femLowest, result);
        if (result != ferFound) pos = -1;
        break;
      case roLess:
        // Going forward, the first entry is the smallest, so if it is not below the key then no
        // entry of this leaf is. The greater-than cases going backward test the last entry for the
        // same reason.
        pos = cmp(0) < 0 ? 0 : -1;
        break;
      case roLessOrEqual:
        pos = cmp(0) <= 0 ? 0 : -1;
        break;
      case roGreater:
        pos = page.FindIndexEntry(key, 0, femHighest, result);
        if (result == ferFound) ++pos;
        break;
      case roGreaterOrEqual:
        pos = page.FindIndexEntry(key, 0, femLowest, result);
        break;
      default:
        pos = -1;
    }
  } else {
    switch (op) {
      case roNone:
        pos = last;
        break;
      case roEqual:
        pos = page.FindIndexEntry(key, 0, femHighest, result);
        if (result != ferFound) pos = -1;
        break;
      case roLess:
        pos = page.FindIndexEntry(key, 0, femLowest, result) - 1;
        break;
      case roLessOrEqual:
        pos = page.FindIndexEntry(key, 0, femHighest, result);
        // Without an equal entry the search returns the first greater one, so the match is just
        // before it: key 25 in 10, 20, 20, 30 gives 3, then 2.
        if (result != ferFound) --pos;
        break;
      case roGreater:
        pos = cmp(last) > 0 ? last : -1;
        break;
      case roGreaterOrEqual:
        pos = cmp(last) >= 0 ? last : -1;
        break;
      default:
        pos = -1;
    }
  }
  // A position past the last entry, as for roGreater with the leaf's highest key, means that the
  // match can only be in a later leaf. The path and `found` are left alone then.
  if (pos < 0 || pos > last) return false;
  path.AddItem(page.GetPageNo(), pos, count);
  if (found != nullptr) *found = LoadRecordID(page.ValuePtr(pos));
  return true;
}

void TACRBTreeLeafController::GetFirstKey(TACRBTreePage& page, int32_t, void* dest) {
  // An empty leaf leaves dest as it was.
  if (page.EntryCount() == 0) return;
  std::memcpy(dest, page.EntryPtr(0), page.KeySize());
}

void TACRBTreeLeafController::GetLastKey(TACRBTreePage& page, int32_t, void* dest) {
  if (page.EntryCount() == 0) return;
  std::memcpy(dest, page.EntryPtr(page.EntryCount() - 1), page.KeySize());
}

// --- Node controller ---

void TACRBTreeNodeController::ChildRange(TACRBTreePage& page, const void* key, uint8_t op, int32_t& lo,
                                         int32_t& hi) {
  const int32_t last = page.EntryCount() - 1;
  lo = 0;
  hi = last;
  if (key == nullptr || op == roNone || last < 0) return;
  uint8_t result;
  int32_t low = page.FindIndexEntry(key, 1, femLowest, result);
  const bool found = result == ferFound;
  const int32_t insert = found ? -1 : std::max(low, 1);
  int32_t high = low;
  if (found) {
    const TACRBTreeKeyRef& keyRef = page.KeyRef();
    while (high + 1 <= last && keyRef.CompareIndexKeys(key, page.EntryPtr(high + 1)) == 0) ++high;
  }
  // With bounds 10, 20, 20, 30 at entries 1 to 4, key 20 has low 2 and high 3: roEqual takes
  // children 1..3, roLess 0..1, roGreater 3..4. Key 25 equals no bound and belongs at 4, so
  // roEqual takes child 3 alone.
  switch (op) {
    case roEqual:
      if (found)
        lo = std::max(low - 1, 0), hi = high;
      else
        lo = hi = insert - 1;
      break;
    case roLess:
      hi = (found ? low : insert) - 1;
      break;
    case roGreater:
      lo = found ? high : insert - 1;
      break;
    case roLessOrEqual:
      hi = found ? high : insert - 1;
      break;
    case roGreaterOrEqual:
      lo = (found ? low : insert) - 1;
      break;
    default:
      // An unknown condition gives an empty range, so no child is entered and the search fails.
      lo = 0, hi = -1;
  }
}

void TACRBTreeNodeController::Insert(TACRBTreePage& page, int32_t sessionID, const void* key,
                                     TACRKeyPath& path, const void* value) {
  if (page.EntryCount() == 0) RaiseACR(20081, page.GetPageNo());
  uint8_t result;
  int32_t pos = page.FindIndexEntry(key, 1, femAny, result);
  // Without an equal bound the key belongs to the child before the insert position: with bounds 10
  // and 20 at entries 1 and 2, key 15 gives 2 and so child 1. An equal bound leads to its own
  // child.
  if (result != ferFound) pos = std::max(pos, 1) - 1;
  // If the child splits, InsertChildEntry reads this item to place the new page, so it must be on
  // the path before the descent.
  path.AddItem(page.GetPageNo(), pos, page.EntryCount());
  TACRBTreePage child = Child(page, sessionID, path, pos);
  child.Insert(sessionID, key, path, value);
}

bool TACRBTreeNodeController::Delete(TACRBTreePage& page, int32_t sessionID, const void* key,
                                     TACRKeyPath& path, const void* value) {
  // Equal keys may lie under several children, so each child in the range is tried until one has
  // the entry with this value.
  int32_t lo, hi;
  ChildRange(page, key, roEqual, lo, hi);
  return TryChildren(page, sessionID, path, lo, hi, true,
                     [&](TACRBTreePage& child) { return child.Delete(sessionID, key, path, value); });
}

// `freed` holds every page number met so far: in a damaged tree whose nodes lead to one page
// twice, that page would be given up twice (and later handed out twice), and a walk through
// such shared subtrees can take longer than any caller waits.
void TACRBTreeNodeController::FreeSubtree(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path,
                                          std::unordered_set<int32_t>& freed) {
  if (!page.IsLeaf()) {
    for (int32_t i = 0; i < page.EntryCount(); ++i) {
      // The number is recorded before the child is entered, so a page met a second time raises
      // before it could be freed again.
      if (!freed.insert(page.ChildPageNo(i)).second) RaiseDamaged(page.ChildPageNo(i));
      path.AddItem(page.GetPageNo(), i, page.EntryCount());
      TACRBTreePage child = Child(page, sessionID, path, i);
      FreeSubtree(child, sessionID, path, freed);
      path.RemoveLast();
    }
  }
  // The page goes last, since its child numbers are read from it until the loop ends.
  page.Access->FreePage(sessionID, page.GetPageNo());
}

void TACRBTreeNodeController::FreeAllPages(TACRBTreePage& page, int32_t sessionID) {
  if (page.GetPageNo() == -1) return;
  TACRKeyPath path;
  std::unordered_set<int32_t> freed{page.GetPageNo()};
  FreeSubtree(page, sessionID, path, freed);
}

void TACRBTreeNodeController::CheckIntegrity(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) {
  const int32_t count = page.EntryCount();
  const int32_t pageNo = page.GetPageNo();
  // The first pass checks the links and the subtrees, the second the bounds. The second follows
  // edge children down to the leaves, so it runs on subtrees already found sound.
  for (int32_t i = 0; i < count; ++i) {
    if (path.ContainsPage(pageNo)) RaiseACR(20032, pageNo, i);
    CountEntered(*page.Access, path, page.ChildPageNo(i));
    path.AddItem(pageNo, i, count);
    TACRBTreePage child = page.Access->GetPage(sessionID, page.ChildPageNo(i));
    // Neighbouring children must name each other. The outer links of the first and last child lead
    // under other parents and are not compared here.
    if (i > 0 && child.PrevPageNo() != page.ChildPageNo(i - 1)) RaiseACR(20033, pageNo, i);
    if (i < count - 1 && child.NextPageNo() != page.ChildPageNo(i + 1))
      throw EACRException::CreateFmt(
          20034, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, i});
    child.CheckIntegrity(sessionID, path);
    path.RemoveLast();
  }
  const TACRBTreeKeyRef& keyRef = page.KeyRef();
  KeyCopy edge(keyRef);
  // The pass starts at 1 because entry 0 has no bound. For the others the last key on the left
  // must not exceed the bound and the first key on the right must not be below it; equality is
  // allowed on both sides.
  for (int32_t i = 1; i < count; ++i) {
    if (i + 1 < count && keyRef.CompareIndexKeys(page.EntryPtr(i), page.EntryPtr(i + 1)) > 0)
      RaiseACR(20029, pageNo, i);
    {
      TACRBTreePage left = page.Access->GetPage(sessionID, page.ChildPageNo(i - 1));
      left.GetLastKey(sessionID, edge.get());
    }
    if (keyRef.CompareIndexKeys(edge.get(), page.EntryPtr(i)) > 0) RaiseACR(20030, pageNo, i);
    {
      TACRBTreePage right = page.Access->GetPage(sessionID, page.ChildPageNo(i));
      right.GetFirstKey(sessionID, edge.get());
    }
    if (keyRef.CompareIndexKeys(edge.get(), page.EntryPtr(i)) < 0) RaiseACR(20031, pageNo, i);
  }
}

bool TACRBTreeNodeController::FindByValue(TACRBTreePage& page, int32_t sessionID, const void* key,
                                          TACRKeyPath& path, const void* value) {
  int32_t lo, hi;
  ChildRange(page, key, roEqual, lo, hi);
  return TryChildren(page, sessionID, path, lo, hi, true,
                     [&](TACRBTreePage& child) { return child.FindByValue(sessionID, key, path, value); });
}

bool TACRBTreeNodeController::First(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) {
  // Child 0 is the only one tried: the first record has to be in the leftmost leaf.
  return TryChildren(page, sessionID, path, 0, 0, true,
                     [&](TACRBTreePage& child) { return child.First(sessionID, path); });
}

bool TACRBTreeNodeController::Last(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) {
  const int32_t last = page.EntryCount() - 1;
  return TryChildren(page, sessionID, path, last, last, true,
                     [&](TACRBTreePage& child) { return child.Last(sessionID, path); });
}

bool TACRBTreeNodeController::RangeSearch(TACRBTreePage& page, int32_t sessionID, bool fromStart,
                                          TACRKeyPath& path, uint8_t op, const void* key,
                                          TACRRecordID* found) {
  int32_t lo, hi;
  // A child in the range need not hold a match, since bounds only limit its keys. TryChildren then
  // goes on to the next one in the direction of the search.
  ChildRange(page, key, op, lo, hi);
  return TryChildren(page, sessionID, path, lo, hi, fromStart, [&](TACRBTreePage& child) {
    return child.RangeSearch(sessionID, fromStart, path, op, key, found);
  });
}

// Both descend without recursion, bounded by the deepest tree there can be.
void TACRBTreeNodeController::GetFirstKey(TACRBTreePage& page, int32_t sessionID, void* dest) {
  if (page.EntryCount() == 0) return;
  TACRBTreePage child = page.Access->GetPage(sessionID, page.ChildPageNo(0));
  for (int32_t depth = 0; !child.IsLeaf(); ++depth) {
    if (depth >= kMaxKeyPathLevels || child.EntryCount() == 0) RaiseACR(20081, child.GetPageNo());
    TACRBTreePage next = page.Access->GetPage(sessionID, child.ChildPageNo(0));
    // The swap hands the lower page to `child`, and `next` releases the upper one at the end of
    // the round, so a deep tree does not keep its whole path of pages held.
    std::swap(child.Page, next.Page);
  }
  child.GetFirstKey(sessionID, dest);
}

void TACRBTreeNodeController::GetLastKey(TACRBTreePage& page, int32_t sessionID, void* dest) {
  if (page.EntryCount() == 0) return;
  // The same descent along the last children. A node's last bound would not do, being a lower
  // limit for its child and not the highest key.
  TACRBTreePage child = page.Access->GetPage(sessionID, page.ChildPageNo(page.EntryCount() - 1));
  for (int32_t depth = 0; !child.IsLeaf(); ++depth) {
    if (depth >= kMaxKeyPathLevels || child.EntryCount() == 0) RaiseACR(20081, child.GetPageNo());
    TACRBTreePage next = page.Access->GetPage(sessionID, child.ChildPageNo(child.EntryCount() - 1));
    std::swap(child.Page, next.Page);
  }
  child.GetLastKey(sessionID, dest);
}

}  // namespace acr
