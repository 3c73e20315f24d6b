// Running INSERT, UPDATE and DELETE.
#include "engine/sql/ACRSQLDataChange.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/sql/ACRAOTable.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLSelect.h"
#include "engine/sql/ACRSQLUnion.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

namespace {

// A table component with a statement's names (the query's session when the
// table lies in the query's database).
std::unique_ptr<TACRSQLTable> OpenTarget(TACRQueryContext* query, const TACRSQLCommand& command) {
  std::unique_ptr<TACRSQLTable> table = query->Components->CreateTable();
  table->SetInMemory(command.InMemory);
  if (!command.DatabaseName.empty()) table->SetDatabaseName(command.DatabaseName);
  table->SetTableName(command.TableName);
  // The session name is set before Open, and only when both database names are equal; a table in
  // another database does not get the query's session.
  if (!query->SessionName.empty() && query->DatabaseName == command.DatabaseName)
    table->SetSessionName(query->SessionName);
  table->Open();
  return table;
}

[[noreturn]] void RaiseCountMismatch(size_t columns, size_t values) {
  RaiseACR(30207, static_cast<int32_t>(columns), static_cast<int32_t>(values));
}

// UPDATE and DELETE change rows through a live cursor on their own table; a
// copied result would report rows it never changed.
TACRSQLDataSet& LiveResult(TACRSQLSelect& select, const std::string& tableName) {
  // The cast gives null when the root of the tree is some other operator, so only a SELECT that
  // reads straight from one live table passes the test below.
  auto* leaf = dynamic_cast<TACRAOTable*>(select.AO.get());
  TACRSQLDataSet* result = select.GetResultDataset();
  if (leaf == nullptr || !leaf->Live || leaf->IsSubQuery || result == nullptr)
    throw EACRException::CreateFmt(30225, "Cannot change rows of a copied result, table name = %s", {tableName});
  return *result;
}

// Moves the parameter nodes of a SELECT's tree to the statement, once.
void TakeParams(TACRSQLCommand& command, TACRSQLSelect& select, bool& taken) {
  // The tree exists only after the SELECT has executed, so this is called after each run and does
  // its work once. Copying the nodes again would list them twice in ParamNodes. From then on the
  // statement's own binding reaches them; the tree still owns them.
  if (taken || !command.QueryHasParams() || !select.AO) return;
  command.ParamNodes.insert(command.ParamNodes.end(), select.AO->ParamNodes.begin(), select.AO->ParamNodes.end());
  taken = true;
}

// A scope that holds a table lock of a cursor: released on every way out.
class TableIntentLock {
 public:
  // A null cursor makes the whole scope do nothing. If taking the lock throws, the destructor does
  // not run, so a lock that was not obtained is not released.
  TableIntentLock(TACRCursor* cursor, int32_t lockCode, int32_t unlockCode) : cursor_(cursor), code_(unlockCode) {
    if (cursor_ != nullptr) cursor_->LockTableIntentReadWrite(lockCode);
  }
  ~TableIntentLock() {
    try {
      if (cursor_ != nullptr) cursor_->UnlockTableIntentReadWrite(code_);
    } catch (...) {
      // A destructor never throws; the lock goes with the cursor at the latest.
    }
  }
  // A copy would release the same lock a second time.
  TableIntentLock(const TableIntentLock&) = delete;
  TableIntentLock& operator=(const TableIntentLock&) = delete;

 private:
  TACRCursor* cursor_;
  int32_t code_;
};

}  // namespace

// --- INSERT --------------------------------------------------------------------------------------------

void TACRSQLInsert::Execute(TACRQueryContext* query, bool isRoot, bool, bool& resultReadOnly) {
  RowsAffected = 0;
  std::unique_ptr<TACRSQLTable> target = OpenTarget(query, *this);
  TACRSQLTable& table = *target;
  if (!Source) {
    const bool byName = !Columns.empty();
    std::vector<int32_t> fields;
    // Fields are resolved before Append, so an unknown column or a surplus value fails with no
    // record pending. Without a column list, value i goes to field i: a fourth value for a table
    // of three fields has index 3 and raises the mismatch with 3 and 4, while fewer values pass.
    for (size_t i = 0; i < Values.size(); ++i) {
      int32_t field = static_cast<int32_t>(i);
      if (byName) {
        field = table.FieldIndex(Columns[i]);
        if (field < 0) RaiseACR(30197, Columns[i]);
      } else if (field >= table.FieldCount()) {
        RaiseCountMismatch(static_cast<size_t>(table.FieldCount()), Values.size());
      }
      fields.push_back(field);
    }
    table.Append();
    try {
      for (size_t i = 0; i < Values.size(); ++i) {
        TACRVariant* value = Values[i]->GetValue(true);
        // No value at all is an error that names the field and its type; it is raised inside the
        // try, so the appended record is cancelled too.
        if (value == nullptr) {
          const TACRAdvFieldDef* def = table.AdvFieldDefs().GetItem(fields[i]);
          RaiseACR(30356, def->Name, AdvancedFieldTypeToName(def->FieldType));
        }
        table.SetFieldValue(fields[i], *value);
      }
      table.Post();
    } catch (...) {
      table.Cancel();
      throw;
    }
    RowsAffected = 1;
    table.Close();
    return;
  }
  // Handing the flag down lets the source run its kept tree again instead of building a new one.
  Source->ReExecution = ReExecution;
  Source->Execute(query, isRoot, false, resultReadOnly);
  TACRSQLDataSet& rows = *Source->GetResultDataset();
  // The query's columns go to the table's columns by position: the listed
  // ones, or the table's own from the first.
  const int32_t count = rows.FieldCount();
  std::vector<int32_t> fields;
  if (!Columns.empty()) {
    // A column list must match the query's width exactly. Without one the query may be narrower:
    // two columns go to fields 0 and 1 of a three-field table.
    if (static_cast<size_t>(count) != Columns.size()) RaiseCountMismatch(Columns.size(), static_cast<size_t>(count));
    for (const std::string& name : Columns) {
      const int32_t field = table.FieldIndex(name);
      if (field < 0) RaiseACR(30197, name);
      fields.push_back(field);
    }
  } else {
    if (count > table.FieldCount()) RaiseCountMismatch(static_cast<size_t>(table.FieldCount()), count);
    for (int32_t i = 0; i < count; ++i) fields.push_back(i);
  }
  // The affected count is the growth of the table: 10 records before and 14 after give 4.
  const int64_t before = table.RecordCount();
  TACRVariant value;
  try {
    for (rows.First(); !rows.Eof(); rows.Next()) {
      table.Append();
      try {
        for (int32_t i = 0; i < count; ++i) {
          rows.GetFieldValue(i, value);
          table.SetFieldValue(fields[i], value);
        }
        table.Post();
      } catch (...) {
        // The pending record is dropped first, then the outer handler wraps an engine error with
        // the table name and its text. Other exceptions pass through unwrapped.
        table.Cancel();
        throw;
      }
    }
  } catch (const EACRException& e) {
    throw EACRException::CreateFmt(11350, "Error - INSERT from SELECT failed, table name = %s, error log: %s",
                                   {TableName, e.what()});
  }
  RowsAffected = static_cast<int32_t>(table.RecordCount() - before);
  table.Close();
}

// The VALUES form evaluates its expressions on each run, so only a source query can stand in the
// way.
bool TACRSQLInsert::CanRunAgain() { return !Source || Source->CanRunAgain(); }

// --- UPDATE --------------------------------------------------------------------------------------------

void TACRSQLUpdate::Execute(TACRQueryContext* query, bool isRoot, bool, bool& resultReadOnly) {
  RowsAffected = 0;
  bool fast = true;
  Select->ReExecution = ReExecution;
  // The SELECT is asked for a live result, as LiveResult refuses anything else. It must run before
  // the parameters are taken and the cursor is used.
  Select->Execute(query, isRoot, true, resultReadOnly);
  TakeParams(*this, *Select, params_taken_);
  TACRSQLDataSet& result = LiveResult(*Select, TableName);
  TableIntentLock lock(result.Cursor(), 10677, 10678);
  // One bulk update serves the whole result only if there are no update events, each SET value is
  // constant, and no BLOB column gets a constant other than NULL. SET a = 1 can go that way; SET a
  // = a + 1 needs each row. Once fast is false it stays so.
  if (result.HasUpdateRecordEvents()) fast = false;
  std::vector<int32_t> fields;
  for (size_t i = 0; i < Columns.size(); ++i) {
    // SET expressions read their fields through this cursor, so it is assigned on each run and
    // before GetValue is called.
    SetValues[i]->AssignDataset(result.Cursor());
    const TACRAdvFieldDef* def = result.AdvFieldDefs().Find(Columns[i]);
    if (def == nullptr) RaiseACR(11590, Columns[i], TableName);
    fields.push_back(result.FieldIndex(def->Name));
    if (!SetValues[i]->IsConstant()) {
      fast = false;
    } else if (IsBLOBAdvancedType(def->FieldType) && !SetValues[i]->IsNullConstant()) {
      fast = false;
    }
  }
  if (fast) {
    // The vector gets its full size at once, so the addresses collected below stay valid.
    std::vector<TACRVariant> values(SetValues.size());
    std::vector<TACRVariant*> pointers;
    for (size_t i = 0; i < SetValues.size(); ++i) {
      values[i].Assign(*SetValues[i]->GetValue(true), true);
      pointers.push_back(&values[i]);
    }
    // Counted before the change, because the update can move rows out of the result: after SET a =
    // 2 WHERE a = 1 the matching rows no longer qualify.
    const int64_t n = result.RecordCount();
    result.UpdateAllRecords(Columns, pointers);
    RowsAffected += static_cast<int32_t>(n);
  } else {
    // The rows are taken first and changed afterwards: a change that moves a
    // row within the result's order (or out of it) never brings it back.
    std::vector<TACRRecordID> ids;
    for (result.First(); !result.Eof(); result.Next()) ids.push_back(result.CurrentRecordID());
    std::vector<TACRVariant> values(SetValues.size());
    for (const TACRRecordID& id : ids) {
      // A row that can no longer be reached by its ID is skipped and not counted.
      if (!result.GotoRecordID(id)) continue;
      // Every SET value is computed from the row as it was.
      for (size_t i = 0; i < SetValues.size(); ++i) values[i].Assign(*SetValues[i]->GetValue(true), true);
      // With a = 1 and b = 2, SET a = b, b = a has 2 and 1 ready at this point, so the row ends
      // with the two values swapped.
      result.Edit();
      try {
        for (size_t i = 0; i < SetValues.size(); ++i) result.SetFieldValue(fields[i], values[i]);
        result.Post();
      } catch (...) {
        result.Cancel();
        throw;
      }
      ++RowsAffected;
    }
  }
}

// --- DELETE --------------------------------------------------------------------------------------------

void TACRSQLDelete::Execute(TACRQueryContext* query, bool isRoot, bool, bool& resultReadOnly) {
  Select->ReExecution = ReExecution;
  Select->Execute(query, isRoot, true, resultReadOnly);
  TakeParams(*this, *Select, params_taken_);
  // The leaf only supplies the table name for the error message; LiveResult does the checking and
  // also refuses a null leaf.
  auto* leaf = dynamic_cast<TACRAOTable*>(Select->AO.get());
  TACRSQLDataSet& result = LiveResult(*Select, leaf != nullptr ? leaf->TableName : std::string());
  // With delete events the rows go one at a time; otherwise the whole result is removed in one
  // call.
  if (result.HasDeleteRecordEvents()) {
    RowsAffected = 0;
    TableIntentLock lock(result.Cursor(), 10679, 10680);
    result.First();
    // There is no Next here: the loop relies on Delete leaving the cursor on the following row,
    // and an extra step would pass over rows.
    while (!result.Eof()) {
      result.Delete();
      ++RowsAffected;
    }
    return;
  }
  // The count has to be read before the rows are gone.
  RowsAffected = static_cast<int32_t>(result.RecordCount());
  result.DeleteAllRecords();
}

}  // namespace acr
