// The contract of an index: keeping keys in step with records, navigating in key order,
// ranges, counts and record numbers, and uniqueness tests. The B-tree index implements it.
// An index object is opened by the index manager for one use and serialised by its caller.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordID.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {

class TACRCursor;
class TACRKeyPath;
class TACRRecordBitmap;
struct TACRScanSearchCondition;

// A position of a range scan: its direction, whether it has been placed, where the scan ends
// (no end: nullptr), where it is.
struct TACRScanPosition {
  uint8_t Direction = 1;  // 1 forward, 0 backward; set when the scan is first placed
  bool Positioned = false;
  TACRKeyPath* EndPath = nullptr;
  TACRKeyPath* CurrentPath = nullptr;
};

class TACRIndex {
 public:
  TACRIndex() = default;
  virtual ~TACRIndex() = default;
  TACRIndex(const TACRIndex&) = delete;
  TACRIndex& operator=(const TACRIndex&) = delete;

  // Drops the session's cached key path; -1 drops every session's.
  virtual void ResetKeyPath(int32_t sessionID) = 0;
  // Base: takes a copy of the definition. An index that creates pages stores its root page
  // number into the given definition.
  virtual void CreateIndex(TACRCursor* cursor, TACRIndexDef& indexDef);
  virtual void DropAllPages(int32_t sessionID) = 0;
  // Base: takes a copy of the definition.
  virtual void Open(const TACRIndexDef& indexDef);
  // Reads the next or prior record in key order.
  virtual void GetRecord(int32_t sessionID, TACRRecordReadRequest& request) = 0;
  virtual TACRKeyPath* NewKeyPath() = 0;
  virtual void FreeKeyPath(TACRKeyPath*& path) = 0;
  virtual bool FindRecord(int32_t sessionID, const TACRRecordID& recordID, TACRKeyPath* path,
                          const void* buffer) = 0;
  virtual int32_t CompareKeyPaths(const TACRKeyPath* path1, const TACRKeyPath* path2) = 0;
  virtual int64_t GetRecNo(int32_t sessionID, const TACRRecordID& recordID, TACRRecordBitmap* bitmap,
                           const void* buffer) = 0;
  virtual void GetRecordByRecNo(int32_t sessionID, TACRRecordBitmap* bitmap, TACRRecordID& recordID,
                                int64_t recNo) = 0;
  virtual void RemoveDuplicateKeys(int32_t sessionID, TACRRecordBitmap* bitmap) = 0;
  virtual TACRScanPosition* NewScanPosition() = 0;
  virtual void FreeScanPosition(TACRScanPosition* position) = 0;
  virtual bool RangeSearch(int32_t sessionID, bool first, TACRScanPosition* position, TACRRecordID& recordID,
                           void* buffer, const TACRScanSearchCondition* endCondition,
                           const TACRScanSearchCondition* startCondition, bool forward) = 0;
  virtual int32_t CompareRecordKeys(const void* buffer1, const void* buffer2, int32_t columnCount) = 0;
  virtual int32_t GetScanDirection(const TACRScanSearchCondition& condition) = 0;
  virtual int64_t GetRecordCountInRange(int32_t sessionID, const TACRScanSearchCondition* condition1,
                                        const TACRScanSearchCondition* condition2, int64_t total) = 0;
  virtual bool IsUniqueForInsert(int32_t sessionID, const void* buffer) = 0;
  virtual bool IsUniqueForUpdate(int32_t sessionID, const void* oldBuffer, const void* newBuffer) = 0;
  virtual void InsertKey(TACRCursor& cursor) = 0;
  virtual void DeleteKey(TACRCursor& cursor) = 0;
  virtual void UpdateKey(TACRCursor& cursor) = 0;

  TACRIndexDef IndexDef;
  // Set for the build of an index that carries a PRIMARY KEY or UNIQUE constraint: CreateIndex
  // refuses a record whose key the index holds already (30319 / 30320), and for a primary key
  // one with a NULL key column (30330), as an insert would be.
  bool RefuseDuplicateKeys = false;
};

}  // namespace acr
