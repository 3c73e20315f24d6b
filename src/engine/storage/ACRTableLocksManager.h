// The table and record locks of one open database: per table, the lock counts of every
// session; compatibility of the modes IS, S, IRW, RW and X; waiting with the database's retry
// setting and fairness by the order in which waits began; and, between processes, the table's
// locks file. Safe for concurrent use: every list access runs under the manager's lock, and a
// waiting session sleeps outside it. Lock order: the manager's lock, then a table's locks-file
// mutex, then lock bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRTableListFile.h"
#include "engine/storage/ACRTableLocksFile.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {

class TACRDiskPageManager;

// One session's locks on one table, and its current wait.
struct TACRSessionLockItem {
  int32_t SessionID = 0;
  TACRTableLockState State;
  int64_t Ticks = 0;  // when the wait began; after success, how long it lasted
  uint32_t FailedTries = 0;
  bool Waiting = false;
  uint8_t RequestedType = 0;
  // The order in which the current wait began among all waits of the manager (in memory only).
  uint64_t WaitNo = 0;
  // Lock types whose byte stands in the table locks file (bit per type; X: the mutex; the
  // record lock row's bit: the record lock's byte; kReadersRowBit beside S's: the "S" stands
  // as the shared lock over the "RW" row instead of its byte).
  uint8_t InFile = 0;
};

inline constexpr uint8_t kReadersRowBit = 0x80;

struct TACRTableLockItem {
  std::string TableName;
  uint32_t NameHash = 0;
  std::unique_ptr<TACRTableLocksFile> LocksFile;
  std::vector<std::unique_ptr<TACRSessionLockItem>> Entries;
};

// The position of a wait between its attempts.
struct TACRLockAttempt {
  TACRTableLockItem* TableItem = nullptr;
  TACRSessionLockItem* Entry = nullptr;
  int64_t StartTicks = 0;
  // Set with a grant: a session of this process held the table against other processes'
  // writers already (S, IRW, RW or X) when it was granted.
  bool Guarded = false;
  // Set with a refusal that waiting cannot change: the table's locks file is unreadable (a
  // damaged file), so the wait ends at once instead of retrying for the whole MaxWait.
  bool Broken = false;
};

class TACRTableLocksManager {
 public:
  explicit TACRTableLocksManager(TACRDiskPageManager& pageManager);
  ~TACRTableLocksManager();
  TACRTableLocksManager(const TACRTableLocksManager&) = delete;
  TACRTableLocksManager& operator=(const TACRTableLocksManager&) = delete;

  // Frees every table item; raises 10811 when there were any (the explicit close step).
  void Close();

  // Whether lockType can be granted beside the other session's state (10746 for a bad type).
  static bool IsLockCompatible(const TACRTableLockState& other, uint8_t lockType);
  // A lock granted is checked for a hot journal, unless the caller makes that check itself
  // (`checkJournal` false) before it relies on the file.
  bool LockTable(const TACRTableListEntry& tableListEntry, const std::string& tableName, int32_t sessionID,
                 uint8_t lockType, TACRTableLockState* counters, bool checkJournal = true);
  // One attempt of LockTable.
  bool TryLockTable(TACRLockAttempt& attempt, const TACRTableListEntry& tableListEntry,
                    const std::string& tableName, int32_t sessionID, uint8_t lockType, TACRTableLockState* counters);
  // Ends a wait that was refused: the entry goes when it holds nothing, else stops waiting.
  void EndFailedWait(TACRLockAttempt& attempt);
  bool UnlockTable(const std::string& tableName, int32_t sessionID, uint8_t lockType,
                   const TACRTableLockState* counters, bool clearAll);
  bool UnlockAllTableLocks(const std::string& tableName, int32_t sessionID, const TACRTableLockState* counters);
  bool LockRecord(const std::string& tableName, int32_t sessionID, const TACRRecordID& recordID);
  bool UnlockRecord(const std::string& tableName, int32_t sessionID, const TACRRecordID& recordID);
  bool IsRecordLocked(const std::string& tableName, int32_t sessionID, const TACRRecordID& recordID);
  // The records that sessions other than sessionID hold for editing, of this process and,
  // through the locks file, of others.
  std::vector<TACRRecordID> RecordsLockedByOthers(const std::string& tableName, int32_t sessionID);
  void GetSessionTableLocks(int32_t sessionID, std::vector<TACRSessionTableLock>& list);
  // Whether the session holds the table in lockType (a count of its own, granted).
  bool HoldsTableLock(const std::string& tableName, int32_t sessionID, uint8_t lockType);
  void ReleaseSessionLocks(int32_t sessionID);
  // Moves at every table lock let go (a count lowered, the manager closed): a lock seen held
  // after it was read is still held while it reads the same. Read by any thread.
  uint64_t ReleaseCount() const { return releases_.load(std::memory_order_seq_cst); }

  // Fairness: 0 when not waiting, else 1 .. 255 growing with the wait against MaxWait.
  uint8_t WaitPriority(const TACRSessionLockItem& entry);
  static uint8_t GetWaitPriority(int64_t elapsedMs, int64_t maxWait);
  // The sleep after a refused attempt: Delay, then half of it, then the least sleep.
  int32_t GetWaitDelay(int64_t startTicks);

  // Diagnostics for tests (under the lock).
  int32_t TableItemCount();
  bool FindEntryState(const std::string& tableName, int32_t sessionID, TACRSessionLockItem& out);

  int64_t MaxWait = 0;
  int32_t Delay = 0;
  int32_t HalfDelay = 0;
  bool Exclusive = false;

 private:
  TACRTableLockItem* FindTableItem(const std::string& tableName);
  TACRTableLockItem* FindTableItemOfSession(const std::string& tableName, int32_t sessionID);
  static TACRSessionLockItem* FindEntry(TACRTableLockItem& item, int32_t sessionID);
  // `justAsked`: the entry's wait is at its first attempt (its clock not read yet).
  bool HasPriorityWaiter(TACRTableLockItem& item, TACRSessionLockItem& entry, bool justAsked);
  // Under the entry's X: the bytes of its other locks that have none yet.
  bool StandBesideExclusive(TACRTableLockItem& item, TACRSessionLockItem& entry);
  void RemoveEntryIfEmpty(TACRTableLockItem* item, TACRSessionLockItem* entry);
  void UnlockRecordLocked(TACRTableLockItem& item, TACRSessionLockItem& entry, int32_t sessionID,
                          const TACRRecordID& recordID, bool& result);
  int64_t Now();

  TACRDiskPageManager& pm_;
  TACRLockParams lock_params_;
  TACRReadWriteThreadSyncBySingleCriticalSection lock_;
  std::vector<std::unique_ptr<TACRTableLockItem>> items_;
  uint64_t last_wait_no_ = 0;
  std::atomic<uint64_t> releases_{0};  // moved under lock_
};

}  // namespace acr
