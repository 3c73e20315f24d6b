// One operating-system handle on a database file: create, open, positioned reads and writes,
// size, flush, and byte-range locks that behave like the handle-owned locks the format was
// made for; plus the retry loop every cross-process lock shares.
// Threading: transfers are positioned (pread/pwrite) and the lock table has its own mutex, so a
// handle may be used from several threads; open and close are the owner's alone.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/foundation/ACRCriticalSection.h"
#include "engine/storage/ACRSideJob.h"
#include "engine/tables/ACRConnectParams.h"  // TACRLockParams: the retry setting of lock bytes

namespace acr {

// How lock loops wait: a monotonic millisecond clock and a sleep. Tests inject their own so a
// loop is checked without real time passing. Every sleep lasts at least a millisecond, so no
// loop spins.
class TACRLockWait {
 public:
  virtual ~TACRLockWait() = default;
  virtual int64_t NowMs();
  virtual void Sleep(int32_t ms);
};
TACRLockWait& DefaultLockWait();

// The delay after a failed try: the setting's Delay whatever the try number.
int32_t GetRetryDelay(int32_t delay, int32_t tryNo, int32_t retryCount);
// Calls func up to RetryCount times, sleeping Delay ms after every failed call (the last one
// included); true at the first success. RetryCount < 1: false without a call. A template, so
// that the usual first try that succeeds calls func directly (every read lock takes bytes).
template <class Func>
  requires std::is_invocable_r_v<bool, Func&>
bool TryWithRetries(const TACRLockParams& params, Func&& func, TACRLockWait& wait = DefaultLockWait()) {
  for (int32_t tryNo = 0; tryNo < params.RetryCount; ++tryNo) {
    if (func()) return true;
    wait.Sleep(std::max(GetRetryDelay(params.Delay, tryNo, params.RetryCount), 1));
  }
  return false;
}
// The same for a function that takes a mode (shared or exclusive, a lock type).
bool TryWithRetriesMode(const TACRLockParams& params, int32_t mode, const std::function<bool(int32_t)>& func,
                        TACRLockWait& wait = DefaultLockWait());
// Calls func until it succeeds or more than timeoutMs have passed on the monotonic clock,
// sleeping pauseMs (at least 1) between tries.
bool TryUntil(int64_t timeoutMs, int32_t pauseMs, const std::function<bool()>& func,
              TACRLockWait& wait = DefaultLockWait());

// Access modes and share modes of an open.
inline constexpr uint8_t kAccessRead = 0;
inline constexpr uint8_t kAccessReadWrite = 1;
inline constexpr uint8_t kShareExclusive = 0;
inline constexpr uint8_t kShareShared = 1;

// Reserved lock bytes far past any page a database can have (2^32 pages of 64 KiB end below
// 2^48): the share-mode byte that emulates exclusive and shared opens, and the byte that the
// owner of a rollback journal holds while the journal exists.
inline constexpr int64_t kShareModeLockOffset = int64_t{1} << 60;
inline constexpr int64_t kJournalLockOffset = kShareModeLockOffset + 1;
// Held (as a read lock) by a handle opened exclusively that may only read: it cannot hold the
// share-mode byte as a write lock, so the shared opens look for this byte instead.
inline constexpr int64_t kExclusiveReaderLockOffset = kShareModeLockOffset + 2;

class TACRDatabaseFile {
 public:
  TACRDatabaseFile() = default;
  ~TACRDatabaseFile();
  TACRDatabaseFile(const TACRDatabaseFile&) = delete;
  TACRDatabaseFile& operator=(const TACRDatabaseFile&) = delete;

  // Creates the file (or empties an existing one) read-write and exclusive. An existing file
  // that another handle has open is refused before anything is cut.
  void CreateFile(const std::string& fileName, const std::u16string& fileNameW);
  // Opens an existing file. A file this process may not write opens for reading; the modes
  // used come back in the variables. A share conflict with another handle raises 30364.
  void OpenFile(const std::string& fileName, const std::u16string& fileNameW, uint8_t& accessMode,
                uint8_t& shareMode);
  void CloseFile();
  bool IsOpen() const { return fd_ >= 0; }

  void Seek(int32_t code, int64_t offset);
  void SetPosition(int64_t offset) { Seek(0, offset); }
  int64_t GetPosition();
  void SetSize(int64_t size);
  int64_t GetSize();
  // Count bytes at Offset; a range past the end raises 11673, a failed transfer raises Code.
  void ReadBuffer(void* buffer, int32_t code, int64_t count, int64_t offset);
  // The bytes from Offset on into the pieces in turn, as ReadBuffer of them all would read
  // them (straight into the pieces, without a buffer to copy them from).
  void ReadPieces(const iovec* pieces, int32_t pieceCount, int32_t code, int64_t offset);
  void WriteBuffer(const void* buffer, int32_t code, int64_t count, int64_t offset);
  // The pieces one after the other from Offset on, as one write of them all would put them
  // (written straight from where they are, without gathering them first).
  void WritePieces(const iovec* pieces, int32_t pieceCount, int32_t code, int64_t offset);
  // fdatasync; nothing when the handle wrote nothing since the last flush, unless `always`
  // (another handle may have written the file without a sync). Once a flush failed, every
  // later one raises the same error until the file is closed.
  void FlushFileBuffers(bool always = false);
  // How many of the file's first bytes a handle held exclusively for writing may answer from
  // what it last read or wrote there (the header's 512 at least, kMostKnownBytes at most):
  // the page store names its header and its first pages. Back to the header's at a close.
  void KnowFirstBytes(int64_t count);
  // The sync that makes durable the ranges a rollback wrote back (and cut the file to its old
  // size): made also after a failed flush, since those ranges were all written again; its own
  // failure is kept as a flush's is.
  void FlushRestored();
  // Starts the write-back of what the handle wrote since its last flush, once at least
  // `atLeast` bytes were written since the last start (a start costs about as much for a few
  // pages as for many); a hint that is never an error (the flush reports what fails). The
  // start is made on a helper thread: the system's allocation and queueing of the pages cost
  // the caller nothing, and its writes go on meanwhile. One start is in flight at a time: while
  // one is, nothing is started and the bytes wait for the next call.
  // With `syncEvery`, a helper also syncs the file once that much was written since the last
  // sync: where a sync's cost grows with what reached the disk unsynced (a virtual disk whose
  // host keeps the writes in its own cache until a flush), a long write of a new file then
  // leaves its final flush only the tail to wait for. One sync is in flight at a time, and it
  // holds up no start: while it runs, starts go on beside it and their bytes count towards the
  // next sync. A failure of such a sync is kept for the next flush to report (the system
  // reports a failed write-back once only).
  void StartWriteBack(int64_t atLeast = 1, int64_t syncEvery = 0);
  // Returns once the start and the sync in flight, if any, were made. A close waits for them; a
  // flush too, once its own sync has run (that sync does not wait for the helper's to end first).
  void FinishWriteBack();

  // Byte-range locks owned by this handle, never waiting. A handle's own lock reads as held;
  // a shared lock over its own exclusive one is refused; unlocking what is not held is false.
  // On a handle opened exclusively every lock and unlock succeeds and nothing reads as locked.
  bool LockByte(int64_t count, bool exclusive, int64_t offset);
  bool UnlockByte(int64_t count, bool exclusive, int64_t offset);
  // One byte held exclusively against other handles whatever this handle holds on it, for a
  // writer that keeps this handle's other threads off what the byte guards by a lock of its own
  // (they may hold the byte and wait for that lock: refusing the writer would leave both
  // waiting). While it is held this handle's other requests for the byte are refused; its
  // release leaves the system's lock as this handle's remaining holds want it.
  bool LockByteAgainstOthers(int64_t offset);
  bool UnlockByteAgainstOthers(int64_t offset);
  bool IsByteLocked(int64_t offset) { return IsRegionLocked(1, offset); }
  // `ownByte` (when not -1): a lock of this handle on that one byte is not counted (a
  // session's own byte in a row of every session's bytes). The system's probe never reports
  // a handle's own locks, so the range is probed whole. `writersOnly`: shared locks are not
  // counted, of this handle or another.
  bool IsRegionLocked(int64_t count, int64_t offset, int64_t ownByte = -1, bool writersOnly = false);

  // The name errors show: the wide name when given, else the other.
  std::string DisplayName() const;
  std::string FileName;
  std::u16string FileNameW;
  uint8_t AccessMode = kAccessReadWrite;
  uint8_t ShareMode = kShareShared;

 private:
  // A failed read's error (errno `err`), raised as `code`.
  [[noreturn]] void RaiseReadError(int32_t code, int64_t offset, int64_t count, int64_t at, int err);
  struct HeldLock {
    int64_t Offset;
    int64_t Count;
    bool Exclusive;
    int32_t Holds;
  };
  void CheckOpen(const char* operation) const;
  void CheckClosed(const char* operation) const;
  // Takes the share-mode byte; false when another handle's open conflicts.
  bool TakeShareLock();
  // Whether a handle other than this one holds a lock on the byte.
  bool OthersLock(int64_t offset);
  bool SystemLock(int16_t type, int64_t offset, int64_t count);
  void ReleaseUncovered(int64_t offset, int64_t count);

  // What a handle opened exclusively knows of its file: nobody else writes it, so its size and
  // the ranges of its first bytes it last read or wrote (the database header, read at every
  // turn of a unit, and the maps and pages behind it, which every unit journals) stay as this
  // handle left them and are answered without a system call. A change drops what it may touch
  // before it starts and says what it made once it succeeded; `changes_` lets a read made
  // meanwhile keep nothing.
  static constexpr int64_t kKnownHeadBytes = 512;
  static constexpr int64_t kMostKnownBytes = int64_t{1} << 18;
  // (A handle opened exclusively for reading holds a read lock only, which other readers share.)
  bool Knows() const { return ShareMode == kShareExclusive && AccessMode == kAccessReadWrite; }
  void ForgetKnown();
  // Under known_mutex_: whether [from, to) lies inside one known range; the ranges forget
  // [from, to); the bytes of [from, to) (the part below the known area's end) become known.
  bool KnownCover(int64_t from, int64_t to) const;
  void ForgetRange(int64_t from, int64_t to);
  void NoteKnown(int64_t from, int64_t to, const iovec* pieces, int32_t pieceCount);

  int fd_ = -1;
  TACRLightMutex known_mutex_;
  uint64_t changes_ = 0;
  int64_t known_size_ = -1;   // -1: not known
  // The known area is the file's first known_limit_ bytes; the ranges of it that are known
  // (sorted, apart from one another) have their bytes in head_ at their offsets.
  std::atomic<int64_t> known_limit_{kKnownHeadBytes};
  std::vector<std::pair<int64_t, int64_t>> known_;
  std::vector<uint8_t> head_;
  // Transfers are positioned; the position only answers GetPosition, so threads may move it.
  std::atomic<int64_t> position_{0};
  std::atomic<bool> written_{false};
  std::atomic<int64_t> unstarted_{0};  // bytes written since the last write-back start or flush
  int64_t unsynced_ = 0;               // bytes whose write-back started since the last sync
  std::atomic<int> sync_error_{0};     // errno of a failed sync on the helper, for the next flush
  // errno of the first flush that failed: the system reports a failed write-back once, and the
  // bytes it lost are not written again, so no later flush of this file may report success.
  std::atomic<int> failed_flush_{0};
  void Flush(bool always);
  std::unique_ptr<TACRSideJob> write_back_;  // the last start, made on a helper
  std::unique_ptr<TACRSideJob> sync_job_;    // the last sync (with its start), on another
  TACRLightMutex locks_mutex_;
  std::vector<HeldLock> held_;
};

}  // namespace acr
