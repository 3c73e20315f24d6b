// The rollback journal beside a database file ("<file>-journal"): the old bytes of every range
// a write unit overwrites, saved before the overwrite, and the file's size before the unit.
// Applying it puts the file back as it was. The file stays while a process has the database
// open and is reused unit after unit: a unit ends by clearing the journal's header (a durable
// one then cuts the file to nothing), so only a journal whose header is whole is hot. A journal whose header
// is damaged is deleted (nothing of the database was overwritten yet); a record that is incomplete, or left
// from an earlier unit, ends it (its range was never overwritten by this unit).
// Threading: used under the journal lock byte by the one thread that runs the write unit.
//
// Format (little-endian):
//   header  0 "ACRJRNL1", 8 i64 file size before the unit, 16 u32 page count before it,
//           20 u32 where the unit's seal lies (0: none), 24 u64 the unit's number, 32 u32 CRC
//           of bytes 0..31 (seeded 0xFFFFFFFF)
//   records i64 file offset, u32 length (1 .. 1 MiB), u32 CRC of the unit's number, offset,
//           length and bytes; then the bytes as they were stored (enciphered pages stay
//           enciphered)
//   seal    i64 -1, u32 range count (1 .. 2^20), u32 CRC of the unit's number and the body;
//           body: i64 the file's size after the unit, i64 offset and u32 length of bytes left
//           out of every range's CRC (a change counter others may bump), u32 0, then for each
//           range i64 offset, u32 length, u32 CRC of its bytes after the unit (seeded
//           0xFFFFFFFF, the left-out bytes read as zero). A reader that knows no seal takes its
//           -1 for the end of the records.
//
// A sealed unit (two syncs): its header, records and seal reach the journal at once and are
// synced once; only then is the database written, then synced; the header is then marked
// cleared ("ACRJRNLC") without a sync. Recovery reads a whole header with a seal so: a seal
// that cannot be read means the database was not touched yet (its writes wait for the seal's
// sync), so nothing is put back; a seal whose size and ranges all match the file means the unit
// completed, so nothing is put back either; otherwise the saved ranges are put back as for an
// unsealed unit. The records of a sealed unit are therefore needed only while its database
// writes run, before any later unit could overwrite them.
// While the mark is not durable the disk may still hold the whole header: until then nothing
// may change the file in a way that breaks the seal's check without first syncing the mark
// (SealClearPending, SyncClear). Later units may write over the journal meanwhile: what they
// leave of the seal either still reads and matches, or no longer reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace acr {

class TACRDatabaseFile;

class TACRRollbackJournal {
 public:
  explicit TACRRollbackJournal(std::string path);
  ~TACRRollbackJournal();
  TACRRollbackJournal(const TACRRollbackJournal&) = delete;
  TACRRollbackJournal& operator=(const TACRRollbackJournal&) = delete;

  // Starts a unit: applies a hot journal left by a writer that is gone (true then), makes sure
  // the journal file is the one at the path, and writes the unit's header. `sole`: no other
  // process can open the database (it is held exclusively), so nobody but this object writes,
  // applies or removes its journal; a unit that follows one this object cleared then neither
  // looks the file up nor reads its header again.
  bool BeginUnit(TACRDatabaseFile& db, int64_t fileSize, uint32_t pageCount, bool sole = false);
  // Saves the stored bytes of the range (clipped to the size before the unit) unless a range
  // with this start was saved in this unit already. Ranges are whole pages or the header.
  void SaveRange(TACRDatabaseFile& db, int64_t offset, int64_t count);
  // Writes the saved ranges still held in memory to the journal file; called before the
  // database is overwritten or cut.
  void Flush();
  // Makes the saved ranges durable before the database is overwritten.
  void Sync();
  bool HasUnsynced() const { return unsynced_; }
  // Whether the unit wrote anything to the journal file (and so may have changed the database).
  bool Written() const { return written_ > 0; }
  // The unit is over and stays: its header is cleared, durably when the unit is durable, and
  // then a durable unit's journal is cut to nothing.
  void EndUnit(bool durable);
  // A range of the file as a sealed unit leaves it: offset, length, CRC of its new bytes.
  struct SealRange {
    int64_t Offset;
    uint32_t Length;
    uint32_t Crc;
  };
  // Seals the unit: header, records and the seal go to the journal in one write and are
  // synced once. False (nothing done) when part of the unit's journal was written already; the
  // unit then ends as an unsealed one.
  bool Seal(const std::vector<SealRange>& ranges, int64_t finalSize, int64_t maskOffset, uint32_t maskLength);
  // The sealed unit's database writes are synced: its header is marked cleared, without a sync.
  void EndSealedUnit();
  // Whether a sealed unit's clear may not be durable yet (this object's, or one another
  // process left, seen when this unit began); `own` tells which. Read by any thread; the
  // owner's page manager changes `own` and reads it elsewhere under its file-access lock.
  bool SealClearPending() const { return seal_clear_pending_.load(std::memory_order_acquire); }
  bool SealClearIsOwn() const { return seal_clear_own_; }
  // The CRC a seal keeps for a range's bytes.
  static uint32_t RangeCrc(const uint8_t* bytes, int64_t count, int64_t offset, int64_t maskOffset,
                           uint32_t maskLength);
  // Makes a pending sealed clear durable by the journal's path, from any thread (the file at
  // the path holds the mark; syncing another file of that name is harmless).
  static void SyncPathClear(const std::string& path);
  // For a write straight into the file by a handle that runs no unit (under the journal byte,
  // shared): a sealed unit's mark in the journal at the path is synced, then zeroed (so that the
  // next such write finds nothing to sync).
  static void SettleMark(const std::string& path);
  void ForgetSealClear() { seal_clear_pending_.store(false, std::memory_order_release); }
  // Makes the clear of the last unit ended without a sync durable (nothing when there is
  // none): once the database is synced, such a unit must not be rolled back.
  void SyncClear();
  // The unit failed: the database is put back from the saved ranges, then the header cleared.
  void RollBack(TACRDatabaseFile& db);
  // Closes the file; removes it when asked (the caller holds the journal lock byte).
  void Close(bool remove);

  // A journal left beside the database while nobody runs a unit: applies it (true) when its
  // header is whole; the file is deleted either way. `stampOffset`: as StampOffset.
  static bool ApplyHotJournal(const std::string& path, TACRDatabaseFile& db, int64_t stampOffset = -1);
  // The same for the journal this object keeps open, while it still names the file at the
  // path (false otherwise, and `checked` false); the file stays for the next unit.
  bool ApplyOwnIfHot(TACRDatabaseFile& db, bool& checked);
  // Whether the journal this object keeps open may be hot, told without the journal lock byte:
  // false only while it still names the file at the path and its header is not whole (a unit
  // writes its header before it changes the database and clears it when it ends, so such a
  // journal has nothing to put back). A journal too short for a header is told by its size.
  bool MayBeHot() const;
  static bool Exists(const std::string& path);
  // Whether the journal at the path may be hot, told without the journal byte: false when there
  // is none, or it is too short for a header (a durable unit's end cuts it to nothing), or its
  // header is not whole (cleared or marked); a journal that cannot be read may be.
  static bool MayBeHotAt(const std::string& path);
  // Whether a journal with a whole header lies there (a unit runs, or its writer died).
  static bool IsHot(const std::string& path);

  // Where the database's change stamp lies in the file (-1: not known). A put-back of a unit's
  // ranges gives it a value past the one the unit left there, not the one it had before.
  int64_t StampOffset = -1;

 private:
  void OpenFile();
  uint8_t* Reserve(int64_t count);
  static constexpr int64_t kPendingLimit = int64_t{1} << 20;
  void ClearHeader(bool durable);

  std::string path_;
  int fd_ = -1;
  uint64_t unit_ = 0;
  int64_t file_size_ = 0;
  int64_t written_ = 0;  // the journal's length in the file; what follows is in pending_
  std::vector<uint8_t> pending_;  // its first pending_size_ bytes are the records to write
  size_t pending_size_ = 0;
  uint8_t header_[36] = {};  // the unit's header as written
  bool unsynced_ = false;
  bool name_unsynced_ = false;  // created here, its folder not yet synced
  bool clear_unsynced_ = false;  // a unit's header was cleared and not synced since
  std::atomic<bool> seal_clear_pending_{false};  // a sealed unit's mark is not known durable
  bool seal_clear_own_ = false;                  // ...and it was this object's unit
  uint64_t sealed_unit_ = 0;                     // the number of this object's last sealed unit
  // The file open here holds no whole header and no seal's mark: this object cleared it (or
  // found it so) and wrote nothing to it since.
  bool known_clear_ = false;
  std::unordered_set<int64_t> saved_;
};

}  // namespace acr
