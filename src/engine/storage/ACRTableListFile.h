// The table list: one 544-byte entry per table naming its ID and the first pages of its four
// files. Read from the file at every use unless the file is held exclusively: the 8-bit
// table-list part of the change stamp comes round again after 256 saves, so it cannot tell
// whether another process changed the list.
// Threading: one session at a time, under the database's lock; between processes it is read
// under the shared tables lock byte and changed under the exclusive one.
//
// Entry (544 bytes, little-endian):
//   0    256  name: length byte and up to 255 bytes (the rest zeros)
//   256  u32  TableID
//   260  u32  first page of the metadata file
//   264  u32  first page of the most-updated file
//   268  u32  first page of the PFS map file
//   272  u32  first page of the table locks file
//   276  268  reserved, zeros
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/ACRInternalDBFile.h"

namespace acr {

inline constexpr int32_t kTableListEntrySize = 544;
inline constexpr int32_t kMaxTableNameLength = 255;

struct TACRTableListEntry {
  std::string TableName;  // at most 255 bytes
  int32_t TableID = 0;
  int32_t MetadataFirstPageNo = -1;
  int32_t MostUpdatedFirstPageNo = -1;
  int32_t PFSMapFirstPageNo = -1;
  int32_t TableLocksFirstPageNo = -1;

  void Encode(uint8_t* out) const;
  static TACRTableListEntry Decode(const uint8_t* in);
  // The same table: its ID and files (a rename keeps them, a table dropped and replaced by
  // another does not).
  bool SameTable(const TACRTableListEntry& other) const {
    return TableID == other.TableID && MetadataFirstPageNo == other.MetadataFirstPageNo &&
           MostUpdatedFirstPageNo == other.MostUpdatedFirstPageNo && PFSMapFirstPageNo == other.PFSMapFirstPageNo &&
           TableLocksFirstPageNo == other.TableLocksFirstPageNo;
  }
};

class TACRTableListFile {
 public:
  explicit TACRTableListFile(TACRPageManager& pageManager);

  int32_t CreateFile();
  void OpenFile(int32_t firstPageNo);
  // Reads the list again (the caller holds the tables lock byte).
  void Refresh();
  void Save();
  // Index of the entry with that name (hash, then the name itself, case ignored); -1 when none.
  int32_t FindTable(const std::string& name) const;
  bool TableExists(const std::string& name);
  // Appends the entry (30394 when the name is listed); the new number of entries.
  int32_t AddTable(const TACRTableListEntry& entry);
  void DeleteTable(const std::string& name);
  void RenameTable(const std::string& name, const std::string& newName);
  void GetTablesList(std::vector<std::string>& list);
  // One above the largest TableID listed (1 for an empty list): never a live table's ID.
  int32_t GetNextTableID();
  bool GetTableEntry(const std::string& name, TACRTableListEntry& entry);
  const std::vector<TACRTableListEntry>& Entries() const { return entries_; }
  // The pages the list is stored on, as last read or written.
  const std::vector<int32_t>& PageList() const { return file_.PageList(); }

 private:
  TACRPageManager& pm_;
  TACRInternalDBFile file_;
  std::vector<TACRTableListEntry> entries_;
  std::vector<uint32_t> hashes_;
  bool force_load_ = true;
};

// Whether two table names are one, case ignored by the same rules as the name hash (so the
// answer never changes with the locale setting).
bool SameTableName(std::string_view a, std::string_view b);
// The name as the list stores it: cut to 255 bytes, never inside a UTF-8 character.
std::string StoredTableName(const std::string& name);

}  // namespace acr
