// A session's transaction: its page changes stay private until commit, the tables it enters
// are guarded by table locks held in the database's lock manager, the session's open tables
// hear of start, commit and rollback, and the session's cursors go back to where they were on
// rollback. There is no log: commit publishes the session's pages, rollback drops them.
// Threading: a transaction belongs to its session's thread; the lock manager and the page
// cache do the sharing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {

class TACRIndex;
class TACRPageManager;

// An open index of a table and the definition its table holds as committed (nullptr for an
// index made inside the transaction).
struct TACRTransactionIndex {
  TACRIndex* Index = nullptr;
  const TACRIndexDef* Committed = nullptr;
};

// An open table that has a cursor of the session, as a transaction sees it.
class TACRTransactionTable {
 public:
  virtual ~TACRTransactionTable() = default;
  virtual void StartTransaction(int32_t sessionID) = 0;
  virtual void CommitTransaction(int32_t sessionID) = 0;
  virtual void RollbackTransaction(int32_t sessionID) = 0;
  virtual void SetActiveTransaction(int32_t sessionID) = 0;
  // After a commit that failed once the table had taken the transaction's state as its own
  // (CommitTransaction): the session's pages are dropped by then, and the table reads its
  // state back from what is committed. Nothing to do for a store that keeps no such state.
  virtual void ReloadAfterFailedCommit(int32_t) {}
  // After a rollback: the table's open indexes with their definitions as committed (read
  // again from the store, whose pages are back to their committed state).
  virtual void GetCommittedIndexes(int32_t sessionID, std::vector<TACRTransactionIndex>& indexes) = 0;
};

// What a transaction needs of its database: the page cache, the session's table locks, the
// open tables that have a cursor of the session, and the session's cursor states.
class TACRTransactionHost {
 public:
  virtual ~TACRTransactionHost() = default;
  virtual TACRPageManager& TransactionPageManager() = 0;
  virtual void GetSessionTableLocks(int32_t sessionID, std::vector<TACRSessionTableLock>& list) = 0;
  // Takes a lock for the session (with the database's waits); a granted lock counts in counters.
  virtual bool LockTable(const std::string& tableName, int32_t sessionID, TACRTableLockState& counters,
                         uint8_t lockType) = 0;
  // Gives up as many locks of each type as counters holds.
  virtual bool UnlockTable(const std::string& tableName, int32_t sessionID, const TACRTableLockState& counters) = 0;
  // In the order of the database's list of open tables.
  virtual void GetSessionTables(int32_t sessionID, std::vector<TACRTransactionTable*>& tables) = 0;
  virtual void SaveCursorStates(int32_t sessionID) = 0;
  virtual void RestoreCursorStates(int32_t sessionID) = 0;
};

class TACRTransaction {
 public:
  // Starts the transaction. A start that fails gives back every lock it took and leaves the
  // session's tables as they were.
  TACRTransaction(int32_t sessionID, TACRTransactionHost& host);
  ~TACRTransaction() = default;
  TACRTransaction(const TACRTransaction&) = delete;
  TACRTransaction& operator=(const TACRTransaction&) = delete;

  void Commit(bool flush);
  void Rollback();
  // Enters the table: exclusively (X), or with IS and then IRW.
  void LockTable(const std::string& tableName, bool exclusive);
  // Makes sure the table is held in IRW and tells the session's tables that it writes.
  void LockTableForWrite(const std::string& tableName);
  // Before the session first writes a table inside the transaction: a table not entered yet
  // (opened after the start) is entered as LockTable enters it, one entered without IRW or X
  // gets IRW (10831). Held so until the end, the lock keeps other sessions' and processes'
  // writers off the pages the transaction changes.
  void HoldTableForWrite(const std::string& tableName, bool exclusive);
  // Unique among the process's transactions: a table notes which one holds it for writing.
  uint64_t Serial() const { return serial_; }
  // The explicit end: frees the entries; raises 10819 when neither committed nor rolled back.
  void Destroy();

  bool Finished() const { return finished_; }
  int32_t SessionID() const { return session_id_; }
  const std::vector<TACRSessionTableLock>& Entries() const { return entries_; }

 private:
  TACRSessionTableLock* FindEntry(const std::string& upperName);
  void ForEachTable(void (TACRTransactionTable::*slot)(int32_t));
  void FailCommit(const std::vector<TACRTransactionTable*>& tables, size_t committed, bool inTableCommit);
  void RestoreIndexes(TACRTransactionTable& table);
  void ReleaseLocks();

  int32_t session_id_;
  TACRTransactionHost& host_;
  bool finished_ = false;
  std::vector<TACRSessionTableLock> entries_;
  uint64_t serial_;
};

}  // namespace acr
