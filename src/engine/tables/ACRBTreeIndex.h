// The B-tree index: a B+-tree of index pages in the table's page manager, keyed by the key
// layout of its definition, with per-session key paths. Keeps keys in step with records,
// navigates in key order, scans ranges, counts and numbers records and tests uniqueness.
// Threading: no lock of its own; the table serialises every use of its indexes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/foundation/ACRMemory.h"
#include "engine/tables/ACRBTreeKey.h"
#include "engine/tables/ACRBTreePage.h"
#include "engine/tables/ACRIndex.h"

namespace acr {

class TACRIndexOwner;
class TACRRecordBitmap;

class TACRBTreeIndex : public TACRIndex {
 public:
  explicit TACRBTreeIndex(TACRIndexOwner* owner);
  ~TACRBTreeIndex() override;

  void ResetKeyPath(int32_t sessionID) override;
  // Builds the key layout, refuses keys so wide that fewer than 3 entries fit a page (20080),
  // creates the root leaf (its number goes into indexDef too) and inserts the key of every
  // record that a cursor of the table reads.
  void CreateIndex(TACRCursor* cursor, TACRIndexDef& indexDef) override;
  void DropAllPages(int32_t sessionID) override;
  void Open(const TACRIndexDef& indexDef) override;
  void GetRecord(int32_t sessionID, TACRRecordReadRequest& request) override;
  TACRKeyPath* NewKeyPath() override;
  void FreeKeyPath(TACRKeyPath*& path) override;
  bool FindRecord(int32_t sessionID, const TACRRecordID& recordID, TACRKeyPath* path,
                  const void* buffer) override;
  int32_t CompareKeyPaths(const TACRKeyPath* path1, const TACRKeyPath* path2) override;
  int64_t GetRecNo(int32_t sessionID, const TACRRecordID& recordID, TACRRecordBitmap* bitmap,
                   const void* buffer) override;
  void GetRecordByRecNo(int32_t sessionID, TACRRecordBitmap* bitmap, TACRRecordID& recordID,
                        int64_t recNo) override;
  void RemoveDuplicateKeys(int32_t sessionID, TACRRecordBitmap* bitmap) override;
  TACRScanPosition* NewScanPosition() override;
  void FreeScanPosition(TACRScanPosition* position) override;
  bool RangeSearch(int32_t sessionID, bool first, TACRScanPosition* position, TACRRecordID& recordID,
                   void* buffer, const TACRScanSearchCondition* endCondition,
                   const TACRScanSearchCondition* startCondition, bool forward) override;
  int32_t CompareRecordKeys(const void* buffer1, const void* buffer2, int32_t columnCount) override;
  int32_t GetScanDirection(const TACRScanSearchCondition& condition) override;
  int64_t GetRecordCountInRange(int32_t sessionID, const TACRScanSearchCondition* condition1,
                                const TACRScanSearchCondition* condition2, int64_t total) override;
  bool IsUniqueForInsert(int32_t sessionID, const void* buffer) override;
  bool IsUniqueForUpdate(int32_t sessionID, const void* oldBuffer, const void* newBuffer) override;
  // Cursor forms: the cursor's session, current record buffer (and, for updates, the buffer
  // before editing) and current record identifier.
  void InsertKey(TACRCursor& cursor) override;
  void DeleteKey(TACRCursor& cursor) override;
  void UpdateKey(TACRCursor& cursor) override;

  // Plain forms. A key to delete that is not in the index raises 20027. Every change of keys
  // drops all cached key paths.
  void InsertKey(int32_t sessionID, const void* buffer, const TACRRecordID& recordID);
  void DeleteKey(int32_t sessionID, const void* buffer, const TACRRecordID& recordID);
  void UpdateKey(int32_t sessionID, const void* oldBuffer, const void* newBuffer,
                 const TACRRecordID& recordID);

  // Navigation over a key path (false: no root, no entries, or no further entry).
  bool First(int32_t sessionID, TACRKeyPath& path);
  bool Last(int32_t sessionID, TACRKeyPath& path);
  bool Next(int32_t sessionID, TACRKeyPath& path);
  bool Prior(int32_t sessionID, TACRKeyPath& path);
  // Seek: places path on the first (fromStart) or last record whose key, over the buffer's
  // leading columnCount columns, satisfies op (roNone: the whole index) against the key of
  // buffer. False when no record does.
  bool Seek(int32_t sessionID, const void* buffer, int32_t columnCount, uint8_t op, bool fromStart,
            TACRKeyPath& path);
  // The record identifier of the entry a path ends on (20068 for a path without items).
  TACRRecordID RecordIDAt(int32_t sessionID, const TACRKeyPath& path);
  // Checks the whole tree from the root (20028-20034).
  void CheckIntegrity(int32_t sessionID);
  // 20080 when fewer than 3 leaf entries fit a page.
  void CheckKeyFitsPage();

  TACRBTreeKeyRef KeyRef;
  TACRKeyPathCache KeyPathCache;
  TACRIndexOwner* Owner;

 private:
  TACRBTreePageAccess& Pages();
  TACRBTreePage Root(int32_t sessionID);
  void PrepareKeys();
  // Walks one step along a level's sibling list for every level below `level`.
  bool Step(int32_t sessionID, TACRKeyPath& path, bool forward);
  // `found`, when given, takes the record of the entry the path is placed on.
  bool SeekKey(int32_t sessionID, const void* buffer, uint8_t op, bool fromStart, TACRKeyPath& path,
               void* key, TACRRecordID* found = nullptr);
  // Visits the leaves from the first one in key order; stops when visit answers false.
  template <class Visit>
  void ForEachLeaf(int32_t sessionID, Visit&& visit);
  int32_t MaxPageSteps();

  std::unique_ptr<TACRBTreePageAccess> access_;
  TACRMemoryBlock keyA_, keyB_;
  // The position the last finished scan gave back, for the next one: a point lookup makes and
  // frees one per search. Exchanged atomically, since a key probe may give its position back
  // outside the table's lock.
  std::atomic<TACRScanPosition*> spare_position_{nullptr};
};

}  // namespace acr
