// Test doubles: a cursor whose abstract operations do nothing (a memo BLOB can be served from
// a memory stream), and a table data over given field definitions.
#pragma once

#include <memory>
#include <stdexcept>

#include "engine/foundation/ACRMemoryStream.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRTableData.h"

namespace acr::test {

// The methods that TACRCursor implements itself stay real, so tests reach engine code through this
// class. The overrides only count calls or return fixed answers, which a test must not take for
// the state of a table.
class StubCursor : public TACRCursor {
 public:
  void CreateTable(const TACRFieldDefs&, const TACRIndexDefs&, const TACRConstraintDefs&) override {}
  void DeleteTable(bool) override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  bool RepairTable(std::string&, TACRBaseSession*) override { return true; }
  void AddForeignKey(const TACRConstraintDefForeignKey&) override {}
  void DropConstraint(const std::string&, bool, bool) override {}
  void LoadTableFromStream(TACRStream&) override {}
  void SaveTableToStream(TACRStream&, TCompressionAlgorithm, uint8_t, int32_t, bool, bool) override {}
  std::string GetSQLScript(bool, bool, bool, bool, bool, bool, bool) override { return {}; }
  void InitRecordLayout() override {}
  void Open(const TACRFieldDefs*, const TACRIndexDefs*, const TACRConstraintDefs*) override {}
  void Close() override {}
  // Only counts the call and leaves the bytes alone, so whatever a test finds cleared was cleared
  // by the base class.
  void InitRecordBuffer(void*, bool) override { ++initRecordBufferCalls; }
  void AddIndex(const TACRIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  std::string FindIndexForFields(const std::vector<std::string>&, const std::vector<std::string>&,
                                 const std::vector<std::string>&) override {
    return {};
  }
  std::string CreateIndexForFields(const std::vector<std::string>&) override { return {}; }
  bool IsTemporary() override { return false; }
  bool IsInMemory() override { return false; }
  // From here on the stub describes a table without records: nothing exists, the count is 0 and
  // there is no current record number.
  bool RecordExists(const TACRRecordID&) override { return false; }
  int64_t GetRecordCount() override { return 0; }
  int32_t GetRecord(uint8_t) override { return 2; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return -1; }
  void PrepareInsert() override {}
  bool LockRecordForEdit() override { return true; }
  void CancelEdit(bool) override {}
  bool PostRecord(bool) override { return true; }
  bool DeleteRecord() override { return true; }
  void DeleteAllRecords() override {}
  void UpdateAllRecords(const std::vector<std::string>&, const std::vector<TACRVariant*>&, bool) override {}
  void ResetRecordMap() override {}
  void SetIndexFieldNames(const std::string&) override {}
  void SetProjection(const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void SetFilter(const std::string&, bool, bool) override {}
  void ClearFilter() override {}
  // Searches find nothing, whatever values are passed.
  bool LocateRecord(const std::string&, const std::vector<TACRVarValue>&, bool, bool) override { return false; }
  bool FindKey(bool) override { return false; }
  void CancelRange() override {}
  void SetRange(void*, void*, bool, bool, int32_t, int32_t) override {}
  void SetFilterExpression(TACRExpression*) override {}
  // Each call returns the same member stream, whatever field or mode is asked for, so two open
  // BLOBs would share content and position. The cursor owns the stream and the caller must not
  // delete it.
  TACRStream* OpenBlob(bool, int32_t, uint8_t) override {
    ++openBlobs;
    return &blob;
  }
  // The stream passed in is ignored and stays usable. openBlobs is 0 again when opens and closes
  // balance, and negative after one close too many.
  void CloseBlob(TACRStream*) override { --openBlobs; }
  void FreeBlobs(bool) override {}
  int64_t GetLastAutoinc(int32_t) override { return 0; }
  void SetLastAutoinc(int32_t, int64_t) override {}
  void BeginRead() override {}
  void EndRead() override {}
  void LockTableShared(int32_t) override {}
  void UnlockTableShared(int32_t) override {}
  void LockTableIntentReadWrite(int32_t) override {}
  void UnlockTableIntentReadWrite(int32_t) override {}
  void LockTableReadWrite(int32_t) override {}
  void UnlockTableReadWrite(int32_t) override {}
  // The attempts succeed at once, because the stub holds no lock that could be in the way.
  bool TryLockTableShared() override { return true; }
  bool TryUnlockTableShared() override { return true; }
  bool TryLockTableIntentReadWrite() override { return true; }
  bool TryUnlockTableIntentReadWrite() override { return true; }
  bool TryLockTableReadWrite() override { return true; }
  bool TryUnlockTableReadWrite() override { return true; }

  // Public, so that a test can write the BLOB content before the cursor reads it.
  TACRMemoryStream blob;
  int openBlobs = 0;
  int initRecordBufferCalls = 0;
};

// Table data with nothing stored behind it. A test fills defs and recordCount directly, and the
// base class sees the change at its next call, since both are read afresh each time.
class StubTableData : public TACRTableData {
 public:
  const TACRFieldDefs& GetFieldDefs() const override { return defs; }
  // There are no pages, so a test may use only operations that do not need a page manager.
  TACRPageManager* GetPageManager() override { return nullptr; }
  // The page decides first and the item only within one page, so 1/5 sorts before 2/0. The numbers
  // are compared, not subtracted, because the unsigned page difference 1 - 2 would wrap to a large
  // positive value.
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override {
    if (a.PageNo != b.PageNo) return a.PageNo < b.PageNo ? -1 : 1;
    return a.PageItemNo == b.PageItemNo ? 0 : (a.PageItemNo < b.PageItemNo ? -1 : 1);
  }
  // The page goes above the low 16 bits that hold the item: 1/5 becomes 65536 + 5 = 65541.
  // Widening before the shift keeps pages from 65536 up intact, and the integers sort in the same
  // order as CompareRecordIDs.
  int64_t RecordIDToInt64(const TACRRecordID& id) override {
    return (int64_t{id.PageNo} << 16) | id.PageItemNo;
  }
  // Reverses the packing: 65541 >> 16 gives page 1 and the low 16 bits give item 5.
  TACRRecordID Int64ToRecordID(int64_t v) override {
    return {static_cast<uint32_t>(v >> 16), static_cast<uint16_t>(v & 0xFFFF)};
  }
  int64_t InternalGetRecordCount() override { return recordCount; }

  TACRFieldDefs defs;
  // Set by a test to imitate a table of that size, as for the growth of a record bitmap.
  int64_t recordCount = 0;
};

}  // namespace acr::test
