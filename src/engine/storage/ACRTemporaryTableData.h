// The "TEMP" database and its tables: scratch tables filled by appending, read in insertion
// order or through their indexes, gone when their last cursor closes. Rows live in a
// TACRTemporaryRecordManager, index pages in a TACRTemporaryPageManager, BLOB values in one
// appended TACRTemporaryStream. Threading: a temporary table takes no table lock (its cursor's
// thread uses it); the database's own lock guards naming and its table list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRCompressedBLOBStream.h"
#include "engine/foundation/ACRTemporaryStream.h"
#include "engine/tables/ACRDatabaseData.h"
#include "engine/tables/ACRTableBlobStream.h"
#include "engine/tables/ACRTableData.h"
#include "engine/tables/ACRTemporaryPageManager.h"

namespace acr {

class TACRTemporaryRecordManager;

// Stream form of a table: the field definitions, the index definitions with the page set, the
// record manager's form (ACRTemporaryRecordManager.h), then the BLOB stream's size (Int64,
// 11194 / 11195; 0 without one) and its bytes.
// BLOB entry in the BLOB stream: BlockCount Int32, UncompressedSize Int64, CompressedSize
// Int64, then the block chain; a record's BLOB field holds the Int64 position of its entry.
class TACRTemporaryTableData : public TACRTableData {
 public:
  TACRTemporaryTableData(TACRDatabaseData* databaseData, int32_t writeBufferRecords = 10,
                         int32_t recordGrowBy = 1000);
  ~TACRTemporaryTableData() override;

  TACRPageManager* GetPageManager() override { return PageManager.get(); }
  void CreateRecordManager() override;
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override;
  int64_t RecordIDToInt64(const TACRRecordID& id) override;
  TACRRecordID Int64ToRecordID(int64_t value) override;
  int64_t InternalGetRecordCount() override;  // 10133 without a record manager

  // 10132 without fields, 11426 with a foreign key.
  void CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                   const TACRConstraintDefs& constraintDefs);
  // Drops the indexes and leaves the database's table list.
  void DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool ignoreOpenCursors) override;
  // All rows and index pages go; a table with BLOB fields gets a new, empty BLOB stream.
  void EmptyTable(TACRCursor* cursor, bool ignoreActions) override;
  void OpenCursor(TACRCursor& cursor) override;
  // The last cursor to close deletes the table unless it asks to keep it.
  void CloseCursor(TACRCursor& cursor) override;
  void AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) override;

  // Appends the cursor's record and its keys (10134, 10135); a failure raises and leaves the
  // table and the cursor as they were. A cursor that works on a record set is repositioned.
  void InsertRecord(TACRCursor& cursor) override;
  // Rows of a temporary table are never changed or deleted: 11301.
  [[noreturn]] void DeleteRecord(TACRCursor& cursor) override;
  [[noreturn]] void UpdateRecord(TACRCursor& cursor) override;
  [[noreturn]] void DeleteAllRecords(TACRCursor& cursor) override;
  [[noreturn]] void UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                                     const std::vector<TACRVariant*>& values, bool skipForeignKeys) override;
  void InternalSetRecNo(TACRCursor& cursor, int64_t recNo) override;  // 10136
  int64_t InternalGetRecNo(TACRCursor& cursor) override;              // 10137

  // The value's entry copied out of the BLOB stream, with the compressed BLOB stream over it.
  // 10140 without a BLOB stream; 10141 / 10142 for an entry that cannot be read. A NULL
  // field or write mode give a new, empty value (a new record's own value is read as any other).
  std::unique_ptr<TACRTableBlobStream> GetBlobStream(TACRCursor& cursor, bool truncate, int32_t fieldNo,
                                                     uint8_t openMode) override;
  // Nothing unless the value was changed; size 0 sets the field NULL; otherwise a new entry is
  // appended (10422, 10145) and the field points at it. 10144 without a BLOB stream.
  void SetBlobFromStream(TACRCursor& cursor, int32_t fieldNo, TACRTableBlobStream& source) override;
  bool SetBlobBytes(TACRCursor&, int32_t, const void*, int64_t, bool) override { return false; }
  // A field holds a position in the BLOB stream, not a value of its own: entries are never
  // freed one by one (they go with the table's BLOB stream).
  void FreeBlobData(void*, int32_t) override {}

  void SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode, int32_t blockSize,
                    bool ignoreOpenCursors) override;
  // Every part is checked before it is trusted; the table takes a new unique name.
  void LoadFromStream(TACRCursor* cursor, TACRStream& stream) override;

  TACRTemporaryRecordManager& Records() const;

  std::unique_ptr<TACRTemporaryStream> BlobStream;
  int32_t WriteBufferRecords;
  int32_t RecordGrowBy;
  std::unique_ptr<TACRTemporaryPageManager> PageManager;
};

class TACRTemporaryDatabaseData : public TACRDatabaseData {
 public:
  TACRTemporaryDatabaseData();
  // The session gets the smallest number no connected session uses.
  void ConnectSession(TACRBaseSession& session) override;
  // A new table named "TEMPORARY_TABLE_<number>-<thread id>", unique in the database; the
  // cursor takes the name.
  std::shared_ptr<TACRTableData> CreateTableData(TACRCursor& cursor) override;
  // A temporary database is never saved or loaded as a whole: 11301.
  void LoadFromStream(TACRStream& stream) override;
  void SaveToStream(TACRStream& stream) override;
  // A fresh unique table name.
  std::string NewTableName();
};

}  // namespace acr
