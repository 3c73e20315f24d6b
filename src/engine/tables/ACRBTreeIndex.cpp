/*
 * Keeps an index as a tree of pages: KeyRef turns record buffers into keys, TACRBTreePage searches
 * and changes the tree from the root down, and a key path records the page and entry chosen on
 * each level. Open or CreateIndex must run first, as they set up the key layout and the two
 * scratch keys. Those scratch keys are shared by searches, comparisons and changes, so a nested
 * call overwrites them. A RootPageNo of -1 means there is no tree: searches find nothing and the
 * next insert starts one. Inserting or deleting a key drops the cached paths, whose entry numbers
 * may no longer fit.
 */
#include "engine/tables/ACRBTreeIndex.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexOwner.h"
#include "engine/tables/ACRPageManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

int32_t SessionOf(const TACRCursor& cursor) {
  if (cursor.Session == nullptr) RaiseACR(20055);
  return cursor.Session->SessionID;
}

}  // namespace

TACRBTreeIndex::TACRBTreeIndex(TACRIndexOwner* owner) : Owner(owner) {
  if (owner == nullptr) RaiseACR(20054);
}

TACRBTreeIndex::~TACRBTreeIndex() {
  // At most one position is kept spare, and its EndPath was already deleted by FreeScanPosition,
  // so only the current path and the position itself are left to free.
  if (TACRScanPosition* kept = spare_position_.exchange(nullptr)) {
    delete kept->CurrentPath;
    delete kept;
  }
}

TACRBTreePageAccess& TACRBTreeIndex::Pages() {
  if (!access_) {
    TACRPageManager* manager = Owner->GetPageManager();
    if (manager == nullptr) RaiseACR(20044);
    // The access object is handed the address of KeyRef, not a copy, so KeyRef must not be
    // replaced by another object while the index lives. It is made on first use, when the owner
    // has to have a page manager.
    access_ = std::make_unique<TACRBTreePageAccess>(manager, &KeyRef);
    access_->Validate = Owner->GetPageValidate();
  }
  return *access_;
}

TACRBTreePage TACRBTreeIndex::Root(int32_t sessionID) {
  return Pages().GetPage(sessionID, IndexDef.RootPageNo);
}

// Bounds the walks along the leaf chain, which could otherwise circle forever in a damaged tree.
// With 10 pages the bound is 11, and a walk raises when it is about to read a 13th leaf. A
// negative page count is taken as 0.
int32_t TACRBTreeIndex::MaxPageSteps() { return std::max(Pages().Manager->GetPageCount(), 0) + 1; }

// Runs after the base class has stored IndexDef, from which the layout is built. ValueSize is part
// of an entry's size in CheckKeyFitsPage, so it must be set before that check.
void TACRBTreeIndex::PrepareKeys() {
  KeyRef.Build(IndexDef, Owner->GetTableData());
  KeyRef.ValueSize = sizeof(TACRRecordID);
  keyA_ = KeyRef.AllocKey();
  keyB_ = KeyRef.AllocKey();
}

// A page must have room for at least three entries. With 1000 bytes left after the header, entries
// of 300 bytes pass because three fit, while entries of 334 bytes fit only twice and raise 20080.
// The inner max keeps the division away from zero, and a key's size must also fit in 16 bits.
void TACRBTreeIndex::CheckKeyFitsPage() {
  const int32_t pageSize = Pages().PageSize();
  const int32_t entrySize = KeyRef.KeySize + KeyRef.ValueSize;
  const int32_t fit = (pageSize - kBTreePageHeaderSize) / std::max(entrySize, 1);
  if (fit < 3 || KeyRef.KeySize > UINT16_MAX)
    RaiseACR(20080, IndexDef.Name.str(), KeyRef.KeySize, std::max(fit, 0), pageSize);
}

void TACRBTreeIndex::ResetKeyPath(int32_t sessionID) { KeyPathCache.Clear(sessionID); }

void TACRBTreeIndex::Open(const TACRIndexDef& indexDef) {
  TACRIndex::Open(indexDef);
  PrepareKeys();
}

void TACRBTreeIndex::CreateIndex(TACRCursor* cursor, TACRIndexDef& indexDef) {
  if (cursor == nullptr) RaiseACR(20054);
  const int32_t sessionID = SessionOf(*cursor);
  TACRIndex::CreateIndex(cursor, indexDef);
  PrepareKeys();
  CheckKeyFitsPage();
  {
    // The block lets go of the new root before the rows are read, since InsertKey fetches that
    // page again by its number. The number is stored in the caller's definition as well as in this
    // index's own.
    TACRBTreePage root = Pages().NewPage(sessionID);
    root.InitRootLeaf();
    IndexDef.RootPageNo = indexDef.RootPageNo = root.GetPageNo();
  }
  // The rows are read through a cursor of their own, so the caller's cursor does not move.
  std::unique_ptr<TACRCursor> table = Owner->OpenTableCursor(*cursor);
  if (!table) RaiseACR(20054);
  // A primary key has a value in every column: a row without one refuses the key as an
  // insert of it would be refused.
  std::vector<int32_t> keyFields;
  if (RefuseDuplicateKeys && IndexDef.Primary)
    for (int32_t i = 0; i < IndexDef.GetColumnCount(); ++i)
      keyFields.push_back(table->FieldDefs.FindByName(IndexDef.GetColumn(i)->FieldName.str()));
  while (table->GetRecord(rgmNext) == rrsRead) {
    for (int32_t fieldNo : keyFields)
      if (fieldNo >= 0 && IsFieldNull(fieldNo, table->CurrentRecordBuffer))
        RaiseACR(30330, IndexDef.Name.str(), table->FieldDefs.GetItem(fieldNo)->Name.str());
    // The tree holds the rows read so far, so of two equal keys the second one is refused. The
    // test must come before InsertKey, or each row would find its own key.
    if (RefuseDuplicateKeys && !IsUniqueForInsert(sessionID, table->CurrentRecordBuffer))
      RaiseACR(IndexDef.Primary ? 30319 : 30320, IndexDef.Name.str());
    InsertKey(*table);
  }
}

// Setting RootPageNo to -1 after the pages are freed is what keeps later calls from reaching them;
// a second call then does nothing.
void TACRBTreeIndex::DropAllPages(int32_t sessionID) {
  if (IndexDef.RootPageNo == -1) return;
  TACRBTreePage root = Root(sessionID);
  root.FreeAllPages(sessionID);
  IndexDef.RootPageNo = -1;
  KeyPathCache.Clear(-1);
}

// --- Keys ---

void TACRBTreeIndex::InsertKey(int32_t sessionID, const void* buffer, const TACRRecordID& recordID) {
  // A key that does not fit raises here, before the cached paths are dropped or a page is
  // allocated.
  CheckKeyFitsPage();
  KeyRef.BuildIndexKey(buffer, keyA_.get());
  KeyPathCache.Clear(-1);
  if (IndexDef.RootPageNo == -1) {
    TACRBTreePage root = Pages().NewPage(sessionID);
    root.InitRootLeaf();
    IndexDef.RootPageNo = root.GetPageNo();
  }
  TACRKeyPath path;
  // RootPageNo is not read again after the insert, so Insert has to keep the root on the same page
  // even when the tree gains a level.
  TACRBTreePage root = Root(sessionID);
  root.Insert(sessionID, keyA_.get(), path, &recordID);
}

void TACRBTreeIndex::DeleteKey(int32_t sessionID, const void* buffer, const TACRRecordID& recordID) {
  if (IndexDef.RootPageNo == -1) RaiseACR(20027);
  KeyRef.BuildIndexKey(buffer, keyA_.get());
  KeyPathCache.Clear(-1);
  TACRKeyPath path;
  TACRBTreePage root = Root(sessionID);
  // The record ID goes along with the key so that, among equal keys, the entry of this very record
  // is the one removed. No such entry raises 20027.
  if (!root.Delete(sessionID, keyA_.get(), path, &recordID)) RaiseACR(20027);
}

// Changing columns outside the key costs no page access, because equal keys return at once.
// DeleteKey and InsertKey are given the record buffers, not the keys built here, since each builds
// its own key in the same scratch buffer.
void TACRBTreeIndex::UpdateKey(int32_t sessionID, const void* oldBuffer, const void* newBuffer,
                               const TACRRecordID& recordID) {
  KeyRef.BuildIndexKey(oldBuffer, keyA_.get());
  KeyRef.BuildIndexKey(newBuffer, keyB_.get());
  if (KeyRef.CompareIndexKeys(keyA_.get(), keyB_.get()) == 0) return;
  DeleteKey(sessionID, oldBuffer, recordID);
  InsertKey(sessionID, newBuffer, recordID);
}

void TACRBTreeIndex::InsertKey(TACRCursor& cursor) {
  InsertKey(SessionOf(cursor), cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
}

void TACRBTreeIndex::DeleteKey(TACRCursor& cursor) {
  DeleteKey(SessionOf(cursor), cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
}

void TACRBTreeIndex::UpdateKey(TACRCursor& cursor) {
  UpdateKey(SessionOf(cursor), cursor.OldRecordBuffer, cursor.CurrentRecordBuffer, cursor.CurrentRecordID);
}

int32_t TACRBTreeIndex::CompareRecordKeys(const void* buffer1, const void* buffer2, int32_t columnCount) {
  // Narrowing has to come before the keys are built, as both building and comparing use KeyRef's
  // current columns. A count of 2 on a three-column index compares the first two; 0 or less takes
  // all of them.
  TACRKeyColumnScope scope(KeyRef,
                           columnCount > 0 ? columnCount : static_cast<int32_t>(KeyRef.Columns.size()));
  KeyRef.BuildIndexKey(buffer1, keyA_.get());
  KeyRef.BuildIndexKey(buffer2, keyB_.get());
  return KeyRef.CompareIndexKeys(keyA_.get(), keyB_.get());
}

// An index that is neither unique nor primary accepts every key, and so does one without a tree.
// Otherwise a single equality search decides, and the key counts as unique when nothing is found.
bool TACRBTreeIndex::IsUniqueForInsert(int32_t sessionID, const void* buffer) {
  if (IndexDef.RootPageNo == -1 || (!IndexDef.Unique && !IndexDef.Primary)) return true;
  KeyRef.BuildIndexKey(buffer, keyA_.get());
  TACRKeyPath path;
  TACRBTreePage root = Root(sessionID);
  return !root.RangeSearch(sessionID, true, path, roEqual, keyA_.get());
}

bool TACRBTreeIndex::IsUniqueForUpdate(int32_t sessionID, const void* oldBuffer, const void* newBuffer) {
  // With an unchanged key the search below would find the record's own entry and wrongly report a
  // duplicate.
  if (CompareRecordKeys(oldBuffer, newBuffer, 0) == 0) return true;
  return IsUniqueForInsert(sessionID, newBuffer);
}

// --- Paths and navigation ---

TACRKeyPath* TACRBTreeIndex::NewKeyPath() { return new TACRKeyPath(); }

// Clears the caller's pointer too, so calling it again deletes nothing.
void TACRBTreeIndex::FreeKeyPath(TACRKeyPath*& path) {
  delete path;
  path = nullptr;
}

int32_t TACRBTreeIndex::CompareKeyPaths(const TACRKeyPath* path1, const TACRKeyPath* path2) {
  if (path1 == nullptr) RaiseACR(10384);
  if (path2 == nullptr) RaiseACR(10385);
  return TACRKeyPath::Compare(*path1, *path2);
}

// The search goes by the key built from the buffer and then by record ID, so the buffer must hold
// the values the record was indexed with. The path is emptied first, which leaves no old position
// behind when nothing is found.
bool TACRBTreeIndex::FindRecord(int32_t sessionID, const TACRRecordID& recordID, TACRKeyPath* path,
                                const void* buffer) {
  if (path == nullptr) RaiseACR(10384);
  path->Clear();
  if (IndexDef.RootPageNo == -1) return false;
  KeyRef.BuildIndexKey(buffer, keyA_.get());
  TACRBTreePage root = Root(sessionID);
  return root.FindByValue(sessionID, keyA_.get(), *path, &recordID);
}

bool TACRBTreeIndex::First(int32_t sessionID, TACRKeyPath& path) {
  path.Clear();
  if (IndexDef.RootPageNo == -1) return false;
  TACRBTreePage root = Root(sessionID);
  return root.First(sessionID, path);
}

bool TACRBTreeIndex::Last(int32_t sessionID, TACRKeyPath& path) {
  path.Clear();
  if (IndexDef.RootPageNo == -1) return false;
  TACRBTreePage root = Root(sessionID);
  return root.Last(sessionID, path);
}

// Climbs from the leaf to the lowest level with another entry in the wanted direction, moves one
// entry there, then moves each deeper level to its neighbouring page. For example, with root entry
// 1 of 3 and leaf entry 4 of 5 (counted from 0), a forward step finds the leaf used up, moves the
// root to entry 2 and goes to entry 0 of the next leaf.
bool TACRBTreeIndex::Step(int32_t sessionID, TACRKeyPath& path, bool forward) {
  if (path.Count <= 0) RaiseACR(20069);
  int32_t level = path.Count - 1;
  for (; level >= 0; --level) {
    const TACRKeyPathItem& item = path.Items[level];
    if (forward ? item.EntryNo < item.EntryCount - 1 : item.EntryNo > 0) break;
  }
  // The path is still untouched here, so at either end of the index it keeps standing on its last
  // entry. RangeSearch relies on this.
  if (level < 0) return false;
  path.Items[level].EntryNo += forward ? 1 : -1;
  // Deeper levels move to their sibling: every level is one list in key order.
  for (int32_t d = level + 1; d < path.Count; ++d) {
    int32_t siblingNo;
    {
      TACRBTreePage page = Pages().GetPage(sessionID, path.Items[d].PageNo);
      siblingNo = forward ? page.NextPageNo() : page.PrevPageNo();
    }
    // A higher level had a further entry, so each level below must have a page beside this one; a
    // missing one means the levels do not agree.
    if (siblingNo == -1) RaiseACR(forward ? 20070 : 20071);
    // The leaf level has fewer pages than the store: a walk that gets further from where it
    // was placed than that goes round a circle of leaves (whose keys may all be equal), and
    // a scan along it would never end.
    if (d == path.Count - 1) {
      // The count is signed, so moves in opposite directions cancel: five leaves forward and three
      // back give a distance of 2. Distances up to kMaxKeyPathLevels skip the question about the
      // page count.
      path.LeafMoves += forward ? 1 : -1;
      const int64_t distance = path.LeafMoves < 0 ? -path.LeafMoves : path.LeafMoves;
      if (distance > kMaxKeyPathLevels && Pages().BeyondPageCount(distance)) RaiseACR(20081, siblingNo);
    }
    TACRBTreePage sibling = Pages().GetPage(sessionID, siblingNo);
    const int32_t count = sibling.EntryCount();
    if (count == 0) RaiseACR(20081, siblingNo);
    path.Items[d] = {siblingNo, forward ? 0 : count - 1, count};
  }
  return true;
}

bool TACRBTreeIndex::Next(int32_t sessionID, TACRKeyPath& path) { return Step(sessionID, path, true); }
bool TACRBTreeIndex::Prior(int32_t sessionID, TACRKeyPath& path) { return Step(sessionID, path, false); }

TACRRecordID TACRBTreeIndex::RecordIDAt(int32_t sessionID, const TACRKeyPath& path) {
  if (path.Count <= 0) RaiseACR(20068);
  const TACRKeyPathItem& item = path.Items[path.Count - 1];
  TACRBTreePage leaf = Pages().GetPage(sessionID, item.PageNo);
  // The path may be older than the page, so the entry number is checked against the leaf as it is
  // now before the value is read.
  if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount()) RaiseACR(20068);
  return LoadRecordID(leaf.ValuePtr(item.EntryNo));
}

void TACRBTreeIndex::CheckIntegrity(int32_t sessionID) {
  if (IndexDef.RootPageNo == -1) return;
  TACRKeyPath path;
  TACRBTreePage root = Root(sessionID);
  root.CheckIntegrity(sessionID, path);
}

// Moves one entry from the request's record, or starts at an edge when BOF or EOF_ is set, and
// then has the owner read the row found. Reading the current record involves no move and is
// refused with 20053.
void TACRBTreeIndex::GetRecord(int32_t sessionID, TACRRecordReadRequest& request) {
  if (request.GetMode == rgmCurrent) RaiseACR(20053);
  if (IndexDef.RootPageNo == -1) {
    request.Status = rrsEOF;
    return;
  }
  const bool fromEdge = request.BOF != 0 || request.EOF_ != 0;
  std::unique_ptr<TACRKeyPath> path = KeyPathCache.GetKeyPath(sessionID, request.RecordID, fromEdge);
  bool found, moved = false;
  if (request.BOF != 0) {
    found = moved = First(sessionID, *path);
  } else if (request.EOF_ != 0) {
    found = moved = Last(sessionID, *path);
  } else {
    // A cached path for this session and record saves the descent from the root. Without one, the
    // record is looked up by the key in the request's buffer, which must therefore still hold that
    // record.
    found = path->Count > 0 || FindRecord(sessionID, request.RecordID, path.get(), request.Buffer);
    if (found) moved = request.GetMode == rgmNext ? Next(sessionID, *path) : Prior(sessionID, *path);
  }
  if (!found) {
    request.Status = rrsError;
    return;
  }
  if (!moved) {
    const bool prior = request.GetMode == rgmPrior;
    request.Status = prior ? rrsBOF : rrsEOF;
    request.BOF = prior ? 1 : 0;
    request.EOF_ = prior ? 0 : 1;
    return;
  }
  const TACRRecordID id = RecordIDAt(sessionID, *path);
  // The row is read through a copy set to rgmCurrent with the edges cleared, so the caller's
  // request keeps its own mode for the next move.
  TACRRecordReadRequest read = request;
  read.GetMode = rgmCurrent;
  read.BOF = read.EOF_ = 0;
  read.RecordID = id;
  Owner->ReadRecord(read);
  request.RecordID = id;
  request.BOF = request.EOF_ = 0;
  request.Status = read.Status;
  // The path is stored under the record just reached, so the next request from that record steps
  // on directly. It is kept only when the row was really read.
  if (read.Status == rrsRead) KeyPathCache.SetKeyPath(sessionID, id, *path);
}

// --- Record numbers ---

template <class Visit>
void TACRBTreeIndex::ForEachLeaf(int32_t sessionID, Visit&& visit) {
  // Hands the leaves to the visitor in key order until it returns false or the chain ends. Only
  // the first leaf is found from the root; the others follow by their next page numbers.
  TACRKeyPath path;
  if (!First(sessionID, path)) return;
  int32_t pageNo = path.Items[path.Count - 1].PageNo;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps > MaxPageSteps()) RaiseACR(20081, pageNo);
    TACRBTreePage leaf = Pages().GetPage(sessionID, pageNo);
    if (!leaf.IsLeaf()) RaiseACR(20081, pageNo);
    if (!visit(leaf)) return;
    pageNo = leaf.NextPageNo();
  }
}

// Numbers count from 1 in key order, and -1 means the record is not in the index. A valid bitmap
// limits the count to its records; a record outside it gets the number of counted records before
// it.
int64_t TACRBTreeIndex::GetRecNo(int32_t sessionID, const TACRRecordID& recordID, TACRRecordBitmap* bitmap,
                                 const void* buffer) {
  TACRKeyPath path;
  if (!FindRecord(sessionID, recordID, &path, buffer)) return -1;
  const bool filtered = bitmap != nullptr && bitmap->IsValid();
  auto countIn = [&](TACRBTreePage& leaf, int32_t n) -> int64_t {
    if (!filtered) return n;
    int64_t c = 0;
    for (int32_t i = 0; i < n; ++i) c += bitmap->Contains(LoadRecordID(leaf.ValuePtr(i))) ? 1 : 0;
    return c;
  };
  const TACRKeyPathItem& item = path.Items[path.Count - 1];
  int64_t recNo = 0;
  int32_t pageNo = item.PageNo;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps > MaxPageSteps()) RaiseACR(20081, pageNo);
    TACRBTreePage leaf = Pages().GetPage(sessionID, pageNo);
    // The first leaf counts only up to and including the record, the leaves before it in full.
    // With leaves of four entries and the record at entry 2 of the third, the result is 3 + 4 + 4
    // = 11.
    recNo += countIn(leaf, steps == 0 ? item.EntryNo + 1 : leaf.EntryCount());
    pageNo = leaf.PrevPageNo();
  }
  return recNo;
}

void TACRBTreeIndex::GetRecordByRecNo(int32_t sessionID, TACRRecordBitmap* bitmap, TACRRecordID& recordID,
                                      int64_t recNo) {
  TACRKeyPath probe;
  if (!First(sessionID, probe)) RaiseACR(20074);
  // Numbers below 1 must stop here, because the entry number computed further down would become
  // negative.
  if (recNo < 1) RaiseACR(20069);
  const bool filtered = bitmap != nullptr && bitmap->IsValid();
  int64_t before = 0;
  bool done = false;
  ForEachLeaf(sessionID, [&](TACRBTreePage& leaf) {
    const int32_t count = leaf.EntryCount();
    if (!filtered) {
      if (before + count < recNo) {
        before += count;
        return true;
      }
      // Whole leaves are skipped by their counts. For recNo 6 and two leaves of four, the first
      // leaf makes before 4, and the record is entry 6 - 1 - 4 = 1 of the second.
      recordID = LoadRecordID(leaf.ValuePtr(static_cast<int32_t>(recNo - 1 - before)));
      done = true;
      return false;
    }
    // With a bitmap, a leaf's entry count says nothing about how many of its records qualify, so
    // each entry has to be tested.
    for (int32_t i = 0; i < count; ++i) {
      const TACRRecordID id = LoadRecordID(leaf.ValuePtr(i));
      if (!bitmap->Contains(id)) continue;
      if (++before == recNo) {
        recordID = id;
        done = true;
        return false;
      }
    }
    return true;
  });
  if (!done) RaiseACR(20075);
}

// Equal keys are neighbours in key order, so comparing each entry with the last kept key is
// enough. The first record of each key in the bitmap stays and the later ones are taken out;
// entries outside the bitmap are passed over without becoming the key compared with.
void TACRBTreeIndex::RemoveDuplicateKeys(int32_t sessionID, TACRRecordBitmap* bitmap) {
  if (bitmap == nullptr) RaiseACR(20076);
  bool havePrevious = false;
  ForEachLeaf(sessionID, [&](TACRBTreePage& leaf) {
    for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
      const TACRRecordID id = LoadRecordID(leaf.ValuePtr(i));
      if (!bitmap->Contains(id)) continue;
      if (havePrevious && KeyRef.CompareIndexKeys(keyA_.get(), leaf.EntryPtr(i)) == 0) {
        bitmap->DeleteRecord(id);
        continue;
      }
      // The key is copied because its leaf is let go before the next leaf is compared. Nothing in
      // this walk may build another key in keyA_.
      std::memcpy(keyA_.get(), leaf.EntryPtr(i), KeyRef.KeySize);
      havePrevious = true;
    }
    return true;
  });
}

// --- Ranges ---

TACRScanPosition* TACRBTreeIndex::NewScanPosition() {
  // A kept position is made as new again: no end path, an empty path, not placed. A path's
  // levels are read only below its count, so emptying it is clearing the count.
  if (TACRScanPosition* kept = spare_position_.exchange(nullptr, std::memory_order_acquire)) {
    kept->CurrentPath->Clear();
    kept->Direction = TACRScanPosition().Direction;
    kept->Positioned = false;
    kept->EndPath = nullptr;  // FreeScanPosition deleted it
    return kept;
  }
  auto* position = new TACRScanPosition();
  position->CurrentPath = new TACRKeyPath();
  return position;
}

void TACRBTreeIndex::FreeScanPosition(TACRScanPosition* position) {
  if (position == nullptr) return;
  delete position->EndPath;
  position->EndPath = nullptr;
  // A position without a path cannot become the spare one, because NewScanPosition clears the path
  // without testing for null.
  if (position->CurrentPath == nullptr) {
    delete position;
    return;
  }
  // One exchange stores this position and returns the former spare, so two threads never get hold
  // of the same one. The release side publishes the fields set above to the thread that takes it
  // later; a displaced spare is deleted here.
  if (TACRScanPosition* other = spare_position_.exchange(position, std::memory_order_acq_rel)) {
    delete other->CurrentPath;
    delete other;
  }
}

// Tells which end of a range a condition bounds: -1 for a lower bound, 1 for an upper bound, 0 for
// neither.
int32_t TACRBTreeIndex::GetScanDirection(const TACRScanSearchCondition& condition) {
  switch (condition.Operator) {
    case roGreater:
    case roGreaterOrEqual:
      return -1;
    case roLess:
    case roLessOrEqual:
      return 1;
    default:
      return 0;
  }
}

// The caller has narrowed the key layout to the bound's columns.
bool TACRBTreeIndex::SeekKey(int32_t sessionID, const void* buffer, uint8_t op, bool fromStart,
                             TACRKeyPath& path, void* key, TACRRecordID* found) {
  path.Clear();
  // Only roNone may come without a buffer; the page search then gets a null key. The key is built
  // in the buffer the caller names, so the two ends of a range can use different ones.
  if (buffer == nullptr && op != roNone) RaiseACR(20077);
  if (IndexDef.RootPageNo == -1) return false;
  if (buffer != nullptr) KeyRef.BuildIndexKey(buffer, key);
  TACRBTreePage root = Root(sessionID);
  return root.RangeSearch(sessionID, fromStart, path, op, buffer != nullptr ? key : nullptr, found);
}

bool TACRBTreeIndex::Seek(int32_t sessionID, const void* buffer, int32_t columnCount, uint8_t op,
                          bool fromStart, TACRKeyPath& path) {
  TACRKeyColumnScope scope(KeyRef, columnCount);
  return SeekKey(sessionID, buffer, op, fromStart, path, keyA_.get());
}

// The first call places the position on the range's first entry in scan order; later calls move
// one entry on and check that it is still inside. False means the range is empty or used up. A
// call with first false on an unplaced position resumes from recordID, for which the buffer must
// hold that record.
bool TACRBTreeIndex::RangeSearch(int32_t sessionID, bool first, TACRScanPosition* position,
                                 TACRRecordID& recordID, void* buffer,
                                 const TACRScanSearchCondition* endCondition,
                                 const TACRScanSearchCondition* startCondition, bool forward) {
  if (position == nullptr || position->CurrentPath == nullptr) RaiseACR(20077);
  // A position serves one scan: starting again needs a new one, since the end path and direction
  // belong to the scan already begun.
  if (first && position->Positioned) RaiseACR(20078);
  TACRKeyPath& current = *position->CurrentPath;
  bool ok = true;
  bool stepDone = false;  // the position already stands on the record to answer
  // The record of the entry an equality's seek placed the path on: that entry holds the key,
  // so a first answer needs neither its leaf again nor a comparison.
  TACRRecordID sought;
  bool soughtHeld = false;
  // An equality without an end of its own ends at the first entry whose key differs: each
  // entry found is compared with the key, instead of a second descent from the root to the
  // last equal entry (a join probes one key per outer row).
  const bool equalRange =
      startCondition != nullptr && endCondition == nullptr && startCondition->Operator == soEqual;
  if (first || !position->Positioned) {
    if (startCondition != nullptr) {
      {
        TACRKeyColumnScope scope(KeyRef, startCondition->KeyFieldCount);
        ok = SeekKey(sessionID, startCondition->KeyBuffer, startCondition->Operator, forward, current,
                     keyA_.get(), equalRange && first ? &sought : nullptr);
        soughtHeld = ok && equalRange && first;
      }
      if (ok && !first) {
        // Resuming from a record: go on from it when it lies inside the range; from before
        // the range's start (in scan order) the next step lands on the start.
        TACRKeyPath record;
        if (!FindRecord(sessionID, recordID, &record, buffer)) {
          // The record is no longer in the index, so there is nothing to go on from. The path
          // already stands on the range's start, which becomes the answer without a step.
          stepDone = true;
        } else {
          const int32_t order = TACRKeyPath::Compare(record, current);
          if (forward ? order < 0 : order > 0) {
            // Goes back one entry so that the common step below lands on the start. If the start
            // is the index's outermost entry, the move fails, the path still stands on the start,
            // and no step may follow.
            if (!(forward ? Prior(sessionID, current) : Next(sessionID, current))) stepDone = true;
          } else {
            current.Assign(record);
          }
        }
      }
    } else if (first) {
      ok = forward ? First(sessionID, current) : Last(sessionID, current);
    } else {
      ok = FindRecord(sessionID, recordID, &current, buffer);
    }
    // The end is sought once, from the opposite side, and kept for the whole scan. Without an end
    // condition the start condition gives both ends, the last entry that satisfies it being the
    // limit.
    if (ok && !position->Positioned && startCondition != nullptr && !equalRange) {
      const TACRScanSearchCondition& end = endCondition != nullptr ? *endCondition : *startCondition;
      if (position->EndPath == nullptr) position->EndPath = new TACRKeyPath();
      TACRKeyColumnScope scope(KeyRef, end.KeyFieldCount);
      ok = SeekKey(sessionID, end.KeyBuffer, end.Operator, !forward, *position->EndPath, keyB_.get());
    }
  }
  if (!ok) return false;
  if (!first && !stepDone && !(forward ? Next(sessionID, current) : Prior(sessionID, current))) return false;
  if (soughtHeld) {
    recordID = sought;
  } else if (equalRange) {
    if (current.Count <= 0) RaiseACR(20068);
    const TACRKeyPathItem& item = current.Items[current.Count - 1];
    TACRBTreePage leaf = Pages().GetPage(sessionID, item.PageNo);
    if (!leaf.IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf.EntryCount()) RaiseACR(20068);
    TACRKeyColumnScope scope(KeyRef, startCondition->KeyFieldCount);
    // The key is built anew for each answer because the scratch keys may have been used by other
    // calls since the last one. Only the condition's columns are compared, so a condition on one
    // column accepts any values in the rest.
    KeyRef.BuildIndexKey(startCondition->KeyBuffer, keyB_.get());
    if (KeyRef.CompareIndexKeys(leaf.EntryPtr(item.EntryNo), keyB_.get()) != 0) return false;
    recordID = LoadRecordID(leaf.ValuePtr(item.EntryNo));
  } else {
    if (position->EndPath != nullptr) {
      const int32_t order = TACRKeyPath::Compare(current, *position->EndPath);
      // Standing exactly on the end path is still inside the range; only an entry beyond it in
      // scan order ends the scan.
      if (forward ? order > 0 : order < 0) return false;
    }
    recordID = RecordIDAt(sessionID, current);
  }
  // Set only once there is a record to answer with, so a search that found nothing leaves the
  // position unplaced.
  if (!position->Positioned) {
    position->Direction = forward ? 1 : 0;
    position->Positioned = true;
  }
  return true;
}

int64_t TACRBTreeIndex::GetRecordCountInRange(int32_t sessionID, const TACRScanSearchCondition* condition1,
                                              const TACRScanSearchCondition* condition2, int64_t total) {
  if (IndexDef.RootPageNo == -1) return 0;
  if (condition1 == nullptr || condition2 == nullptr) RaiseACR(20077);
  // The two bounds may come in either order. If condition1 is roLess it is the upper one and
  // condition2 the lower; if it is roGreater the roles are swapped.
  const bool ascending = GetScanDirection(*condition1) >= 0;
  const TACRScanSearchCondition& lower = ascending ? *condition2 : *condition1;
  const TACRScanSearchCondition& upper = ascending ? *condition1 : *condition2;
  TACRKeyColumnScope scope(KeyRef, lower.KeyFieldCount);
  TACRKeyPath from, to;
  if (!SeekKey(sessionID, lower.KeyBuffer, lower.Operator, true, from, keyA_.get())) return 0;
  if (!SeekKey(sessionID, upper.KeyBuffer, lower.Operator, false, to, keyB_.get())) return 0;
  // An estimate from the two paths, without walking the leaves: positions 0.25 and 0.75 with a
  // total of 1000 give 500. The clamp turns a negative difference into 0 and keeps the result
  // within the total, with a negative total taken as 0.
  const double estimate =
      std::round((to.ApproxPosition() - from.ApproxPosition()) * static_cast<double>(total));
  return static_cast<int64_t>(std::clamp(estimate, 0.0, static_cast<double>(std::max<int64_t>(total, 0))));
}

}  // namespace acr
