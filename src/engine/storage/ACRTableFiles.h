// A disk table's own internal files: its metadata (the definitions' stream), its most-updated
// state (whose content the disk table defines) and its PFS map (the list of the table's
// page-map pages with their record counts). Threading: used under the disk table's locks,
// one session at a time.
//
// PFS map content: u32 EntryCount, then pairs {u32 map page number, i32 record count} in the
// order the map pages were added; an empty file means EntryCount 0 and no pairs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/ACRInternalDBFile.h"

namespace acr {

class TACRStream;

class TACRTableMetadataFile {
 public:
  explicit TACRTableMetadataFile(TACRPageManager& pageManager);
  int32_t CreateFile(int32_t sessionID, int32_t tableID);
  void DeleteFile(int32_t sessionID, int32_t firstPageNo);
  // The stored stream into `stream` (size at least 1: 10667), position 0. `tableID`: the
  // owner the file's first page must carry.
  void LoadToStream(int32_t sessionID, int32_t firstPageNo, int32_t tableID, TACRStream& stream);
  // The whole stream (size at least 1: 10668) becomes the file's content.
  void SaveFromStream(int32_t sessionID, int32_t firstPageNo, int32_t tableID, TACRStream& stream);

 private:
  TACRInternalDBFile file_;
};

class TACRTableMostUpdatedFile {
 public:
  TACRTableMostUpdatedFile(TACRPageManager& pageManager, TACRPageValidate changeCheck);
  int32_t CreateFile(int32_t sessionID, int32_t tableID);
  void Open(int32_t firstPageNo, int32_t tableID) { file_.Open(firstPageNo, true, tableID); }
  void DeleteFile(int32_t sessionID, int32_t firstPageNo) { file_.DeleteFile(sessionID, firstPageNo); }
  void ReadFile(int32_t sessionID) { file_.ReadFile(sessionID); }
  void WriteFile(int32_t sessionID) { file_.WriteFile(sessionID); }
  // The disk table works on the content directly.
  TACRInternalDBFile& File() { return file_; }

 private:
  TACRInternalDBFile file_;
};

struct TACRPFSMapPair {
  int32_t PageNo;
  int32_t RecordCount;
  friend bool operator==(const TACRPFSMapPair&, const TACRPFSMapPair&) = default;
};

// A snapshot of a PFS map: the record count the table fills in, EntryCount and the pairs.
// Version: the version of the map's content it was taken at (0: none), so that putting back
// the state a map still holds compares no lists (they grow with the table).
struct TACRTablePFSMapState {
  int64_t RecordCount = 0;
  uint32_t EntryCount = 0;
  std::vector<TACRPFSMapPair> Pairs;
  uint64_t Version = 0;
};

class TACRTablePFSMapFile {
 public:
  TACRTablePFSMapFile(TACRPageManager& pageManager, TACRPageValidate changeCheck);
  int32_t CreateFile(int32_t tableID);
  void Open(int32_t firstPageNo, int32_t tableID) { file_.Open(firstPageNo, true, tableID); }
  void DeleteFile(int32_t sessionID, int32_t firstPageNo) { file_.DeleteFile(sessionID, firstPageNo); }
  // A size other than 0 or 4 + 8 * n raises 11293.
  void Load(int32_t sessionID);
  void Save(int32_t sessionID);
  void ForgetContent() { file_.ForgetContent(); }
  void Clear(int32_t sessionID);
  // Appends {pageNo, 0}; a page already listed raises 10480.
  void AddMapPage(int32_t sessionID, int32_t pageNo);
  int64_t GetRecordTotal() const;
  std::unique_ptr<TACRTablePFSMapState> SaveState() const;
  void RestoreState(const TACRTablePFSMapState* state);
  static void FreeState(std::unique_ptr<TACRTablePFSMapState>& state) { state.reset(); }

  uint32_t EntryCount = 0;
  std::vector<TACRPFSMapPair> Pairs;

 private:
  TACRInternalDBFile file_;
};

}  // namespace acr
