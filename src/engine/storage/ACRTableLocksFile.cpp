#include "engine/storage/ACRTableLocksFile.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/storage/ACRDatabaseHeader.h"
#include "engine/storage/ACRDiskPageManager.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {
namespace {

constexpr int32_t kRowsAndIDs = 11;  // 5 rows of one byte and 6 bytes of record identifier

// Runs work while the mutex is held and releases it on every way out; a failed release
// raises the caller's code (unless work raised first).
template <class Work>
auto UnderMutex(TACRInternalLockedDBFile& file, bool exclusive, int32_t code, Work work) {
  decltype(work()) result;
  try {
    result = work();
  } catch (...) {
    file.UnlockFile(exclusive);
    throw;
  }
  if (!file.UnlockFile(exclusive)) RaiseACR(code);
  return result;
}

}  // namespace

TACRTableLocksFile::TACRTableLocksFile(TACRDiskPageManager& pageManager, const TACRLockParams& lockParams)
    : pm_(pageManager), lock_params_(lockParams), file_(pageManager, PageTypeIDTableLocks) {}

int32_t TACRTableLocksFile::CreateFile(int32_t sessionCount, int32_t ownerID) {
  n_ = sessionCount;
  readers_row_ = kRowNotFound;
  file_.CreateInternalFile(int64_t{kRowsAndIDs} * sessionCount, ownerID);
  return file_.FirstPageNo;
}

bool TACRTableLocksFile::Open(int32_t firstPageNo, bool heldX) {
  n_ = 0;
  readers_row_ = kRowNotFound;
  if (!file_.OpenInternalFile(firstPageNo, heldX)) return false;
  n_ = static_cast<int32_t>(file_.Size() / kRowsAndIDs);
  return true;
}

void TACRTableLocksFile::DeleteFile() {
  file_.DeleteFile();
  n_ = 0;
  readers_row_ = kRowNotFound;
}

int32_t TACRTableLocksFile::GetLockByteOffset(int32_t sessionID, int32_t row, bool isRecordID) const {
  return isRecordID ? (row + 1) * n_ + 6 * sessionID : row * n_ + sessionID;
}

// The row is probed whole, in one system call wherever the session's byte lies: the system
// never reports this handle's own locks, and the handle's list is asked without that byte.
bool TACRTableLocksFile::IsRowLockedByOthers(int32_t sessionID, int32_t row, bool writersOnly) {
  if (n_ == 0) return false;
  const int64_t base = int64_t{row} * n_;
  return file_.IsRegionLocked(base, n_, sessionID >= 0 && sessionID < n_ ? base + sessionID : -1,
                              writersOnly);
}

int64_t TACRTableLocksFile::ReadersRowOffset() {
  // The file's pages stay as they are while it is open: looked up once, not at every read lock.
  if (readers_row_ == kRowNotFound)
    readers_row_ = n_ == 0 ? -1 : file_.RegionOffset(int64_t{kLockRW} * n_, n_);
  return readers_row_;
}

bool TACRTableLocksFile::TakeMutex(bool exclusive) {
  return TryWithRetries(lock_params_, [&] { return file_.LockFile(exclusive); }, *pm_.Wait);
}

// Without the mutex: the session's "S" byte first, then the "RW" row. A "RW" (under the
// mutex) sets its byte first too and then reads the "S" row, so of an "S" and a "RW" whose
// steps cross, at least one sees the other and gives way; never both are granted. Only a
// session that holds "IS" in the file comes here: no "X" stands while it does.
bool TACRTableLocksFile::TrySharedFirst(int32_t sessionID) {
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  const int32_t offset = GetLockByteOffset(sessionID, kLockS, false);
  if (!file_.LockByte(offset)) return false;
  bool clear = false;
  try {
    clear = !IsRowLockedByOthers(sessionID, kLockRW, true);
  } catch (...) {
    file_.UnlockByte(offset);
    throw;
  }
  if (clear) return true;
  if (!file_.UnlockByte(offset)) RaiseACR(10752);
  return false;
}

bool TACRTableLocksFile::LockTableInFile(int32_t sessionID, uint8_t lockType, bool holdsIS, bool guarded,
                                         bool* readersRow) {
  // Beside a byte of this handle that keeps other processes' writers out, an "S" needs its
  // own byte alone: every "RW" reads the rows that byte stands in before it is granted, and
  // the byte outlasts this step (the manager's lock keeps it), after which this session's
  // byte stands for itself.
  if (lockType == kLockS && guarded) {
    if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
    return file_.LockByte(GetLockByteOffset(sessionID, kLockS, false));
  }
  // Alone on this handle, a reader beside its "IS" shares the "RW" row: refused while a writer
  // stands there, and refusing every writer while it is held, in one call. Where the row is
  // split over two pages it takes its byte and looks at the row, as below.
  if (lockType == kLockS && holdsIS && !guarded && readersRow != nullptr) {
    if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
    if (const int64_t at = ReadersRowOffset(); at >= 0) {
      if (pm_.DatabaseFile().LockByte(n_, false, at)) {
        *readersRow = true;
        return true;
      }
      holdsIS = false;  // a writer stands: asked again under the mutex, as a refused first step is
    }
  }
  // A writer's "RW" between the two steps makes this one give way: it then waits for the
  // mutex as every other lock does.
  if (lockType == kLockS && holdsIS && TrySharedFirst(sessionID)) return true;
  if (!TryUntil(kTableLocksMutexWaitMs, 1, [&] { return file_.LockFile(true); }, *pm_.Wait)) return false;
  if (lockType == kLockX) {
    bool granted = true;
    try {
      // Every other lock keeps X off: a cursor's IS, a lock on the table by its name (S, IRW
      // or RW), which is taken without an IS, and a record held for an edit, which outlives
      // the cursor that took it.
      for (int32_t row : {kLockIS, kLockS, kLockIRW, kLockRW, kRecordLockRow})
        if (granted && IsRowLockedByOthers(sessionID, row)) granted = false;
    } catch (...) {
      file_.UnlockFile(true);
      throw;
    }
    // Granted, the mutex stays held: it is the X lock.
    if (!granted && !file_.UnlockFile(true)) RaiseACR(10752);
    return granted;
  }
  return UnderMutex(file_, true, 10752, [&] {
    if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
    bool granted;
    switch (lockType) {
      case kLockIS: granted = true; break;
      case kLockS:
        granted = !IsRowLockedByOthers(sessionID, kLockRW, true);
        break;
      case kLockIRW:
        granted = !IsRowLockedByOthers(sessionID, kLockRW, true) && !IsRowLockedByOthers(sessionID, kLockIRW);
        break;
      case kLockRW: {
        // Its byte before the "S" row is read (see TrySharedFirst).
        const int32_t offset = GetLockByteOffset(sessionID, kLockRW, false);
        if (IsRowLockedByOthers(sessionID, kLockRW) || IsRowLockedByOthers(sessionID, kLockIRW) ||
            !file_.LockByte(offset))
          return false;
        bool readers;
        try {
          readers = IsRowLockedByOthers(sessionID, kLockS);
        } catch (...) {
          file_.UnlockByte(offset);
          throw;
        }
        if (readers && !file_.UnlockByte(offset)) RaiseACR(10752);
        return !readers;
      }
      default: RaiseACR(10753, int{lockType});
    }
    return granted && file_.LockByte(GetLockByteOffset(sessionID, lockType, false));
  });
}

bool TACRTableLocksFile::UnlockTableInFile(int32_t sessionID, uint8_t lockType, bool readersRow) {
  if (lockType == kLockX) return file_.UnlockFile(true);
  if (!IsTableLockType(lockType)) RaiseACR(10753, int{lockType});
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  if (readersRow && lockType == kLockS) {
    const int64_t at = ReadersRowOffset();
    return at >= 0 && pm_.DatabaseFile().UnlockByte(n_, false, at);
  }
  return file_.UnlockByte(GetLockByteOffset(sessionID, lockType, false));
}

bool TACRTableLocksFile::MoveReadToOwnByte(int32_t sessionID) {
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  const int32_t offset = GetLockByteOffset(sessionID, kLockS, false);
  if (!file_.LockByte(offset)) return false;
  const int64_t at = ReadersRowOffset();
  if (at >= 0 && pm_.DatabaseFile().UnlockByte(n_, false, at)) return true;
  file_.UnlockByte(offset);
  return false;
}

bool TACRTableLocksFile::StandBesideExclusive(int32_t sessionID, uint8_t row, const TACRRecordID* recordID) {
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  if (recordID != nullptr) {
    uint8_t stored[sizeof(TACRRecordID)];
    StoreRecordID(*recordID, stored);
    file_.DirectWriteBuffer(stored, sizeof stored, GetLockByteOffset(sessionID, kRecordLockRow, true));
  }
  return file_.LockByte(GetLockByteOffset(sessionID, row, false));
}

std::vector<TACRRecordID> TACRTableLocksFile::RecordLocksOfOthers(int32_t sessionID) {
  std::vector<TACRRecordID> locked;
  if (!IsRowLockedByOthers(sessionID, kRecordLockRow)) return locked;
  for (int32_t i = 0; i < n_; ++i) {
    if (i == sessionID || !file_.IsByteLocked(GetLockByteOffset(i, kRecordLockRow, false))) continue;
    uint8_t stored[sizeof(TACRRecordID)];
    file_.DirectReadBuffer(stored, sizeof stored, GetLockByteOffset(i, kRecordLockRow, true));
    locked.push_back(LoadRecordID(stored));
  }
  return locked;
}

bool TACRTableLocksFile::LockRecordInFile(int32_t sessionID, const TACRRecordID& recordID) {
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  // A mutex that was not obtained is not released.
  if (!TakeMutex(true)) return false;
  return UnderMutex(file_, true, 10771, [&] {
    const std::vector<TACRRecordID> locked = RecordLocksOfOthers(sessionID);
    if (std::find(locked.begin(), locked.end(), recordID) != locked.end()) return false;
    const int32_t offset = GetLockByteOffset(sessionID, kRecordLockRow, false);
    if (!file_.LockByte(offset)) return false;
    // A byte whose record could not be noted goes again: it would stand for the record the
    // slot noted before (refused to every other process for as long as this one lives), and
    // refuse every record to this process, which no longer knows that it holds it.
    try {
      uint8_t stored[sizeof(TACRRecordID)];
      StoreRecordID(recordID, stored);
      file_.DirectWriteBuffer(stored, sizeof stored, GetLockByteOffset(sessionID, kRecordLockRow, true));
    } catch (...) {
      file_.UnlockByte(offset);
      throw;
    }
    return true;
  });
}

bool TACRTableLocksFile::UnlockRecordInFile(int32_t sessionID, const TACRRecordID&, bool heldX) {
  if (sessionID < 0 || sessionID >= n_) RaiseACR(10809, sessionID);
  if (heldX) return file_.UnlockByte(GetLockByteOffset(sessionID, kRecordLockRow, false));
  // Waited for as a table lock waits for it: while the record stands no other process can
  // hold "X", so the mutex is only ever held for a few steps, and an unlock given up after a
  // moment's wait (a holder the system did not run meanwhile) would leave the record locked
  // to every other process, after a change that was made and reported failed.
  if (!TryUntil(kTableLocksMutexWaitMs, 1, [&] { return file_.LockFile(false); }, *pm_.Wait)) return false;
  return UnderMutex(file_, false, 10772,
                    [&] { return file_.UnlockByte(GetLockByteOffset(sessionID, kRecordLockRow, false)); });
}

std::vector<TACRRecordID> TACRTableLocksFile::RecordsLockedInFile(int32_t sessionID) {
  if (!TakeMutex(true)) RaiseACR(10774);
  return UnderMutex(file_, true, 10773, [&] { return RecordLocksOfOthers(sessionID); });
}

}  // namespace acr
