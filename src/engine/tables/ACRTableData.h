// The one shared object per open table of a database: its managers (fields, indexes,
// constraints, sequences, records), its attached cursors, its table-wide locks and name, and
// every change of the table's definition. The disk, temporary and in-memory stores derive
// from it. Threading: any thread of any session may reach it; the base operations take none
// of the three locks themselves: the stores call them inside their own locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRFieldDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRRecordID.h"
#include "engine/tables/ACRTransaction.h"

namespace acr {

class TACRBaseConstraintManager;
class TACRBaseFieldManager;
class TACRBaseIndexManager;
class TACRBaseRecordManager;
class TACRBaseSequenceManager;
class TACRBaseSession;
class TACRCursor;
class TACRDatabaseData;
class TACRExpression;
class TACRIndex;
struct TACRReadStateKey;
class TACRIndexOwner;
class TACRKeyProbe;
class TACRPageManager;
class TACRRecordBitmap;
struct TACRPageValidate;
class TACRRecordBufferCache;
class TACRStream;
class TACRTableBlobStream;
class TACRVariant;
struct TACRRecordReadRequest;
struct TACRRemovedNode;
struct TACRScanRun;
class TACRScanSearchConditionArray;
struct TACRScanSearchCondition;
class TACRTableData;

// The session number a cursor works under: its session's, or the system session's when it
// has none.
int32_t CursorSessionID(const TACRCursor* cursor);

// Opens an internal cursor on another table of the same database, in `session`, exclusively
// or shared, in memory when `inMemory`; the cursor is attached to that table's data. The
// cursor layer registers it at start-up; definition changes that reach a related table
// (dropping a foreign key's partner, deleting or renaming a referenced table) go through it.
using TACRRelatedCursorOpener = std::function<std::unique_ptr<TACRCursor>(
    TACRBaseSession* session, const std::string& tableName, bool inMemory, bool exclusive)>;
void SetRelatedCursorOpener(TACRRelatedCursorOpener opener);

// Opens a cursor attached straight to `tableData` (not registered with it), in `like`'s
// session, with its own record buffer, positioned before the first record: what an index
// build reads the table's records through. The cursor layer registers it at start-up.
using TACRTableCursorOpener =
    std::function<std::unique_ptr<TACRCursor>(TACRTableData& tableData, TACRCursor& like)>;
void SetTableCursorOpener(TACRTableCursorOpener opener);

// Which walk the last scan of a table took (read by the tests and diagnostics).
enum class TACRScanPath : uint8_t {
  None,             // nothing walked: empty table, contradictory conditions, whole table
  Full,             // every record, in the cursor's order
  CursorIndex,      // a range of the cursor's own index
  OtherIndexByID,   // a range of another index, results in record-identifier order
  OtherIndexByKey,  // a range of another index, results in the cursor's index order
  KeyList,          // one equality range of an index per key of a list, results in record order
};

// The prefix that stands in front of constraint names while a table is being restructured.
inline constexpr const char* kForeignKeyTempPrefix = "ACRFKTNP_";
// The name without the prefix (compared without regard to case); a name that is only the
// prefix raises 11585.
std::string StripForeignKeyTempPrefix(const std::string& name);

// Create-table checks of the definitions, with the table's name in the messages: fields
// (11429, 11432, 11430), indexes (11433, 11434, 11428, 11427), constraints (11431).
void ValidateTableFields(const std::string& tableName, const TACRFieldDefs& fieldDefs);
void ValidateTableIndexes(const std::string& tableName, const TACRIndexDefs& indexDefs);
void ValidateTableConstraints(const std::string& tableName, const TACRConstraintDefs& constraintDefs);
// All three, in that order: what a store checks before it builds a new table.
void ValidateTableDefinitions(const std::string& tableName, const TACRFieldDefs& fieldDefs,
                              const TACRIndexDefs& indexDefs, const TACRConstraintDefs& constraintDefs);

class TACRTableData : public TACRTransactionTable {
 public:
  explicit TACRTableData(TACRDatabaseData* databaseData = nullptr);
  // Frees the record buffer cache, then the index, field, constraint and record managers.
  virtual ~TACRTableData();
  TACRTableData(const TACRTableData&) = delete;
  TACRTableData& operator=(const TACRTableData&) = delete;

  // --- Store hooks ---
  virtual TACRPageManager* GetPageManager() = 0;
  // How the table's cached pages (its index pages too) are checked against the store;
  // nullptr: every cached page is checked.
  virtual const TACRPageValidate* GetPageValidate() { return nullptr; }
  virtual int32_t GetTableID() { return -1; }
  // The store's record manager, into RecordManager.
  virtual void CreateRecordManager() {}
  // A new, closed index object of the kind this table keeps: the B-tree, reaching the table
  // through `owner`.
  virtual std::unique_ptr<TACRIndex> CreateIndexObject(TACRIndexOwner& owner);
  // A cursor over this table's records for an index build (the registered opener).
  virtual std::unique_ptr<TACRCursor> OpenTableCursor(TACRCursor& like);
  // The table's field definitions: the record layout.
  virtual const TACRFieldDefs& GetFieldDefs() const;
  // Orders two record identifiers (-1, 0, 1) as the store lays records out.
  virtual int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) = 0;
  virtual int64_t RecordIDToInt64(const TACRRecordID& id) = 0;
  virtual TACRRecordID Int64ToRecordID(int64_t value) = 0;
  // Records of the table for this session.
  virtual int64_t InternalGetRecordCount() = 0;
  // The cursor's record size and first-field offset (the null bitmap's size).
  virtual void InitCursorRecordLayout(TACRCursor& cursor);

  // --- Definition changes (base behaviour; the stores wrap them in their locks) ---
  // Frees the old index manager, gives every definition a new ObjectID and makes a new
  // manager that holds copies of them.
  virtual void CreateIndexManager(const TACRIndexDefs& indexDefs);
  void Lock(bool write);
  void Unlock();
  // 20017 with attached cursors (unless ignored), 11481 for a table with foreign keys or
  // references (unless ignored); with a session, the partners in other tables are dropped.
  virtual void DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool ignoreOpenCursors);
  // 10072 with attached cursors; empties every index for the cursor's session (-2 without).
  virtual void EmptyTable(TACRCursor* cursor, bool ignoreActions);
  // 10150 with attached cursors; references in related tables follow the new name.
  virtual void RenameTable(TACRCursor* cursor, const std::string& newName);
  virtual void DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                              bool relatedSideDone);
  virtual void RenameReferencedTable(TACRCursor* cursor, const std::string& oldName,
                                     const std::string& newName);
  // Puts the foreign keys and partners among `keys` in place of the table's own, as they
  // stand (names, links, ObjectIDs), their columns found by name among this table's fields
  // (11587 for one it lacks). The tables they name are not touched: this is for a table that
  // takes another's place under the same name, whose partners name it already.
  virtual void ReplaceForeignKeyDefs(TACRCursor* cursor, const TACRConstraintDefs& keys);
  // 10152 with attached cursors (the in-memory and temporary stores load the table).
  virtual void LoadFromStream(TACRCursor* cursor, TACRStream& stream);
  // 10153 with attached cursors unless they are ignored.
  virtual void SaveToStream(TACRStream& stream, TCompressionAlgorithm algorithm, uint8_t mode,
                            int32_t blockSize, bool ignoreOpenCursors);
  // Attaches the cursor (the first one creates the record buffer cache) and lets it reload
  // its definitions.
  virtual void OpenCursor(TACRCursor& cursor);
  // Detaches it; 11631 for a cursor without a session. The session's key paths go when it
  // has no other cursor here; the last cursor frees the record buffer cache.
  virtual void CloseCursor(TACRCursor& cursor);
  // 30343 / 30344 for missing or taken names, 11489 when an index uses the field, 11488
  // when a foreign key does.
  virtual void RenameField(TACRCursor* cursor, const std::string& oldName, const std::string& newName);
  // Builds the index and the constraint it implies; every attached cursor sees the new
  // definitions. Refused (10834) inside the cursor's transaction.
  virtual void AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor);
  // Removes the index, its constraint and its pages; refused (10835) inside the cursor's
  // transaction, since the index's pages are committed at once.
  virtual void DeleteIndex(int32_t indexObjectID, TACRCursor* cursor);
  virtual void EmptyIndex(int32_t indexObjectID, int32_t sessionID);
  virtual void DeleteAllIndexes(TACRCursor* cursor);
  virtual void EmptyAllIndexes(int32_t sessionID);
  virtual void SaveMetadata(int32_t) {}
  // The table's definitions changed, with those of `related` when it is given (a table that
  // one of its foreign keys names, held exclusively through a cursor until this returns): a
  // store that keeps definitions in a file writes them all in one unit.
  virtual void SaveChangedDefinitions(TACRCursor*, TACRTableData*) {}
  // The foreign-key test of the cursor's current record.
  virtual bool IsForeignKeyViolated(TACRCursor& cursor, const TACRConstraintDefForeignKey& foreignKey);
  // --- Foreign keys ---
  // Adds a foreign key to this table after checking it against the referenced table and the
  // records present (11588, 11587, 11442-11446, 11586); its partner goes to the referenced table.
  virtual void AddForeignKey(TACRCursor& cursor, TACRConstraintDefForeignKey& foreignKey);
  // At create table: checks every foreign key of the new table against the table it refers
  // to (opened exclusively through the related-cursor opener; 11484 when it is not there,
  // 11442-11446) and, once all passed, gives those tables the partners that carry the actions.
  void CheckForeignKeyDefs(TACRCursor& sourceCursor);
  // The same checks alone, changing nothing: for a store that checks before it writes.
  void ValidateForeignKeyDefs(TACRCursor& sourceCursor);
  // The parent's primary key differs between the cursor's old and current record buffers.
  bool IsPrimaryKeyChanged(TACRCursor& cursor);
  // The delete (or update) actions of this parent table on the records that reference the
  // parent cursor's current record; called before that record is deleted or updated.
  virtual void ApplyForeignKeyActions(TACRCursor& parentCursor, bool isUpdate);
  virtual void SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc);

  // --- Records, reads and transactions: base behaviour of the stores' hooks ---
  virtual void LockRecord(TACRCursor&) {}
  virtual int64_t GetLastAutoinc(int32_t, int32_t) { return 0; }
  virtual void SetLastAutoinc(int32_t, TACRCursor&, int64_t) {}
  virtual void BeginRead(int32_t) { ++ReadNesting; }
  virtual void EndRead(int32_t) { --ReadNesting; }
  void StartTransaction(int32_t) override {}
  void CommitTransaction(int32_t) override {}
  void RollbackTransaction(int32_t) override {}
  void SetActiveTransaction(int32_t) override {}
  // The open indexes with the definitions the index manager keeps; a store that rolls a
  // transaction back reads those definitions back from its stored metadata first.
  void GetCommittedIndexes(int32_t sessionID, std::vector<TACRTransactionIndex>& indexes) override;
  virtual bool IsChangedOnDisk() { return false; }
  // The key of what reads of the table's records give now (TACRReadStateKey), asked under a
  // read lock of the session; false when the store cannot tell, and then a walk reads nothing
  // ahead of its steps.
  virtual bool ReadStateKey(TACRReadStateKey&) { return false; }
  // Moves whenever records of the table may have gone (deleted or emptied through any cursor,
  // a transaction rolled back, another process's change): a record set made before may list
  // records that are no longer there.
  virtual uint64_t RecordRemovalMark() { return RecordRemovals.load(std::memory_order_acquire); }
  void NoteRecordsRemoved() noexcept { RecordRemovals.fetch_add(1, std::memory_order_acq_rel); }

  // --- Search-condition scans ---
  // Finds the next record (from the cursor's current one, or from the start in the scan
  // direction when `restart`) in the cursor's order that passes the cursor's restrictions,
  // `expression` and `extraCondition`; with `bitmap` collects every such record into it
  // (in the cursor's order unless the cursor accepts an unordered result) and answers false.
  // `anyOne`: any matching record will do. `alreadyLocked` is for the stores' locking.
  virtual bool ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                                const TACRScanSearchCondition* extraCondition, bool restart, bool forward,
                                TACRRecordID* outRecordID, TACRRecordBitmap* bitmap, bool alreadyLocked,
                                bool anyOne);
  // Fills the cursor's record set (created when missing); the cursor's position and current
  // record are kept. A cursor whose restrictions select every record gets a set marked
  // WholeTable.
  void BuildRecordSet(TACRCursor& cursor);
  // Whether the record set's build would read every record of the table to test the
  // cursor's restrictions (no index narrows them, and some test needs the records).
  bool ConditionsReadEveryRecord(TACRCursor& cursor);
  bool IsRecordInRange(TACRCursor& cursor);
  // Range, filter expression, condition expression and record filter all accept the
  // cursor's current record.
  bool IsRecordVisible(TACRCursor& cursor);
  // Status 0 read, 1 none before, 2 none after, 3 read but not visible.
  uint8_t ReadVisibleRecord(TACRCursor& cursor, uint8_t getMode, TACRRecordBitmap* bitmap);
  // The fields a read into the cursor's record buffer loads (TACRRecordReadRequest::Fields):
  // nullptr for all of them, else the cursor's ReadFields with the fields its index, filter
  // and condition read (built in `merged` when it adds any).
  const std::vector<uint8_t>* CursorReadFields(const TACRCursor& cursor, std::vector<uint8_t>& merged);
  // 10015 without a record manager, 10380 without an index manager, 10016 without a buffer.
  void ReadRecordByRequest(int32_t sessionID, TACRRecordReadRequest& request);
  // The request's records onward in physical order, `take` called after each read until it
  // answers true (TACRBaseRecordManager::ReadRecordsOnward). `take` must not change the
  // table; where it may (a record filter of the application), `perRecord` reads one record
  // at a time as ReadRecordByRequest does.
  void ReadRecordsOnward(int32_t sessionID, TACRRecordReadRequest& request, bool perRecord,
                         const std::function<bool()>& take);
  TACRScanPath LastScanPath = TACRScanPath::None;

  // --- Record operations of a cursor ---
  // The store's insert, delete and update of the cursor's current record (identifier and
  // record buffer); a failure raises and leaves the table as it was. A store that has none
  // raises 11392.
  virtual void InsertRecord(TACRCursor& cursor);
  virtual void DeleteRecord(TACRCursor& cursor);
  virtual void UpdateRecord(TACRCursor& cursor);
  virtual bool RecordExists(TACRCursor& cursor);
  // Moves (1 next, 2 prior) or re-reads (0) and loads the current record: 0 loaded, 1 / 2 no
  // record in that direction, 3 present but not visible.
  virtual uint8_t GetRecord(TACRCursor& cursor, uint8_t getMode);
  // For a cursor that finds its records as it moves (ReadsForwardOnce): the next record its
  // walk read ahead, made the cursor's record, when the table's read state, the cursor's
  // position and its tests are still those it was read under; false, with whatever was read
  // ahead dropped, otherwise. The caller holds a read lock of the cursor's session.
  bool TakeReadAhead(TACRCursor& cursor);
  // Reads the first (`first`) or the next record whose key on the cursor's index equals the
  // probe's key into the cursor's current record buffer, as GetRecord reads the current record:
  // `status` 0 read, 2 no more records of that key. False, reading nothing, when the cursor has
  // no index or restrictions of its own (a range, a filter, a condition) that a probe would
  // pass over.
  virtual bool ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status);
  virtual void CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer, void* oldBuffer,
                                bool isInsert, const TACRRecordID& recordID, bool skipForeignKeys);
  virtual void UnlockRecord(TACRCursor& cursor);
  // Deletes every record of the cursor (its record set when built), applying delete actions.
  virtual void DeleteAllRecords(TACRCursor& cursor);
  // Sets the named fields of every record of the cursor; each record is changed once, even
  // when the change moves it in the order being walked.
  virtual void UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                                const std::vector<TACRVariant*>& values, bool skipForeignKeys);
  virtual int64_t GetRecordCount(TACRCursor& cursor, bool alreadyLocked);
  // 1-based; the record itself is not read.
  virtual void SetRecNo(TACRCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TACRCursor& cursor);
  // Physical-order record numbers of an unrestricted cursor without an index (the stores
  // may know faster ways).
  virtual void InternalSetRecNo(TACRCursor& cursor, int64_t recNo);
  virtual int64_t InternalGetRecNo(TACRCursor& cursor);
  // 11375 without an expression. Found: the record becomes current and is read.
  bool LocateRecord(TACRCursor& cursor, TACRExpression* expression);
  // The cursor's search key (KeyFieldCount columns) against its current index with `op`.
  // Found: the record identifier becomes current (the caller reads it).
  bool FindKey(TACRCursor& cursor, uint8_t op);
  // After a restricted cursor inserted / updated its current record.
  void RepositionAfterInsert(TACRCursor& cursor, const void* savedPosition);
  void RepositionAfterUpdate(TACRCursor& cursor);
  void PlaceRecordInRecordSet(TACRCursor& cursor);
  // The record the cursor would show after its current one is gone: the next one it sees in
  // its own order (index, record set), else the previous one; nullopt when it sees no other.
  // Read under the caller's locks; the cursor is left as it was.
  std::optional<TACRRecordID> FindNeighbour(TACRCursor& cursor);
  // --- BLOB values in record buffers ---
  // The field's value (openMode not bomWrite, the field not NULL) or an empty value as a
  // stream; 10420 for a field without block size, 10112 for a value that is not in memory.
  virtual std::unique_ptr<TACRTableBlobStream> GetBlobStream(TACRCursor& cursor, bool truncate,
                                                             int32_t fieldNo, uint8_t openMode);
  // A modified stream becomes the field's value in the cursor's current buffer (size 0:
  // NULL); 10117 when the stream cannot be read whole.
  virtual void SetBlobFromStream(TACRCursor& cursor, int32_t fieldNo, TACRTableBlobStream& blobStream);
  // `size` bytes become the field's value in the cursor's current buffer at once, as a stream
  // written with them would leave it; false (nothing done) for a field whose value only its
  // stream can make (compressed, or without block size) or a table that keeps values apart.
  // Lent, the bytes are not copied (see TACRCursor::WriteBlobBytes) where the table takes
  // lent values; elsewhere they are copied.
  virtual bool SetBlobBytes(TACRCursor& cursor, int32_t fieldNo, const void* data, int64_t size, bool lend);
  // Whether a lent value may stand in a record buffer of this table: true only where storing
  // the record writes the value away. A table that keeps the buffer's values themselves would
  // keep the lender's bytes past the time it lent them for.
  virtual bool TakesLentBlobValues() const { return false; }
  // Frees the in-memory value the buffer owns for the field and sets the field NULL.
  virtual void FreeBlobData(void* buffer, int32_t fieldNo);
  void FreeRecordBlobs(void* buffer);
  void FreeModifiedBlobs(TACRCursor& cursor);

  // A restricted cursor whose record set lists its records (built here when needed); false
  // for an unrestricted cursor and for a set that holds the whole table.
  bool UsesRecordSet(TACRCursor& cursor);
  // Whether the cursor's record set is built and lists its records: a mass operation then
  // visits those, else every record.
  static bool HasBuiltRecordSet(const TACRCursor& cursor);
  // The cursor's built record set rid of the records gone since it was last checked, and the
  // number of records it lists that exist. `keepCurrent`: the gone record the cursor stands
  // on stays listed (its neighbours are found from it) and is not counted.
  int64_t DropGoneRecords(TACRCursor& cursor, bool keepCurrent);

  // --- Building the managers (a store's CreateTable runs BuildManagers) ---
  // Every definition gets a new engine-wide ObjectID, in collection order.
  void AssignObjectIDs(TACRMetaObjectDefs& defs);
  // 10421 for a BLOB field without a block size.
  void CreateFieldManager(const TACRFieldDefs& fieldDefs);
  // 30040 for an unknown kind; kinds 0, 2, 3 and 4 take the table's name; resolved, named.
  void CreateConstraintManager(const TACRConstraintDefs& constraintDefs);
  void CreateSequenceManager();
  void CreateAutoincSequences();
  // The five in the system's order: sequences, fields, indexes, constraints, autoincrement
  // sequences.
  void BuildManagers(const TACRFieldDefs& fieldDefs, const TACRIndexDefs& indexDefs,
                     const TACRConstraintDefs& constraintDefs);
  // Sequence-value stream: Int32 count (10205 / 10218), then each autoincrement field's
  // sequence definition once, in field order (current value included).
  void SaveSequenceValues(TACRStream& stream);
  void LoadSequenceValues(TACRStream& stream);
  // Raises the database's ObjectID generator above every ObjectID this table holds, so new
  // definitions never take a stored one. The stores call it after loading the definitions.
  void NoteStoredObjectIDs();

  // --- Plain operations ---
  void SetTableName(const std::string& name);
  uint32_t GetTableNameHash() const { return TableNameHash; }
  int32_t GetRecordSize() const;
  int32_t NextObjectID();
  void LockCursorList();
  void UnlockCursorList();
  // A path that needs both takes the table's own lock (Lock) first: a thread that waits for
  // the table's lock never holds its transaction-state lock.
  void LockTransactionState();
  void UnlockTransactionState();
  // Threads blocked now in taking the table's own lock (for tests and diagnostics).
  int32_t TableLockWaiters() const { return TableSync.Waiting(); }
  // The name of the index whose leading columns match, or "" (11384 for a found ObjectID
  // without a definition).
  std::string FindIndexForFields(const std::vector<std::string>& fields,
                                 const std::vector<std::string>& descendingFields,
                                 const std::vector<std::string>& caseInsensitiveFields);
  [[noreturn]] void CreateIndexForFields();  // 11392
  // The unique test of a constraint: never on an empty table; else the index decides.
  bool IsKeyViolated(const void* buffer, int32_t indexObjectID, const TACRRecordID& recordID, bool isInsert,
                     const void* oldBuffer, int32_t sessionID);
  int32_t GetCursorCount();
  bool HasCursor(const TACRCursor& cursor);
  // Whether a cursor of the session is attached.
  bool HasCursorOfSession(int32_t sessionID);
  // The field's BLOB slot marks an in-memory value this buffer owns.
  bool IsBlobModified(const void* buffer, const TACRFieldDef& field) const;
  void SetBlobModified(bool modified, void* buffer, const TACRFieldDef& field) const;
  // SetBlobModified for every BLOB field that is not NULL in the cursor's current record.
  void SetBlobsModified(bool modified, TACRCursor& cursor) const;

  // Managers; present once the table was created or its metadata loaded.
  TACRBaseFieldManager* FieldManager() const { return FieldManager_.get(); }
  TACRBaseIndexManager* IndexManager() const { return IndexManager_.get(); }
  TACRBaseConstraintManager* ConstraintManager() const { return ConstraintManager_.get(); }
  TACRBaseSequenceManager* SequenceManager() const { return SequenceManager_.get(); }
  // 11631 while a manager is missing.
  TACRBaseRecordManager& GetRecordManager() const;
  const TACRIndexDefs& GetIndexDefs() const;
  TACRConstraintDefs& GetConstraintDefs() const;
  TACRRecordBufferCache* RecordBufferCache() const { return RecordBufferCache_.get(); }

  TACRDatabaseData* DatabaseData;
  std::string TableName;
  // How record-identifier arrays of this table compare identifiers (see TACRRecordIDArray).
  bool CompareRecordIDsByPageNo = false;
  bool CompareRecordIDsAsInt64 = false;
  bool InMemory = false;
  bool Temporary = false;
  bool HasBlobFields = false;
  uint8_t ReadOption = 0;
  // Changed inside the stores' read frames; read by any thread.
  std::atomic<int32_t> ReadNesting{0};
  int64_t CachedRecordCount = 0;

 protected:
  std::unique_ptr<TACRBaseRecordManager> RecordManager;
  // The related table's cursor through the registered opener (11392 without one, 11484 for a
  // table that is not there), and the table data it is attached to.
  std::unique_ptr<TACRCursor> OpenRelatedCursor(TACRBaseSession* session, const std::string& tableName,
                                                bool exclusive, std::shared_ptr<TACRTableData>& related);
  // A table that a foreign key of this one names, held exclusively through a cursor (letting
  // it go closes the cursor first).
  struct TACRHeldTable {
    std::shared_ptr<TACRTableData> Table;
    std::unique_ptr<TACRCursor> Cursor;
  };
  using TACRHeldTables = std::vector<TACRHeldTable>;
  // Opens each other table that this table's foreign keys name, exclusively for the cursor's
  // session, into `held` (11484 for one that is not there), and checks each key against its
  // table (11442-11446), key by key.
  void HoldForeignKeyTables(TACRCursor& sourceCursor, TACRHeldTables& held);
  // Gives each table a foreign key names (held, or this one) the partner that carries the
  // key's actions, in memory, and the key the partner's name.
  void AddForeignKeyPartners(const TACRHeldTables& held);
  // The index and its constraint leave the table, its pages freed in the session's pages,
  // which the caller commits.
  void DropIndexUncommitted(int32_t indexObjectID, TACRCursor* cursor);
  // After a change of the indexes whose pages were rolled back: the table and its cursors
  // take the index and constraint definitions they had before it again.
  void PutBackIndexes(const TACRIndexDefs& indexes, const TACRConstraintDefs& constraints);
  // The other tables that the table's foreign keys and partners name, each once (a key of the
  // table on itself names `ownName`).
  std::vector<std::string> RelatedTableNames(const std::string& ownName);

 private:
  // Collects the scan's conditions (the caller's, the cursor's filter, condition and range)
  // into `array`, lends the index comparisons out of their expressions into `removed`, and
  // chooses the walk; false when the conditions cannot hold together.
  bool PlanScan(TACRScanRun& run, TACRScanSearchConditionArray& array, std::vector<TACRRemovedNode>& removed,
                TACRExpression* expression, const TACRScanSearchCondition* extraCondition);
  void ChooseScanConditions(TACRScanRun& run);
  // A cursor that reads its rows once from first to last (TACRCursor::ReadsForwardOnce),
  // restricted by tests that read every record, or unrestricted with a test of its reader
  // (TACRCursor::OnwardTest) that the store makes on stored records, finds its next record as
  // it moves.
  bool ReadsQualifyingOnward(TACRCursor& cursor);
  // The next record after the cursor's current one (from the first when at BOF) that passes
  // its restrictions, read once into its record buffer; EOF when none is left.
  uint8_t ReadNextQualifying(TACRCursor& cursor);
  // The cursor's only restriction is a range from one key to the same key of its index (a
  // join finding one outer row's matches): the record set is that key's entries, collected
  // without planning a scan. False, doing nothing, for any other cursor.
  bool CollectOneKeyRange(TACRCursor& cursor, TACRRecordBitmap& bitmap);
  bool RunScan(TACRScanRun& run);
  bool FullScan(TACRScanRun& run);
  bool CursorIndexScan(TACRScanRun& run);
  bool OtherIndexScan(TACRScanRun& run, bool byKeyPath);
  // Takes an soIn condition as the start when the scan collects a record set in record order
  // and the condition's keys are few against the table's records.
  void ChooseKeyList(TACRScanRun& run);
  bool KeyListScan(TACRScanRun& run);
  // The records a mass operation visits: the record set's, else every record, taken before
  // any is changed.
  std::vector<TACRRecordID> CollectCursorRecords(TACRCursor& cursor);
  // A move in physical order from a record the cursor's record set does not list (gone, or no
  // longer passing since the set was made): the nearest record the set lists that way.
  void StepToListedRecord(TACRCursor& cursor, TACRRecordReadRequest& move);
  std::atomic<uint64_t> RecordRemovals{0};
  void ValidateForeignKeyDef(const TACRConstraintDefForeignKey& foreignKey, TACRTableData& referenced);
  void CheckForeignKeys(TACRCursor& sourceCursor, bool link);
  TACRTableData* ForeignKeyTable(const TACRConstraintDefForeignKey& key, const TACRHeldTables& held);
  void CheckExistingRowsForForeignKey(TACRCursor& cursor, TACRTableData& referenced,
                                      TACRCursor& referencedCursor,
                                      const TACRConstraintDefForeignKey& foreignKey);
  void KeepChildrenServedByThisParentAlone(TACRTableData& child, TACRCursor& childCursor,
                                           TACRCursor& parentCursor,
                                           const std::vector<std::pair<int32_t, int32_t>>& columns,
                                           bool isUpdate);
  void ApplyActionToReferencingRows(TACRTableData& child, TACRCursor& childCursor, TACRCursor& parentCursor,
                                    uint8_t action, const TACRConstraintDefForeignKeyAction& actionDef);

  void RefreshAttachedCursors();
  // Opens the related table, runs `step` on its table data and closes the cursor.
  void WithRelatedTable(TACRBaseSession* session, const std::string& tableName, bool exclusive,
                        const std::function<void(TACRTableData&, TACRCursor&)>& step);
  void RenameInRelatedTables(TACRCursor* cursor, const std::string& oldName, const std::string& newName);
  void RefuseInTransaction(const TACRCursor* cursor, int32_t code) const;

  uint32_t TableNameHash = 0;
  TACRReadWriteThreadSyncBySingleCriticalSection TableSync;
  TACRReadWriteThreadSyncBySingleCriticalSection CursorListSync;
  TACRReadWriteThreadSyncBySingleCriticalSection TransactionStateSync;
  std::unique_ptr<TACRBaseFieldManager> FieldManager_;
  std::unique_ptr<TACRBaseConstraintManager> ConstraintManager_;
  std::unique_ptr<TACRBaseIndexManager> IndexManager_;
  std::unique_ptr<TACRBaseSequenceManager> SequenceManager_;
  std::vector<TACRCursor*> Cursors;
  std::unique_ptr<TACRRecordBufferCache> RecordBufferCache_;
};

}  // namespace acr
