// A table's index manager: owns the index definitions, opens index objects on demand and
// keeps every index in step with the records (keys added, changed and removed together); the
// indexes reach their table through it.
// No lock of its own: the table data serialises its use (its cursor-list and table locks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/tables/ACRIndex.h"
#include "engine/tables/ACRIndexDefs.h"
#include "engine/tables/ACRIndexOwner.h"
#include "engine/tables/ACRTransaction.h"

namespace acr {

class TACRCursor;
class TACRPageManager;
class TACRStream;
class TACRTableData;

class TACRBaseIndexManager : public TACRIndexOwner {
 public:
  explicit TACRBaseIndexManager(TACRTableData& tableData);
  // Closes every open index.
  ~TACRBaseIndexManager() override;
  TACRBaseIndexManager(const TACRBaseIndexManager&) = delete;
  TACRBaseIndexManager& operator=(const TACRBaseIndexManager&) = delete;

  // The definitions, then the page store's own stream form (index pages of in-memory and
  // temporary tables travel with them).
  virtual void LoadFromStream(TACRStream& stream);
  virtual void SaveToStream(TACRStream& stream);
  virtual void AssignIndexDefs(const TACRIndexDefs& source);

  // What an index asks of its table.
  TACRTableData* GetTableData() override { return &TableData; }
  TACRPageManager* GetPageManager() override { return PageManager; }
  const TACRPageValidate* GetPageValidate() override;
  void ReadRecord(TACRRecordReadRequest& request) override;
  std::unique_ptr<TACRCursor> OpenTableCursor(TACRCursor& like) override;

  int32_t FindIndexForFields(const std::vector<std::string>* fieldNames,
                             const std::vector<std::string>* orders,
                             const std::vector<std::string>* cases) const;

  // Gives indexDef a new ObjectID, adds it and builds the index over the present records;
  // the root page number lands in the kept definition. A build that fails frees the pages
  // it made and leaves the definitions as they were. With refuseDuplicateKeys the build
  // refuses present records that share a key (the index carries a key constraint). Returns
  // the new ObjectID.
  int32_t AddIndex(TACRCursor* cursor, TACRIndexDef& indexDef, bool refuseDuplicateKeys = false);
  // The open index with that ObjectID, else OpenIndex.
  TACRIndex* GetIndex(int32_t objectID);
  // 20018 for an unknown ObjectID.
  TACRIndex* OpenIndex(int32_t objectID);
  void CloseIndex(int32_t objectID);
  bool IsIndexOpen(int32_t objectID) const;
  bool HasOpenIndexes() const { return !OpenIndexes.empty(); }
  // EmptyIndex, then the definition goes.
  void DropIndex(int32_t sessionID, int32_t objectID);
  void DropAllIndexes(int32_t sessionID);
  // Frees the index's pages for the session; its root becomes -1 and the index is closed.
  void EmptyIndex(int32_t sessionID, int32_t objectID);
  void EmptyAllIndexes(int32_t sessionID);
  void ResetKeyPaths(int32_t sessionID);
  // Every open index with its kept definition (nullptr when the definition is gone).
  void GetOpenIndexes(std::vector<TACRTransactionIndex>& indexes);

  // After a record was stored: its keys into every index, roots carried back to the
  // definitions. A key that fails takes the keys already added for this record out again.
  void InsertRecordKeys(TACRCursor& cursor);
  // Moves each index's key from the cursor's old record buffer to its current one. A key that
  // fails moves the keys already moved for this record back.
  void UpdateRecordKeys(TACRCursor& cursor);
  // The keys of the record as stored (read into the cursor's current buffer first); a record
  // that no longer exists removes nothing.
  void DeleteRecordKeys(TACRCursor& cursor);
  // Next or prior record in the order of the request's index; Status 3 when the record to
  // move from no longer exists.
  void GetRecord(int32_t sessionID, TACRRecordReadRequest& request);
  // -1, 0 or 1 over the first columnCount columns (0: all; then an unknown ObjectID raises
  // 11497). An index that was open before the call stays open.
  int32_t CompareRecordKeys(int32_t objectID, const void* buffer1, int32_t columnCount, const void* buffer2);

  TACRIndexDefs IndexDefs;

 private:
  std::unique_ptr<TACRIndex> NewIndexObject();
  TACRIndexDef& DefinitionOf(int32_t objectID);
  void CarryRootBack(const TACRIndex& index);

  TACRTableData& TableData;
  TACRPageManager* PageManager;
  std::vector<std::unique_ptr<TACRIndex>> OpenIndexes;
};

}  // namespace acr
