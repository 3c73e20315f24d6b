// Running the table and index definition statements through a table component.
#include "engine/sql/ACRSQLTableStatements.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/sql/ACRSQLDataSets.h"

namespace acr {

namespace {

// Carries out table and index definition statements through a table component obtained from the
// query. CREATE and DROP TABLE configure a component from the parsed definitions; ALTER TABLE and
// the index statements open the existing table exclusively first, so that its current definitions
// are loaded. Primary key and unique constraints are expressed as index definitions, with names
// generated where the statement gives none. Table statements wrap engine errors in a code of their
// own, while the index statements let them through as they are.
std::string JoinNames(const std::vector<TACRIndexField>& columns, bool (*pick)(const TACRIndexField&)) {
  std::string s;
  for (const TACRIndexField& c : columns)
    if (pick(c)) s += (s.empty() ? "" : ";") + c.FieldName;
  return s;
}

// The three predicates choose which columns JoinNames lists. For columns a and b DESC, Fields
// becomes "a;b" and DescFields "b"; with no match the result is an empty string.
bool Any(const TACRIndexField&) { return true; }
bool IsDescending(const TACRIndexField& c) { return c.Descending; }
bool IsCaseInsensitive(const TACRIndexField& c) { return c.CaseInsensitive; }

bool HasIndex(const std::vector<TACRSQLIndexDef>& defs, const std::string& name) {
  return std::any_of(defs.begin(), defs.end(), [&](const TACRSQLIndexDef& d) { return SameName(d.Name, name); });
}

// A name from `prefix` that no index of `defs` has.
std::string FreeIndexName(const std::vector<TACRSQLIndexDef>& defs, const std::string& prefix) {
  // The loop feeds each rejected name back into the generator until one is free. Names are
  // compared with SameName, the same test the IF EXISTS checks use.
  std::string name = GenerateUniqueName(prefix);
  while (HasIndex(defs, name)) name = GenerateUniqueName(name);
  return name;
}

// Runs `work`; an engine failure comes out under `code` with its message inside.
template <class F>
void Wrapped(int32_t code, const char* format, F&& work) {
  // Only EACRException is translated; other exceptions pass through unchanged. The inner code is
  // replaced by the given one, and only the message text survives.
  try {
    work();
  } catch (const EACRException& e) {
    throw EACRException::CreateFmt(code, format, {std::string(e.what())});
  }
}

}  // namespace

// Copies only the attributes the statement actually gave. This lets one method serve both new
// columns, where the rest keep the defaults of a fresh definition, and changed columns, where the
// rest keep their present values.
void TSQLFieldDef::ApplyTo(TACRAdvFieldDef& def) const {
  if (DataType) def.FieldType = *DataType;
  if (Size) def.Size = *Size;
  if (NotNull) def.Required = *NotNull;
  if (Increment) def.AutoincIncrement = *Increment;
  if (InitialValue) def.AutoincInitialValue = *InitialValue;
  if (MinSequenceValue) def.AutoincMinValue = *MinSequenceValue;
  if (MaxSequenceValue) def.AutoincMaxValue = *MaxSequenceValue;
  if (Cycled) def.AutoincCycled = *Cycled;
  if (BlobBlockSize) def.BlobBlockSize = *BlobBlockSize;
  if (BlobCompressionAlgorithm) def.BlobCompressionAlgorithm = *BlobCompressionAlgorithm;
  if (BlobCompressionMode) def.BlobCompressionMode = *BlobCompressionMode;
  if (DefaultValue) def.DefaultValue.Assign(*DefaultValue, true);
  if (MinValue) def.MinValue.Assign(*MinValue, true);
  if (MaxValue) def.MaxValue.Assign(*MaxValue, true);
}

// Sets up a component for CREATE and DROP without opening it, as the table may not exist. Field
// definitions are cleared first, so the component holds exactly those of the statement.
std::unique_ptr<TACRSQLTable> TACRDDLTableManipulation::BuildTable(TACRQueryContext* query) {
  std::unique_ptr<TACRSQLTable> table = query->Components->CreateTable();
  table->SetInMemory(InMemory);
  if (!DatabaseName.empty()) table->SetDatabaseName(DatabaseName);
  table->SetTableName(TableName);
  if (!query->SessionName.empty() && query->DatabaseName == DatabaseName) table->SetSessionName(query->SessionName);
  table->AdvFieldDefs().Clear();
  for (const TSQLFieldDef& f : FieldDefs) {
    TACRAdvFieldDef* def = table->AdvFieldDefs().AddFieldDef();
    def->Name = f.Name;
    f.ApplyTo(*def);
  }
  return table;
}

void TACRDDLTableManipulation::AddPrimaryKeyIndex(std::vector<TACRSQLIndexDef>& defs) {
  // No key columns means no primary key, and defs is left alone.
  if (PrimaryKeyColumns.empty()) return;
  TACRSQLIndexDef index;
  if (!PrimaryKeyName.empty()) {
    index.Name = PrimaryKeyName;
  } else {
    std::string prefix = "C_PK";
    // For key columns a and b the prefix is C_PK$a$b, which is then made unique among defs. A name
    // given in the statement is used as it stands.
    for (const TACRIndexField& c : PrimaryKeyColumns) prefix += "$" + c.FieldName;
    index.Name = FreeIndexName(defs, prefix);
  }
  index.Fields = JoinNames(PrimaryKeyColumns, Any);
  index.DescFields = JoinNames(PrimaryKeyColumns, IsDescending);
  index.CaseInsFields = JoinNames(PrimaryKeyColumns, IsCaseInsensitive);
  index.Primary = true;
  defs.push_back(index);
}

void TACRDDLTableManipulation::AddUniqueIndexes(std::vector<TACRSQLIndexDef>& defs) {
  // Makes one single-column index for each listed column. Each is added to defs before the next
  // name is generated, so generated names cannot collide with one another.
  for (const std::string& column : UniqueColumns) {
    TACRSQLIndexDef index;
    index.Name = FreeIndexName(defs, "C_Unique$" + column);
    index.Fields = column;
    index.Unique = true;
    defs.push_back(index);
  }
}

void TACRDDLCreateTable::Execute(TACRQueryContext* query, bool, bool, bool&) {
  std::unique_ptr<TACRSQLTable> table = BuildTable(query);
  // Checked outside Wrapped, so that an existing table is reported as 30247 and not nested inside
  // the general 30248.
  if (table->Exists())
    throw EACRException::CreateFmt(30247, "Cannot create table. Table '%s' already exists", {TableName});
  Wrapped(30248, "Error creating table: '%s'", [&] {
    // Index and foreign key definitions must be on the component before CreateTable runs, since it
    // creates the table from them.
    AddPrimaryKeyIndex(table->IndexDefs());
    AddUniqueIndexes(table->IndexDefs());
    if (ForeignKeyDefs) table->ForeignKeyDefs().Assign(*ForeignKeyDefs);
    table->CreateTable();
  });
}

void TACRDDLDropTable::Execute(TACRQueryContext* query, bool, bool, bool&) {
  Wrapped(30250, "Error dropping table: '%s'", [&] {
    std::unique_ptr<TACRSQLTable> table = BuildTable(query);
    // Exclusive access is requested before the table is touched.
    table->SetExclusive(true);
    // Dropping a table that is not there is no error.
    if (table->Exists()) table->DeleteTable(Cascade);
  });
}

// Opens and closes the table once before RunAction, which then works on the loaded definitions
// while the table is closed. Everything runs inside Wrapped, so specific errors such as 30351
// reach the caller as 30265 with their message inside.
void TACRDDLAlterTable::Execute(TACRQueryContext* query, bool, bool, bool&) {
  Wrapped(30265, "Error altering teble: '%s'", [&] {
    std::unique_ptr<TACRSQLTable> table = query->Components->CreateTable();
    table->SetInMemory(InMemory);
    if (!DatabaseName.empty()) table->SetDatabaseName(DatabaseName);
    table->SetTableName(TableName);
    if (!query->SessionName.empty()) table->SetSessionName(query->SessionName);
    table->SetExclusive(true);
    // Opening loads the definitions a restructure works on.
    table->Open();
    table->Close();
    RunAction(*table);
  });
}

// Actions come in two kinds. Those that end in break only edit the restructure definitions, and
// the RestructureTable call at the end applies them together. Those that return have already done
// their work through a direct call and must not reach it. A new action has to choose the matching
// exit.
void TACRDDLAlterTable::RunAction(TACRSQLTable& table) {
  TACRAdvFieldDefs& fields = table.RestructureFieldDefs();
  switch (Action) {
    case atAddColumns:
      for (const TSQLFieldDef& f : FieldDefs) {
        // Because added fields join the same list, this also catches a name given twice in one
        // statement: for x, x the second lookup finds the first.
        if (fields.Find(f.Name) != nullptr) RaiseACR(30351, f.Name);
        TACRAdvFieldDef* def = fields.AddFieldDef();
        def->Name = f.Name;
        f.ApplyTo(*def);
      }
      AddUniqueIndexes(table.RestructureIndexDefs());
      break;
    case atDropColumns:
      for (const std::string& name : DropColumns) fields.DeleteFieldDef(name);
      break;
    case atChangeColumns:
      for (const TSQLFieldDef& f : FieldDefs) {
        TACRAdvFieldDef* def = fields.Find(f.Name);
        // The next line dereferences def, so it relies on RaiseACR not returning.
        if (def == nullptr) RaiseACR(30259, f.Name);
        f.ApplyTo(*def);
      }
      break;
    case atRenameColumn:
      // The two lists are parallel: entry i of one belongs to entry i of the other, so
      // NewColumnNames must be at least as long as OldColumnNames. Each rename is a separate call,
      // made in list order.
      for (size_t i = 0; i < OldColumnNames.size(); ++i) table.RenameField(OldColumnNames[i], NewColumnNames[i]);
      return;
    case atRenameTable:
      table.RenameTable(NewTableName);
      return;
    case atDropConstraint:
      table.DropConstraint(ConstraintName, ConstraintCascade);
      return;
    case atAddPrimaryKey:
      AddPrimaryKeyIndex(table.RestructureIndexDefs());
      break;
    default:  // atAddForeignKey
      // Without definitions the action does nothing.
      if (ForeignKeyDefs)
        for (int32_t i = 0; i < ForeignKeyDefs->GetCount(); ++i) table.AddForeignKey(*ForeignKeyDefs->GetItem(i));
      return;
  }
  std::string error;
  // Failure comes back as a false result with the reason in error, and is turned into an exception
  // here.
  if (!table.RestructureTable(error)) RaiseACR(30347, error);
}

// --- Index statements -----------------------------------------------------------------------------

namespace {

// Hands back an open table, owned by the caller. Exclusive access is set before Open, and opening
// is what makes IndexDefs usable for the existence checks in both index statements.
std::unique_ptr<TACRSQLTable> OpenIndexTable(TACRQueryContext* query, const std::string& tableName, bool inMemory) {
  std::unique_ptr<TACRSQLTable> table = query->Components->CreateTable();
  table->SetInMemory(inMemory);
  table->SetDatabaseName(query->DatabaseName);
  if (!query->SessionName.empty()) table->SetSessionName(query->SessionName);
  table->SetTableName(tableName);
  table->SetExclusive(true);
  table->Open();
  return table;
}

}  // namespace

void TACRDDLCreateIndex::Execute(TACRQueryContext* query, bool, bool, bool&) {
  std::unique_ptr<TACRSQLTable> table = OpenIndexTable(query, IndexTableName, InMemory);
  // With IF NOT EXISTS an index of that name ends the statement quietly, and its columns are not
  // compared. Without the clause the decision about a duplicate is left to AddIndex.
  if (IfNotExists && HasIndex(table->IndexDefs(), IndexName)) return;
  TACRSQLIndexDef index;
  index.Name = IndexName;
  index.Fields = JoinNames(Columns, Any);
  index.DescFields = JoinNames(Columns, IsDescending);
  index.CaseInsFields = JoinNames(Columns, IsCaseInsensitive);
  index.Unique = Unique;
  table->AddIndex(index);
}

void TACRDDLDropIndex::Execute(TACRQueryContext* query, bool, bool, bool&) {
  std::unique_ptr<TACRSQLTable> table = OpenIndexTable(query, IndexTableName, InMemory);
  // The mirror case: IF EXISTS makes a missing index a quiet success, otherwise DeleteIndex is
  // called and deals with the name itself.
  if (IfExists && !HasIndex(table->IndexDefs(), IndexName)) return;
  table->DeleteIndex(IndexName);
}

}  // namespace acr
