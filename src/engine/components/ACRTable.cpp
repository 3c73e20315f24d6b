// The table component's properties, its table cursor, index choice and the table and
// index operations, each through a cursor of its own that is freed on every way out.
#include "engine/components/ACRTable.h"

#include "engine/components/ACRDefConversions.h"
#include "engine/components/ACRLocalCursor.h"
#include "engine/components/ACRLocalSession.h"
#include "engine/components/ACRMain.h"
#include "engine/components/ACRSession.h"
#include "engine/foundation/ACRExcept.h"
#include "platform/dataset/DBError.h"

namespace acr {
namespace {

constexpr const char* SMissingTableName = "Missing TableName property";
constexpr const char* SDatabaseReadOnly = "Error - database is in read only mode";
constexpr const char* STableDoesNotExist = "Table '%s' does not exist";

// Holds one reason to keep the database attached for a scope, also when it ends by an error.
class DBFlagScope {
 public:
  // If SetDBFlag raises here, the object was never constructed and its destructor does not run, so
  // the flag is cleared only after it was set successfully.
  DBFlagScope(TACRDataSet& dataSet, TACRDBFlag flag) : DataSet(dataSet), Flag(flag) { DataSet.SetDBFlag(Flag, true); }
  ~DBFlagScope() {
    try {
      DataSet.SetDBFlag(Flag, false);
    } catch (...) {
      // Giving the database back cannot fail the operation that has already ended.
    }
  }
  // A copy would clear the same flag a second time when it ends.
  DBFlagScope(const DBFlagScope&) = delete;
  DBFlagScope& operator=(const DBFlagScope&) = delete;

 private:
  TACRDataSet& DataSet;
  TACRDBFlag Flag;
};

}  // namespace

// The callbacks make definitions load on demand: an update of IndexDefs or FieldDefs reads the
// table through UpdateIndexDefs or InitFieldDefs. The lambdas hold a bare pointer to this
// component, so they must not outlive it.
TACRTable::TACRTable(db::TComponent* owner, std::string name) : TACRDataSet(owner, std::move(name)), MasterLink(this) {
  MasterLink.OnMasterChange = [this] { MasterChanged(); };
  MasterLink.OnMasterDisable = [this] { MasterDisabled(); };
  IndexDefs.OnUpdate = [this] { UpdateIndexDefs(); };
  FieldDefs().OnUpdate = [this] { InitFieldDefs(); };
}

TACRTable::~TACRTable() {
  try {
    // Closing has to happen here, while the overrides and members of this class still exist; in
    // the base destructor they would be gone.
    Close();
  } catch (...) {
    // Closing gives the database back and closes the cursor; nothing can be reported from here.
  }
  // Runs even when Close raised, so the master source keeps no link to a component that is being
  // destroyed.
  MasterLink.SetDataSource(nullptr);
}

// --- Properties ----------------------------------------------------------------------------------

void TACRTable::SetTableName(const std::string& value) {
  // Setting the same name again returns before CheckInactive, so it is accepted on an open table
  // and keeps the loaded definitions.
  if (value == TableName_) return;
  CheckInactive();
  TableName_ = value;
  DataEvent(db::dePropertyChange);
}

void TACRTable::SetTemporary(bool value) {
  CheckInactive();
  Temporary_ = value;
  // Only switching on moves the component to another database; switching off leaves the name at
  // "TEMP" until the caller sets another one.
  if (value) SetDatabaseName("TEMP");
}

void TACRTable::DataEvent(db::TDataEvent event, db::TField* field) {
  // Another table or database: what the component knows of its definitions is stale.
  if (event == db::dePropertyChange) {
    IndexDefs.Updated = false;
    FieldDefs().Updated = false;
  }
  TACRDataSet::DataEvent(event, field);
}

void TACRTable::CheckTableName() const {
  if (TableName_.empty() && !Temporary_) db::DatabaseError(SMissingTableName, Name);
}

void TACRTable::CheckDatabaseWritable() const {
  // Without an attached database this check passes silently. The table operations therefore repeat
  // or make it after their DBFlagScope has attached one.
  if (Database() != nullptr && Database()->ReadOnly) db::DatabaseError(SDatabaseReadOnly);
}

bool TACRTable::Exists() {
  if (Cursor() != nullptr) return true;
  if (TableName_.empty()) return false;
  // An attached database is asked directly. Only a detached component opens one through the
  // session, and that one must be closed again on both the normal and the error path.
  if (Database() != nullptr) return Database()->TableExists(TableName_);
  TACRSession& session = Sessions().GetSession(SessionName());
  TACRDatabase* database = session.OpenDatabase(DatabaseName(), Owner());
  if (database == nullptr) return false;
  bool exists = false;
  try {
    exists = database->TableExists(TableName_);
  } catch (...) {
    session.CloseDatabase(database);
    throw;
  }
  session.CloseDatabase(database);
  return exists;
}

// --- Cursors -------------------------------------------------------------------------------------

std::unique_ptr<TACRLocalCursor> TACRTable::NewCursor(int32_t code) const {
  // A missing database has its own code; the caller's code reports only a database that is not a
  // local one.
  if (Database() == nullptr) RaiseACR(10915);
  if (!Database()->LocalDatabase) RaiseACR(code);
  auto cursor = std::make_unique<TACRLocalCursor>();
  cursor->Session = Database()->Handle();
  cursor->TableName = TableName_;
  cursor->InMemory = InMemory();
  cursor->Temporary = Temporary_;
  return cursor;
}

std::unique_ptr<TACRLocalCursor> TACRTable::OpenTableCursor() {
  std::unique_ptr<TACRLocalCursor> cursor = NewCursor(10916);
  cursor->Exclusive = Exclusive;
  cursor->ReadOnly = ReadOnly;
  cursor->MemoryTableAllocBy = MemoryTableAllocBy;
  // Definitions set on the component replace the engine's list before opening. With none set,
  // EngineFieldDefs goes to Open as it stands.
  if (FieldDefs().Count() > 0) {
    EngineFieldDefs.Clear();
    VCLFieldDefsToEngineFieldDefs(FieldDefs(), EngineFieldDefs);
  }
  if (IndexDefs.Count() > 0) {
    VCLIndexDefsToEngine(IndexDefs, EngineIndexDefs, FieldDefs(), AdvFieldDefs);
    // RestructureTable builds its copy with RestructureIndexDefs, so the list is brought in step
    // with the indexes the component knows.
    RestructureIndexDefs.Assign(IndexDefs);
  }
  cursor->Open(&EngineFieldDefs, &EngineIndexDefs, &ConstraintDefs);
  // The property takes over what the cursor ended up with after opening, which need not be what
  // was asked for.
  ReadOnly = cursor->ReadOnly;
  return cursor;
}

std::unique_ptr<TACRCursor> TACRTable::CreateHandle() {
  CheckTableName();
  std::unique_ptr<TACRLocalCursor> cursor = OpenTableCursor();
  const std::string index = ResolveIndexText(*cursor);
  // With no index chosen the cursor keeps the order it opened with. A raise in this block frees
  // the cursor, since nobody else owns it yet.
  if (!index.empty()) {
    cursor->SetIndexName(index);
    cursor->ResetRecordMap();
  }
  return cursor;
}

// The cursor comes back unopened. It ignores the component's ReadOnly and Exclusive properties,
// because a whole-table operation needs to write and to be alone.
std::unique_ptr<TACRLocalCursor> TACRTable::OperationCursor(int32_t code) const {
  std::unique_ptr<TACRLocalCursor> cursor = NewCursor(code);
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  return cursor;
}

void TACRTable::InitFieldDefs() {
  if (Cursor() != nullptr) {
    InternalInitFieldDefs();
    return;
  }
  OpenCursor(true);
  CloseCursor();
}

void TACRTable::UpdateIndexDefs() {
  if (Cursor() != nullptr) return;
  DBFlagScope attached(*this, dbfIndexDefs);
  std::unique_ptr<TACRLocalCursor> cursor = OpenTableCursor();
  // LoadDefsFromCursor takes no argument and reads through Cursor_, so the cursor is lent to the
  // component for that call. It is moved out again on both paths; left in place, the closed
  // component would look open to each test of Cursor().
  Cursor_ = std::move(cursor);
  try {
    LoadDefsFromCursor();
  } catch (...) {
    std::unique_ptr<TACRCursor> c = std::move(Cursor_);
    c->Close();
    throw;
  }
  std::unique_ptr<TACRCursor> c = std::move(Cursor_);
  c->Close();
}

// --- Index choice ----------------------------------------------------------------------------------

std::string TACRTable::ResolveIndexText(TACRCursor& cursor) {
  // An index name is used as it is. A field list such as "Name;City" is looked up in freshly read
  // index definitions and replaced by the name of the index that covers it.
  if (IndexText.empty() || !FieldsIndex) return IndexText;
  RefreshIndexDefs(cursor);
  return IndexDefs.FindIndexForFields(IndexText)->Name;
}

void TACRTable::SetIndex(const std::string& value, bool fieldsIndex) {
  if (Active()) CheckBrowseMode();
  // Text and kind are compared together, because "City" as an index name and "City" as a field
  // list are different choices.
  if (value == IndexText && fieldsIndex == FieldsIndex) return;
  if (Active()) {
    TACRCursor& c = CheckCursor(10041);
    const std::string saved = IndexText;
    const bool savedKind = FieldsIndex;
    // ResolveIndexText reads these members, so they change first and are put back if the lookup
    // raises. At that point neither the range nor the cursor has been touched, and the table stays
    // on its old index.
    IndexText = value;
    FieldsIndex = fieldsIndex;
    std::string index;
    try {
      index = ResolveIndexText(c);
    } catch (...) {
      IndexText = saved;
      FieldsIndex = savedKind;
      throw;
    }
    // The range held by the cursor is expressed in keys of the old index, so it goes before the
    // index changes.
    ResetCursorRange();
    UpdateCursorPos();
    c.SetIndexName(index);
    c.ResetRecordMap();
    // The map must be rebuilt before CheckMasterRange, which writes the master's values through
    // IndexFields and so depends on the new index's field numbers.
    BuildIndexFieldMap();
    CheckMasterRange();
    Resync(0);
    return;
  }
  // While closed the choice is only stored; CreateHandle resolves it when the table opens, so an
  // unknown index is reported then and not here.
  IndexText = value;
  FieldsIndex = fieldsIndex;
}

std::string TACRTable::FindIndexByFields(const std::vector<std::string>& fieldNames,
                                         const std::vector<std::string>& orders,
                                         const std::vector<std::string>& cases) {
  return CheckCursor(11382).FindIndexForFields(fieldNames, orders, cases);
}

// --- Autoincrement values ------------------------------------------------------------------------------

int64_t TACRTable::GetLastAutoincValue(const std::string& fieldName) {
  CheckActive();
  db::TField& field = FieldByName(fieldName);
  TACRCursor& c = CheckCursor(10041);
  // The sequence belongs to the table's field that the dataset's field shows.
  if (field.FieldNo() < 1) RaiseACR(10737, field.FieldNo() - 1, c.FieldDefs.GetCount());
  // Dataset field numbers start at 1 and the definition list at 0: field number 3 reads item 2,
  // and that item's own FieldNo identifies the sequence.
  return c.GetLastAutoinc(c.FieldDefs.GetItem(field.FieldNo() - 1)->FieldNo);
}

void TACRTable::SetLastAutoincValue(int32_t fieldNo, int64_t value) {
  CheckActive();
  // The number is passed on as the table's own field number, without the translation that
  // GetLastAutoincValue makes from a dataset field.
  CheckCursor(10041).SetLastAutoinc(fieldNo, value);
}

void TACRTable::DoProgress(TACRTableOperation operation, bool& abort, double progress) {
  // With no handler `abort` keeps the caller's value, so a copy that starts with false runs on.
  if (OnProgress) OnProgress(*this, progress, operation, abort);
}

// --- Table operations ------------------------------------------------------------------------------

void TACRTable::CreateTable() {
  CheckInactive();
  CheckTableName();
  DBFlagScope attached(*this, dbfTableOperation);
  // This must follow the scope above: before attaching, Database() may be null and the check would
  // let a read-only database through.
  CheckDatabaseWritable();
  std::unique_ptr<TACRLocalCursor> cursor = OperationCursor(10919);
  cursor->MemoryTableAllocBy = MemoryTableAllocBy;
  cursor->KeepTemporaryTable = true;
  if (AdvFieldDefs.GetCount() == 0)
    VCLFieldDefsToAdvFieldDefs(FieldDefs(), AdvFieldDefs);
  else
    AdvFieldDefsToVCLFieldDefs(AdvFieldDefs, FieldDefs());
  // Index definitions are converted first because AdvFieldDefsToEngine below receives
  // EngineIndexDefs too.
  if (IndexDefs.Count() > 0) VCLIndexDefsToEngine(IndexDefs, EngineIndexDefs, FieldDefs(), AdvFieldDefs);
  EngineFieldDefs.Clear();
  // Cleared once, before both conversions that receive it: constraints from the advanced fields
  // come first, then the foreign keys.
  ConstraintDefs.Clear();
  AdvFieldDefsToEngine(AdvFieldDefs, EngineFieldDefs, EngineIndexDefs, Temporary_, ConstraintDefs);
  ForeignKeyDefsToEngine(ForeignKeyDefs, ConstraintDefs);
  cursor->CreateTable(EngineFieldDefs, EngineIndexDefs, ConstraintDefs);
  // The engine may have named the table, and later operations on this component need that name to
  // find it.
  if (Temporary_) TableName_ = cursor->TableName;
}

void TACRTable::DeleteTable(bool cascade) {
  CheckInactive();
  CheckTableName();
  DBFlagScope attached(*this, dbfTableOperation);
  CheckDatabaseWritable();
  OperationCursor(10920)->DeleteTable(cascade);
}

void TACRTable::RenameTable(const std::string& newName) {
  CheckInactive();
  CheckDatabaseWritable();
  DBFlagScope attached(*this, dbfTableOperation);
  CheckDatabaseWritable();
  OperationCursor(10922)->RenameTable(newName);
  // The member is written directly, not through SetTableName, so no property change is sent and
  // definitions already read stay valid: only the name differs.
  TableName_ = newName;
}

void TACRTable::RenameField(const std::string& oldName, const std::string& newName) {
  CheckInactive();
  DBFlagScope attached(*this, dbfTableOperation);
  CheckDatabaseWritable();
  OperationCursor(10959)->RenameField(oldName, newName);
}

void TACRTable::AddForeignKey(const TACRForeignKeyDef& definition) {
  CheckInactive();
  DBFlagScope attached(*this, dbfTableOperation);
  CheckDatabaseWritable();
  if (!Exists()) db::DatabaseErrorFmt(STableDoesNotExist, {TableName_}, Name);
  std::unique_ptr<TACRLocalCursor> cursor = OperationCursor(11580);
  TACRConstraintDefForeignKey constraint;
  ForeignKeyDefToEngine(definition, constraint);
  // Opened without the component's definition lists, unlike OpenTableCursor, so the component's
  // own definitions are not involved.
  cursor->Open();
  cursor->InitRecordLayout();
  cursor->AddForeignKey(constraint);
}

void TACRTable::DropConstraint(const std::string& name, bool cascade) {
  CheckInactive();
  DBFlagScope attached(*this, dbfTableOperation);
  CheckDatabaseWritable();
  if (!Exists()) db::DatabaseErrorFmt(STableDoesNotExist, {TableName_}, Name);
  std::unique_ptr<TACRLocalCursor> cursor = OperationCursor(11579);
  cursor->Open();
  cursor->InitRecordLayout();
  cursor->DropConstraint(name, cascade, false);
}

void TACRTable::ChangeIndexes(int32_t notExclusiveCode, const std::function<void(TACRCursor&)>& change) {
  // AddIndex converts its definition with the help of FieldDefs, so these are brought up to date
  // before any cursor of this operation is opened.
  FieldDefs().Update();
  DBFlagScope attached(*this, dbfIndexDefs);
  // OpenTableCursor copies the Exclusive property into the cursor, so the property is raised for
  // the opening below and this destructor puts it back, also after an error.
  struct RestoreExclusive {
    TACRTable& Table;
    bool Value;
    ~RestoreExclusive() { Table.Exclusive = Value; }
  } restore{*this, Exclusive};
  std::unique_ptr<TACRLocalCursor> own;
  TACRCursor* cursor = Cursor();
  if (cursor != nullptr) {
    CheckBrowseMode();
    CursorPosChanged();
    // A shared disk table is refused because its indexes would change under other users; in-memory
    // and temporary tables are exempt.
    if (!InMemory() && !Temporary_ && !cursor->Exclusive) RaiseACR(notExclusiveCode, TableName_);
  } else {
    Exclusive = true;
    own = OpenTableCursor();
    cursor = own.get();
  }
  try {
    change(*cursor);
  } catch (...) {
    // Only a cursor opened here is closed; the component's open cursor stays open after a failed
    // change.
    if (own != nullptr) {
      try {
        own->Close();
      } catch (...) {
        // The change's own error is the one to report.
      }
    }
    throw;
  }
  // Reached only after a successful change, so the next use of IndexDefs reads the new set of
  // indexes.
  IndexDefs.Updated = false;
  if (own != nullptr) own->Close();
}

void TACRTable::AddIndex(const std::string& name, const std::string& fields, const std::string& caseInsFields,
                         const std::string& descFields, db::TIndexOptions options) {
  ChangeIndexes(11617, [&](TACRCursor& cursor) {
    // Checking inside the callback means a bad argument leaves through the same cleanup in
    // ChangeIndexes as a failed index build.
    if (name.empty()) RaiseACR(20046, name);
    if (fields.empty()) RaiseACR(20047, fields);
    // A one-entry list lets the general conversion be reused without adding the new index to the
    // component's own IndexDefs; item 0 of the result is the index.
    db::TIndexDefs one;
    db::TIndexDef* d = one.AddIndexDef();
    d->Name = name;
    d->Fields = fields;
    d->Options = options;
    d->CaseInsFields = caseInsFields;
    d->DescFields = descFields;
    TACRIndexDefs definition;
    VCLIndexDefsToEngine(one, definition, FieldDefs(), AdvFieldDefs);
    cursor.AddIndex(*definition.GetItem(0));
  });
}

void TACRTable::DeleteIndex(const std::string& name) {
  ChangeIndexes(11618, [&](TACRCursor& cursor) { cursor.DeleteIndex(name); });
}

}  // namespace acr
