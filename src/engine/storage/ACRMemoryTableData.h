// The "MEMORY" database and its tables: full tables (fields, indexes, constraints,
// sequences, BLOBs) that live only in process memory, and their "ACS1" stream form.
// Threading: every data operation of a table runs under the table's write lock; the
// database's own lock guards its session and table lists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRMemoryPageManager.h"
#include "engine/tables/ACRTableData.h"

namespace acr {

class TACRMemoryRecordManager;

class TACRMemoryTableData : public TACRTableData {
 public:
  TACRMemoryTableData(TACRDatabaseData* databaseData, int32_t allocBy);
  ~TACRMemoryTableData() override;

  TACRPageManager* GetPageManager() override { return &PageManager; }
  void CreateRecordManager() override;
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override;
  int64_t RecordIDToInt64(const TACRRecordID& id) override { return id.PageNo; }
  TACRRecordID Int64ToRecordID(int64_t value) override;
  int64_t InternalGetRecordCount() override;

  // 10025 without fields; the definitions are checked, the managers built, the foreign keys
  // checked against their referenced tables, the record manager made, the cursor's layout set.
  void CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                   const TACRConstraintDefs& constraintDefs);
  // 11494 when a delete action refers to this table (unless ignored); every record's BLOB
  // values are released, then the records and the index pages.
  void EmptyTable(TACRCursor* cursor, bool ignoreActions) override;
  // 11491 when the database has a table of that name.
  void RenameTable(TACRCursor* cursor, const std::string& newName) override;
  void OpenCursor(TACRCursor& cursor) override;
  void CloseCursor(TACRCursor& cursor) override;
  // Index and constraint changes run locked (and under the cursor-list lock where cursors
  // see the change); the pages they change are committed at once.
  void AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) override;
  void DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) override;
  void EmptyIndex(int32_t indexObjectID, int32_t sessionID) override;
  void DeleteAllIndexes(TACRCursor* cursor) override;
  void EmptyAllIndexes(int32_t sessionID) override;
  void DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                      bool relatedSideDone) override;
  // The field's autoincrement sequence continues after `value` (10575 for a bad field number).
  void SetLastAutoinc(int32_t fieldNo, TACRCursor& cursor, int64_t value) override;
  // The value the session last took from the field's autoincrement sequence (30335 for a bad
  // field number; 30012 when the session took none yet).
  int64_t GetLastAutoinc(int32_t fieldNo, int32_t sessionID) override;
  void BeginRead(int32_t sessionID) override;
  void EndRead(int32_t sessionID) override;

  // Reads and scans of the table core, under the table's lock (a scan takes it unless the
  // caller says it holds it).
  bool ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                        const TACRScanSearchCondition* extraCondition, bool restart, bool forward,
                        TACRRecordID* outRecordID, TACRRecordBitmap* bitmap, bool alreadyLocked,
                        bool anyOne) override;
  bool RecordExists(TACRCursor& cursor) override;
  uint8_t GetRecord(TACRCursor& cursor, uint8_t getMode) override;
  bool ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status) override;
  void CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer, void* oldBuffer,
                        bool isInsert, const TACRRecordID& recordID, bool skipForeignKeys) override;
  void SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc) override;
  // A BLOB field of a record read from the table names the table's own value (the buffer
  // does not own it): it is opened in place, under the table's lock.
  std::unique_ptr<TACRTableBlobStream> GetBlobStream(TACRCursor& cursor, bool truncate, int32_t fieldNo,
                                                     uint8_t openMode) override;
  // The record count, record-number positioning and record number of the table core, locked.
  virtual int64_t LockedGetRecordCount(TACRCursor& cursor, bool alreadyLocked);
  virtual void LockedSetRecNo(TACRCursor& cursor, int64_t recNo);
  virtual int64_t LockedGetRecNo(TACRCursor& cursor);

  // Record operations on the cursor's current record buffer / identifier. A failure raises
  // and leaves the table as it was. A cursor that works on a record set is repositioned in it.
  void InsertRecord(TACRCursor& cursor) override;
  // Delete actions run first; then the record's keys go, then the record; its BLOB values
  // are released only once the record is gone. The cursor moves to the next record it sees
  // (else the previous one; else before the first).
  void DeleteRecord(TACRCursor& cursor) override;
  // Update actions run first (when the primary key changed), then keys and record.
  void UpdateRecord(TACRCursor& cursor) override;
  // Every record the cursor sees (its record set, or the whole table): 11311 when it sees
  // more than the table has; the whole table without delete actions is emptied in one step
  // (records, BLOB values and index pages), otherwise record by record with the delete
  // actions. The cursor ends before the first record.
  void DeleteAllRecords(TACRCursor& cursor) override;
  void UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                        const std::vector<TACRVariant*>& values, bool skipForeignKeys) override;
  // 1-based live-record numbers: the cursor's current identifier := the slot of recNo.
  void InternalSetRecNo(TACRCursor& cursor, int64_t recNo) override;
  int64_t InternalGetRecNo(TACRCursor& cursor) override;

  // The "ACS1" table stream (see ACRMemoryTableStream.h). 10085 when the payload cannot be
  // compressed.
  void SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode, int32_t blockSize,
                    bool ignoreOpenCursors) override;
  // 11607 without a cursor; 10152 with cursors attached. The stream is checked before it
  // is trusted; a damaged one raises and leaves the table empty under the cursor's name.
  void LoadFromStream(TACRCursor* cursor, TACRStream& stream) override;
  // The load itself; fallbackName is the name the table keeps when the stream is damaged.
  void LoadTable(TACRStream& stream, const std::string& fallbackName);

  TACRMemoryRecordManager& Records() const;

  int32_t LoadedRecordCount = 0;
  int32_t MemoryTableAllocBy;
  TACRMemoryPageManager PageManager;

 private:
  void SavePayload(TACRStream& payload);
  void LoadPayload(TACRStream& payload);
  void LoadRecords(TACRStream& payload);
  void ReleaseAllRecords();
  // DeleteRecord under the caller's lock; the cursor moves to the neighbour when asked.
  void RemoveRecord(TACRCursor& cursor, bool moveToNeighbour);
};

class TACRMemoryDatabaseData : public TACRDatabaseData {
 public:
  TACRMemoryDatabaseData();

  // Numbers 0, 1, 2, ... in connection order, never reused.
  void ConnectSession(TACRBaseSession& session) override;
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) override;
  // Int32 table count (11759 / 11760), then one table stream per table in the order of the
  // table list. Loading without a session adds the tables; a name already open raises 11491.
  // With `loadTable` (a session's cursor, which replaces a table of the stored name) each
  // table stream is read through it, under the database lock.
  void SaveToStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode, int32_t blockSize);
  void LoadFromStream(TACRStream& stream) override;
  void LoadFromStream(TACRStream& stream, const std::function<void(TACRStream&)>& loadTable);

  int32_t LastSessionID = -1;
};

}  // namespace acr
