// The rollback journal beside a database file ("<file>-journal"): the old bytes of every range
// a write unit overwrites, saved before the overwrite, and the file's size before the unit.
// Applying it puts the file back as it was; a journal whose header is incomplete is dropped,
// and a record that is incomplete ends it (its range was never overwritten).
// Threading: owned by the one thread that runs the write unit (the disk page manager's unit
// mutex); recovery runs under the journal lock byte.
//
// Format (little-endian):
//   header  0 "ACRJRNL1", 8 i64 file size before the unit, 16 u32 page count before it,
//           20 u32 reserved 0, 24 u32 CRC of bytes 0..23 (seeded 0xFFFFFFFF)
//   records i64 file offset, u32 length (1 .. 1 MiB), u32 CRC of offset, length and the
//           bytes, then the bytes as they were stored (enciphered pages stay enciphered)
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>

namespace acr {

class TACRDatabaseFile;

class TACRRollbackJournal {
 public:
  // Nothing is created on disk until the first range is saved.
  TACRRollbackJournal(std::string path, int64_t fileSize, uint32_t pageCount);
  ~TACRRollbackJournal();
  TACRRollbackJournal(const TACRRollbackJournal&) = delete;
  TACRRollbackJournal& operator=(const TACRRollbackJournal&) = delete;

  // Saves the stored bytes of the range (clipped to the size before the unit) unless a range
  // with this start was saved already. Ranges are whole pages or the header.
  void SaveRange(TACRDatabaseFile& db, int64_t offset, int64_t count);
  // Makes the saved ranges durable before the database is overwritten.
  void Sync();
  bool HasUnsynced() const { return unsynced_; }
  // The unit is over: the journal goes.
  void Remove();
  // Puts the database back from this journal's saved ranges and removes the journal.
  void RollBack(TACRDatabaseFile& db);

  // A journal left beside the database: applies it (true) or drops it when incomplete.
  static bool ApplyHotJournal(const std::string& path, TACRDatabaseFile& db);
  static bool Exists(const std::string& path);

 private:
  void Create();
  void Append(const void* data, int64_t count);

  std::string path_;
  int64_t file_size_;
  uint32_t page_count_;
  int fd_ = -1;
  int64_t end_ = 0;
  bool unsynced_ = false;
  std::unordered_set<int64_t> saved_;
};

}  // namespace acr
