// B-tree index pages: the stored page format, the search inside a page, and the structural
// operations (insert with split and root split, delete with merge, bound repair and root
// collapse, integrity check). Leaf and node pages each have a controller.
// Threading: an index's pages are used by one thread at a time (the table serialises).
#pragma once

#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "engine/tables/ACRBTreeKey.h"
#include "engine/tables/ACRPage.h"

namespace acr {

class TACRPageManager;
class TACRBTreePage;
struct TACRPageValidate;

// Index page format (little-endian, from byte 0 of the page buffer; no generic page header):
//   offset  0, 1: IsRoot           1 on the root page
//   offset  1, 1: IsLeaf           1 on a leaf, 0 on a node
//   offset  2, 4: PrevPageNo       Int32, previous page on the same level, -1 none
//   offset  6, 4: NextPageNo       Int32, next page on the same level, -1 none
//   offset 10, 1: RootInitFlag     1 in the root leaf of a new index; copied, never read
//   offset 11, 1: ExtraEntryFlag   non-zero: every entry carries 6 more bytes after its value
//   offset 12, 2: KeySize          UInt16, bytes of one key
//   offset 14, 2: EntryCount       UInt16
//   offset 16, 2: ExtraHeaderSize  UInt16, bytes between this header and the first entry
//   offset 18 + ExtraHeaderSize:   EntryCount entries in key order, each the key and then the
//                                  value: a leaf's record identifier (6 bytes), a node's child
//                                  page number (Int32)
// In a node, entry i leads to the keys >= key i and <= key i + 1; entry 0's key is no bound.
// The pages of one level form a doubly linked list in key order, across parents.
inline constexpr int32_t kBTreePageHeaderSize = 18;
inline constexpr int32_t kBTreeNodeValueSize = 4;
inline constexpr int32_t kBTreeExtraEntrySize = 6;

// Range operators of searches.
enum : uint8_t {
  roNone = 0,
  roEqual = 1,
  roLess = 2,
  roGreater = 3,
  roLessOrEqual = 4,
  roGreaterOrEqual = 5
};

// FindIndexEntry results and modes. femLowest / femHighest: the first / last entry of an equal
// key; femAny: any entry of an equal key, else where the key would go, the last entry tried
// first (inserts, which use it, mostly add a key past every other one: an increasing ID).
enum : uint8_t { ferFound = 1, ferNotFound = 2, ferEmpty = 5 };
enum : uint8_t { femLowest = 0, femHighest = 1, femAny = 2 };

// Hands out the pages of one index over the table's page manager. Every page read from the
// store is checked before use: a header that does not describe an index page of this key
// size inside the page raises 20081.
class TACRBTreePageAccess {
 public:
  TACRBTreePageAccess(TACRPageManager* manager, TACRBTreeKeyRef* keyRef) : Manager(manager), KeyRef(keyRef) {}
  TACRBTreePage NewPage(int32_t sessionID);
  TACRBTreePage GetPage(int32_t sessionID, int32_t pageNo);
  void FreePage(int32_t sessionID, int32_t pageNo);
  int32_t PageSize() const;
  // Whether `n` is more than the store's pages: the count known without a read is asked
  // first, the store's own only when that one is passed (the file may have grown since).
  bool BeyondPageCount(int64_t n);

  TACRPageManager* Manager;
  TACRBTreeKeyRef* KeyRef;
  // The table's check of cached pages (nullptr: every cached page is checked).
  const TACRPageValidate* Validate = nullptr;
};

// The ten operations that differ between leaves and nodes.
class TACRBTreePageController {
 public:
  virtual ~TACRBTreePageController() = default;
  virtual void Insert(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
                      const void* value) = 0;
  virtual bool Delete(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
                      const void* value) = 0;
  virtual void FreeAllPages(TACRBTreePage& page, int32_t sessionID) = 0;
  virtual void CheckIntegrity(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) = 0;
  virtual bool FindByValue(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
                           const void* value) = 0;
  virtual bool First(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) = 0;
  virtual bool Last(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) = 0;
  // Places the path on the range's first entry (from its start) or last; `found`, when given,
  // takes that entry's record.
  virtual bool RangeSearch(TACRBTreePage& page, int32_t sessionID, bool fromStart, TACRKeyPath& path,
                           uint8_t op, const void* key, TACRRecordID* found) = 0;
  virtual void GetFirstKey(TACRBTreePage& page, int32_t sessionID, void* dest) = 0;
  virtual void GetLastKey(TACRBTreePage& page, int32_t sessionID, void* dest) = 0;
};

class TACRBTreeLeafController final : public TACRBTreePageController {
 public:
  void Insert(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
              const void* value) override;
  bool Delete(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
              const void* value) override;
  void FreeAllPages(TACRBTreePage& page, int32_t sessionID) override;
  void CheckIntegrity(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool FindByValue(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
                   const void* value) override;
  bool First(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool Last(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool RangeSearch(TACRBTreePage& page, int32_t sessionID, bool fromStart, TACRKeyPath& path, uint8_t op,
                   const void* key, TACRRecordID* found) override;
  void GetFirstKey(TACRBTreePage& page, int32_t sessionID, void* dest) override;
  void GetLastKey(TACRBTreePage& page, int32_t sessionID, void* dest) override;
};

class TACRBTreeNodeController final : public TACRBTreePageController {
 public:
  void Insert(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
              const void* value) override;
  bool Delete(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
              const void* value) override;
  void FreeAllPages(TACRBTreePage& page, int32_t sessionID) override;
  void CheckIntegrity(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool FindByValue(TACRBTreePage& page, int32_t sessionID, const void* key, TACRKeyPath& path,
                   const void* value) override;
  bool First(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool Last(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path) override;
  bool RangeSearch(TACRBTreePage& page, int32_t sessionID, bool fromStart, TACRKeyPath& path, uint8_t op,
                   const void* key, TACRRecordID* found) override;
  void GetFirstKey(TACRBTreePage& page, int32_t sessionID, void* dest) override;
  void GetLastKey(TACRBTreePage& page, int32_t sessionID, void* dest) override;

 private:
  // The children [lo, hi] that may hold keys of the range (lo > hi: none).
  static void ChildRange(TACRBTreePage& page, const void* key, uint8_t op, int32_t& lo, int32_t& hi);
  static void FreeSubtree(TACRBTreePage& page, int32_t sessionID, TACRKeyPath& path,
                          std::unordered_set<int32_t>& freed);
};

// A held index page; released to the page manager when it goes. Movable, not copyable.
class TACRBTreePage : public TACRPageController {
 public:
  TACRBTreePage(TACRBTreePageAccess* access, TACRPage* page) : TACRPageController(page), Access(access) {}
  TACRBTreePage(TACRBTreePage&& other) noexcept : TACRPageController(other.Page), Access(other.Access) {
    other.Page = nullptr;
  }
  TACRBTreePage& operator=(TACRBTreePage&&) = delete;
  ~TACRBTreePage() override;

  // --- Header fields ---
  bool IsRoot() const { return Buf()[0] != 0; }
  void SetIsRoot(bool v) { Put<uint8_t>(0, v ? 1 : 0); }
  bool IsLeaf() const { return Buf()[1] != 0; }
  void SetIsLeaf(bool v) { Put<uint8_t>(1, v ? 1 : 0); }
  int32_t PrevPageNo() const { return Get<int32_t>(2); }
  void SetPrevPageNo(int32_t v) { Put<int32_t>(2, v); }
  int32_t NextPageNo() const { return Get<int32_t>(6); }
  void SetNextPageNo(int32_t v) { Put<int32_t>(6, v); }
  uint8_t RootInitFlag() const { return Buf()[10]; }
  uint8_t ExtraEntryFlag() const { return Buf()[11]; }
  uint16_t KeySize() const { return Get<uint16_t>(12); }
  void SetKeySize(uint16_t v) { Put<uint16_t>(12, v); }
  int32_t EntryCount() const { return Get<uint16_t>(14); }
  void SetEntryCount(int32_t v) { Put<uint16_t>(14, static_cast<uint16_t>(v)); }
  uint16_t ExtraHeaderSize() const { return Get<uint16_t>(16); }

  int32_t DataStart() const { return kBTreePageHeaderSize + ExtraHeaderSize(); }
  int32_t ValueSize() const { return IsLeaf() ? KeyRef().ValueSize : kBTreeNodeValueSize; }
  int32_t EntrySize() const {
    return KeySize() + ValueSize() + (ExtraEntryFlag() != 0 ? kBTreeExtraEntrySize : 0);
  }
  uint8_t* EntryPtr(int32_t i) const { return Buf() + DataStart() + i * EntrySize(); }
  uint8_t* ValuePtr(int32_t i) const { return EntryPtr(i) + KeySize(); }
  int32_t ChildPageNo(int32_t i) const;
  void SetEntryKey(int32_t i, const void* key) {
    std::memcpy(EntryPtr(i), key, KeySize());
    MarkModified();
  }
  TACRBTreeKeyRef& KeyRef() const { return *Access->KeyRef; }
  TACRBTreePageController& Controller() const;

  void InitPage();
  void InitRootLeaf();
  // Dest takes Src's header and entries from .. from + n - 1 as its only entries.
  static void CopyEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n);
  static void AppendEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n);
  static void PrependEntries(TACRBTreePage& dest, const TACRBTreePage& src, int32_t from, int32_t n);
  // Grows the buffer by one entry when the page is full (the split that follows removes it).
  void InsertEntryAt(const void* key, const void* value, int32_t pos);
  void DeleteEntryAt(int32_t pos);
  // Binary search over entries from .. EntryCount - 1; see ferFound/ferNotFound/ferEmpty.
  int32_t FindIndexEntry(const void* key, int32_t from, uint8_t mode, uint8_t& result) const;
  bool FindEntryByValue(const void* key, const void* value, int32_t& pos) const;

  // --- Fit and fill rules ---
  bool CanTakeOneMore() const { return (EntryCount() + 1) * EntrySize() + DataStart() <= GetPageSize(); }
  bool Overflows() const { return EntryCount() * EntrySize() + DataStart() > GetPageSize(); }
  bool IsUnderfull() const;
  bool CanMergeWith(const TACRBTreePage& sibling) const {
    return (EntryCount() + sibling.EntryCount()) * EntrySize() + DataStart() < GetPageSize();
  }

  // --- Structure changes ---
  // Every change of a page marks it modified where it is made, also on a page that is freed
  // afterwards, so the page cache never keeps changed bytes as the stored version.
  // After an entry went in at insertedAt: split when the page overflows, else mark it modified.
  void AfterInsert(int32_t sessionID, TACRKeyPath& path, int32_t insertedAt);
  // After an entry went out: merge an underfull page, else mark it modified.
  void AfterDelete(int32_t sessionID, TACRKeyPath& path);
  // A node takes the entry of a child's new right sibling (path's current item names it).
  void InsertChildEntry(int32_t sessionID, const void* key, int32_t childPageNo, TACRKeyPath& path);
  // The page keeps its first `keep` entries; a new right sibling takes the others.
  void SplitIndexPage(int32_t sessionID, TACRKeyPath& path, int32_t keep);
  void SplitRoot(int32_t sessionID);
  bool MergeWithSiblings(int32_t sessionID, TACRKeyPath& path);
  // 20081 unless the sibling is a page of the same kind and entry layout.
  void CheckSibling(const TACRBTreePage& sibling) const;
  // Sets the previous (prevLink) or next page number of page pageNo, when there is one.
  void SetSiblingLink(int32_t sessionID, int32_t pageNo, bool prevLink, int32_t target);
  // A page merged away is freed and its entry leaves the parent.
  void LeaveParent(int32_t sessionID, TACRKeyPath& path, bool mergedIntoPrev, const void* boundKey);
  // A node drops the entry of a child that was merged away (path's current item names it).
  // boundKey: the smallest key moved into the next page, used when the entry's own key is no
  // bound (entry 0).
  void RemoveChildEntry(int32_t sessionID, TACRKeyPath& path, bool mergedIntoPrev, const void* boundKey);
  void CollapseRoot(int32_t sessionID);

  // Dispatch to the controller; a range search on a page without entries finds nothing.
  void Insert(int32_t s, const void* key, TACRKeyPath& path, const void* value) {
    Controller().Insert(*this, s, key, path, value);
  }
  bool Delete(int32_t s, const void* key, TACRKeyPath& path, const void* value) {
    return Controller().Delete(*this, s, key, path, value);
  }
  void FreeAllPages(int32_t s) { Controller().FreeAllPages(*this, s); }
  void CheckIntegrity(int32_t s, TACRKeyPath& path) { Controller().CheckIntegrity(*this, s, path); }
  bool FindByValue(int32_t s, const void* key, TACRKeyPath& path, const void* value) {
    return Controller().FindByValue(*this, s, key, path, value);
  }
  bool First(int32_t s, TACRKeyPath& path) { return Controller().First(*this, s, path); }
  bool Last(int32_t s, TACRKeyPath& path) { return Controller().Last(*this, s, path); }
  bool RangeSearch(int32_t s, bool fromStart, TACRKeyPath& path, uint8_t op, const void* key,
                   TACRRecordID* found = nullptr) {
    return EntryCount() != 0 && Controller().RangeSearch(*this, s, fromStart, path, op, key, found);
  }
  void GetFirstKey(int32_t s, void* dest) { Controller().GetFirstKey(*this, s, dest); }
  void GetLastKey(int32_t s, void* dest) { Controller().GetLastKey(*this, s, dest); }

  void MarkModified() { SetDirty(true); }

  TACRBTreePageAccess* Access;

 private:
  uint8_t* Buf() const { return Page->Buffer; }
  template <class T>
  T Get(int32_t offset) const {
    T v;
    std::memcpy(&v, Buf() + offset, sizeof v);
    return v;
  }
  template <class T>
  void Put(int32_t offset, T v) {
    std::memcpy(Buf() + offset, &v, sizeof v);
    MarkModified();
  }
};

}  // namespace acr
