// The abstract cursor: one open table as seen by one user of it. The table core, the index
// and the storage layer work with this type; the component layer's local cursor implements
// the abstract operations. A cursor is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRTypes.h"
#include "engine/foundation/ACRVarValue.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRBaseSession;
class TACRExpression;
class TACRKeyProbe;
struct TACRIntegerFieldTest;
class TACRRecordBitmap;
class TACRStream;
class TACRVariant;
class TACRCursor;

// What the core asks of the dataset component that owns a cursor; the component layer
// implements it.
class TACRCursorOwner {
 public:
  virtual ~TACRCursorOwner() = default;
  // Copy the cursor's current index definitions into the component.
  virtual void RefreshIndexDefs(TACRCursor& cursor) = 0;
};

// A record filter set by the dataset layer: answers whether the record in `buffer` is
// accepted.
using TACRRecordFilter = std::function<bool(const void* buffer, TACRCursorOwner* dataSet)>;

// BLOB stream open modes.
enum : uint8_t { bomWrite = 0, bomRead = 1, bomReadWrite = 2 };

// Saved position, an 8-byte engine block: BOF (1 byte), EOF (1 byte), PageNo (4 bytes),
// PageItemNo (2 bytes).
inline constexpr int32_t kSavedPositionSize = 8;

class TACRCursor {
 public:
  // Out of line: the record bitmap is complete only there.
  TACRCursor();
  // Returns the cursor's own record buffer.
  virtual ~TACRCursor();
  TACRCursor(const TACRCursor&) = delete;
  TACRCursor& operator=(const TACRCursor&) = delete;

  // --- Table definition ---
  // Creates the cursor's table from the definitions; the cursor is left closed.
  virtual void CreateTable(const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                           const TACRConstraintDefs& constraintDefs) = 0;
  // cascade: also a table that foreign keys of other tables reference. Refused inside a
  // transaction.
  virtual void DeleteTable(bool cascade) = 0;
  virtual void EmptyTable() = 0;
  virtual void RenameTable(const std::string& newName) = 0;  // refused inside a transaction
  // Base: renames in FieldDefs; 30345 when oldName is missing, 30346 when newName is taken.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // Copies what can be read into a new table that takes the old one's place; what went
  // wrong is appended to `log`. `session`: the copy's session (nullptr: the cursor's).
  virtual bool RepairTable(std::string& log, TACRBaseSession* session) = 0;
  virtual void AddForeignKey(const TACRConstraintDefForeignKey& foreignKey) = 0;
  // cascade: also a primary key that other tables' foreign keys reference; paired: the
  // partner constraint on the other table is dropped already.
  virtual void DropConstraint(const std::string& name, bool cascade, bool paired) = 0;
  virtual void LoadTableFromStream(TACRStream& stream) = 0;
  virtual void SaveTableToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                                 int32_t blockSize, bool ignoreOpenCursors, bool keepAttached) = 0;
  // The table as SQL text of the engine's dialect: the statements that drop and create it
  // and its indexes and that insert its visible records, in the cursor's current order.
  // Running the text rebuilds the table. The position and current record buffer are kept.
  virtual std::string GetSQLScript(bool includeCreateTable, bool includeDropTable, bool includeIndexes,
                                   bool includeDropIndexes, bool includeData, bool includeBlobData,
                                   bool useBrackets) = 0;
  // --- Opening and layout ---
  virtual void InitRecordLayout() = 0;
  // The definitions serve only to create a missing in-memory table; nullptr otherwise.
  virtual void Open(const TACRFieldDefs* fieldDefs = nullptr, const TACRIndexDefs* indexDefs = nullptr,
                    const TACRConstraintDefs* constraintDefs = nullptr) = 0;
  virtual void ReloadDefs();  // base: nothing
  virtual void Close() = 0;
  // Sets every null bit, then applies the table's default values.
  virtual void InitRecordBuffer(void* buffer, bool applyAutoinc) = 0;
  virtual TACRIndexDefs& GetIndexDefs();  // base: IndexDefs
  // --- Indexes ---
  virtual void AddIndex(const TACRIndexDef& def) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void DeleteAllIndexes() = 0;
  virtual std::string FindIndexForFields(const std::vector<std::string>& fieldNames,
                                         const std::vector<std::string>& orders,
                                         const std::vector<std::string>& cases) = 0;
  virtual std::string CreateIndexForFields(const std::vector<std::string>& fieldNames) = 0;
  // --- Records and navigation ---
  virtual bool IsTemporary() = 0;
  virtual bool IsInMemory() = 0;
  virtual bool RecordExists(const TACRRecordID& recordID) = 0;
  virtual int64_t GetRecordCount() = 0;
  // Reads the current, next or prior record into the current buffer; 0 when one was read.
  virtual int32_t GetRecord(uint8_t getMode) = 0;
  // Reads the first (`first`) or the next record of the probe's key on the current index into
  // the current buffer (TACRTableData::ReadKeyProbe): `status` as GetRecord's. False when the
  // cursor cannot probe; base: never.
  virtual bool ReadKeyProbe(TACRKeyProbe& /*probe*/, bool /*first*/, int32_t& /*status*/) { return false; }
  virtual void SetRecNo(int64_t recNo) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual void PrepareInsert() = 0;
  virtual bool LockRecordForEdit() = 0;
  virtual void CancelEdit(bool inserting) = 0;
  virtual bool PostRecord(bool inserting) = 0;
  virtual bool DeleteRecord() = 0;
  virtual void DeleteAllRecords() = 0;
  virtual void UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                const std::vector<TACRVariant*>& values, bool cascade) = 0;
  virtual void ResetRecordMap() = 0;
  virtual void SetIndexFieldNames(const std::string& fieldNames) = 0;
  // The visible fields, in this order; a non-empty alias renames the field at its place.
  virtual void SetProjection(const std::vector<std::string>& fieldNames,
                             const std::vector<std::string>& aliases) = 0;
  virtual void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) = 0;
  virtual void ClearFilter() = 0;
  // keyFields separated by ";", one value per field.
  virtual bool LocateRecord(const std::string& keyFields, const std::vector<TACRVarValue>& keyValues,
                            bool caseInsensitive, bool partialKey) = 0;
  // SearchKey over KeyFieldCount columns of the current index; exact: equal keys only, else
  // the first key not below it.
  virtual bool FindKey(bool exact) = 0;
  virtual void CancelRange() = 0;
  // Key buffers of the caller, kept until the range is cancelled.
  virtual void SetRange(void* rangeStart, void* rangeEnd, bool rangeEndExclusive, bool rangeStartExclusive,
                        int32_t rangeEndFieldCount, int32_t rangeStartFieldCount) = 0;
  virtual void SetFilterExpression(TACRExpression* expression) = 0;
  // --- BLOBs ---
  // A stream over a BLOB field (a visible field number) of the current record buffer;
  // newRecord: the buffer holds a record being inserted. Closed by CloseBlob.
  virtual TACRStream* OpenBlob(bool newRecord, int32_t fieldNo, uint8_t mode) = 0;
  // Closes that stream (a writable one stores its content as the field's value first).
  virtual void CloseBlob(TACRStream* stream) = 0;
  // Puts `size` bytes in place as the value of BLOB field `fieldNo` (a visible field number)
  // of the current record buffer, as a write stream opened, written and closed would; false
  // (nothing done) where only such a stream can, and the caller opens one. Lent (`lend`), the
  // bytes stay the caller's and are not copied: the caller keeps them, unchanged, until the
  // buffer's value is released or stored (see LendBlobSlotValue).
  virtual bool WriteBlobBytes(int32_t, const void*, int64_t, bool /*lend*/) { return false; }
  // A read stream over table field `tableFieldNo` of the current record buffer, closed by
  // CloseBlob. Base: through the visible field that shows it (10737 when none does).
  virtual TACRStream* OpenTableBlob(int32_t tableFieldNo);
  virtual void FreeBlobs(bool modifiedOnly) = 0;
  virtual int64_t GetLastAutoinc(int32_t fieldNo) = 0;
  virtual void SetLastAutoinc(int32_t fieldNo, int64_t value) = 0;
  // --- Reads and table locks ---
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void LockTableShared(int32_t errorCode) = 0;
  virtual void UnlockTableShared(int32_t errorCode) = 0;
  virtual void LockTableIntentReadWrite(int32_t errorCode) = 0;
  virtual void UnlockTableIntentReadWrite(int32_t errorCode) = 0;
  virtual void LockTableReadWrite(int32_t errorCode) = 0;
  virtual void UnlockTableReadWrite(int32_t errorCode) = 0;
  virtual bool TryLockTableShared() = 0;
  virtual bool TryUnlockTableShared() = 0;
  virtual bool TryLockTableIntentReadWrite() = 0;
  virtual bool TryUnlockTableIntentReadWrite() = 0;
  virtual bool TryLockTableReadWrite() = 0;
  virtual bool TryUnlockTableReadWrite() = 0;

  // --- Concrete routines of the base ---
  // IndexName := name; CurrentIndexID := that index's ObjectID in IndexDefs, or -1.
  void SetIndexName(const std::string& name);
  bool HasIndex() const { return CurrentIndexID != -1; }
  // Field fieldNo of FieldDefs, reached through its FieldNo in TableFieldDefs
  // (10005 / 10006 for a bad number).
  bool GetFieldData(int32_t fieldNo, void* dest, const void* buffer) const;
  void SetFieldData(int32_t fieldNo, const void* source, void* buffer);
  // Reads a field into value (NULL of the field's type when the field is NULL). BLOB types
  // are read whole through OpenBlob/CloseBlob and get a zero terminator (two bytes for wide
  // memo). byTableLayout: fieldNo indexes TableFieldDefs (10317) instead of FieldDefs (10737).
  void GetFieldAsVariant(int32_t fieldNo, TACRVariant& value, const void* buffer, bool byTableLayout);
  // Writes value into a field (nullptr buffer: the current record buffer): NULL sets the null
  // bit; BLOB types raise 11589 / 11591; others are converted to the field's type and stored
  // in at most MemoryDataSize bytes, and only then lose their null bit (a failed conversion
  // changes nothing). Bad numbers: 10318 / 10738.
  void SetFieldFromVariant(int32_t fieldNo, const TACRVariant& value, void* buffer, bool byTableLayout);
  // A RecordSize block; the first call also creates OwnRecordBuffer.
  void* AllocRecordBuffer();
  // Releases the BLOB values the buffer owns, then the buffer.
  void FreeRecordBuffer(void*& buffer);
  void* AllocDataSetBuffer();
  // Releases the BLOB values the buffer owns, zero-fills DataSetBufferSize bytes, then
  // InitRecordBuffer(buffer, false).
  void InitDataSetBuffer(void* buffer);
  void SetBOF() { BOF = true, EOF_ = false; }
  void SetEOF() { BOF = false, EOF_ = true; }
  void* SavePosition() const;
  // The position in a block of kSavedPositionSize bytes the caller provides.
  void SavePositionTo(void* block) const;
  void RestorePosition(const void* block);
  void FreePosition(void*& block) const;
  // A filter, a range or index-field restrictions: the table data then works through the
  // record set.
  bool IsRestricted() const;
  void RefreshDataSetIndexDefs();

  // --- Fields ---
  std::string TableName;
  bool InMemory = false;
  bool Temporary = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  std::string IndexName;
  int32_t CurrentIndexID = -1;
  TACRBaseSession* Session = nullptr;
  void* OwnRecordBuffer = nullptr;
  void* CurrentRecordBuffer = nullptr;
  void* OldRecordBuffer = nullptr;
  // The block the cursor's last read-only stream of a stored BLOB value read into, and its room
  // in bytes: the next such read takes it instead of a new block (a scan reading every
  // record's memo would make and free one per record). Never kept while temporary data is
  // wiped at once.
  TACRMemoryBlock SpareBlobBlock;
  int64_t SpareBlobRoom = 0;
  TACRFieldDefs TableFieldDefs;
  TACRFieldDefs FieldDefs;
  TACRIndexDefs IndexDefs;
  TACRConstraintDefs ConstraintDefs;
  std::unique_ptr<TACRRecordBitmap> RecordBitmap;
  int32_t RecordSize = 0;
  int32_t FirstFieldOffset = 0;
  int32_t DataSetBufferSize = 0;
  int32_t MemoryTableAllocBy = 1000;
  TACRExpression* FilterExpression = nullptr;
  TACRExpression* ConditionExpression = nullptr;
  TACRRecordFilter FilterCallback;
  // When not empty: a mark per field (table layout) whose stored value the cursor's reads load
  // into CurrentRecordBuffer; the stored values of the other fields are left out (empty). For
  // a reader that looks at no other field of the rows it moves over and edits none of them.
  // The fields of the cursor's index, filter and condition are loaded whatever it says.
  std::vector<uint8_t> ReadFields;
  void* RangeStart = nullptr;
  void* RangeEnd = nullptr;
  // Key columns each range key sets (0: IndexFieldCount, or else all columns of the index).
  int32_t RangeStartKeyFieldCount = 0;
  int32_t RangeEndKeyFieldCount = 0;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t IndexFieldCount = 0;
  // The record set may stay in the order the scan found it (the join's inner cursor).
  bool UnorderedResult = false;
  // The reader moves over the rows once, from the first to the last, asking no count, number
  // or step back on the way (the copy of a query's rows): while its record set is not built,
  // a cursor without an index whose restrictions have to read every record finds each next
  // record that passes them as it moves and reads it once, instead of collecting all of them
  // first and reading each again. Whatever else is asked builds the record set as before.
  bool ReadsForwardOnce = false;
  // For such a reader: a record that fails this test is of no use to it (the first key of an
  // ordered window against the window's last row), so the walk may pass over it unread. The
  // reader owns the test, may change it between reads and still judges every record it is
  // given; it clears the pointer before the test goes. Ignored by every other read.
  const TACRIntegerFieldTest* OnwardTest = nullptr;
  void* SearchKey = nullptr;
  int32_t KeyFieldCount = 0;
  TACRRecordID CurrentRecordID;
  bool BOF = true;
  bool EOF_ = false;  // EOF is a C library macro
  bool RepairMode = false;
  bool KeepTemporaryTable = false;
  bool Opened = false;
  int32_t Status = 0;
  std::string StatusMessage;
  TACRCursorOwner* DataSet = nullptr;

 private:
  const TACRFieldDef& PickField(int32_t fieldNo, bool byTableLayout, int32_t tableCode, int32_t cursorCode,
                                int32_t& tableFieldNo) const;
};

// A cursor's position saved for a scope, put back only on request. Kept in the object itself:
// every find by key saves one, and a block from the memory manager would cost more than the
// rest of a cached lookup's bookkeeping.
class TACRSavedPosition {
 public:
  explicit TACRSavedPosition(TACRCursor& cursor) : Cursor(cursor) { cursor.SavePositionTo(Block); }
  TACRSavedPosition(const TACRSavedPosition&) = delete;
  TACRSavedPosition& operator=(const TACRSavedPosition&) = delete;

  const void* Get() const { return Block; }
  void Restore() { Cursor.RestorePosition(Block); }

 private:
  TACRCursor& Cursor;
  alignas(8) uint8_t Block[kSavedPositionSize];
};

}  // namespace acr
