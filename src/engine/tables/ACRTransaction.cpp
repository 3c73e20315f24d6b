#include "engine/tables/ACRTransaction.h"

#include <atomic>

#include "engine/foundation/ACRExcept.h"
#include "engine/tables/ACRIndex.h"
#include "engine/tables/ACRMetaObjectDef.h"
#include "engine/tables/ACRPageManager.h"

namespace acr {

namespace {
std::atomic<uint64_t> LastTransactionSerial{0};
}  // namespace

TACRTransaction::TACRTransaction(int32_t sessionID, TACRTransactionHost& host)
    : session_id_(sessionID), host_(host), serial_(LastTransactionSerial.fetch_add(1) + 1) {
  std::vector<TACRTransactionTable*> started;
  try {
    std::vector<TACRSessionTableLock> remaining;
    host_.GetSessionTableLocks(session_id_, remaining);
    for (const TACRSessionTableLock& t : remaining) {
      const TACRTableLockState& s = t.State;
      if (s.S != 0 || s.IRW != 0 || s.RW != 0 || s.RecordLocked != 0) RaiseACR(10824, t.TableName);
      LockTable(t.TableName, s.X >= 1);
    }
    std::vector<TACRTransactionTable*> tables;
    host_.GetSessionTables(session_id_, tables);
    for (TACRTransactionTable* table : tables) {
      table->StartTransaction(session_id_);
      started.push_back(table);
    }
    host_.SaveCursorStates(session_id_);
  } catch (...) {
    // Nothing of a failed start stays behind: the tables leave the transaction again and the
    // locks taken for it are given back.
    for (TACRTransactionTable* table : started) {
      try {
        table->RollbackTransaction(session_id_);
      } catch (...) {
      }
    }
    finished_ = true;
    try {
      ReleaseLocks();
    } catch (...) {
    }
    throw;
  }
}

TACRSessionTableLock* TACRTransaction::FindEntry(const std::string& upperName) {
  for (TACRSessionTableLock& e : entries_)
    if (e.TableName == upperName) return &e;
  return nullptr;
}

void TACRTransaction::LockTable(const std::string& tableName, bool exclusive) {
  const std::string upper = UpperCaseName(tableName);
  if (FindEntry(upper) == nullptr) entries_.push_back({upper, 0, {}});
  TACRSessionTableLock& entry = *FindEntry(upper);
  if (exclusive) {
    if (!host_.LockTable(tableName, session_id_, entry.State, kLockX))
      RaiseACR(10827, "X", tableName, session_id_);
    return;
  }
  if (!host_.LockTable(tableName, session_id_, entry.State, kLockIS))
    RaiseACR(10828, "IS", tableName, session_id_);
  if (!host_.LockTable(tableName, session_id_, entry.State, kLockIRW))
    RaiseACR(10829, "IRW", tableName, session_id_);
}

void TACRTransaction::LockTableForWrite(const std::string& tableName) {
  TACRSessionTableLock* entry = FindEntry(UpperCaseName(tableName));
  if (entry == nullptr) RaiseACR(10830, tableName);
  if (entry->State.IRW != 0) return;
  if (!host_.LockTable(tableName, session_id_, entry->State, kLockIRW))
    RaiseACR(10831, "IRW", tableName, session_id_);
  ForEachTable(&TACRTransactionTable::SetActiveTransaction);
}

void TACRTransaction::HoldTableForWrite(const std::string& tableName, bool exclusive) {
  TACRSessionTableLock* entry = FindEntry(UpperCaseName(tableName));
  if (entry == nullptr) {
    LockTable(tableName, exclusive);
    return;
  }
  if (entry->State.IRW != 0 || entry->State.X != 0) return;
  if (!host_.LockTable(tableName, session_id_, entry->State, kLockIRW))
    RaiseACR(10831, "IRW", tableName, session_id_);
}

void TACRTransaction::ForEachTable(void (TACRTransactionTable::*slot)(int32_t)) {
  std::vector<TACRTransactionTable*> tables;
  host_.GetSessionTables(session_id_, tables);
  for (TACRTransactionTable* table : tables) (table->*slot)(session_id_);
}

void TACRTransaction::Commit(bool flush) {
  for (TACRSessionTableLock& e : entries_) {
    if (e.State.IRW <= 0) continue;
    if (!host_.LockTable(e.TableName, session_id_, e.State, kLockRW)) {
      Rollback();
      RaiseACR(10826);
    }
  }
  std::vector<TACRTransactionTable*> tables;
  host_.GetSessionTables(session_id_, tables);
  size_t committed = 0;
  bool inTableCommit = true;
  try {
    for (; committed < tables.size(); ++committed) tables[committed]->CommitTransaction(session_id_);
    inTableCommit = false;
    TACRPageManager& pm = host_.TransactionPageManager();
    pm.CommitSessionPages(session_id_, flush);
    if (flush) pm.FlushBuffers();
  } catch (...) {
    FailCommit(tables, committed, inTableCommit);
    throw;
  }
  finished_ = true;
  ReleaseLocks();
}

void TACRTransaction::FailCommit(const std::vector<TACRTransactionTable*>& tables, size_t committed,
                                 bool inTableCommit) {
  // Nothing of the transaction stays: its pages go, the tables that had not yet taken its state
  // roll back, those that had (their record maps, sequences and index roots as the transaction
  // left them) read their state back from the file, and the cursors and locks go back as on
  // a rollback. The commit's own error is what the caller hears.
  try {
    host_.TransactionPageManager().RollbackSessionPages(session_id_);
  } catch (...) {
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    try {
      if (i >= committed) tables[i]->RollbackTransaction(session_id_);
      if (i < committed || (i == committed && inTableCommit)) tables[i]->ReloadAfterFailedCommit(session_id_);
      RestoreIndexes(*tables[i]);
    } catch (...) {
    }
  }
  try {
    host_.RestoreCursorStates(session_id_);
  } catch (...) {
  }
  finished_ = true;
  try {
    ReleaseLocks();
  } catch (...) {
  }
}

void TACRTransaction::RestoreIndexes(TACRTransactionTable& table) {
  std::vector<TACRTransactionIndex> indexes;
  table.GetCommittedIndexes(session_id_, indexes);
  for (const TACRTransactionIndex& i : indexes) {
    if (i.Index == nullptr) continue;
    i.Index->ResetKeyPath(-1);
    if (i.Committed != nullptr) {
      i.Index->Open(*i.Committed);
    } else {
      // Made in the transaction: its pages are gone with it.
      TACRIndexDef none;
      none.Assign(i.Index->IndexDef);
      none.RootPageNo = -1;
      i.Index->Open(none);
    }
  }
}

void TACRTransaction::Rollback() {
  host_.TransactionPageManager().RollbackSessionPages(session_id_);
  std::vector<TACRTransactionTable*> tables;
  host_.GetSessionTables(session_id_, tables);
  for (TACRTransactionTable* table : tables) {
    table->RollbackTransaction(session_id_);
    // Index objects keep root page numbers and key paths of pages that are gone now.
    RestoreIndexes(*table);
  }
  host_.RestoreCursorStates(session_id_);
  finished_ = true;
  ReleaseLocks();
}

void TACRTransaction::ReleaseLocks() {
  std::vector<TACRSessionTableLock> entries = std::move(entries_);
  entries_.clear();
  // Every table's locks are given up, also after one refuses; the first refusal is reported.
  const TACRSessionTableLock* refused = nullptr;
  for (const TACRSessionTableLock& e : entries) {
    bool released = false;
    try {
      released = host_.UnlockTable(e.TableName, session_id_, e.State);
    } catch (const EACRException&) {
    }
    if (!released && refused == nullptr) refused = &e;
  }
  if (refused != nullptr) RaiseACR(10825, refused->TableName, session_id_);
}

void TACRTransaction::Destroy() {
  entries_.clear();
  if (!finished_) RaiseACR(10819);
}

}  // namespace acr
