// The rollback journal beside a database file ("<file>-journal"): the old bytes of every range
// a write unit overwrites, saved before the overwrite, and the file's size before the unit.
// Applying it puts the file back as it was. The file stays while a process has the database
// open and is reused unit after unit: a unit ends by clearing the journal's header, so only a
// journal whose header is whole is hot. A journal whose header is damaged is deleted (nothing of
// the database was overwritten yet); a record that is incomplete, or left from an earlier unit,
// ends it (its range was never overwritten by this unit).
// Threading: used under the journal lock byte by the one thread that runs the write unit.
//
// Format (little-endian):
//   header  0 "ACRJRNL1", 8 i64 file size before the unit, 16 u32 page count before it,
//           20 u32 0, 24 u64 the unit's number, 32 u32 CRC of bytes 0..31 (seeded 0xFFFFFFFF)
//   records i64 file offset, u32 length (1 .. 1 MiB), u32 CRC of the unit's number, offset,
//           length and bytes; then the bytes as they were stored (enciphered pages stay
//           enciphered)
#pragma once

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
  // the journal file is the one at the path, and writes the unit's header.
  bool BeginUnit(TACRDatabaseFile& db, int64_t fileSize, uint32_t pageCount);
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
  // The unit is over and stays: its header is cleared, durably when the unit is durable.
  void EndUnit(bool durable);
  // Makes the clear of the last unit ended without a sync durable (nothing when there is
  // none): once the database is synced, such a unit must not be rolled back.
  void SyncClear();
  // The unit failed: the database is put back from the saved ranges, then the header cleared.
  void RollBack(TACRDatabaseFile& db);
  // Closes the file; removes it when asked (the caller holds the journal lock byte).
  void Close(bool remove);

  // A journal left beside the database while nobody runs a unit: applies it (true) when its
  // header is whole; the file is deleted either way.
  static bool ApplyHotJournal(const std::string& path, TACRDatabaseFile& db);
  // The same for the journal this object keeps open, while it still names the file at the
  // path (false otherwise, and `checked` false); the file stays for the next unit.
  bool ApplyOwnIfHot(TACRDatabaseFile& db, bool& checked);
  // Whether the journal this object keeps open may be hot, told without the journal lock byte:
  // false only while it still names the file at the path and its header is not whole (a unit
  // writes its header before it changes the database and clears it when it ends, so such a
  // journal has nothing to put back).
  bool MayBeHot() const;
  static bool Exists(const std::string& path);
  // Whether a journal with a whole header lies there (a unit runs, or its writer died).
  static bool IsHot(const std::string& path);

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
  std::unordered_set<int64_t> saved_;
};

}  // namespace acr
