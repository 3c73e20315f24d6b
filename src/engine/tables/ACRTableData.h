// The contract of a table's shared data object as this layer uses it: record layout, BLOB
// slot markers, record-identifier order and counts. Every cursor of the table, in any
// session, works through the one object; the stores guard their own state.
#pragma once

#include <cstdint>
#include <string>

#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRCursor;
class TACRPageManager;

class TACRTableData {
 public:
  TACRTableData() = default;
  virtual ~TACRTableData() = default;
  TACRTableData(const TACRTableData&) = delete;
  TACRTableData& operator=(const TACRTableData&) = delete;

  // The table's field definitions: the record layout.
  virtual const TACRFieldDefs& GetFieldDefs() const = 0;
  virtual TACRPageManager* GetPageManager() = 0;
  virtual int32_t GetTableID() { return -1; }
  // Orders two record identifiers (-1, 0, 1) as the store lays records out.
  virtual int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) = 0;
  virtual int64_t RecordIDToInt64(const TACRRecordID& id) = 0;
  virtual TACRRecordID Int64ToRecordID(int64_t value) = 0;
  // Records of the table for this session.
  virtual int64_t InternalGetRecordCount() = 0;
  // The cursor's record size and first-field offset (the null bitmap's size).
  virtual void InitCursorRecordLayout(TACRCursor& cursor);

  // Record size of the table (10131 when it has no fields).
  int32_t GetRecordSize() const;
  // The field's BLOB slot marks an in-memory value this buffer owns.
  bool IsBlobModified(const void* buffer, const TACRFieldDef& field) const;
  void SetBlobModified(bool modified, void* buffer, const TACRFieldDef& field) const;
  // SetBlobModified for every BLOB field that is not NULL in the cursor's current record.
  void SetBlobsModified(bool modified, TACRCursor& cursor) const;

  std::string TableName;
  // How record-identifier arrays of this table compare identifiers (see TACRRecordIDArray).
  bool CompareRecordIDsByPageNo = false;
  bool CompareRecordIDsAsInt64 = false;
  bool InMemory = false;
  bool Temporary = false;
};

}  // namespace acr
