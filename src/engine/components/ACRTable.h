// The table component: the dataset of one table named by TableName in the database named
// by DatabaseName. It opens the table's cursor, chooses the index by name or by field list,
// and carries out the table operations for the program and the SQL layer (create, delete,
// rename, rename a column, foreign keys and constraints, indexes, existence, autoincrement
// values, restructure), each through a short-lived local cursor. It also searches the
// current index for a key, restricts the table to a key range and follows a master dataset
// (master-detail). The table copy that restructure and INSERT ... SELECT use lives here too.
// Used by one thread at a time (the caller's).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/ACRDataSet.h"
#include "platform/dataset/DataSource.h"

namespace acr {

class TACRLocalCursor;

// What a table copy is done for, as its progress reports tell.
enum TACRTableOperation : uint8_t { tbopCopy, tbopImport, tbopRestructure, tbopRepair };

// Progress in percent of a table copy; setting `abort` ends the copy.
using TACRTableProgress =
    std::function<void(db::TComponent& sender, double progress, TACRTableOperation operation, bool& abort)>;

class TACRTable : public TACRDataSet {
 public:
  explicit TACRTable(db::TComponent* owner = nullptr, std::string name = {});
  ~TACRTable() override;

  // --- Properties -------------------------------------------------------------------------
  const std::string& TableName() const { return TableName_; }
  // Refused while open when it changes.
  void SetTableName(const std::string& value);
  // A temporary table lives in the "TEMP" database and may be created without a name (the
  // engine names it).
  bool Temporary() const { return Temporary_; }
  void SetTemporary(bool value);
  // Open the table without sharing it.
  bool Exclusive = false;
  // Growth step of an in-memory table.
  int32_t MemoryTableAllocBy = 1000;
  // The index in use, by name or by a ";"-separated field list; the last one given wins.
  std::string IndexName() const { return FieldsIndex ? std::string() : IndexText; }
  void SetIndexName(const std::string& value) { SetIndex(value, false); }
  std::string IndexFieldNames() const { return FieldsIndex ? IndexText : std::string(); }
  void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
  // True while open; otherwise asks the database (attached for the question when needed).
  bool Exists();
  TACRTableProgress OnProgress;

  // --- Table operations (closed component; each through a cursor of its own) ---------------
  // From the advanced definitions when there are any (they win over the field
  // definitions, which are rewritten from them), else from the field definitions.
  void CreateTable();
  // cascade: also when other tables' foreign keys reference it.
  void DeleteTable(bool cascade = false);
  void RenameTable(const std::string& newName);
  void RenameField(const std::string& oldName, const std::string& newName);
  void AddForeignKey(const TACRForeignKeyDef& definition);
  void DropConstraint(const std::string& name, bool cascade);
  // Through the open cursor (exclusive for a disk table), or a cursor of its own opened
  // exclusively while closed. Field lists are ";"-separated.
  void AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsFields,
                const std::string& descFields, db::TIndexOptions options);
  void DeleteIndex(const std::string& name);
  // The name of an index over the fields in those orders and cases, or empty (11382 while closed).
  std::string FindIndexByFields(const std::vector<std::string>& fieldNames, const std::vector<std::string>& orders,
                                const std::vector<std::string>& cases);
  // The value this session last took from the field's sequence; the table must be open.
  int64_t GetLastAutoincValue(const std::string& fieldName);
  // Sets the sequence of table field `fieldNo`; the table must be open.
  void SetLastAutoincValue(int32_t fieldNo, int64_t value);
  // Reads every definition of the table into the component (through a cursor of its own
  // while closed).
  void UpdateIndexDefs();
  void DoProgress(TACRTableOperation operation, bool& abort, double progress);
  // Rebuilds the table from RestructureAdvFieldDefs, RestructureIndexDefs and
  // RestructureForeignKeyDefs, keeping its records: a copy is built under a generated name,
  // the old table is renamed aside, the copy renamed into place, the foreign keys of other
  // tables moved to it (named "ACRFKTNP_" and their name) and only then the old one
  // dropped. True when the table now has the new structure and all its records; false with
  // errorText replaced by what failed, the table still under its name. The component must
  // be closed (raises otherwise).
  bool RestructureTable(std::string& errorText);

  // --- Keys, ranges and master-detail ------------------------------------------------------
  // Field writes now fill the lookup key (only fields of the current index).
  void SetKey();
  // Finds the record whose current-index key equals the lookup key and makes it current;
  // false leaves the current record.
  bool GotoKey();
  void SetRangeStart();
  void SetRangeEnd();
  // Hands the edited range to the cursor and goes to its first record; the same range again
  // changes nothing.
  void ApplyRange();
  void CancelRange();
  // The field of the current index at position i (0-based).
  db::TField& IndexFields(int32_t i);
  void SetIndexFields(int32_t i, const db::TField& value) { IndexFields(i).Assign(value); }
  db::TDataSource* MasterSource() const { return MasterLink.DataSource(); }
  // Follow the current record of `source`'s dataset on MasterFields.
  void SetMasterSource(db::TDataSource* source);
  const std::string& MasterFields() const { return MasterLink.FieldNames(); }
  void SetMasterFields(const std::string& value) { MasterLink.SetFieldNames(value); }
  db::TDataSource* GetDataSource() const override { return MasterLink.DataSource(); }
  // Commits a key being edited after the framework's post.
  void Post() override;
  // A key being edited goes back to what it held before the edit began.
  void Cancel() override;
  void DataEvent(db::TDataEvent event, db::TField* field = nullptr) override;

 protected:
  // The steps of a restructure, in order.
  enum TRestructureStep : uint8_t {
    rsStructure,
    rsCreateCopy,
    rsOpenCopy,
    rsOpenSource,
    rsCopyRecords,
    rsCloseCopy,
    rsRenameSourceAside,
    rsRenameCopy,
    rsForeignKeys,
    rsDropSource
  };
  // Called before each step of a restructure; a raise fails that step.
  virtual void BeforeRestructureStep(TRestructureStep) {}
  std::unique_ptr<TACRCursor> CreateHandle() override;
  void CheckMasterRange() override;
  void DoOnNewRecord() override;

 private:
  // Key buffer positions.
  enum : int32_t { kLookup = 0, kRangeStart = 1, kRangeEnd = 2, kHeldStart = 3, kHeldEnd = 4, kSave = 5 };

  void CheckTableName() const;
  // A new local cursor of the attached database (`code` when none can be made).
  std::unique_ptr<TACRLocalCursor> NewCursor(int32_t code) const;
  // The cursor the component opens on its table.
  std::unique_ptr<TACRLocalCursor> OpenTableCursor();
  // A cursor for one whole-table operation: exclusive, writable, on TableName.
  std::unique_ptr<TACRLocalCursor> OperationCursor(int32_t code) const;
  void CheckDatabaseWritable() const;
  // Runs `change` on the open cursor (exclusive for a disk table, else `notExclusiveCode`) or
  // on one of its own opened exclusively and closed afterwards; Exclusive is restored and the
  // index definitions are marked out of date.
  void ChangeIndexes(int32_t notExclusiveCode, const std::function<void(TACRCursor&)>& change);
  // The index name the index text stands for (the cursor's index definitions resolve a
  // field list).
  std::string ResolveIndexText(TACRCursor& cursor);
  void SetIndex(const std::string& value, bool fieldsIndex);
  // Field definitions brought up to date: from the cursor, else through a cursor opened
  // for the question.
  void InitFieldDefs();

  // Key buffer header after the record data: Modified, Exclusive, FieldCount.
  uint8_t* Key(int32_t position) const;
  int32_t KeyBytes() const;
  uint8_t& KeyModified(int32_t position) const;
  int32_t KeyFieldCount(int32_t position) const;
  void SetKeyFieldCount(int32_t position, int32_t count) const;
  void InitKeyBuffer(int32_t position);
  void EditKey(int32_t position, bool clear);
  void CommitKey();
  void CancelKey();
  // Hands the edited range to the cursor; false when it is the range the cursor holds.
  bool SetCursorRange();
  // Drops the cursor's range; true when one was held.
  bool ResetCursorRange();
  // Fills the range start and end with the master's current values.
  void SetLinkRanges();
  void MasterChanged();
  void MasterDisabled();

  std::string TableName_;
  bool Temporary_ = false;
  std::string IndexText;
  bool FieldsIndex = false;
  db::TMasterDataLink MasterLink;
};

// Copies every record of `source` into `destination`, field by field by name, without
// stopping at a bad field or a refused record: what went wrong is appended to `log` (set to
// "" first). Progress goes to the source's (progressOnSource) or the destination's progress
// event when that is a table component. For imports, restructures and repairs the
// destination's autoincrement sequences continue after the values copied. Both datasets must
// be open; the source is back on its record afterwards.
void CopyDataSetRecords(db::TDataSet& source, db::TDataSet& destination, bool progressOnSource,
                        TACRTableOperation operation, std::string& log);

}  // namespace acr
