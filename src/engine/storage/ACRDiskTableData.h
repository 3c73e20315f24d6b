// The shared object of one disk table: its files in the database (metadata, most-updated
// state, page-map list, locks), creating and dropping it, and opening its managers for the
// cursors that attach, each under its table lock. Structural changes run under the system
// session and are committed at once. Threading: the table's write lock around create and
// drop, the cursor-list lock around attaching; the tables lock byte and the table locks are
// the sharing between processes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskRecordManager.h"
#include "engine/storage/ACRTableFiles.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRTableData.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {

class TACRDiskTableData : public TACRTableData {
 public:
  explicit TACRDiskTableData(TACRDiskDatabaseData& databaseData);
  ~TACRDiskTableData() override;

  TACRPageManager* GetPageManager() override { return Database.DiskPageManager(); }
  const TACRPageValidate* GetPageValidate() override { return &PageCheck; }
  int32_t GetTableID() override { return Entry.TableID; }
  // A record's values are written into the file as the record is stored.
  bool TakesLentBlobValues() const override { return true; }
  void CreateRecordManager() override;
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override;
  int64_t RecordIDToInt64(const TACRRecordID& id) override;
  TACRRecordID Int64ToRecordID(int64_t value) override;
  int64_t InternalGetRecordCount() override;

  // A new table of the cursor's name (an existing one of that name is dropped first), left
  // closed. Its entry goes into the table list, committed, before the tables byte is let go.
  // The definitions, and the tables its foreign keys name, are checked before anything is
  // written; those tables then take the partners that carry the keys' actions.
  void CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs,
                   const TACRConstraintDefs& constraintDefs, const TACRIndexDefs& indexDefs);
  // Drops the closed table: its entry and every page it owns.
  void DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool ignoreOpenCursors) override;
  // Frees every record page of the closed table and empties its indexes, through the cursor.
  void EmptyTable(TACRCursor* cursor, bool ignoreActions) override;
  // Renames the closed table in the table list and in its definitions, and the other tables'
  // keys and partners that name it, in one unit.
  void RenameTable(TACRCursor* cursor, const std::string& newName) override;
  // Definition changes, each written back and committed at once.
  void RenameField(TACRCursor* cursor, const std::string& oldName, const std::string& newName) override;
  void AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) override;
  void DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) override;
  void DeleteAllIndexes(TACRCursor* cursor) override;
  void AddForeignKey(TACRCursor& cursor, TACRConstraintDefForeignKey& foreignKey) override;
  void DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                      bool relatedSideDone) override;
  void RenameReferencedTable(TACRCursor* cursor, const std::string& oldName,
                             const std::string& newName) override;
  // The definitions are saved at once; when that fails the table keeps its former keys.
  void ReplaceForeignKeyDefs(TACRCursor* cursor, const TACRConstraintDefs& keys) override;
  void OpenCursor(TACRCursor& cursor) override;
  void CloseCursor(TACRCursor& cursor) override;
  void SaveMetadata(int32_t sessionID) override;
  // Its own definitions and the related table's, written and committed in one unit under the
  // cursor's session (rolled back on failure).
  void SaveChangedDefinitions(TACRCursor* cursor, TACRTableData* related) override;
  void LoadFromStream(TACRCursor* cursor, TACRStream& stream) override;  // 11668

  void OpenTableObjects(int32_t sessionID);
  void CloseTableObjects(int32_t sessionID);
  void LoadMetadataFile(int32_t sessionID);
  void SaveMetadataFile(int32_t sessionID);
  void LoadMostUpdated(int32_t sessionID);
  void SaveMostUpdated(int32_t sessionID);
  // Outside a transaction, the sequences and index roots read again when another process may
  // have changed the file since this handle last read them (it may have emptied the table and
  // made new roots, or made the first ones): a change, or a unique index's check, through roots
  // of this handle's own would go to pages that are no longer the table's trees. The caller
  // holds the table's lock and a table lock of its session (whose grant read the header).
  void RefreshMostUpdated(int32_t sessionID);
  // What may have changed the sequences and index roots in the file: the page manager's count
  // of outside changes and the writes of them through this handle.
  uint64_t MostUpdatedChanges() const;
  // The record manager of the open table (for the record layer and the tests).
  // Asked several times for every record read and written: the manager CreateRecordManager
  // made is known by its address, any other is checked.
  TACRDiskRecordManager& DiskRecords() {
    if (MadeRecords != nullptr && RecordManager.get() == MadeRecords) [[likely]]
      return *MadeRecords;
    return CheckedDiskRecords();
  }
  bool IsOpened() const { return Opened; }

  // Record operations on the cursor's current record buffer and identifier, each under the
  // session's "RW" table lock (and the record lock for a delete), then the table's own lock;
  // the page map is reread first unless the table is exclusive or read-locked, and saved
  // and the session's pages committed after. Every failure raises; every lock taken is
  // released on the way out.
  // Delete and update run the foreign-key actions that refer to this table first, under
  // the same locks.
  void InsertRecord(TACRCursor& cursor) override;
  void UpdateRecord(TACRCursor& cursor) override;
  void DeleteRecord(TACRCursor& cursor) override;
  // Every record: at once (pages freed, indexes emptied) when the cursor sees the whole
  // table; 11311 when it claims more records than the table has. The cursor ends before
  // the first record. With delete actions referring to the table, record by record with
  // the actions.
  void DeleteAllRecords(TACRCursor& cursor) override;
  // Every record the cursor sees, under "RW" and a read lock.
  void UpdateAllRecords(TACRCursor& cursor, const std::vector<std::string>& fieldNames,
                        const std::vector<TACRVariant*>& values, bool skipForeignKeys) override;
  // Under "S" with the page map reread (unless exclusive or in a transaction).
  void CheckConstraints(TACRCursor& cursor, int32_t sessionID, void* newBuffer, void* oldBuffer,
                        bool isInsert, const TACRRecordID& recordID, bool skipForeignKeys) override;
  // The table core's scans and reads inside a read lock (a scan takes none when its caller
  // holds the table locked already).
  bool ScanByConditions(TACRCursor& cursor, TACRExpression* expression,
                        const TACRScanSearchCondition* extraCondition, bool restart, bool forward,
                        TACRRecordID* outRecordID, TACRRecordBitmap* bitmap, bool alreadyLocked,
                        bool anyOne) override;
  // A step of a walk that read ahead (TakeReadAhead) inside its session's own read lock
  // (InNestedRead) takes no lock round of its own: that lock keeps every other writer off the
  // table, and the read state key tells whether the session itself changed anything.
  uint8_t GetRecord(TACRCursor& cursor, uint8_t getMode) override;
  // Under a read lock: the stamp the table's "S" locks hold, this process's local changes of
  // the table and the outside changes the file's handle saw. Inside a transaction (whose
  // reads follow the session's own view) and without a held stamp, false.
  bool ReadStateKey(TACRReadStateKey& key) override;
  // The base's mark, moved also by every change of the file another process made.
  uint64_t RecordRemovalMark() override;
  bool ReadKeyProbe(TACRCursor& cursor, TACRKeyProbe& probe, bool first, uint8_t& status) override;
  // The table core's counts, existence and record numbers under "S" (record numbers of a
  // restricted cursor come from its record set, without rereading the map).
  int64_t GetRecordCount(TACRCursor& cursor, bool alreadyLocked) override;
  bool RecordExists(TACRCursor& cursor) override;
  void SetRecNo(TACRCursor& cursor, int64_t recNo) override;
  int64_t GetRecNo(TACRCursor& cursor) override;
  // A BLOB field of a record read from the table names its stored item: the item is read
  // under "S" into the stream. A value the buffer owns (an edit) is served from memory.
  std::unique_ptr<TACRTableBlobStream> GetBlobStream(TACRCursor& cursor, bool truncate, int32_t fieldNo,
                                                     uint8_t openMode) override;
  // The value the session last took from the field's sequence, under "S" with the
  // most-updated state reread (10568 for a bad field; 30012 when the session took none).
  int64_t GetLastAutoinc(int32_t fieldNo, int32_t sessionID) override;
  // A read through the record manager inside a read lock (request as for ReadRecord).
  void GetRecord(TACRCursor& cursor, TACRRecordReadRequest& request);
  // Reads under "S": the record count fresh from the page map (cached inside a read lock or
  // on an exclusive table), record numbers, and whether a record exists.
  int64_t GetRecordCount(TACRCursor& cursor);
  bool RecordExists(TACRCursor& cursor, const TACRRecordID& id);
  void InternalSetRecNo(TACRCursor& cursor, int64_t recNo) override;  // 10580 when there is none
  int64_t InternalGetRecNo(TACRCursor& cursor) override;
  // The session's table lock in one mode ("S", "IRW" or "RW") with the database's lock
  // retries, and its release: false when refused, nothing held then.
  bool LockTableShared(int32_t sessionID) { return TryTableLock(sessionID, kLockS); }
  bool UnlockTableShared(int32_t sessionID) { return TryTableUnlock(sessionID, kLockS); }
  bool LockTableIntentReadWrite(int32_t sessionID) { return TryTableLock(sessionID, kLockIRW); }
  bool UnlockTableIntentReadWrite(int32_t sessionID) { return TryTableUnlock(sessionID, kLockIRW); }
  bool LockTableReadWrite(int32_t sessionID) { return TryTableLock(sessionID, kLockRW); }
  bool UnlockTableReadWrite(int32_t sessionID) { return TryTableUnlock(sessionID, kLockRW); }
  // The record lock of the session on the cursor's current record ("U"); "IRW" is tried
  // first so a session holding the table against writers refuses it.
  void LockRecord(TACRCursor& cursor) override;
  void UnlockRecord(TACRCursor& cursor) override;
  // Autoincrement values live in the most-updated state: taken under "RW" with that state
  // reread and written back, so two processes never hand out one value twice.
  void SetDefaultValues(TACRCursor* cursor, void* buffer, bool applyAutoinc) override;
  void SetLastAutoinc(int32_t fieldNo, TACRCursor& cursor, int64_t value) override;
  // A read lock: "S" for the session each time; the outermost one rereads the page map and
  // the most-updated state and caches the record count.
  void BeginRead(int32_t sessionID) override;
  void EndRead(int32_t sessionID) override;
  // Transactions of sessions over this table: the first to start makes itself the writing
  // one; the map and record count as they were are kept aside so a rollback restores them
  // and the other sessions keep seeing them until the commit. 11616 for a second writer.
  void StartTransaction(int32_t sessionID) override;
  void CommitTransaction(int32_t sessionID) override;
  void RollbackTransaction(int32_t sessionID) override;
  void ReloadAfterFailedCommit(int32_t sessionID) override;
  void SetActiveTransaction(int32_t sessionID) override;
  // Whether a cached page read at `pageStamp` must be read again.
  bool IsChangedOnDisk(uint32_t pageStamp);
  // The stamp the table's pages are labelled with when read or checked: while a session of
  // this process holds "S" (which keeps every writer off the table), the stamp read once when
  // the first of those locks was taken; inside a transaction, the one read when it started.
  bool HeldChangeStamp(uint32_t& stamp);
  // The session's locks on the table were let go all at once (not through this table): the
  // stamp its "S" locks held goes with them; with `recordToo` (all of the session's locks go,
  // its record lock among them) so does the note of the record it holds.
  void ForgetSessionLocks(int32_t sessionID, bool recordToo = false);
  // Whether the calling thread is the table's noted reader for the session (see NestedReader):
  // a read lock of its own stands, so reads need no lock round of their own.
  bool InNestedRead(int32_t sessionID) const {
    return NestedReader.load(std::memory_order_relaxed) == ReaderWord(sessionID);
  }

  TACRDiskDatabaseData& Database;
  TACRTableListEntry Entry;
  bool Exclusive = false;
  // The transaction state is changed under the table's lock and then its transaction-state
  // lock (both held); the count and the stamp are read by any thread, the page cache's checks
  // of cached pages among them, which take neither lock.
  std::atomic<int32_t> TransactionCount{0};
  // Read by the writing session's own writes without the locks: once it is theirs, only
  // that session's commit or rollback, on its own thread, gives it up.
  std::atomic<int32_t> ActiveTransactionSessionID{-1};
  std::atomic<uint32_t> TransactionChangeStamp{0};

 private:
  // Takes the table's entry out of the list (under the exclusive tables byte) and frees its
  // pages, in one unit; the table is held exclusively until that unit is in the file.
  // Unless ignoreForeignKeys, a table that a foreign key links to or that holds one is
  // refused (11481); with a session, the keys' partners in other tables are dropped in the
  // same unit.
  void DropTableFiles(TACRBaseSession* session = nullptr, bool ignoreForeignKeys = true);
  // The cursors holding the other tables whose definitions one unit changes; letting them go
  // closes them.
  using HeldTables = std::vector<std::unique_ptr<TACRCursor>>;
  // Opens each other table that this table's foreign keys and partners name exclusively for
  // the session, into `held`; `change` alters its definitions in memory, which are written
  // under the system session for the caller's unit. The tables stay held until that unit is
  // committed (nobody changes their definitions in between); when it fails they read their
  // stored definitions again at their next open.
  void ChangeRelatedTables(TACRBaseSession* session, HeldTables& held,
                           const std::function<void(TACRDiskTableData&, TACRCursor&)>& change);
  // `stampChecks`: a change's "RW" whose stamp hold (WriteStampHold) follows at once makes the
  // lock's hot-journal check with its read of the stamp, as a read lock does.
  void LockTableFor(int32_t sessionID, uint8_t mode, int32_t code, bool stampChecks = false);
  // The first lock on a table whose entry was read before the lock was asked for: a drop
  // that held the table meanwhile may have freed its pages and another table may have taken
  // them. Once granted, the entry is read again; unless the list still names this table
  // under its name, the lock goes and `goneCode` (the table does not exist) is raised, as it
  // is when the lock was refused and the table is gone.
  void LockListedTable(int32_t sessionID, uint8_t mode, int32_t code, int32_t goneCode);
  bool TryTableLock(int32_t sessionID, uint8_t mode);
  bool TryTableUnlock(int32_t sessionID, uint8_t mode);
  // The table's change check for its cached pages and files.
  TACRPageValidate ChangeCheck() {
    return {[this](uint32_t stamp) { return IsChangedOnDisk(stamp); },
            [this](uint32_t& stamp) { return HeldChangeStamp(stamp); }, &HeldStamp};
  }
  // The change stamp held for the sessions' "S" locks: read when the first is taken, let go
  // with the last (the caller holds the lock in both). `checkJournal`: the lock was granted
  // without its hot-journal check, which the stamp's read makes (see CheckedStamp).
  void HoldChangeStamp(bool checkJournal = false);
  void ReleaseChangeStamp() noexcept;
  int32_t StampHolders = 0;  // under the transaction-state lock
  // The one reader whose nested read locks are counted here alone: the thread and session
  // (ReaderWord) that took a read lock on the table while no other reader was noted, 0 when
  // none. Its further read locks for that session (per record, per index search, per memo
  // inside a statement) stand on the one it took, which holds "S", the stamp and the read
  // nesting already: each is a count in NestedReadDepth, without a lock round. The note ends
  // with that thread's release of the lock it was taken with, and whenever the session's
  // last "S" goes by any other way (another thread's release, all its locks let go at once),
  // so a read is never counted on a lock that no longer stands. NestedReadDepth is read and
  // written by the noted thread alone: a thread takes the note with acquire and gives it up
  // with release, so the next noted thread's count follows the last one's.
  std::atomic<uint64_t> NestedReader{0};
  int32_t NestedReadDepth = 0;
  static uint64_t ReaderWord(int32_t sessionID);
  // Ends the note when it is the session's.
  void EndNestedReads(int32_t sessionID) noexcept;
  TACRPageValidate PageCheck = ChangeCheck();
  // The held stamp in the low half, kHeldStampBit set while held; read by any thread (the
  // page cache's hits among them).
  static constexpr uint64_t kHeldStampBit = TACRPageValidate::kHeldBit;
  std::atomic<uint64_t> HeldStamp{0};
  // The outermost read lock rereads the page map and the most-updated state only when they
  // may differ from the file: not when it holds the very stamp they were last read under and
  // no session of this process has since begun or ended a write, a transaction or a reload of
  // its own (each of those counts a local change; sessions change the state in memory only
  // under such a frame, and their commits move the stamp), nor has this handle seen the
  // header's stamp change meanwhile.
  void NoteLocalChange() noexcept { LocalChanges.fetch_add(1, std::memory_order_acq_rel); }
  std::atomic<uint64_t> LocalChanges{0};
  // MostUpdatedChanges when the sequences and index roots were last read from the file, or
  // written by this object in step with it (under the table's lock); unset while a read has
  // not succeeded.
  std::optional<uint64_t> MostUpdatedReadAt;
  uint64_t SharedStateStamp = 0;    // the held word of the last reread; 0 for none
  uint64_t SharedStateChanges = 0;  // LocalChanges when that reread began
  // Whether the page map must be reread before it is trusted.
  // The page-map views: the writing transaction's, and the one every other session sees.
  struct MapView {
    std::unique_ptr<TACRTablePFSMapState> State;
    int64_t RecordCount = 0;
  };
  MapView& ViewOf(int32_t sessionID) {
    return sessionID == ActiveTransactionSessionID ? ActiveView : OtherView;
  }
  void TakePageMapView(int32_t sessionID);
  void UsePageMapView(int32_t sessionID);
  void FreePageMapView(int32_t sessionID) { ViewOf(sessionID).State.reset(); }
  MapView ActiveView, OtherView;
  // The record manager CreateRecordManager made, known by its address while RecordManager
  // holds it.
  TACRDiskRecordManager* MadeRecords = nullptr;
  TACRDiskRecordManager& CheckedDiskRecords();
  static bool InTransaction(const TACRCursor& cursor);
  // Whether the session holds the table's "IRW". Asked of the locks manager once, and again
  // only after a lock was let go: a writer drawing an autoincrement value for each record of
  // its transaction does not look its lock up by the table's name each time.
  bool HoldsWriteIntent(int32_t sessionID);
  TACRLightMutex WriteIntentMutex;
  int32_t WriteIntentSession = -1;   // the session last seen holding it, -1: none
  uint64_t WriteIntentReleases = 0;  // the manager's release count read before that
  // Inside a transaction the session must be (or become) the table's writing one, its
  // transaction holding the table for writing.
  void JoinWritingTransaction(const TACRCursor& cursor);
  std::atomic<uint64_t> WriteHeldBy{0};  // the serial of the transaction last seen holding it
  // The write lock of a record write: the transaction's for a session in one, else "RW".
  void LockWrite(const TACRCursor& cursor, int32_t code);
  void UnlockWrite(const TACRCursor& cursor, int32_t code);
  // The write lock, then the record lock unless the session holds it already; a refused
  // record lock gives the write lock back. The release: the record lock when asked, then the
  // write lock (also when the record lock cannot go).
  void LockWriteAndRecord(const TACRCursor& cursor, const TACRRecordID& id, bool alreadyHeld, int32_t writeCode,
                          int32_t recordCode, int32_t unlockWriteCode);
  void UnlockRecordAndWrite(const TACRCursor& cursor, const TACRRecordID& id, bool release, int32_t recordCode,
                            int32_t unlockWriteCode);
  // A write to many records refuses (`code`) before it writes any when another session
  // holds one of them for editing: one in the cursor's record set, or any for a whole table.
  // The caller holds the write lock, under which no new record lock can be taken.
  void RefuseRecordsLockedByOthers(TACRCursor& cursor, int32_t sessionID, int32_t code);
  // The write lock given back while another failure is on its way (a refusal here is dropped).
  void UnlockWriteAfterFailure(const TACRCursor& cursor, int32_t code);
  // Shared reading: "S" (or a read lock) when fresh, the table's lock, the map reread when
  // fresh, the transaction's view inside one; `work` runs under them.
  template <typename Work>
  auto SharedRead(int32_t sessionID, bool readLock, bool refresh, int32_t lockCode, int32_t unlockCode, Work work);
  // Reads the record as stored into `buffer` (10847 when it is gone).
  void ReadStored(int32_t sessionID, const TACRRecordID& id, void* buffer);
  bool MustRefresh() const { return !Exclusive && TransactionCount < 1 && ReadNesting == 0; }
  // After records changed: the map written back unless a transaction keeps it; the
  // session's pages committed unless it is in a transaction.
  void AfterRecordsChanged(const TACRCursor& cursor);
  // A record change that failed outside a transaction: the session's pages go back, and the
  // table's own state (page map, record count, sequences, index roots) is read again from the
  // file, so that what the caller reads next, and what the next commit writes, is what the
  // file holds. A failure here is dropped: the first one is what the caller gets.
  void RollBackFailedChange(const TACRCursor* cursor);
  // `work` wrapped so that, when it fails, its change is rolled back before the failure goes on.
  template <typename Work>
  auto RolledBackOnFailure(const TACRCursor* cursor, Work work) {
    return [this, cursor, work] {
      try {
        const WriteStampHold stamp(*this, cursor == nullptr || !InTransaction(*cursor));
        work();
      } catch (...) {
        RollBackFailedChange(cursor);
        throw;
      }
    };
  }
  // The change stamp held for one change outside a transaction, taken after the change's
  // "RW" and let go before it: no other writer can change the table meanwhile, so its pages
  // checked at this stamp are used without a read of the header for each (the change's own
  // commit gives the pages it writes their new stamp). Gone before a failed change is rolled
  // back, which reads the table again.
  class WriteStampHold {
   public:
    WriteStampHold(TACRDiskTableData& table, bool hold) : table_(hold ? &table : nullptr) {
      if (table_ != nullptr) table_->HoldChangeStamp(true);
    }
    ~WriteStampHold() {
      if (table_ != nullptr) table_->ReleaseChangeStamp();
    }
    WriteStampHold(const WriteStampHold&) = delete;
    WriteStampHold& operator=(const WriteStampHold&) = delete;

   private:
    TACRDiskTableData* table_;
  };
  void UnlockTableFor(int32_t sessionID, uint8_t mode, int32_t code, const std::string& name);
  void ReleaseTableLock(int32_t sessionID, uint8_t mode, int32_t code, const std::string& name);
  void Commit(int32_t sessionID);
  static int32_t SessionOf(const TACRCursor* cursor);
  // The cursor must hold the table exclusively (else `code`).
  void RequireExclusive(const TACRCursor* cursor, int32_t code) const;

  // Set and cleared under the cursor list's lock; read without it by any session's thread
  // (each checks again under the lock before it relies on it).
  std::atomic<bool> Opened{false};
  std::unique_ptr<TACRTableMostUpdatedFile> MostUpdated;
  std::unique_ptr<TACRTablePFSMapFile> PFSMap;
  std::unique_ptr<TACRPFSMapFileList> MapList;
  // Each session's lock counts on this table. A session's block is changed only by the thread
  // that runs the session; the list is searched by every session's thread while another
  // session adds its block. So a block is put in front whole and published by a release store,
  // and none is ever taken out: a search needs no lock. Session numbers are reused, so the
  // list is as long as the most sessions ever connected at once. Adding is rare and runs under
  // SessionLocksAdd, which guards the owning list and nothing else (taken last of all locks).
  struct SessionLockBlock {
    int32_t SessionID = 0;
    TACRTableLockState State;
    SessionLockBlock* Next = nullptr;
  };
  std::atomic<SessionLockBlock*> SessionLocksHead{nullptr};
  std::vector<std::unique_ptr<SessionLockBlock>> SessionLockBlocks;
  std::mutex SessionLocksAdd;
  // The session's counts; nullptr when it has none here yet.
  TACRTableLockState* FindSessionLocks(int32_t sessionID) const;
  // The session's counts, added (all zero) when it has none here yet.
  TACRTableLockState& SessionLocksOf(int32_t sessionID);
  // The record each session holds locked (one at most) and, for an edit's lock, the cursor
  // whose edit took it.
  struct HeldRecordLock {
    TACRRecordID ID;
    const TACRCursor* Editor = nullptr;
  };
  std::map<int32_t, HeldRecordLock> HeldRecordLocks;
  mutable std::mutex HeldRecordLocksMutex;
  bool HoldsRecordLock(int32_t sessionID, const TACRRecordID& id) const {
    std::lock_guard<std::mutex> guard(HeldRecordLocksMutex);
    const auto it = HeldRecordLocks.find(sessionID);
    return it != HeldRecordLocks.end() && it->second.ID == id;
  }
  // Takes / releases the session's record lock, raising `code` when refused.
  void LockRecordFor(int32_t sessionID, const TACRRecordID& id, int32_t code);
  void UnlockRecordFor(int32_t sessionID, const TACRRecordID& id, int32_t code);
  // After a release that failed: drops the session's note when the manager no longer holds a
  // record for it (a note of nothing would skip the next edit's own lock).
  void ForgetRecordLockUnlessHeld(int32_t sessionID) noexcept;
  // Releases the record lock `cursor`'s edit took and still holds (neither posted nor
  // cancelled); nothing when it holds none.
  void EndPendingEdit(const TACRCursor& cursor, int32_t sessionID);
};

}  // namespace acr
