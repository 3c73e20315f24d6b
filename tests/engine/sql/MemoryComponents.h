// Test double of the dataset components the SQL layer works through, for what the local
// datasets cannot do yet (changing a table's columns needs the table component): tables
// kept as record buffers in memory (by database and name, temporary ones
// named by the store), datasets over them with a cursor that filters by its
// condition and filter expressions and orders by an index, and queries run
// by the SQL processor itself. No BLOB columns. One thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../cursorbase/StubCursor.h"
#include "engine/sql/ACRSQLCommand.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "SQLTestDatabase.h"

namespace acr::test {

// One stored table.
struct MemTable {
  std::string Database;
  std::string Name;
  bool Temporary = false;
  TACRAdvFieldDefs Fields;
  std::vector<TACRSQLIndexDef> Indexes;
  TACRForeignKeyDefs ForeignKeys;
  TACRFieldDefs Layout;
  int32_t RecordSize = 0;
  struct Row {
    TACRRecordID Id;
    std::vector<uint8_t> Bytes;
  };
  std::vector<Row> Rows;
  uint32_t NextId = 1;

  void BuildLayout();
};

class MemoryComponents;

// The cursor of a dataset of the double: a table's layout and the dataset's
// current record buffer; its filter and condition expressions are honoured by
// the dataset's row order.
class MemCursor : public StubCursor {
 public:
  explicit MemCursor(MemTable& table);
  bool IsTemporary() override { return Temporary; }
  bool IsInMemory() override { return InMemory; }
  void ResetRecordMap() override { ++Resets; }
  int64_t GetRecordCount() override;
  void BeginRead() override { ++Reads; }
  void EndRead() override { --Reads; }
  void LockTableIntentReadWrite(int32_t) override { ++IntentLocks; }
  void UnlockTableIntentReadWrite(int32_t) override { --IntentLocks; }

  std::function<int64_t()> CountRows;
  int Resets = 0;
  int Reads = 0;
  int IntentLocks = 0;
};

class MemDataSet : public TACRSQLTable {
 public:
  explicit MemDataSet(MemoryComponents& store);
  ~MemDataSet() override;

  void SetInMemory(bool value) override { in_memory_ = value; }
  void SetDatabaseName(const std::string& name) override { database_ = name; }
  void SetSessionName(const std::string& name) override { session_ = name; }
  void Open() override;
  void Close() override;
  bool Active() override { return table_ != nullptr; }
  TACRCursor* Cursor() override { return cursor_.get(); }
  void First() override;
  void Next() override;
  bool Eof() override;
  int64_t RecordCount() override;
  TACRRecordID CurrentRecordID() override;
  bool GotoRecordID(const TACRRecordID& id) override;
  int32_t FieldCount() override { return visible_.GetCount(); }
  std::string FieldName(int32_t fieldNo) override { return visible_.GetItem(fieldNo)->Name; }
  int32_t FieldIndex(const std::string& name) override;
  void GetFieldValue(int32_t fieldNo, TACRVariant& value) override;
  void SetFieldValue(int32_t fieldNo, const TACRVariant& value) override;
  TACRAdvFieldDefs& AdvFieldDefs() override { return table_ != nullptr ? visible_ : defs_; }
  void Append() override;
  void Edit() override;
  void Post() override;
  void Cancel() override;
  void Delete() override;
  void DeleteAllRecords() override;
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TACRVariant*>& values) override;
  bool HasUpdateRecordEvents() override;
  bool HasDeleteRecordEvents() override;
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& displayNames) override;
  void SetConditionExpression(TACRExpression* expression) override;
  void BeginRead() override { cursor_->BeginRead(); }
  void EndRead() override { cursor_->EndRead(); }

  void SetTableName(const std::string& name) override { name_ = name; }
  std::string GetTableName() override { return table_ != nullptr ? table_->Name : name_; }
  void SetTemporary(bool value) override { temporary_ = value; }
  void SetExclusive(bool) override {}
  bool Exists() override;
  std::vector<TACRSQLIndexDef>& IndexDefs() override { return table_ != nullptr ? table_->Indexes : index_defs_; }
  TACRForeignKeyDefs& ForeignKeyDefs() override { return foreign_keys_; }
  void CreateTable() override;
  std::string GetIndexName() override { return index_name_; }
  void SetIndexName(const std::string& name) override;
  std::string FindIndexByFields(const std::string& fields, const std::string& descFields,
                                const std::string& caseInsFields) override;
  void DeleteTable(bool cascade) override;
  void RenameTable(const std::string& newName) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  void AddIndex(const TACRSQLIndexDef& index) override;
  void DeleteIndex(const std::string& name) override;
  void AddForeignKey(const TACRForeignKeyDef& foreignKey) override;
  void DropConstraint(const std::string& name, bool cascade) override;
  TACRAdvFieldDefs& RestructureFieldDefs() override { return restructure_fields_; }
  std::vector<TACRSQLIndexDef>& RestructureIndexDefs() override { return restructure_indexes_; }
  bool RestructureTable(std::string& error) override;

 private:
  std::string Database() const;
  void Refresh();
  void Load();
  std::vector<size_t> Order();
  MemTable& Table();

  MemoryComponents& store_;
  bool in_memory_ = false;
  bool temporary_ = false;
  std::string database_, session_, name_;
  TACRAdvFieldDefs defs_, visible_, restructure_fields_;
  std::vector<TACRSQLIndexDef> index_defs_, restructure_indexes_;
  TACRForeignKeyDefs foreign_keys_;
  std::shared_ptr<MemTable> table_;
  std::unique_ptr<MemCursor> cursor_;
  std::string index_name_;
  std::vector<size_t> order_;  // positions in table_->Rows
  size_t pos_ = 0;
  bool stale_ = true;
  int last_resets_ = 0;
  TACRExpression* last_filter_ = nullptr;
  enum { None, Editing, Appending } state_ = None;
};

class MemoryComponents : public TACRSQLComponents {
 public:
  MemoryComponents();
  ~MemoryComponents() override;

  std::unique_ptr<TACRSQLTable> CreateTable() override;
  std::unique_ptr<TACRSQLDataSet> CreateQuery(const std::string& sql, const TACRSQLParams* params,
                                              bool requestLive) override;

  std::shared_ptr<MemTable> Find(const std::string& database, const std::string& name);
  void Add(std::shared_ptr<MemTable> table);
  void Remove(const MemTable& table);

  // The database unqualified tables belong to.
  std::string DefaultDatabase = "DB";
  // The record events a database component would have.
  bool UpdateRecordEvents = false;
  bool DeleteRecordEvents = false;
  // The context queries of this store run in.
  TACRQueryContext Context;

 private:
  std::map<std::string, std::shared_ptr<MemTable>> tables_;
  int32_t temporary_count_ = 0;
  friend class MemDataSet;
};

// Runs `sql` on the store, read back as RunSQL on a test database reads it.
RunResult RunSQL(MemoryComponents& store, const std::string& sql, TACRSQLParams* params = nullptr,
                 bool requestLive = false);

}  // namespace acr::test
