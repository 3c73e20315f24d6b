/*
 * Gives the query layer its tables and sub-queries on top of local cursors. TACRLocalSQLComponents
 * creates both and picks the engine session for a database name; a table dataset opens a cursor on
 * that session, and a sub-query runs a processor of its own and passes row calls on to the last
 * command's result. Names and flags are set before Open, and a row is written by Append or Edit,
 * then field values, then Post or Cancel. The datasets keep a reference to the components, which
 * must outlive them. A thread-local pointer to the running query lets LASTAUTOINC reach the same
 * components.
 */
#include "engine/sql/ACRLocalDataSets.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/components/ACRDatabase.h"
#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRSession.h"
#include "engine/components/ACRTable.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRStream.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRCursorExpressionHooks.h"
#include "engine/sql/ACRExprFunctions.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/tables/ACRBlobSlot.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRRecordReadRequest.h"

namespace acr {

namespace {

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  SplitFieldList(list, out);
  return out;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return SameName(x, name); });
}

std::string JoinList(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ";") + i;
  return s;
}

void ToEngineIndex(const TACRSQLIndexDef& from, TACRIndexDef& to) {
  const std::vector<std::string> fields = SplitList(from.Fields), desc = SplitList(from.DescFields),
                                 noCase = SplitList(from.CaseInsFields);
  to.Name = from.Name;
  to.Primary = from.Primary;
  // A primary index is made unique even when the definition does not say so.
  to.Unique = from.Unique || from.Primary;
  to.SetColumnCount(static_cast<int32_t>(fields.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    TACRIndexColumn& c = *to.GetColumn(static_cast<int32_t>(i));
    c.FieldName = fields[i];
    // Direction and case are looked up by name, not by position: with Fields "A;B" and DescFields
    // "B", column A ascends and B descends. The index-wide CaseInsensitive flag overrides the list
    // for every column.
    c.Descending = Listed(desc, fields[i]);
    c.CaseInsensitive = from.CaseInsensitive || Listed(noCase, fields[i]);
  }
}

TACRSQLIndexDef FromEngineIndex(const TACRIndexDef& from) {
  TACRSQLIndexDef to;
  to.Name = from.Name.str();
  to.Primary = from.Primary;
  to.Unique = from.Unique;
  std::vector<std::string> fields, desc, noCase;
  for (int32_t i = 0; i < from.GetColumnCount(); ++i) {
    const TACRIndexColumn& c = *from.GetColumn(i);
    fields.push_back(c.FieldName.str());
    if (c.Descending) desc.push_back(c.FieldName.str());
    // Case is reported column by column and the index-wide flag is left alone; ToEngineIndex
    // builds the same columns from either form.
    if (c.CaseInsensitive) noCase.push_back(c.FieldName.str());
  }
  to.Fields = JoinList(fields);
  to.DescFields = JoinList(desc);
  to.CaseInsFields = JoinList(noCase);
  return to;
}

// A table of one database, through a local cursor of that database's session. The cursor's
// own record buffer holds the current row, the row being appended or the row being edited.
class TACRLocalSQLTable : public TACRSQLTable {
 public:
  explicit TACRLocalSQLTable(TACRLocalSQLComponents& components) : components_(components) {}
  ~TACRLocalSQLTable() override {
    try {
      Close();
    } catch (...) {
      // A destructor never throws; the cursor's own close cannot fail worse.
    }
  }

  // --- Placement ---
  void SetInMemory(bool value) override { in_memory_ = value; }
  void SetDatabaseName(const std::string& name) override { database_ = name; }
  // The name is ignored: SessionFor finds the engine session from the database name and the two
  // storage flags.
  void SetSessionName(const std::string&) override {}
  void SetTableName(const std::string& name) override { name_ = name; }
  std::string GetTableName() override { return cursor_ ? cursor_->TableName : name_; }
  void SetTemporary(bool value) override { temporary_ = value; }
  void SetExclusive(bool value) override { exclusive_ = value; }

  void Open() override {
    if (Active()) return;
    // The cursor stays in a local variable until it is open and its fields have been looked at, so
    // a failure up to there leaves the dataset closed.
    std::unique_ptr<TACRLocalCursor> cursor = NewCursor();
    cursor->Open();
    cursor->UseOwnRecordBuffer();
    // The cursor's fields stay as they are until it closes: every change of a table's
    // columns here closes it first.
    blob_fields_ = false;
    for (int32_t i = 0; i < cursor->TableFieldDefs.GetCount(); ++i)
      blob_fields_ = blob_fields_ || cursor->TableFieldDefs.GetItem(i)->IsBlob();
    cursor_ = std::move(cursor);
    name_ = cursor_->TableName;
    LoadDefinitions();
    First();
  }

  void Close() override {
    if (!cursor_) return;
    // cursor_ is emptied first, so the dataset counts as closed even when a later step throws. An
    // append or edit still under way is dropped without Cancel.
    std::unique_ptr<TACRLocalCursor> cursor = std::move(cursor_);
    FreeOldRecord(*cursor);
    // The condition belongs to the operator that set it, not to the cursor.
    cursor->ConditionExpression = nullptr;
    cursor->FilterExpression = nullptr;
    state_ = State::Browse;
    cursor->Close();
  }

  bool Active() override { return cursor_ != nullptr; }
  TACRCursor* Cursor() override { return cursor_.get(); }

  // --- Rows ---
  void First() override {
    TACRLocalCursor& c = Open(10041);
    // The cursor is put before the first row, so the fetch of the next row reads the first one, or
    // sets eof_ when there is none.
    c.SetBOF();
    Fetch(c);
  }
  void Next() override {
    TACRLocalCursor& c = Open(10041);
    if (!eof_) Fetch(c);
  }
  // A closed dataset counts as being at its end, so a loop over it does nothing instead of
  // raising.
  bool Eof() override { return !cursor_ || eof_; }
  int64_t RecordCount() override { return Open(10041).GetRecordCount(); }
  TACRRecordID CurrentRecordID() override { return Open(10041).CurrentRecordID; }
  bool GotoRecordID(const TACRRecordID& id) override {
    TACRLocalCursor& c = Open(10041);
    // The move is a trial: when no row can be read under this identifier, the old position comes
    // back and eof_ keeps its value. The two end flags are cleared so that the cursor stands on a
    // row when rgmCurrent reads it.
    TACRSavedPosition saved(c);
    c.BOF = c.EOF_ = false;
    c.CurrentRecordID = id;
    if (c.GetRecord(rgmCurrent) != 0) {
      saved.Restore();
      return false;
    }
    eof_ = false;
    return true;
  }

  bool ProbeKey(TACRKeyProbe& probe, bool first) override {
    TACRLocalCursor& c = Open(10041);
    // Past the key's last row there is nothing further to read.
    if (!first && eof_) return true;
    int32_t status = 0;
    // False means that the cursor did not answer the probe and eof_ is unchanged. True means that
    // it did, and eof_ then tells whether a row was found.
    if (!c.ReadKeyProbe(probe, first, status)) return false;
    eof_ = status != 0;
    return true;
  }

  // --- Fields ---
  int32_t FieldCount() override { return Open(10041).FieldDefs.GetCount(); }
  std::string FieldName(int32_t fieldNo) override {
    TACRLocalCursor& c = Open(10041);
    if (fieldNo < 0 || fieldNo >= c.FieldDefs.GetCount()) RaiseACR(10737, fieldNo, c.FieldDefs.GetCount());
    return c.FieldDefs.GetItem(fieldNo)->Name.str();
  }
  int32_t FieldIndex(const std::string& name) override { return Open(10041).FieldDefs.FindByName(name); }
  void GetFieldValue(int32_t fieldNo, TACRVariant& value) override {
    TACRLocalCursor& c = Open(10041);
    c.GetFieldAsVariant(fieldNo, value, c.CurrentRecordBuffer, false);
    DropBlobTerminator(value);
  }
  bool GetFieldInteger(int32_t fieldNo, int64_t& value, bool& isNull) override {
    // False covers BLOB fields, types other than integers and field numbers out of range; the
    // place is read only after it has been filled in.
    TACRIntegerFieldPlace place;
    return GetIntegerFieldPlace(fieldNo, place) && place.Read(value, isNull);
  }
  bool GetIntegerFieldPlace(int32_t fieldNo, TACRIntegerFieldPlace& place) override {
    return GetFieldPlace(fieldNo, place) && IsIntegerType(static_cast<TACRBaseFieldType>(place.Type));
  }
  bool GetFieldPlace(int32_t fieldNo, TACRFieldPlace& place) override {
    TACRLocalCursor& c = Open(10041);
    int32_t tableFieldNo = -1;
    const TACRFieldDef* f = TableField(c, fieldNo, tableFieldNo);
    if (f == nullptr) return false;
    // The place holds the address of the cursor's buffer pointer, not the buffer itself, so it
    // follows the cursor from row to row. It must not be used once the cursor is closed.
    place.Record = &c.CurrentRecordBuffer;
    // The null bit goes by the field's number in the table, which differs from fieldNo once a
    // projection reorders or hides fields.
    place.NullBit = tableFieldNo;
    place.Offset = f->MemoryOffset;
    place.Size = f->MemoryDataSize;
    place.Type = f->BaseFieldType;
    return true;
  }
  bool SetFieldFromPlace(int32_t fieldNo, const TACRFieldPlace& source) override {
    TACRLocalCursor& c = Open(10041);
    int32_t tableFieldNo = -1;
    const TACRFieldDef* f = TableField(c, fieldNo, tableFieldNo);
    // Raw bytes can be copied only between fields of the same type and size. False means that
    // nothing was written, so the caller still has to pass the value through SetFieldValue.
    if (f == nullptr || f->BaseFieldType != source.Type || f->MemoryDataSize != source.Size) return false;
    const void* record = *source.Record;
    if (record == nullptr) return false;
    // As a value of the field's own type is stored (SetFieldFromVariant): a NULL clears the
    // field, a text is cut at its end, nothing is converted.
    const bool isNull = IsFieldNull(source.NullBit, record);
    SetFieldDataSized(tableFieldNo, c.TableFieldDefs,
                      isNull ? nullptr : static_cast<const uint8_t*>(record) + source.Offset,
                      isNull ? 0 : source.Size, c.CurrentRecordBuffer);
    return true;
  }
  void SetFieldValue(int32_t fieldNo, const TACRVariant& value) override {
    TACRLocalCursor& c = Open(10041);
    if (fieldNo < 0 || fieldNo >= c.FieldDefs.GetCount()) RaiseACR(10738, fieldNo, c.FieldDefs.GetCount());
    const TACRFieldDef& field = *c.FieldDefs.GetItem(fieldNo);
    // A NULL takes the plain path even for a BLOB field, so WriteBlob is never handed a NULL.
    if (value.IsNull() || !field.IsBlob()) {
      c.SetFieldFromVariant(fieldNo, value, nullptr, false);
      return;
    }
    WriteBlob(c, fieldNo, field, value);
  }
  // While closed this is the list that CreateTable reads; while open it is the list of the
  // cursor's visible fields. A reference taken before Open therefore does not show the opened
  // table's fields.
  TACRAdvFieldDefs& AdvFieldDefs() override { return cursor_ ? visible_defs_ : create_defs_; }

  // --- Editing ---
  void Append() override {
    TACRLocalCursor& c = Open(10041);
    CheckBrowse();
    c.PrepareInsert();
    c.InitRecordBuffer(c.CurrentRecordBuffer, true);
    // Set last, so that a failed preparation leaves the dataset browsing.
    state_ = State::Append;
  }
  void Edit() override {
    TACRLocalCursor& c = Open(10041);
    CheckBrowse();
    if (eof_) RaiseACR(10067);
    // The record is locked before anything is copied or changed; a refusal raises here with the
    // dataset still browsing.
    if (!c.LockRecordForEdit()) RaiseStatus(c, "Error editing record: ");
    FreeOldRecord(c);
    old_record_ = c.AllocRecordBuffer();
    // A byte copy of the row as it was before the edit, which the cursor reaches through
    // OldRecordBuffer. For a BLOB field it duplicates the slot and not the value, so two records
    // name one value until the loop below deals with it.
    std::memcpy(old_record_, c.CurrentRecordBuffer, static_cast<size_t>(c.RecordSize));
    // The copy names the edited row's BLOB values without owning them.
    for (int32_t i = 0; i < c.TableFieldDefs.GetCount(); ++i)
      if (const TACRFieldDef& f = *c.TableFieldDefs.GetItem(i); f.IsBlob())
        SetBlobSlotModified(static_cast<uint8_t*>(old_record_) + f.MemoryOffset, false);
    c.OldRecordBuffer = old_record_;
    state_ = State::Edit;
  }
  void Post() override {
    TACRLocalCursor& c = Open(10041);
    if (state_ == State::Browse) RaiseACR(10030);
    const bool inserting = state_ == State::Append;
    const bool posted = c.PostRecord(inserting);
    // A refused post raises before state_ changes, so the row is still being appended or edited
    // and the caller may correct it and post again, or cancel.
    if (!posted) RaiseStatus(c, "");
    state_ = State::Browse;
    FreeOldRecord(c);
    // The row's own BLOB values went into the table with it.
    if (blob_fields_) ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
    // An appended row is the cursor's current row (its buffer and identifier).
    if (inserting) eof_ = false;
  }
  void Cancel() override {
    if (!cursor_ || state_ == State::Browse) return;
    TACRLocalCursor& c = *cursor_;
    const bool inserting = state_ == State::Append;
    state_ = State::Browse;
    c.CancelEdit(inserting);
    FreeOldRecord(c);
    ReleaseRecordBlobs(c.TableFieldDefs, c.CurrentRecordBuffer);
    // The buffer still holds the cancelled values, so the current row is read again. If it can no
    // longer be read the dataset goes to its end; at the end already, it stays there.
    if (!eof_ && c.GetRecord(rgmCurrent) != 0) eof_ = true;
  }
  void Delete() override {
    TACRLocalCursor& c = Open(10041);
    CheckBrowse();
    if (eof_) RaiseACR(10067);
    // The row after the deleted one becomes current: it is found before the delete, since
    // the cursor's rows are counted afresh once one of them is gone.
    const TACRRecordID deleted = c.CurrentRecordID;
    // With rows 1, 2, 3 and row 2 current, this reads row 3 and notes its identifier, goes back to
    // 2, deletes it and returns to 3. A loop that deletes must therefore not call Next after
    // Delete, or it would skip a row.
    const bool hasNext = c.GetRecord(rgmNext) == 0;
    const TACRRecordID next = c.CurrentRecordID;
    if (!GotoRecordID(deleted)) RaiseACR(10067);
    if (!c.DeleteRecord()) RaiseStatus(c, "");
    // Reached at the end when the last row was deleted, and also when the noted next row can no
    // longer be read.
    if (!hasNext || !GotoRecordID(next)) {
      c.SetEOF();
      eof_ = true;
    }
  }
  void DeleteAllRecords() override {
    TACRLocalCursor& c = Open(10041);
    c.DeleteAllRecords();
    First();
  }
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TACRVariant*>& values) override {
    TACRLocalCursor& c = Open(10041);
    c.UpdateAllRecords(fieldNames, values, false);
    // The old position is given up and reading starts again at the first row, as after
    // DeleteAllRecords.
    First();
  }
  bool HasUpdateRecordEvents() override { return components_.UpdateRecordEvents; }
  bool HasDeleteRecordEvents() override { return components_.DeleteRecordEvents; }

  // --- Reading ---
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& displayNames) override {
    TACRLocalCursor& c = Open(10041);
    c.SetProjection(fieldNames, displayNames);
    // The visible fields have changed, so their definitions are loaded again; from here on field
    // numbers count the projected fields.
    LoadVisibleDefinitions();
  }
  void SetConditionExpression(TACRExpression* expression) override {
    TACRLocalCursor& c = Open(10041);
    // The expression is only referred to, so it must live until it is replaced or the dataset is
    // closed. Neither the current row nor eof_ changes here: First has to follow to read under the
    // new condition.
    c.ConditionExpression = expression;
    c.ResetRecordMap();
  }
  void SetReadsForwardOnce(bool value) override { Open(10041).ReadsForwardOnce = value; }
  void SetReadFields(const std::vector<int32_t>* fieldNos) override {
    TACRLocalCursor& c = Open(10041);
    c.ReadFields.clear();
    if (fieldNos == nullptr) return;
    std::vector<uint8_t> marks(static_cast<size_t>(c.TableFieldDefs.GetCount()), 0);
    for (const int32_t f : *fieldNos) {
      // An unknown field number gives up the whole selection and leaves ReadFields empty, just as
      // nullptr does.
      if (f < 0 || f >= c.FieldDefs.GetCount()) return;
      const int32_t no = c.FieldDefs.GetItem(f)->FieldNo;
      if (no < 0 || no >= c.TableFieldDefs.GetCount()) return;
      // The marks go by table field number: if the visible fields 0 and 1 are the table's fields 3
      // and 1 of five, asking for both gives 0,1,0,1,0.
      marks[static_cast<size_t>(no)] = 1;
    }
    c.ReadFields = std::move(marks);
  }
  void BeginRead() override { Open(10041).BeginRead(); }
  void EndRead() override {
    // Accepts a closed dataset, because it may have been closed between BeginRead and EndRead.
    if (cursor_) cursor_->EndRead();
  }

  // --- Definitions ---
  bool Exists() override {
    if (cursor_) return true;
    // A temporary table is not looked up by name: it counts as existing only while this dataset
    // has it open.
    if (name_.empty() || temporary_) return false;
    return components_.SessionFor(database_, in_memory_, false).TableExists(name_);
  }
  std::vector<TACRSQLIndexDef>& IndexDefs() override { return cursor_ ? open_indexes_ : create_indexes_; }
  TACRForeignKeyDefs& ForeignKeyDefs() override { return foreign_keys_; }

  void CreateTable() override {
    Close();
    TACRIndexDefs indexes;
    for (const TACRSQLIndexDef& d : create_indexes_) ToEngineIndex(d, *indexes.AddDef());
    TACRFieldDefs fields;
    TACRConstraintDefs constraints;
    // The index list is already filled from create_indexes_ and is passed on along with the
    // fields, so both sources end up in one CreateTable call.
    AdvFieldDefsToEngine(create_defs_, fields, indexes, false, constraints);
    ForeignKeyDefsToEngine(foreign_keys_, constraints);
    std::unique_ptr<TACRLocalCursor> cursor = NewCursor();
    // Creates the table without opening this dataset; Open has to follow before rows can be
    // written.
    cursor->CreateTable(fields, indexes, constraints);
    // A temporary table is named by its store.
    name_ = cursor->TableName;
  }

  std::string GetIndexName() override { return cursor_ ? cursor_->IndexName : std::string(); }
  void SetIndexName(const std::string& name) override {
    TACRLocalCursor& c = Open(10041);
    c.SetIndexName(name);
    c.ResetRecordMap();
  }
  std::string FindIndexByFields(const std::string& fields, const std::string& descFields,
                                const std::string& caseInsFields) override {
    TACRLocalCursor& c = Open(10041);
    const std::vector<std::string> names = SplitList(fields), desc = SplitList(descFields),
                                   noCase = SplitList(caseInsFields);
    std::vector<std::string> orders, cases;
    for (const std::string& n : names) {
      // The three lists run in parallel, one entry per field: "A;B" with descFields "B" gives ASC,
      // DESC and CASE, CASE.
      orders.push_back(Listed(desc, n) ? "DESC" : "ASC");
      cases.push_back(Listed(noCase, n) ? "NO_CASE" : "CASE");
    }
    return c.FindIndexForFields(names, orders, cases);
  }

  // --- Table operations ---
  void DeleteTable(bool cascade) override {
    Close();
    NewCursor()->DeleteTable(cascade);
  }
  void RenameTable(const std::string& newName) override {
    const bool wasOpen = Active();
    Close();
    // The new cursor still carries the old name, so name_ may change only after the rename has
    // succeeded. If it throws, the dataset keeps the old name and stays closed.
    NewCursor()->RenameTable(newName);
    name_ = newName;
    if (wasOpen) Open();
  }
  void RenameField(const std::string& oldName, const std::string& newName) override {
    const bool wasOpen = Active();
    Close();
    NewCursor()->RenameField(oldName, newName);
    if (wasOpen) Open();
  }
  void AddIndex(const TACRSQLIndexDef& index) override {
    TACRLocalCursor& c = Open(10041);
    TACRIndexDef def;
    ToEngineIndex(index, def);
    c.AddIndex(def);
    // Loading also overwrites the two restructure lists with the table's present state, so edits
    // made there and not yet applied are lost.
    LoadDefinitions();
  }
  void DeleteIndex(const std::string& name) override {
    TACRLocalCursor& c = Open(10041);
    c.DeleteIndex(name);
    LoadDefinitions();
  }
  void AddForeignKey(const TACRForeignKeyDef& foreignKey) override {
    TACRConstraintDefForeignKey def;
    ForeignKeyDefToEngine(foreignKey, def);
    ChangeConstraints([&](TACRLocalCursor& c) { c.AddForeignKey(def); });
  }
  void DropConstraint(const std::string& name, bool cascade) override {
    ChangeConstraints([&](TACRLocalCursor& c) { c.DropConstraint(name, cascade, false); });
  }
  // Filled from the table by LoadDefinitions and then edited by the caller. The list survives
  // Close, which matters because RestructureTable closes the dataset before it reads it; the
  // dataset must have been opened once before.
  TACRAdvFieldDefs& RestructureFieldDefs() override { return restructure_defs_; }
  std::vector<TACRSQLIndexDef>& RestructureIndexDefs() override { return restructure_indexes_; }
  // Changing a table's columns copies its rows into a table of the new shape: the table
  // component does that, through a database component of a session of its own that uses
  // this table's engine session (its transaction, its exclusive or in-memory database).
  bool RestructureTable(std::string& error) override {
    // The table is opened exclusively further down, so this dataset's own cursor has to let go of
    // it first. It is not opened again afterwards.
    Close();
    TACRLocalSession& handle = components_.SessionFor(database_, in_memory_, temporary_);
    // Session, database and table are declared in this order so that they are destroyed in
    // reverse: the table before the database it uses, and the database before its session.
    TACRSession session;
    session.SetSessionName(GenerateUniqueName("SQL_RESTRUCTURE_"));
    TACRDatabase database(&session);
    database.SetDatabaseName(handle.DatabaseName);
    database.SetInMemory(handle.InMemory);
    database.OpenOnHandle(handle);
    TACRTable table;
    table.SetSessionName(session.SessionName());
    table.SetDatabaseName(handle.DatabaseName);
    table.SetTableName(name_);
    table.SetTemporary(temporary_);
    table.Exclusive = true;
    // Opening loads the definitions; the columns and indexes are then this dataset's edited ones.
    table.Open();
    table.Close();
    table.RestructureAdvFieldDefs.Assign(restructure_defs_);
    TACRIndexDefs indexes;
    for (const TACRSQLIndexDef& d : restructure_indexes_) ToEngineIndex(d, *indexes.AddDef());
    // Opening has put the existing indexes into this list; it is emptied so that an index removed
    // from the edited definitions does not come back.
    table.RestructureIndexDefs.Clear();
    EngineIndexDefsToVCL(indexes, table.RestructureIndexDefs);
    return table.RestructureTable(error);
  }

 private:
  enum class State { Browse, Append, Edit };

  // The table's definition of the visible field `fieldNo` when it is not a BLOB, else nullptr.
  static const TACRFieldDef* TableField(TACRLocalCursor& c, int32_t fieldNo, int32_t& tableFieldNo) {
    if (fieldNo < 0 || fieldNo >= c.FieldDefs.GetCount()) return nullptr;
    // Turns a visible field number into the table's own, which is what record offsets and null
    // bits go by.
    tableFieldNo = c.FieldDefs.GetItem(fieldNo)->FieldNo;
    if (tableFieldNo < 0 || tableFieldNo >= c.TableFieldDefs.GetCount()) return nullptr;
    const TACRFieldDef* f = c.TableFieldDefs.GetItem(tableFieldNo);
    return f->IsBlob() ? nullptr : f;
  }

  std::unique_ptr<TACRLocalCursor> NewCursor() {
    auto cursor = std::make_unique<TACRLocalCursor>();
    cursor->Session = &components_.SessionFor(database_, in_memory_, temporary_);
    cursor->TableName = name_;
    // A temporary table is not marked as in-memory even when both flags are set, in line with
    // SessionFor, which tests the temporary flag first.
    cursor->InMemory = in_memory_ && !temporary_;
    cursor->Temporary = temporary_;
    cursor->Exclusive = exclusive_;
    return cursor;
  }

  // A constraint is added or dropped on a cursor of its own that holds the table exclusively,
  // as ALTER TABLE finds it: closed after loading its definitions.
  template <class Change>
  void ChangeConstraints(Change&& change) {
    const bool wasOpen = Active();
    Close();
    std::unique_ptr<TACRLocalCursor> cursor = NewCursor();
    // Overrides the dataset's own setting for this one change.
    cursor->Exclusive = true;
    cursor->Open();
    cursor->InitRecordLayout();
    change(*cursor);
    // The exclusive cursor must be gone before the dataset opens its own again. If the change
    // throws, the cursor is destroyed on the way out and the dataset stays closed.
    cursor.reset();
    if (wasOpen) Open();
  }

  TACRLocalCursor& Open(int32_t closedCode) {
    // This overload opens nothing: it hands out the cursor of an open dataset and raises the given
    // code, with the table's name, when there is none.
    if (!cursor_) RaiseACR(closedCode, name_);
    return *cursor_;
  }

  void Fetch(TACRLocalCursor& c) { eof_ = c.GetRecord(rgmNext) != 0; }

  void CheckBrowse() const {
    if (state_ != State::Browse) RaiseACR(10030);
  }

  // A refused edit, post or delete: the cursor's message names the engine error that refused
  // it at its end (" - Native error: 30320"); that error is raised again with its own code.
  [[noreturn]] static void RaiseStatus(TACRLocalCursor& c, const std::string& prefix) {
    static constexpr std::string_view kTail = " - Native error: ";
    std::string message = c.StatusMessage;
    // The code used when the message names no engine error: 10046 for a violated constraint, 10047
    // for anything else.
    int32_t code = c.Status == csConstraintViolated ? 10046 : 10047;
    const size_t at = message.rfind(kTail);
    if (at != std::string::npos && at + kTail.size() < message.size() &&
        message.find_first_not_of("0123456789", at + kTail.size()) == std::string::npos) {
      // The search above runs from the end and has made sure that only digits follow, so the
      // conversion meets a number. "Row refused - Native error: 30320" gives code 30320 and the
      // message "Row refused".
      code = std::stoi(message.substr(at + kTail.size()));
      message.resize(at);
    }
    throw EACRException(code, prefix + (message.empty() ? "record refused" : message));
  }

  void FreeOldRecord(TACRLocalCursor& c) {
    // The cursor's pointer is cleared before the memory goes, so that it is not left naming a
    // freed buffer; a pointer to some other buffer is left alone.
    if (c.OldRecordBuffer == old_record_) c.OldRecordBuffer = nullptr;
    if (old_record_ != nullptr) ACRMemoryManager().FreeAndNillMem(old_record_);
  }

  void WriteBlob(TACRLocalCursor& c, int32_t fieldNo, const TACRFieldDef& field, const TACRVariant& value) {
    std::string bytes;
    if (field.BaseFieldType == bftWideMemo) {
      const std::u16string text = value.GetAsWideString();
      // Wide text is stored as its UTF-16 code units in memory order, two bytes each: "ab" takes
      // four bytes.
      bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
    } else if (value.IsBLOB()) {
      bytes.assign(static_cast<const char*>(value.Data()), static_cast<size_t>(value.GetLength()));
    } else {
      bytes = value.GetAsString();
    }
    TACRStream* stream = c.OpenBlob(state_ == State::Append, fieldNo, bomWrite);
    try {
      // For an empty value the stream is still opened for writing and closed, just without a
      // write.
      if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    } catch (...) {
      // The stream is closed on the error path too, before the error goes on. The normal close
      // stands outside the try block, so a failure in it does not lead to a second close.
      c.CloseBlob(stream);
      throw;
    }
    c.CloseBlob(stream);
  }

  void LoadDefinitions() {
    LoadVisibleDefinitions();
    open_indexes_.clear();
    TACRIndexDefs& defs = cursor_->GetIndexDefs();
    for (int32_t i = 0; i < defs.GetCount(); ++i) open_indexes_.push_back(FromEngineIndex(*defs.GetItem(i)));
    // The restructure lists start as copies of what the table has, so a caller edits the
    // differences and need not describe the whole table.
    restructure_defs_.Assign(visible_defs_);
    restructure_indexes_ = open_indexes_;
  }

  void LoadVisibleDefinitions() {
    visible_defs_.Clear();
    FieldDefsToAdvFieldDefs(cursor_->FieldDefs, cursor_->TableFieldDefs, cursor_->ConstraintDefs, visible_defs_);
  }

  TACRLocalSQLComponents& components_;
  bool in_memory_ = false;
  bool temporary_ = false;
  bool exclusive_ = false;
  std::string database_, name_;
  std::unique_ptr<TACRLocalCursor> cursor_;
  bool eof_ = true;
  State state_ = State::Browse;
  // The row before an edit, allocated by Edit and freed by FreeOldRecord after Post, Cancel or
  // Close.
  void* old_record_ = nullptr;
  // Whether the open cursor's row has BLOB fields, whose values a row written lets go.
  bool blob_fields_ = false;
  // One list describes a table to be created, one the fields of the open cursor, and one the
  // columns wanted after a restructure; they are kept apart so that opening a table does not
  // disturb what CreateTable reads.
  TACRAdvFieldDefs create_defs_, visible_defs_, restructure_defs_;
  std::vector<TACRSQLIndexDef> create_indexes_, open_indexes_, restructure_indexes_;
  TACRForeignKeyDefs foreign_keys_;
};

// A sub-query: a processor of its own over the text, whose last result is the rows.
class TACRLocalSQLQuery : public TACRSQLDataSet {
 public:
  TACRLocalSQLQuery(TACRLocalSQLComponents& components, const std::string& sql, const TACRSQLParams* params,
                    bool requestLive)
      : context_(components.Context) {
    // The context is a copy of the outer query's, so the setters below change the sub-query alone.
    // They have to be called before Open, which runs the text.
    context_.Components = &components;
    context_.RequestLive = requestLive;
    processor_ = std::make_unique<TACRLocalSQLProcessor>(nullptr, &context_);
    processor_->SQL = sql;
    processor_->RequestLive = requestLive;
    // The parameters go into the processor's own list, so the caller's list is not used after
    // construction.
    if (params != nullptr) processor_->GetParams().Assign(*params);
  }

  void SetInMemory(bool value) override { context_.InMemory = value; }
  void SetDatabaseName(const std::string& name) override { context_.DatabaseName = name; }
  void SetSessionName(const std::string& name) override { context_.SessionName = name; }
  void Open() override {
    if (result_ != nullptr) return;
    processor_->ExecSQL();
    TACRSQLCommand* last = processor_->GetLastCommand();
    // The rows are those of the last command. When it yields none, as when the text holds no
    // command, 11656 is raised with the text.
    result_ = last != nullptr ? last->GetResultDataset() : nullptr;
    if (result_ == nullptr) RaiseACR(11656, processor_->SQL);
    result_->First();
  }
  // Only lets go of the rows. The processor stays, and a later Open executes the whole text again,
  // with any changes that it makes.
  void Close() override { result_ = nullptr; }
  bool Active() override { return result_ != nullptr; }
  TACRCursor* Cursor() override { return result_ != nullptr ? result_->Cursor() : nullptr; }

  void First() override { Rows().First(); }
  void Next() override { Rows().Next(); }
  bool Eof() override { return Rows().Eof(); }
  int64_t RecordCount() override { return Rows().RecordCount(); }
  TACRRecordID CurrentRecordID() override { return Rows().CurrentRecordID(); }
  bool GotoRecordID(const TACRRecordID& id) override { return Rows().GotoRecordID(id); }
  int32_t FieldCount() override { return Rows().FieldCount(); }
  std::string FieldName(int32_t fieldNo) override { return Rows().FieldName(fieldNo); }
  int32_t FieldIndex(const std::string& name) override { return Rows().FieldIndex(name); }
  void GetFieldValue(int32_t fieldNo, TACRVariant& value) override { Rows().GetFieldValue(fieldNo, value); }
  void SetFieldValue(int32_t fieldNo, const TACRVariant& value) override { Rows().SetFieldValue(fieldNo, value); }
  TACRAdvFieldDefs& AdvFieldDefs() override { return Rows().AdvFieldDefs(); }
  void Append() override { Rows().Append(); }
  void Edit() override { Rows().Edit(); }
  void Post() override { Rows().Post(); }
  void Cancel() override { Rows().Cancel(); }
  void Delete() override { Rows().Delete(); }
  void DeleteAllRecords() override { Rows().DeleteAllRecords(); }
  void UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TACRVariant*>& values) override {
    Rows().UpdateAllRecords(fieldNames, values);
  }
  bool HasUpdateRecordEvents() override { return Rows().HasUpdateRecordEvents(); }
  bool HasDeleteRecordEvents() override { return Rows().HasDeleteRecordEvents(); }
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& displayNames) override {
    Rows().SetProjection(fieldNames, displayNames);
  }
  void SetConditionExpression(TACRExpression* expression) override { Rows().SetConditionExpression(expression); }
  // The sub-query's own statement holds the read locks of its tables while it runs.
  void BeginRead() override {}
  void EndRead() override {}

 private:
  TACRSQLDataSet& Rows() {
    if (result_ == nullptr) RaiseACR(10041, processor_->SQL);
    return *result_;
  }

  // Declared before processor_, which holds a pointer to it, so that it is destroyed after the
  // processor.
  TACRQueryContext context_;
  std::unique_ptr<TACRLocalSQLProcessor> processor_;
  // Obtained from the processor's last command and not deleted here; executing the text again
  // replaces it.
  TACRSQLDataSet* result_ = nullptr;
};

// One pointer per thread, set and put back by TACRRunningQuery, so queries on different threads do
// not see each other.
thread_local TACRQueryContext* running_query = nullptr;

// The table LASTAUTOINC reads: opened through the running query's components, so the value
// is the one the query's own session last took from the field's sequence.
class TACRLocalAutoincTable : public TACRAutoincTable {
 public:
  explicit TACRLocalAutoincTable(std::unique_ptr<TACRSQLTable> table) : table_(std::move(table)) {}
  TACRAdvancedFieldType FieldType(const std::string& fieldName) override {
    const TACRFieldDef* def = Find(fieldName);
    // An unknown field is answered with aftUnknown here, whereas GetLastAutoincValue raises 30337
    // for it.
    return def != nullptr ? def->AdvancedFieldType : aftUnknown;
  }
  int64_t GetLastAutoincValue(const std::string& fieldName) override {
    const TACRFieldDef* def = Find(fieldName);
    if (def == nullptr) RaiseACR(30337, fieldName);
    // The sequence is asked for by the field's number in the table, not by its place in the list
    // that Find searched.
    return table_->Cursor()->GetLastAutoinc(def->FieldNo);
  }

 private:
  const TACRFieldDef* Find(const std::string& fieldName) {
    TACRCursor* cursor = table_->Cursor();
    if (cursor == nullptr) RaiseACR(10041, table_->GetTableName());
    const int32_t i = cursor->FieldDefs.FindByName(fieldName);
    return i < 0 ? nullptr : cursor->FieldDefs.GetItem(i);
  }

  std::unique_ptr<TACRSQLTable> table_;
};

std::unique_ptr<TACRAutoincTable> OpenAutoincTable(const std::string& sessionName, const std::string& databaseName,
                                                   const std::string& tableName, bool inMemory) {
  // Outside a running query there is no session to ask: the node raises 30339.
  if (running_query == nullptr || running_query->Components == nullptr) return nullptr;
  std::unique_ptr<TACRSQLTable> table = running_query->Components->CreateTable();
  table->SetInMemory(inMemory);
  table->SetDatabaseName(databaseName);
  table->SetSessionName(sessionName);
  table->SetTableName(tableName);
  // Opened before it is wrapped, so the wrapper always starts with an open cursor; if opening
  // throws, the table is released on the way out.
  table->Open();
  return std::make_unique<TACRLocalAutoincTable>(std::move(table));
}

}  // namespace

void InstallAutoincTableOpener() { SetAutoincTableOpener(OpenAutoincTable); }

// Queries nest: while a sub-query runs inside a query the pointer names the inner one, and the
// destructor puts the outer one back. The objects must therefore end in the reverse order of their
// creation, on the same thread.
TACRRunningQuery::TACRRunningQuery(TACRQueryContext* query) : saved_(running_query) { running_query = query; }
TACRRunningQuery::~TACRRunningQuery() { running_query = saved_; }
TACRQueryContext* TACRRunningQuery::Current() { return running_query; }

TACRLocalSQLComponents::TACRLocalSQLComponents(TACRLocalSession* session, const std::string& databaseName)
    : session_(session), database_name_(databaseName) {
  // Filters and conditions handed to cursors are this layer's expressions.
  InstallCursorExpressionHooks();
  // A static local runs its initialiser once per process, even with several threads creating
  // components, so the opener is installed a single time.
  static const bool autoinc_opener = (InstallAutoincTableOpener(), true);
  (void)autoinc_opener;
  Context.DatabaseName = databaseName;
  // Without a session the database counts as in-memory; SessionFor then gives it a session of its
  // own.
  Context.InMemory = session == nullptr || session->InMemory;
  Context.Components = this;
}

TACRLocalSQLComponents::~TACRLocalSQLComponents() {
  for (auto& [name, session] : own_sessions_) {
    // The try block stands inside the loop so that one session that fails to disconnect does not
    // keep the others connected. The session passed to the constructor is not touched: it belongs
    // to the caller.
    try {
      session->SetConnected(false);
    } catch (...) {
      // A destructor never throws; the registry keeps in-memory databases either way.
    }
  }
}

std::unique_ptr<TACRSQLTable> TACRLocalSQLComponents::CreateTable() {
  return std::make_unique<TACRLocalSQLTable>(*this);
}

std::unique_ptr<TACRSQLDataSet> TACRLocalSQLComponents::CreateQuery(const std::string& sql,
                                                                    const TACRSQLParams* params, bool requestLive) {
  return std::make_unique<TACRLocalSQLQuery>(*this, sql, params, requestLive);
}

TACRLocalSession& TACRLocalSQLComponents::SessionFor(const std::string& databaseName, bool inMemory, bool temporary) {
  // Temporary tables share one session whatever database the statement names.
  if (temporary) return OwnSession("TEMP", false, true);
  // A given name wins; without one, an in-memory request means "MEMORY" and any other request
  // means the query's own database.
  const std::string name = !databaseName.empty() ? databaseName : inMemory ? "MEMORY" : database_name_;
  // The query's own database, whatever the statement's in-memory flag says.
  if (SameName(name, database_name_)) return session_ != nullptr ? *session_ : OwnSession(name, true, false);
  if (inMemory) return OwnSession(name, true, false);
  // Reached only with a name other than the query's own and without the in-memory flag: a query
  // cannot open a second database on disk.
  throw EACRException::CreateFmt(11245, "Cannot open database '%s'", {databaseName});
}

TACRLocalSession& TACRLocalSQLComponents::OwnSession(const std::string& name, bool inMemory, bool temporary) {
  // The prefix keeps a temporary session and an in-memory database of the same name apart:
  // "T:TEMP" and "M:TEMP" are two entries.
  const std::string key = (temporary ? "T:" : "M:") + name;
  std::unique_ptr<TACRLocalSession>& slot = own_sessions_[key];
  if (!slot) {
    auto session = std::make_unique<TACRLocalSession>();
    session->InMemory = inMemory;
    session->Temporary = temporary;
    session->DatabaseName = session->DatabaseFileName = name;
    session->SetConnected(true);
    // Stored only once it is connected. If connecting throws, the slot stays empty and the next
    // call tries again.
    slot = std::move(session);
  }
  return *slot;
}

}  // namespace acr
