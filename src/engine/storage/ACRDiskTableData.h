// The shared object of one disk table: its files in the database (metadata, most-updated
// state, page-map list, locks), creating and dropping it, and opening its managers for the
// cursors that attach, each under its table lock. Structural changes run under the system
// session and are committed at once. Threading: the table's write lock around create and
// drop, the cursor-list lock around attaching; the tables lock byte and the table locks are
// the sharing between processes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/storage/ACRDiskDatabaseData.h"
#include "engine/storage/ACRDiskRecordManager.h"
#include "engine/storage/ACRTableFiles.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRTableData.h"
#include "engine/tables/ACRTableLockState.h"

namespace acr {

class TACRDiskTableData : public TACRTableData {
 public:
  explicit TACRDiskTableData(TACRDiskDatabaseData& databaseData);
  ~TACRDiskTableData() override;

  TACRPageManager* GetPageManager() override { return Database.DiskPageManager(); }
  int32_t GetTableID() override { return Entry.TableID; }
  void CreateRecordManager() override;
  int32_t CompareRecordIDs(const TACRRecordID& a, const TACRRecordID& b) override;
  int64_t RecordIDToInt64(const TACRRecordID& id) override;
  TACRRecordID Int64ToRecordID(int64_t value) override;
  int64_t InternalGetRecordCount() override;

  // A new table of the cursor's name (an existing one of that name is dropped first), left
  // closed. Its entry goes into the table list, committed, before the tables byte is let go.
  void CreateTable(TACRCursor& cursor, const TACRFieldDefs& fieldDefs, const TACRConstraintDefs& constraintDefs,
                   const TACRIndexDefs& indexDefs);
  // Drops the closed table: its entry and every page it owns.
  void DeleteTable(TACRBaseSession* session, bool ignoreForeignKeys, bool ignoreOpenCursors) override;
  // Frees every record page of the closed table and empties its indexes, through the cursor.
  void EmptyTable(TACRCursor* cursor, bool ignoreActions) override;
  // Renames the closed table in the table list and in its definitions.
  void RenameTable(TACRCursor* cursor, const std::string& newName) override;
  // Definition changes, each written back and committed at once.
  void RenameField(TACRCursor* cursor, const std::string& oldName, const std::string& newName) override;
  void AddIndex(TACRIndexDef& indexDef, TACRCursor* cursor) override;
  void DeleteIndex(int32_t indexObjectID, TACRCursor* cursor) override;
  void DeleteAllIndexes(TACRCursor* cursor) override;
  void DropConstraint(TACRCursor* cursor, const std::string& name, bool dropReferencing,
                      bool relatedSideDone) override;
  void RenameReferencedTable(TACRCursor* cursor, const std::string& oldName, const std::string& newName) override;
  void OpenCursor(TACRCursor& cursor) override;
  void CloseCursor(TACRCursor& cursor) override;
  void SaveMetadata(int32_t sessionID) override;
  void LoadFromStream(TACRCursor* cursor, TACRStream& stream) override;  // 11668

  void OpenTableObjects(int32_t sessionID);
  void CloseTableObjects(int32_t sessionID);
  void LoadMetadataFile(int32_t sessionID);
  void SaveMetadataFile(int32_t sessionID);
  void LoadMostUpdated(int32_t sessionID);
  void SaveMostUpdated(int32_t sessionID);
  // The record manager of the open table (for the record layer and the tests).
  TACRDiskRecordManager& DiskRecords();
  bool IsOpened() const { return Opened; }

  TACRDiskDatabaseData& Database;
  TACRTableListEntry Entry;
  bool Exclusive = false;

 private:
  void DropTableFiles(bool lockTables);
  void LockTableFor(int32_t sessionID, uint8_t mode, int32_t code);
  void UnlockTableFor(int32_t sessionID, uint8_t mode, int32_t code, const std::string& name);
  void Commit(int32_t sessionID);
  static int32_t SessionOf(const TACRCursor* cursor);
  // The cursor must hold the table exclusively (else `code`).
  void RequireExclusive(const TACRCursor* cursor, int32_t code) const;

  bool Opened = false;
  std::unique_ptr<TACRTableMostUpdatedFile> MostUpdated;
  std::unique_ptr<TACRTablePFSMapFile> PFSMap;
  std::unique_ptr<TACRPFSMapFileList> MapList;
  std::map<int32_t, TACRTableLockState> SessionLocks;
};

}  // namespace acr
