// The in-process cursor: one table of a database reached through a local session, as the
// dataset components, the SQL layer and the engine itself see it. It keeps the position,
// buffers, projection, filter, range and open BLOB streams of its owner and forwards the
// work to the shared table object. Record buffers are the table's record (R bytes) followed
// by the record identifier (6 bytes) and a bookmark-flag byte. A cursor is used by one
// thread at a time; what it shares lives in the table and database objects, which lock
// themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/ACRCursor.h"

namespace acr {

class TACRDatabaseData;
class TACRLocalBLOBStream;
class TACRLocalSession;
class TACRTableData;

// Bookmark flags at offset R + 6 of a record buffer.
enum : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

// Outcome codes of the last lock, cancel, post or delete (Status).
enum : int32_t {
  csOK = 0,
  csInsertRefused = -1,
  csUpdateRefused = -2,
  csDeleteRefused = -3,
  csConstraintViolated = -8,
  csTemporaryLock = -9,
  csTemporaryDelete = -10,
  csTemporaryCancel = -11,
};

class TACRLocalCursor : public TACRCursor {
 public:
  TACRLocalCursor();
  // Closes (errors cannot be reported here: close first to see them).
  ~TACRLocalCursor() override;

  // --- Table definition (the cursor is closed first and left closed) ---
  // 10523 without a table object; an in-memory or temporary table of that name is dropped
  // first. The cursor keeps the table object without opening it.
  void CreateTable(const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                   const TACRConstraintDefs& constraintDefs) override;
  // 10838 for a disk table inside a transaction; 20017 while another cursor of the process
  // has the table; 10027 without it.
  void DeleteTable(bool cascade) override;
  void EmptyTable() override;  // 10073
  // 10839 inside a transaction (disk); 10150 while another cursor has it; 10151 without it.
  void RenameTable(const std::string& newName) override;
  // 11165 inside a transaction (disk); 10150 while another cursor has it; 11166 without it.
  void RenameField(const std::string& oldName, const std::string& newName) override;
  bool RepairTable(std::string& log, TACRBaseSession* session) override;
  void AddForeignKey(const TACRConstraintDefForeignKey& foreignKey) override;  // 11582, 11583
  void DropConstraint(const std::string& name, bool cascade, bool paired) override;  // 11484, 11486
  // Loads an in-memory table image; the table of its name is replaced only once the image
  // has loaded whole.
  void LoadTableFromStream(TACRStream& stream) override;
  void SaveTableToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode, int32_t headerValue,
                         bool ignoreOpenCursors, bool keepAttached) override;
  std::string GetSQLScript(bool includeCreateTable, bool includeDropTable, bool includeIndexes,
                           bool includeDropIndexes, bool includeData, bool includeBlobData,
                           bool useBrackets) override;

  // --- Opening and layout ---
  void InitRecordLayout() override;
  // 10028 when the table is not there (an in-memory table is created from the definitions
  // when they are given). Positioned before the first record; the layout is set.
  void Open(const TACRFieldDefs* fieldDefs = nullptr, const TACRIndexDefs* indexDefs = nullptr,
            const TACRConstraintDefs* constraintDefs = nullptr) override;
  void ReloadDefs() override;
  void Close() override;
  void InitRecordBuffer(void* buffer, bool setDefaults) override;
  TACRIndexDefs& GetIndexDefs() override;
  // Attaches to a table object directly, without registering with it (index builds).
  void OpenForTableData(TACRTableData& tableData);

  // --- Indexes ---
  void AddIndex(const TACRIndexDef& def) override;    // 20022
  void DeleteIndex(const std::string& name) override;  // 20021
  void DeleteAllIndexes() override;
  std::string FindIndexForFields(const std::vector<std::string>& fieldNames, const std::vector<std::string>& orders,
                                 const std::vector<std::string>& cases) override;
  std::string CreateIndexForFields(const std::vector<std::string>& fieldNames) override;  // 11394

  // --- Records and navigation (an operation on a closed cursor raises 10041) ---
  bool IsTemporary() override;
  bool IsInMemory() override;
  bool RecordExists(const TACRRecordID& recordID) override;
  int64_t GetRecordCount() override;
  // 0 read (its identifier is written after the record), 1 before the first, 2 after the
  // last, 3 not readable.
  int32_t GetRecord(uint8_t getMode) override;
  bool ReadKeyProbe(TACRKeyProbe& probe, bool first, int32_t& status) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  void PrepareInsert() override {}
  bool LockRecordForEdit() override;
  void CancelEdit(bool inserting) override;
  // Outcome in Status and StatusMessage; true for success.
  bool PostRecord(bool inserting) override;
  bool DeleteRecord() override;
  void DeleteAllRecords() override;
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TACRVariant*>& values,
                        bool cascade) override;
  void ResetRecordMap() override;
  void SetIndexFieldNames(const std::string& fieldNames) override;  // 11393
  // 10321, 10322, 10323.
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& aliases) override;
  // A text that does not parse leaves the filter as it was.
  void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  bool LocateRecord(const std::string& keyFields, const std::vector<TACRVarValue>& keyValues, bool caseInsensitive,
                    bool partialKey) override;
  bool FindKey(bool exact) override;
  void CancelRange() override;
  void SetRange(void* rangeStart, void* rangeEnd, bool rangeEndExclusive, bool rangeStartExclusive,
                int32_t rangeEndFieldCount, int32_t rangeStartFieldCount) override;
  // The cursor owns the expression from now on (an earlier one is left to its owner).
  void SetFilterExpression(TACRExpression* expression) override;

  // --- BLOBs ---
  // 10110 for a bad field number or a field that is not a BLOB, memo or wide memo, 10113 on a
  // closed cursor, 10115 for a second writable stream on one field (any number of read
  // streams may be open beside it).
  TACRStream* OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) override;
  TACRStream* OpenTableBlob(int32_t tableFieldNo) override;
  // 10119 for nullptr or for a written stream while there is no current record buffer to store
  // it into (the stream then stays open); 10120 for a stream this cursor did not open.
  void CloseBlob(TACRStream* stream) override;
  bool WriteBlobBytes(int32_t fieldNo, const void* data, int64_t size, bool lend) override;
  // Drops the open streams without writing them (only the writable ones when asked).
  void FreeBlobs(bool writableOnly) override;
  int64_t GetLastAutoinc(int32_t fieldNo) override;
  void SetLastAutoinc(int32_t fieldNo, int64_t value) override;

  // --- Reads and table locks ---
  void BeginRead() override;
  void EndRead() override;
  // Disk tables only (others: nothing, and the try-forms answer false); inside a
  // transaction nothing is done (the try-forms answer true). A refusal raises `errorCode`.
  void LockTableShared(int32_t errorCode) override;
  void UnlockTableShared(int32_t errorCode) override;
  void LockTableIntentReadWrite(int32_t errorCode) override;
  void UnlockTableIntentReadWrite(int32_t errorCode) override;
  void LockTableReadWrite(int32_t errorCode) override;
  void UnlockTableReadWrite(int32_t errorCode) override;
  bool TryLockTableShared() override;
  bool TryUnlockTableShared() override;
  bool TryLockTableIntentReadWrite() override;
  bool TryUnlockTableIntentReadWrite() override;
  bool TryLockTableReadWrite() override;
  bool TryUnlockTableReadWrite() override;

  // --- Transaction state (the session's transaction calls them) ---
  // Keeps the position and a copy of the current record buffer.
  void SaveState();
  // Puts them back (at rollback) and drops them.
  void RestoreState();
  void FreeSavedState();

  // The record data size R (the buffer's trailer follows it).
  int32_t RecordDataSize() const { return RecordSize > 7 ? RecordSize - 7 : 0; }
  // The cursor's own record buffer as its current buffer (made on first use).
  void* UseOwnRecordBuffer();
  TACRLocalSession* LocalSession() const;

  std::shared_ptr<TACRTableData> TableData;
  // The owner supplies the visible field list (FieldDefs): the cursor neither replaces nor
  // clears it.
  bool ExternalFieldList = false;
  bool AttachedDirectly = false;
  std::vector<std::unique_ptr<TACRLocalBLOBStream>> OpenBlobs;

 private:
  // The session's database object (`code` when there is none).
  std::shared_ptr<TACRDatabaseData> SessionDatabase(int32_t code);
  TACRTableData& Table() const;  // 10041 while closed
  int32_t SessionNumber() const;
  bool IsDiskTable() const { return !InMemory && !Temporary; }
  bool SessionInTransaction() const;
  // Writes the current record's identifier after the record data.
  void MarkCurrentRecord(uint8_t flag);
  // Copies of the table's index and constraint definitions.
  void RefreshDefs();
  TACRStream* OpenStream(bool newRecord, int32_t tableFieldNo, uint8_t mode);
  void DropBlob(size_t at, bool notify);
  // The table object a whole-table operation works on: the open one of the process when
  // there is one (refused with `busyCode` while another cursor holds it), else a fresh one
  // for a disk table; nullptr when an in-memory or temporary table is not there.
  std::shared_ptr<TACRTableData> TableForOperation(TACRDatabaseData& database, int32_t busyCode);
  void RefuseInTransaction(int32_t code);
  // One lock or unlock of the session's table lock in `mode` (S, IRW, RW); false when it was
  // refused; with `raise` a refusal raises errorCode instead.
  bool ChangeTableLock(uint8_t mode, bool unlock, bool raise, int32_t errorCode);
  // PostRecord; with `raiseWriteFailure` a failure of the table's write (not a constraint's
  // refusal) raises instead of answering false.
  bool PostRecord(bool inserting, bool raiseWriteFailure);
  // Repair steps.
  bool CopyRecordsInto(TACRLocalCursor& target, std::string& log);
  // One record into the copy; `writeFailed` is set when the copy could not take it.
  void CopyCurrentRecord(TACRLocalCursor& target, std::vector<int64_t>& extremes, bool first, bool& writeFailed);
  // The copy, made without the table's foreign keys (`keys`), takes the table's name and then
  // its keys; the damaged table goes.
  bool SwapRepairedTable(TACRLocalCursor& copy, const TACRConstraintDefs& keys, std::string& log);
  // Opens the table exclusively and puts `keys` in place of its foreign keys and partners.
  void ReplaceForeignKeys(const TACRConstraintDefs& keys);
  // Runs `body` and closes the cursor after it, also when `body` raises (a close that fails
  // then never hides the first error).
  template <class Body>
  void CloseAfter(Body&& body) {
    try {
      body();
    } catch (...) {
      try {
        Close();
      } catch (...) {
      }
      throw;
    }
    Close();
  }

  std::shared_ptr<TACRDatabaseData> DatabaseData;
  std::unique_ptr<TACRExpression> Filter;
  void* SavedPosition = nullptr;
  void* SavedRecord = nullptr;
  TACRLocalSession* AttachedSession = nullptr;
};

// Registers the cursors the table core opens for itself: related-table cursors (foreign-key
// actions, dropping a partner constraint) and table cursors for index builds. Done once by
// the first local session; safe to call again.
void RegisterLocalCursorOpeners();

}  // namespace acr
