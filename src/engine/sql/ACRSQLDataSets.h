// What the SQL statements and the relational-algebra operators need of the
// dataset components: a table or a sub-query opened as a dataset (rows, field
// values by number, editing, the engine cursor behind it), a table component
// (placement, definitions, indexes, table operations) and the factory that
// makes them. The component layer implements these over its table and query
// components; the tests implement them over rows in memory. A dataset is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/ACRAdvFieldDefs.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRCursor;
class TACRExpression;
class TACRKeyProbe;
class TACRSQLParams;

// A field of a dataset's current row that is not a BLOB: the slot that holds the cursor's
// record buffer (read anew for each row), the field's null bit, its bytes there and their type.
struct TACRFieldPlace {
  void* const* Record = nullptr;
  int32_t NullBit = 0;
  int32_t Offset = 0;
  int32_t Size = 0;
  uint8_t Type = 0;
};

// A stored integer field of a dataset's current row, read in place.
struct TACRIntegerFieldPlace : TACRFieldPlace {
  // The current row's value, as GetFieldInteger reads it; false when there is no record.
  bool Read(int64_t& value, bool& isNull) const {
    const void* record = *Record;
    if (record == nullptr) return false;
    isNull = IsFieldNull(NullBit, record);
    return isNull || ReadExactInteger(static_cast<const uint8_t*>(record) + Offset, Type, Size, value);
  }
};

// One index of a table component: fields, descending and case-insensitive
// fields as ";"-separated lists.
struct TACRSQLIndexDef {
  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  bool Primary = false;
  bool Unique = false;
  bool CaseInsensitive = false;
};

class TACRSQLDataSet {
 public:
  virtual ~TACRSQLDataSet() = default;

  // --- Placement, before Open ---
  virtual void SetInMemory(bool value) = 0;
  virtual void SetDatabaseName(const std::string& name) = 0;
  virtual void SetSessionName(const std::string& name) = 0;

  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual bool Active() = 0;
  // The engine cursor of the open dataset (nullptr while closed).
  virtual TACRCursor* Cursor() = 0;

  // --- Rows ---
  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool Eof() = 0;
  virtual int64_t RecordCount() = 0;
  virtual TACRRecordID CurrentRecordID() = 0;
  // Moves to the row with that identifier; False when there is none.
  virtual bool GotoRecordID(const TACRRecordID& id) = 0;
  // Moves to the first (`first`) or the next row whose key on the current index is the probe's
  // key, as Next moves (Eof once that key has no more rows). False, moving nothing, when the
  // dataset cannot probe its index so (no index, or a range, filter or condition of its own).
  virtual bool ProbeKey(TACRKeyProbe& /*probe*/, bool /*first*/) { return false; }

  // --- Fields of the current row, by number (0-based, the visible fields) ---
  virtual int32_t FieldCount() = 0;
  virtual std::string FieldName(int32_t fieldNo) = 0;
  // -1 when the dataset has no visible field of that name (ignoring case).
  virtual int32_t FieldIndex(const std::string& name) = 0;
  virtual void GetFieldValue(int32_t fieldNo, TACRVariant& value) = 0;
  // The field's value read as an exact 64-bit integer without a variant, when the field is
  // stored as an integer type: true, with `isNull` for NULL. False: not such a field here
  // (GetFieldValue reads it).
  virtual bool GetFieldInteger(int32_t /*fieldNo*/, int64_t& /*value*/, bool& /*isNull*/) { return false; }
  // Where such a field lies in the current row's record, for a caller that reads it row
  // after row while the dataset stays open; false as for GetFieldInteger.
  virtual bool GetIntegerFieldPlace(int32_t /*fieldNo*/, TACRIntegerFieldPlace& /*place*/) { return false; }
  // Where the field of that number (not a BLOB) lies in the current row, valid row after row
  // while the dataset stays open; false when the dataset cannot tell.
  virtual bool GetFieldPlace(int32_t /*fieldNo*/, TACRFieldPlace& /*place*/) { return false; }
  // Stores the value at `source` (of another dataset's current row) in the field, as
  // SetFieldValue stores a value of the field's own type; false, changing nothing, when the
  // field is not of that type and size.
  virtual bool SetFieldFromPlace(int32_t /*fieldNo*/, const TACRFieldPlace& /*source*/) { return false; }
  // Stores a value into a field of the row being edited or appended (NULL
  // clears it; a value is converted to the field's type).
  virtual void SetFieldValue(int32_t fieldNo, const TACRVariant& value) = 0;
  // The engine column definitions of the visible fields, in field order; on a
  // closed table component, the columns CreateTable makes.
  virtual TACRAdvFieldDefs& AdvFieldDefs() = 0;

  // --- Editing ---
  virtual void Append() = 0;
  virtual void Edit() = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;
  virtual void Delete() = 0;
  virtual void DeleteAllRecords() = 0;
  // Writes each value into the field of the same position in `fieldNames`, in every row.
  virtual void UpdateAllRecords(const std::vector<std::string>& fieldNames,
                                const std::vector<TACRVariant*>& values) = 0;
  // The database component has handlers for each record's update or delete.
  virtual bool HasUpdateRecordEvents() = 0;
  virtual bool HasDeleteRecordEvents() = 0;

  // --- Reading ---
  // Shows only `fieldNames`, under `displayNames`, in that order.
  virtual void SetProjection(const std::vector<std::string>& fieldNames,
                             const std::vector<std::string>& displayNames) = 0;
  // The cursor keeps only rows for which the expression (bound to the cursor) holds.
  virtual void SetConditionExpression(TACRExpression* expression) = 0;
  // The rows read from now on need only these fields (by number); the others may be left
  // empty. For a reader that shows and edits none of the rows. nullptr: every field.
  virtual void SetReadFields(const std::vector<int32_t>* /*fieldNos*/) {}
  // The rows will be read once, from the first to the last, with no count, number or step
  // back asked on the way (TACRCursor::ReadsForwardOnce); false: any reader.
  virtual void SetReadsForwardOnce(bool /*value*/) {}
  // The shared read lock of the table for the duration of a statement.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
};

class TACRSQLTable : public TACRSQLDataSet {
 public:
  virtual void SetTableName(const std::string& name) = 0;
  virtual std::string GetTableName() = 0;
  // A temporary table lives in the "TEMP" database and is named by the engine.
  virtual void SetTemporary(bool value) = 0;
  virtual void SetExclusive(bool value) = 0;
  virtual bool Exists() = 0;

  // --- Definitions: the table's after Open; what CreateTable makes before ---
  virtual std::vector<TACRSQLIndexDef>& IndexDefs() = 0;
  virtual TACRForeignKeyDefs& ForeignKeyDefs() = 0;
  virtual void CreateTable() = 0;

  // --- Index choice ---
  virtual std::string GetIndexName() = 0;
  virtual void SetIndexName(const std::string& name) = 0;
  // The name of an index whose leading fields serve that order, or empty.
  virtual std::string FindIndexByFields(const std::string& fields, const std::string& descFields,
                                        const std::string& caseInsFields) = 0;

  // --- Table operations ---
  virtual void DeleteTable(bool cascade) = 0;
  virtual void RenameTable(const std::string& newName) = 0;
  virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;
  virtual void AddIndex(const TACRSQLIndexDef& index) = 0;
  virtual void DeleteIndex(const std::string& name) = 0;
  virtual void AddForeignKey(const TACRForeignKeyDef& foreignKey) = 0;
  virtual void DropConstraint(const std::string& name, bool cascade) = 0;
  // The definitions a restructure works on (loaded by Open), and the
  // restructure itself; False with `error` when it fails.
  virtual TACRAdvFieldDefs& RestructureFieldDefs() = 0;
  virtual std::vector<TACRSQLIndexDef>& RestructureIndexDefs() = 0;
  virtual bool RestructureTable(std::string& error) = 0;
};

// A database that CREATE or DROP DATABASE names.
struct TACRSQLDatabaseSpec {
  bool InMemory = false;
  std::string Name;
  std::string FileName;           // the file of a disk database
  int32_t PageSize = 0;           // 0: not given
  int32_t MaxSessionsCount = 0;   // 0: not given
};

// Makes the table and query datasets the statements work through, and does
// what the statements ask of a database as a whole.
class TACRSQLComponents {
 public:
  virtual ~TACRSQLComponents() = default;
  virtual std::unique_ptr<TACRSQLTable> CreateTable() = 0;
  // A query over `sql` with a copy of `params` (may be nullptr), not yet open.
  virtual std::unique_ptr<TACRSQLDataSet> CreateQuery(const std::string& sql, const TACRSQLParams* params,
                                                      bool requestLive) = 0;
  // The transaction of the query's database. Components that have no
  // database to do it on raise 30339.
  virtual void StartTransaction();
  virtual void Commit(bool flush);
  virtual void Rollback();
  virtual void CreateDatabase(const TACRSQLDatabaseSpec& database);
  virtual void DropDatabase(const TACRSQLDatabaseSpec& database);
};

}  // namespace acr
