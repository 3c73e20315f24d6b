// A table's locks file: an internal file kept straight on disk whose bytes are byte-range
// locks telling every process which session holds which table lock type and which record.
// Threading: the table locks manager calls it under its own lock; between processes the
// file's mutex byte serialises every lock decision.
//
// Content, 11 * N bytes for N session slots (the values are never read, only whether they
// are locked, except the record identifiers):
//   row t (t = 0 IS, 1 S, 2 IRW, 3 RW, 4 record lock): byte t * N + s for session s
//   5N + 6s: the record identifier session s has locked (u32 PageNo, u16 PageItemNo)
// The mutex is the lock byte of the file's first page; "X" is the mutex held exclusively.
// A reader beside its cursor's "IS" may hold "S" as a shared lock over the whole "RW" row
// instead of its byte in the "S" row: one call both takes it and meets any writer's byte
// (a writer's exclusive lock on its "RW" byte meets the readers' shared ones in turn).
// Probes that look for writers in the "RW" row therefore count exclusive locks alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/ACRDatabaseFile.h"
#include "engine/storage/ACRInternalDBFile.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRDiskPageManager;

// How long a table lock waits for the file's mutex.
inline constexpr int64_t kTableLocksMutexWaitMs = 600000;

class TACRTableLocksFile {
 public:
  TACRTableLocksFile(TACRDiskPageManager& pageManager, const TACRLockParams& lockParams);

  // A new file of 11 * sessionCount bytes owned by the table; its first page.
  int32_t CreateFile(int32_t sessionCount, int32_t ownerID);
  // N := size div 11 when the file opens, else 0 (every lock but X then raises 10809).
  // `heldX`: the caller holds the table's X (the file's mutex) on this handle.
  bool Open(int32_t firstPageNo, bool heldX = false);
  void DeleteFile();
  // A file this object created, for a table whose creation failed, gives its pages back.
  void GiveBack() noexcept { file_.GiveBack(); }

  // `holdsIS`: the session holds "IS" in this file (its cursor's), so no "X" can be held.
  // `guarded`: a session of this handle holds "S", "IRW" or "RW" in this file, so no other
  // process's "RW" or "X" can stand or be granted while it does.
  // `readersRow` (asked for an "S" with holdsIS and not guarded): set when the "S" was taken
  // as the shared lock over the "RW" row; its unlock says so.
  bool LockTableInFile(int32_t sessionID, uint8_t lockType, bool holdsIS = false, bool guarded = false,
                       bool* readersRow = nullptr);
  bool UnlockTableInFile(int32_t sessionID, uint8_t lockType, bool readersRow = false);
  // A session's "S" held over the "RW" row moves to its byte in the "S" row (taken before the
  // row goes, so that it never stops standing): its own "RW" or "X" could not be taken over it.
  bool MoveReadToOwnByte(int32_t sessionID);
  // While this handle holds "X" (the mutex): the byte of a table lock (or, for the record
  // lock row, the byte and the record identifier) a session of it was granted beside the "X"
  // without one, so that the lock stands for itself once the "X" goes. Nothing is tested:
  // the "X" was granted with no other byte standing and keeps every other process out.
  bool StandBesideExclusive(int32_t sessionID, uint8_t row, const TACRRecordID* recordID = nullptr);
  // Tests that no other session has the record locked and locks it, under one hold of the
  // mutex; false when another has it or the mutex could not be had.
  bool LockRecordInFile(int32_t sessionID, const TACRRecordID& recordID);
  // `heldX`: this handle holds the mutex as the session's "X" already.
  bool UnlockRecordInFile(int32_t sessionID, const TACRRecordID& recordID, bool heldX = false);
  // The records sessions other than sessionID have locked, under one hold of the mutex.
  std::vector<TACRRecordID> RecordsLockedInFile(int32_t sessionID);

  int32_t GetLockByteOffset(int32_t sessionID, int32_t row, bool isRecordID) const;
  int32_t SessionCount() const { return n_; }
  int32_t FirstPageNo() const { return file_.FirstPageNo; }

 private:
  // Whether a session other than sessionID holds a byte of the row; `writersOnly`: a lock
  // that shares ("S" over the "RW" row) is not counted.
  bool IsRowLockedByOthers(int32_t sessionID, int32_t row, bool writersOnly = false);
  // Where the "RW" row lies in the database file when it lies in one piece, else -1.
  int64_t ReadersRowOffset();
  // Under the mutex: the records other sessions have locked.
  std::vector<TACRRecordID> RecordLocksOfOthers(int32_t sessionID);
  bool TakeMutex(bool exclusive);
  // "S" taken without the file's mutex; false when a "RW" stands (nothing is left held).
  bool TrySharedFirst(int32_t sessionID);

  TACRDiskPageManager& pm_;
  TACRLockParams lock_params_;
  TACRInternalLockedDBFile file_;
  int32_t n_ = 0;
  static constexpr int64_t kRowNotFound = -2;
  int64_t readers_row_ = kRowNotFound;  // ReadersRowOffset's answer once found
};

}  // namespace acr
