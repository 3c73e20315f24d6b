/*
 * Gives the SQL processor tables, datasets and queries that live in memory. The store maps a
 * database and table name to a shared table, and a dataset looks its table up there when it opens.
 * Rows are reached through a list of row numbers that is filtered, sorted and rebuilt when stale,
 * and the current row is copied into the cursor's record buffer, where fields are read and
 * changed. A change reaches the table by Append or Edit, then SetFieldValue, then Post. A deleted
 * row stays in place with empty bytes, so the row numbers held by datasets keep their meaning. A
 * query runs a processor of its own on the same store and forwards calls to the dataset that
 * results.
 */
#include "MemoryComponents.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/sql/ACRLocalSQLProcessor.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "platform/Collation.h"

namespace acr::test {

namespace {

// Both parts are upper-cased, so "db" and "Folder" give "DB.FOLDER" and lookups ignore case.
std::string Key(const std::string& database, const std::string& name) {
  return platform::UpperCaseAnsi(database) + "." + platform::UpperCaseAnsi(name);
}

// Takes both ";" and "," as separators and drops empty pieces, so "A;;B," gives A and B. Spaces
// are not trimmed.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    // Without a further separator find_first_of returns npos, which min cuts to the text's length.
    // The last piece is then taken, and start moves past the end and stops the loop.
    const size_t end = std::min(text.find_first_of(";,", start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Compares whole entries, so "ID" is not found in a list that holds only "FolderID".
bool Listed(const std::string& list, const std::string& name) {
  for (const std::string& s : Split(list))
    if (SameName(s, name)) return true;
  return false;
}

}  // namespace


// Layout item i always describes Fields item i, and other methods use one number for both lists.
// It has to run before rows are stored, because RecordSize fixes the length of their bytes.
void MemTable::BuildLayout() {
  Layout.Clear();
  for (int32_t i = 0; i < Fields.GetCount(); ++i) {
    TACRFieldDef* f = Layout.AddDef();
    f->Name = Fields.GetItem(i)->Name;
    f->ObjectID = 100 + i;
    f->SetFieldType(Fields.GetItem(i)->FieldType, Fields.GetItem(i)->Size);
  }
  Layout.CalcRecordLayout();
  RecordSize = GetRecordSize(Layout);
}

// --- Cursor ---------------------------------------------------------------------------------------------

MemCursor::MemCursor(MemTable& table) {
  TableName = table.Name;
  Temporary = table.Temporary;
  TableFieldDefs.Assign(table.Layout);
  for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) {
    // FieldDefs starts as a copy of the table's layout, with FieldNo holding the position there.
    // SetProjection later replaces this list, while TableFieldDefs keeps the whole layout.
    TACRFieldDef* f = FieldDefs.AddDef();
    f->Assign(*TableFieldDefs.GetItem(i));
    f->FieldNo = i;
  }
  RecordSize = table.RecordSize;
  // The buffer is allocated after RecordSize is set and then nulled field by field, so it has
  // defined contents before any row is loaded.
  CurrentRecordBuffer = AllocRecordBuffer();
  for (int32_t i = 0; i < TableFieldDefs.GetCount(); ++i) SetFieldNull(i, CurrentRecordBuffer, true);
}

// Counting needs the dataset's row order, so Open supplies a callback. A cursor made without one,
// as in RestructureTable, reports 0.
int64_t MemCursor::GetRecordCount() { return CountRows ? CountRows() : 0; }

// --- Dataset --------------------------------------------------------------------------------------------

MemDataSet::MemDataSet(MemoryComponents& store) : store_(store) {}

MemDataSet::~MemDataSet() {
  // An exception leaving a destructor would end the program, so errors from Close stop here.
  try {
    Close();
  } catch (...) {
  }
}

// Temporary wins over everything. In-memory applies only when no other database was named, so an
// in-memory dataset with database "X" still looks in "X". An empty name otherwise means the
// store's default.
std::string MemDataSet::Database() const {
  if (temporary_) return "TEMP";
  if (in_memory_ && (database_.empty() || database_ == "MEMORY")) return "MEMORY";
  return database_.empty() ? store_.DefaultDatabase : database_;
}

// Works on a closed dataset too, by looking the table up by name. The reference then relies on the
// store keeping the table.
MemTable& MemDataSet::Table() {
  if (table_) return *table_;
  std::shared_ptr<MemTable> t = store_.Find(Database(), name_);
  if (!t) throw EACRException::CreateFmt(10027, "Table not found, table name = %s", {name_});
  return *t;
}

bool MemDataSet::Exists() { return store_.Find(Database(), name_) != nullptr; }

void MemDataSet::CreateTable() {
  auto t = std::make_shared<MemTable>();
  t->Temporary = temporary_;
  t->Database = Database();
  // The counter belongs to the store, so temporary tables of different datasets get different
  // names: TEMP_1, TEMP_2 and so on.
  t->Name = temporary_ ? "TEMP_" + std::to_string(++store_.temporary_count_) : name_;
  if (store_.Find(t->Database, t->Name))
    throw EACRException::CreateFmt(30394, "Cannot create table. Table '%s' already exists", {t->Name});
  if (defs_.GetCount() == 0) RaiseACR(10025);
  t->Fields.Assign(defs_);
  t->Indexes = index_defs_;
  t->ForeignKeys.Assign(foreign_keys_);
  t->BuildLayout();
  // The generated name is taken over so that a later Open finds the table. Creating it does not
  // open the dataset.
  name_ = t->Name;
  store_.Add(t);
}

void MemDataSet::Open() {
  if (table_) return;
  table_ = store_.Find(Database(), name_);
  if (!table_) throw EACRException::CreateFmt(10027, "Table not found, table name = %s", {name_});
  cursor_ = std::make_unique<MemCursor>(*table_);
  cursor_->InMemory = Database() == "MEMORY";
  // The callback captures this dataset, which owns the cursor.
  cursor_->CountRows = [this] { return RecordCount(); };
  visible_.Assign(table_->Fields);
  // The restructure lists are copies. Editing them leaves the table alone until RestructureTable
  // builds a new one from them.
  restructure_fields_.Assign(table_->Fields);
  restructure_indexes_ = table_->Indexes;
  index_name_.clear();
  // No row is loaded yet: First or RecordCount has to build the order before there is a current
  // record.
  stale_ = true;
  state_ = None;
  pos_ = 0;
}

void MemDataSet::Close() {
  if (!table_) return;
  // A temporary table goes with its last dataset.
  if (table_->Temporary) store_.Remove(*table_);
  cursor_.reset();
  // Gives up this dataset's share only. A table that is not temporary stays in the store with its
  // rows.
  table_.reset();
  order_.clear();
}

// Returns the row numbers that pass the condition and the filter, in index order if an index is
// set and in storage order otherwise. It overwrites the current record buffer, so callers load
// their row again afterwards.
std::vector<size_t> MemDataSet::Order() {
  std::vector<size_t> order;
  MemTable& t = *table_;
  void* buffer = cursor_->CurrentRecordBuffer;
  for (size_t i = 0; i < t.Rows.size(); ++i) {
    if (t.Rows[i].Bytes.empty()) continue;  // deleted
    // The expressions read their fields from the cursor's current buffer, so each row must be
    // copied there before they are evaluated.
    std::memcpy(buffer, t.Rows[i].Bytes.data(), static_cast<size_t>(t.RecordSize));
    if (cursor_->ConditionExpression != nullptr && !cursor_->ConditionExpression->GetBooleanResult()) continue;
    if (cursor_->FilterExpression != nullptr && !cursor_->FilterExpression->GetBooleanResult()) continue;
    order.push_back(i);
  }
  if (!index_name_.empty()) {
    const auto it = std::find_if(t.Indexes.begin(), t.Indexes.end(),
                                 [&](const TACRSQLIndexDef& d) { return SameName(d.Name, index_name_); });
    const TACRSQLIndexDef& index = *it;
    const std::vector<std::string> fields = Split(index.Fields);
    // The sort is stable, so rows with equal keys keep their storage order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (const std::string& f : fields) {
        const int32_t no = t.Layout.FindByName(f);
        TACRVariant x, y;
        cursor_->GetFieldAsVariant(no, x, t.Rows[a].Bytes.data(), true);
        cursor_->GetFieldAsVariant(no, y, t.Rows[b].Bytes.data(), true);
        int sign;
        if (x.IsNull() || y.IsNull()) {
          // Null sorts before any value, and two nulls are equal. The sign is turned for a
          // descending field, so there nulls come last.
          sign = x.IsNull() == y.IsNull() ? 0 : x.IsNull() ? -1 : 1;
        } else {
          const TACRCompareResult r = x.Compare(y, false, index.CaseInsensitive || Listed(index.CaseInsFields, f), false);
          sign = r == cmpLess ? -1 : r == cmpGreater ? 1 : 0;
        }
        if (Listed(index.DescFields, f)) sign = -sign;
        // The first field that differs decides; later fields only break ties.
        if (sign != 0) return sign < 0;
      }
      return false;
    });
  }
  return order;
}

void MemDataSet::Refresh() {
  order_ = Order();
  stale_ = false;
  // The cursor can be reset or given another filter without the dataset being told. RecordCount
  // compares these two values with the cursor's to notice that.
  last_resets_ = cursor_->Resets;
  last_filter_ = cursor_->FilterExpression;
}

void MemDataSet::Load() {
  // Past the last row the buffer keeps what it held, so callers have to check Eof before reading.
  if (pos_ < order_.size())
    std::memcpy(cursor_->CurrentRecordBuffer, table_->Rows[order_[pos_]].Bytes.data(),
                static_cast<size_t>(table_->RecordSize));
}

void MemDataSet::First() {
  Refresh();
  pos_ = 0;
  Load();
}

// Moves along the existing order without rebuilding it, so changing rows during a pass does not
// reshuffle the rows still to come.
void MemDataSet::Next() {
  if (pos_ < order_.size()) ++pos_;
  Load();
}

bool MemDataSet::Eof() { return pos_ >= order_.size(); }

int64_t MemDataSet::RecordCount() {
  if (stale_ || last_resets_ != cursor_->Resets || last_filter_ != cursor_->FilterExpression) {
    // The position is kept as a number, not as a record. At position 5 with only 3 rows left it
    // becomes 3, which is Eof.
    const size_t keep = pos_;
    Refresh();
    pos_ = std::min(keep, order_.size());
    Load();
  }
  return static_cast<int64_t>(order_.size());
}

TACRRecordID MemDataSet::CurrentRecordID() {
  return pos_ < order_.size() ? table_->Rows[order_[pos_]].Id : TACRRecordID{};
}

// Searches only rows in the current order, so a record the filter hides is not found. On failure
// the position and buffer stay as they were.
bool MemDataSet::GotoRecordID(const TACRRecordID& id) {
  for (size_t i = 0; i < order_.size(); ++i) {
    const TACRRecordID& r = table_->Rows[order_[i]].Id;
    if (r.PageNo == id.PageNo && r.PageItemNo == id.PageItemNo && !table_->Rows[order_[i]].Bytes.empty()) {
      pos_ = i;
      Load();
      return true;
    }
  }
  return false;
}

int32_t MemDataSet::FieldIndex(const std::string& name) {
  for (int32_t i = 0; i < visible_.GetCount(); ++i)
    if (SameName(visible_.GetItem(i)->Name, name)) return i;
  return -1;
}

void MemDataSet::GetFieldValue(int32_t fieldNo, TACRVariant& value) {
  // The number counts the visible fields, which a projection may have renumbered. Calls that hold
  // a position in the table's layout pass true as the last argument instead.
  cursor_->GetFieldAsVariant(fieldNo, value, cursor_->CurrentRecordBuffer, false);
}

void MemDataSet::SetFieldValue(int32_t fieldNo, const TACRVariant& value) {
  // Only Append and Edit allow changes, and those stay in the buffer until Post stores them.
  if (state_ == None) RaiseACR(10007);
  cursor_->SetFieldFromVariant(fieldNo, value, cursor_->CurrentRecordBuffer, false);
}

void MemDataSet::Append() {
  state_ = Appending;
  void* buffer = cursor_->CurrentRecordBuffer;
  // The buffer may still hold the row last read, so every field is nulled before the defaults go
  // in. The position does not move until Post.
  for (int32_t i = 0; i < table_->Layout.GetCount(); ++i) SetFieldNull(i, buffer, true);
  for (int32_t i = 0; i < table_->Fields.GetCount(); ++i) {
    const TACRAdvFieldDef& d = *table_->Fields.GetItem(i);
    if (!d.DefaultValue.IsNull()) cursor_->SetFieldFromVariant(i, d.DefaultValue, buffer, true);
  }
}

void MemDataSet::Edit() {
  if (Eof()) RaiseACR(10026);
  // Nothing is copied here, since the buffer already holds the current row.
  state_ = Editing;
}

void MemDataSet::Post() {
  void* buffer = cursor_->CurrentRecordBuffer;
  MemTable& t = *table_;
  for (int32_t i = 0; i < t.Fields.GetCount(); ++i) {
    const TACRAdvFieldDef& d = *t.Fields.GetItem(i);
    // An auto-increment field left null gets the highest stored value plus one: 1, 2 and 7 give 8,
    // and an empty table gives 1. Deleted rows don't count, so the number of a deleted last row
    // can come back. A value set by the caller is kept.
    if (IsAutoIncAdvancedType(d.FieldType) && IsFieldNull(i, buffer)) {
      int64_t next = 0;
      TACRVariant v;
      for (const auto& r : t.Rows) {
        if (r.Bytes.empty()) continue;
        cursor_->GetFieldAsVariant(i, v, r.Bytes.data(), true);
        if (!v.IsNull()) next = std::max<int64_t>(next, v.GetAsLargeInt());
      }
      v.SetAsLargeInt(next + 1);
      cursor_->SetFieldFromVariant(i, v, buffer, true);
    }
    // Checked after the number is filled in, so a required auto-increment field may be left null
    // by the caller.
    if (d.Required && IsFieldNull(i, buffer))
      throw EACRException::CreateFmt(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                     {std::string("NOT NULL"), d.Name});
  }
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(buffer),
                             static_cast<const uint8_t*>(buffer) + t.RecordSize);
  if (state_ == Appending) {
    MemTable::Row row;
    row.Id = TACRRecordID{t.NextId++, 0};
    row.Bytes = std::move(bytes);
    t.Rows.push_back(std::move(row));
    // The new row goes to the end of the order and becomes current, whatever the filter or index
    // says. The next rebuild puts it in its place or leaves it out.
    order_.push_back(t.Rows.size() - 1);
    pos_ = order_.size() - 1;
  } else if (state_ == Editing) {
    // Only the bytes are replaced, so the record keeps its id.
    t.Rows[order_[pos_]].Bytes = std::move(bytes);
  } else {
    RaiseACR(10007);
  }
  // Reached only on success. After an error the dataset is still editing or appending, so the
  // caller can correct the value and post again, or cancel.
  state_ = None;
}

void MemDataSet::Cancel() {
  state_ = None;
  // Copies the stored row over the buffer again, which discards the changes made there.
  Load();
}

void MemDataSet::Delete() {
  if (Eof()) RaiseACR(10026);
  table_->Rows[order_[pos_]].Bytes.clear();
  // The following row slides into this position: deleting the second of 4, 5, 6 makes 6 current. A
  // deleting loop therefore must not call Next as well.
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(pos_));
  Load();
}

void MemDataSet::DeleteAllRecords() {
  // Called for its side effect: it brings a stale order up to date, so only rows that pass the
  // current condition and filter are deleted.
  RecordCount();
  for (size_t i : order_) table_->Rows[i].Bytes.clear();
  order_.clear();
  pos_ = 0;
}

void MemDataSet::UpdateAllRecords(const std::vector<std::string>& fieldNames, const std::vector<TACRVariant*>& values) {
  RecordCount();
  // The set of rows is fixed before the first write, so a row is updated once even if its new
  // value changes whether it matches. Values pair with field names by position and go straight
  // into the stored bytes, without the checks Post makes.
  for (size_t i : order_) {
    void* row = table_->Rows[i].Bytes.data();
    for (size_t k = 0; k < fieldNames.size(); ++k)
      cursor_->SetFieldFromVariant(table_->Layout.FindByName(fieldNames[k]), *values[k], row, true);
  }
  stale_ = true;
}

bool MemDataSet::HasUpdateRecordEvents() { return store_.UpdateRecordEvents; }
bool MemDataSet::HasDeleteRecordEvents() { return store_.DeleteRecordEvents; }

void MemDataSet::SetProjection(const std::vector<std::string>& fieldNames,
                               const std::vector<std::string>& displayNames) {
  cursor_->FieldDefs.Clear();
  visible_.Clear();
  for (size_t k = 0; k < fieldNames.size(); ++k) {
    // Names are looked up in the table's full layout, not in the previous projection, so a
    // projection can be replaced by another.
    const int32_t i = table_->Layout.FindByName(fieldNames[k]);
    if (i < 0) RaiseACR(30197, fieldNames[k]);
    TACRFieldDef* f = cursor_->FieldDefs.AddDef();
    f->Assign(*table_->Layout.GetItem(i));
    f->Name = displayNames[k];
    // FieldNo keeps the position in the table: a field at layout position 11 shown first is
    // visible field 0 with FieldNo 11.
    f->FieldNo = i;
    TACRAdvFieldDef* d = visible_.AddFieldDef();
    d->Assign(*table_->Fields.GetItem(i));
    d->Name = displayNames[k];
  }
}

void MemDataSet::SetConditionExpression(TACRExpression* expression) {
  // The expression is kept in the cursor, so on a closed dataset the call has no effect.
  if (!cursor_) return;
  cursor_->ConditionExpression = expression;
  stale_ = true;
}

void MemDataSet::SetIndexName(const std::string& name) {
  if (!name.empty()) {
    const auto& indexes = Table().Indexes;
    if (std::none_of(indexes.begin(), indexes.end(), [&](const TACRSQLIndexDef& d) { return SameName(d.Name, name); }))
      throw EACRException::CreateFmt(30325, "Index '%s' not found", {name});
  }
  // An empty name skips the check and returns the dataset to storage order.
  index_name_ = name;
  stale_ = true;
}

// Looks for an index that begins with the wanted fields in the same order, with matching direction
// and case rule for each. "A;B" fits an index on "A;B;C" but not one on "B;A". The first match
// wins, and an empty string means none.
std::string MemDataSet::FindIndexByFields(const std::string& fields, const std::string& descFields,
                                          const std::string& caseInsFields) {
  const std::vector<std::string> wanted = Split(fields);
  for (const TACRSQLIndexDef& index : Table().Indexes) {
    const std::vector<std::string> have = Split(index.Fields);
    if (have.size() < wanted.size()) continue;
    bool fits = true;
    for (size_t k = 0; k < wanted.size() && fits; ++k)
      fits = SameName(have[k], wanted[k]) && Listed(index.DescFields, have[k]) == Listed(descFields, wanted[k]) &&
             (index.CaseInsensitive || Listed(index.CaseInsFields, have[k])) == Listed(caseInsFields, wanted[k]);
    if (fits) return index.Name;
  }
  return {};
}

void MemDataSet::DeleteTable(bool) {
  MemTable& t = Table();
  store_.Remove(t);
  table_.reset();
  cursor_.reset();
}

void MemDataSet::RenameTable(const std::string& newName) {
  std::shared_ptr<MemTable> t = store_.Find(Database(), name_);
  if (!t) throw EACRException::CreateFmt(10027, "Table not found, table name = %s", {name_});
  if (store_.Find(Database(), newName))
    throw EACRException::CreateFmt(30394, "Cannot create table. Table '%s' already exists", {newName});
  // The store's key is built from the name, so the table must be removed under the old name before
  // it changes. The local pointer keeps it alive in between.
  store_.Remove(*t);
  t->Name = newName;
  store_.Add(t);
  name_ = newName;
}

void MemDataSet::RenameField(const std::string& oldName, const std::string& newName) {
  MemTable& t = Table();
  TACRAdvFieldDef* d = t.Fields.Find(oldName);
  if (d == nullptr) RaiseACR(30345, oldName);
  if (t.Fields.Find(newName) != nullptr) RaiseACR(30346, oldName, newName);
  d->Name = newName;
  // Fields already has the new name but the layout does not, so the layout is still searched by
  // the old one.
  t.Layout.GetItem(t.Layout.FindByName(oldName))->Name = newName;
}

void MemDataSet::AddIndex(const TACRSQLIndexDef& index) {
  MemTable& t = Table();
  for (const TACRSQLIndexDef& d : t.Indexes)
    if (SameName(d.Name, index.Name)) throw EACRException::CreateFmt(30326, "Index '%s' not found", {index.Name});
  for (const std::string& f : Split(index.Fields))
    if (t.Fields.Find(f) == nullptr) RaiseACR(30197, f);
  // Only the definition is stored. Order does the sorting whenever a dataset uses the index.
  t.Indexes.push_back(index);
}

void MemDataSet::DeleteIndex(const std::string& name) {
  auto& indexes = Table().Indexes;
  const auto it =
      std::find_if(indexes.begin(), indexes.end(), [&](const TACRSQLIndexDef& d) { return SameName(d.Name, name); });
  if (it == indexes.end()) throw EACRException::CreateFmt(30325, "Index '%s' not found", {name});
  indexes.erase(it);
}

void MemDataSet::AddForeignKey(const TACRForeignKeyDef& foreignKey) {
  Table().ForeignKeys.AddForeignKeyDef()->Assign(foreignKey);
}

// The name is looked for among the indexes first and then among the foreign keys, so an index
// hides a foreign key of the same name.
void MemDataSet::DropConstraint(const std::string& name, bool) {
  MemTable& t = Table();
  const auto it =
      std::find_if(t.Indexes.begin(), t.Indexes.end(), [&](const TACRSQLIndexDef& d) { return SameName(d.Name, name); });
  if (it != t.Indexes.end()) {
    t.Indexes.erase(it);
    return;
  }
  if (t.ForeignKeys.IndexOf(name) < 0) throw EACRException::CreateFmt(30325, "Index '%s' not found", {name});
  TACRForeignKeyDefs rest;
  for (int32_t i = 0; i < t.ForeignKeys.GetCount(); ++i)
    if (!SameName(t.ForeignKeys.GetItem(i)->Name, name)) rest.AddForeignKeyDef()->Assign(*t.ForeignKeys.GetItem(i));
  t.ForeignKeys.Assign(rest);
}

// Fills a new table and swaps it in at the end. If a value cannot be converted, it returns false
// with the message in error, and the old table is still in the store unchanged.
bool MemDataSet::RestructureTable(std::string& error) {
  std::shared_ptr<MemTable> old = store_.Find(Database(), name_);
  if (!old) {
    error = "Table not found";
    return false;
  }
  auto t = std::make_shared<MemTable>();
  t->Database = old->Database;
  t->Name = old->Name;
  t->Fields.Assign(restructure_fields_);
  t->Indexes = restructure_indexes_;
  t->ForeignKeys.Assign(old->ForeignKeys);
  t->BuildLayout();
  // The two cursors serve only to read fields by the old layout and write them by the new one.
  MemCursor from(*old), to(*t);
  TACRVariant v;
  for (const auto& r : old->Rows) {
    if (r.Bytes.empty()) continue;
    std::vector<uint8_t> bytes(static_cast<size_t>(t->RecordSize));
    for (int32_t i = 0; i < t->Layout.GetCount(); ++i) SetFieldNull(i, bytes.data(), true);
    for (int32_t i = 0; i < t->Layout.GetCount(); ++i) {
      // Columns are matched by name. An added column stays null, and a column that is gone is not
      // copied.
      const int32_t j = old->Layout.FindByName(t->Layout.GetItem(i)->Name.str());
      if (j < 0) continue;
      from.GetFieldAsVariant(j, v, r.Bytes.data(), true);
      try {
        to.SetFieldFromVariant(i, v, bytes.data(), true);
      } catch (const EACRException& e) {
        error = e.what();
        return false;
      }
    }
    // Ids and NextId carry over, so a record keeps its id and new rows don't reuse one.
    t->Rows.push_back({r.Id, std::move(bytes)});
  }
  t->NextId = old->NextId;
  store_.Remove(*old);
  store_.Add(t);
  return true;
}

// --- Queries ------------------------------------------------------------------------------------------

namespace {

// A query of the double: the SQL processor runs the text on the same store;
// the dataset is the result of its last statement.
class MemQuery : public TACRSQLDataSet {
 public:
  MemQuery(MemoryComponents& store, std::string sql, const TACRSQLParams* params, bool requestLive)
      : store_(store), sql_(std::move(sql)), request_live_(requestLive) {
    // The parameters and the context are copied, so the caller's list need not outlive the call,
    // and the setters below affect this query only.
    if (params != nullptr) params_.Assign(*params);
    context_ = store.Context;
  }
  void SetInMemory(bool value) override { context_.InMemory = value; }
  void SetDatabaseName(const std::string& name) override { context_.DatabaseName = name; }
  void SetSessionName(const std::string& name) override { context_.SessionName = name; }
  void Open() override {
    context_.Components = &store_;
    context_.RequestLive = request_live_;
    // Every Open makes a new processor and runs the text again. The processor is kept because the
    // result dataset was obtained from it.
    processor_ = std::make_unique<TACRLocalSQLProcessor>(nullptr, &context_);
    processor_->SQL = sql_;
    processor_->RequestLive = request_live_;
    processor_->GetParams().Assign(params_);
    processor_->ExecSQL();
    TACRSQLCommand* last = processor_->GetLastCommand();
    result_ = last != nullptr ? last->GetResultDataset() : nullptr;
    // A text whose last statement gives no dataset cannot be opened as a query.
    if (result_ == nullptr) RaiseACR(10029);
  }
  void Close() override {
    // The pointer is cleared before the processor goes, so Active doesn't report a result that is
    // no longer there.
    result_ = nullptr;
    processor_.reset();
  }
  bool Active() override { return result_ != nullptr; }
  TACRCursor* Cursor() override { return R().Cursor(); }
  void First() override { R().First(); }
  void Next() override { R().Next(); }
  bool Eof() override { return R().Eof(); }
  int64_t RecordCount() override { return R().RecordCount(); }
  TACRRecordID CurrentRecordID() override { return R().CurrentRecordID(); }
  bool GotoRecordID(const TACRRecordID& id) override { return R().GotoRecordID(id); }
  int32_t FieldCount() override { return R().FieldCount(); }
  std::string FieldName(int32_t no) override { return R().FieldName(no); }
  int32_t FieldIndex(const std::string& name) override { return R().FieldIndex(name); }
  void GetFieldValue(int32_t no, TACRVariant& v) override { R().GetFieldValue(no, v); }
  void SetFieldValue(int32_t no, const TACRVariant& v) override { R().SetFieldValue(no, v); }
  TACRAdvFieldDefs& AdvFieldDefs() override { return R().AdvFieldDefs(); }
  void Append() override { R().Append(); }
  void Edit() override { R().Edit(); }
  void Post() override { R().Post(); }
  void Cancel() override { R().Cancel(); }
  void Delete() override { R().Delete(); }
  void DeleteAllRecords() override { R().DeleteAllRecords(); }
  void UpdateAllRecords(const std::vector<std::string>& n, const std::vector<TACRVariant*>& v) override {
    R().UpdateAllRecords(n, v);
  }
  bool HasUpdateRecordEvents() override { return R().HasUpdateRecordEvents(); }
  bool HasDeleteRecordEvents() override { return R().HasDeleteRecordEvents(); }
  void SetProjection(const std::vector<std::string>& f, const std::vector<std::string>& d) override {
    R().SetProjection(f, d);
  }
  void SetConditionExpression(TACRExpression* e) override { R().SetConditionExpression(e); }
  void BeginRead() override { R().BeginRead(); }
  void EndRead() override { R().EndRead(); }

 private:
  // Every forwarded call passes through here, so using the query before Open or after Close raises
  // an error instead of following a null pointer.
  TACRSQLDataSet& R() {
    if (result_ == nullptr) RaiseACR(10029);
    return *result_;
  }
  MemoryComponents& store_;
  std::string sql_;
  bool request_live_;
  TACRSQLParams params_;
  TACRQueryContext context_;
  std::unique_ptr<TACRLocalSQLProcessor> processor_;
  TACRSQLDataSet* result_ = nullptr;
};

}  // namespace

// The name is copied once. Changing DefaultDatabase later does not change the context.
MemoryComponents::MemoryComponents() { Context.DatabaseName = DefaultDatabase; }
MemoryComponents::~MemoryComponents() = default;

// The dataset keeps a reference to this store, so the store has to outlive it.
std::unique_ptr<TACRSQLTable> MemoryComponents::CreateTable() { return std::make_unique<MemDataSet>(*this); }

std::unique_ptr<TACRSQLDataSet> MemoryComponents::CreateQuery(const std::string& sql, const TACRSQLParams* params,
                                                              bool requestLive) {
  return std::make_unique<MemQuery>(*this, sql, params, requestLive);
}

std::shared_ptr<MemTable> MemoryComponents::Find(const std::string& database, const std::string& name) {
  const auto it = tables_.find(Key(database, name));
  return it == tables_.end() ? nullptr : it->second;
}

void MemoryComponents::Add(std::shared_ptr<MemTable> table) {
  // An entry under the same key is replaced without a check; CreateTable and RenameTable look for
  // an existing table first. std::move is only a cast, so the key can still be read from the
  // pointer.
  tables_[Key(table->Database, table->Name)] = std::move(table);
}

// Drops the store's share only. A dataset that is open on the table keeps it alive through its own
// pointer.
void MemoryComponents::Remove(const MemTable& table) { tables_.erase(Key(table.Database, table.Name)); }

// --- Running SQL ---------------------------------------------------------------------------------------

RunResult RunSQL(MemoryComponents& store, const std::string& sql, TACRSQLParams* params, bool requestLive) {
  // Works on a copy, so pointing it at this store leaves the store's own context as it was.
  TACRQueryContext context = store.Context;
  context.Components = &store;
  return RunSQLIn(context, sql, params, requestLive);
}

}  // namespace acr::test
