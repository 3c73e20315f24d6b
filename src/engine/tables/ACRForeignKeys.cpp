// Referential integrity between tables: the check of a child record against its parent
// table, the actions applied to child records when a parent record is deleted or its key
// updated, adding foreign keys, and the create-table checks of the definitions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRExpression.h"
#include "engine/foundation/ACRMemory.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRBaseRecordManager.h"
#include "engine/tables/ACRBaseSession.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRCursor.h"
#include "engine/tables/ACRIndexManager.h"
#include "engine/tables/ACRRecordBitmap.h"
#include "engine/tables/ACRRecordBuffer.h"
#include "engine/tables/ACRTableData.h"

namespace acr {
namespace {

// A record of the scanned table matches when each listed field equals a value taken from a
// record of another table (a NULL value matches nothing). It lends an equality on the
// leading columns of one index of the scanned table to the scan, and keeps testing every
// column itself. With `partial`, a NULL field of the scanned record matches any value, as
// long as one field is compared: the children a parent serves under MATCH PARTIAL.
class KeyMatchExpression : public TACRExpression {
 public:
  // The direction depends on the caller: a parent lookup scans the parent and takes its values
  // from a child record, while a cascade scans the child and takes them from the parent record.
  struct Column {
    int32_t fieldNo;       // in the scanned table
    int32_t valueFieldNo;  // in the record the values come from
  };
  // Copies the whole value record, null bitmap included, so the caller's buffer may be overwritten
  // while a scan runs. The two definition lists are kept by reference and must outlive the
  // expression.
  KeyMatchExpression(const TACRFieldDefs& fields, const TACRFieldDefs& valueFields, const void* values,
                     int32_t valueSize, std::vector<Column> columns, bool partial = false)
      : fields_(fields), valueFields_(valueFields), columns_(std::move(columns)), partial_(partial) {
    const auto* v = static_cast<const uint8_t*>(values);
    values_.assign(v, v + valueSize);
  }
  ~KeyMatchExpression() override {
    if (key_ != nullptr) ACRMemoryManager().FreeAndNillMem(key_);
  }

  // Lends an equality on the longest run of leading columns of `index` that the listed
  // fields fill with values of the same storage; false when it serves none of them.
  bool ServeIndex(const TACRIndexDef& index, int32_t recordSize) {
    // Builds the search key in a scratch record of the scanned table's layout. Every field starts
    // as NULL (10 fields take (10 + 7) / 8 = 2 bitmap bytes), and only the columns copied below
    // are marked as filled.
    int32_t count = 0;
    void* key = ACRMemoryManager().AllocMem(recordSize);
    std::memset(key, 0xFF, static_cast<size_t>((fields_.GetCount() + 7) / 8));
    // An index can be searched only by an unbroken run of leading columns, so the first column
    // that cannot be filled ends the loop. With an index on A, B, C and values for A and C, only A
    // is served and count is 1; C is left to GetBooleanResult.
    for (int32_t c = 0; c < index.GetColumnCount(); ++c) {
      const int32_t fieldNo = fields_.FindByName(index.GetColumn(c)->FieldName.str());
      auto at = std::find_if(columns_.begin(), columns_.end(),
                             [&](const Column& x) { return x.fieldNo == fieldNo; });
      if (fieldNo < 0 || at == columns_.end() || IsFieldNull(at->valueFieldNo, values_.data())) break;
      const TACRFieldDef& f = *fields_.GetItem(fieldNo);
      const TACRFieldDef& v = *valueFields_.GetItem(at->valueFieldNo);
      // The value goes into the key as raw bytes, so both fields must share type and size. A pair
      // of different types is left to GetBooleanResult, which converts by comparing with both
      // types.
      if (f.BaseFieldType != v.BaseFieldType || f.MemoryDataSize != v.MemoryDataSize) break;
      std::memcpy(static_cast<uint8_t*>(key) + f.MemoryOffset, values_.data() + v.MemoryOffset,
                  static_cast<size_t>(f.MemoryDataSize));
      SetFieldNull(fieldNo, key, false);
      ++count;
    }
    // An index that serves no column leaves a condition from an earlier call untouched, so a
    // caller can go on to try the next index.
    if (count == 0) {
      ACRMemoryManager().FreeAndNillMem(key);
      return false;
    }
    // The expression owns one key at a time. A second successful call replaces the first key, and
    // served_ must then point at the new one.
    if (key_ != nullptr) ACRMemoryManager().FreeAndNillMem(key_);
    key_ = key;
    served_.Operator = soEqual;
    served_.KeyBuffer = key_;
    served_.KeyFieldCount = count;
    served_.IndexID = index.ObjectID;
    return true;
  }

  bool IsEmpty() const override { return columns_.empty(); }
  void AssignRecordBuffer(void* buffer) override { buffer_ = buffer; }
  // For values (5, 7), a scanned record (5, NULL) matches only with partial_: the first column is
  // equal and the second is skipped. Without partial_ the NULL returns false at once. A NULL on
  // the value side fails in both modes unless the scanned field was skipped first.
  bool GetBooleanResult() override {
    bool compared = false;
    for (const Column& c : columns_) {
      if (partial_ && IsFieldNull(c.fieldNo, buffer_)) continue;
      if (IsFieldNull(c.fieldNo, buffer_) || IsFieldNull(c.valueFieldNo, values_.data())) return false;
      const TACRFieldDef& f = *fields_.GetItem(c.fieldNo);
      const TACRFieldDef& v = *valueFields_.GetItem(c.valueFieldNo);
      if (CompareValueBuffersSign(static_cast<const uint8_t*>(buffer_) + f.MemoryOffset,
                                  values_.data() + v.MemoryOffset, f.BaseFieldType, v.BaseFieldType, false,
                                  false, -1, false, kACRDefaultLocale, f.MemoryDataSize,
                                  v.MemoryDataSize) != 0)
        return false;
      compared = true;
    }
    // With partial_, a record whose listed fields are all NULL was never compared and must not
    // count as a match.
    return compared || !partial_;
  }
  bool IsNeverTrue() override { return false; }
  void AddConjunct(TACRExprNode*) override {}
  void ExtractScanSearchConditions(TACRCursor*, TACRScanSearchConditionArray& conditions,
                                   TACRRemovedNodeList&) override {
    if (served_.IndexID != -1) conditions.Add(served_);
  }
  // This expression already carries its values and column pairs, so it cannot be built up from a
  // constraint definition; such a call raises 11392.
  void BuildReferencedKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    RaiseACR(11392);
  }
  void BuildReferencingKeyCondition(TACRCursor*, TACRCursor*, TACRIndexDef*, TACRConstraintDef*) override {
    RaiseACR(11392);
  }

 private:
  const TACRFieldDefs& fields_;
  const TACRFieldDefs& valueFields_;
  std::vector<Column> columns_;
  std::vector<uint8_t> values_;
  bool partial_ = false;
  void* buffer_ = nullptr;
  // Owned here and lent out through served_.KeyBuffer, so the expression has to live as long as
  // any scan that uses the condition.
  void* key_ = nullptr;
  TACRScanSearchCondition served_;
};

// A cursor on a related table, given its layout and a fresh record buffer, positioned before
// the first record; closed and freed on every way out.
class RelatedCursor {
 public:
  RelatedCursor(std::unique_ptr<TACRCursor> c, std::shared_ptr<TACRTableData> t)
      : cursor(std::move(c)), table(std::move(t)) {
    table->InitCursorRecordLayout(*cursor);
    if (cursor->FieldDefs.GetCount() == 0) {
      // No projection: every field of the cursor is the table's field at the same place.
      cursor->FieldDefs.Assign(table->GetFieldDefs());
      // TACRFieldDef::Assign does not copy FieldNo, so the numbers are set here after the copy.
      for (int32_t i = 0; i < cursor->FieldDefs.GetCount(); ++i) cursor->FieldDefs.GetItem(i)->FieldNo = i;
    }
    if (cursor->TableFieldDefs.GetCount() == 0) cursor->TableFieldDefs.Assign(table->GetFieldDefs());
    if (cursor->IndexDefs.GetCount() == 0) cursor->IndexDefs.Assign(table->GetIndexDefs());
    buffer = TACRMemoryBlock::Alloc(table->GetRecordSize());
    std::memset(buffer.get(), 0, static_cast<size_t>(table->GetRecordSize()));
    cursor->CurrentRecordBuffer = buffer.get();
    cursor->SetBOF();
  }
  // The condition expression belongs to someone else and may already be destroyed, as it is in
  // ApplyForeignKeyActions, where it is the later member. The cursor's pointers to it and to the
  // buffer are therefore dropped before Close runs.
  ~RelatedCursor() {
    try {
      cursor->ConditionExpression = nullptr;
      cursor->CurrentRecordBuffer = nullptr;
      cursor->Close();
    } catch (...) {
      // Closing a helper cursor must not hide the error (or result) of the operation.
    }
  }
  RelatedCursor(const RelatedCursor&) = delete;
  RelatedCursor& operator=(const RelatedCursor&) = delete;

  std::unique_ptr<TACRCursor> cursor;
  std::shared_ptr<TACRTableData> table;
  TACRMemoryBlock buffer;
};

// NotChecked passes and Violation fails without touching the parent table; Lookup leaves the
// answer to a search for the parent record.
enum class MatchState { NotChecked, Violation, Lookup };

// Records being deleted or re-keyed by the cascades now running on this thread: a cycle of
// references must not bring them round again.
thread_local std::vector<std::pair<const TACRTableData*, TACRRecordID>> gCascading;

// Rules out BLOB, memo and byte-array storage as key columns. ValidateForeignKeyDef asks this of
// both sides of each column pair.
bool IsScalarForKey(TACRBaseFieldType t) {
  return t != bftBLOB && t != bftMemo && t != bftWideMemo && t != bftBytes && t != bftVarBytes;
}

int32_t FieldByObjectID(const TACRFieldDefs& fields, int32_t objectID) {
  return fields.FindByObjectID(objectID);
}

}  // namespace

// A name without the prefix comes back unchanged. A name that is nothing but the prefix raises
// 11585, because stripping it would leave an empty name.
std::string StripForeignKeyTempPrefix(const std::string& name) {
  const std::string prefix = kForeignKeyTempPrefix;
  if (name.size() < prefix.size() || !SameName(std::string_view(name).substr(0, prefix.size()), prefix))
    return name;
  if (name.size() == prefix.size()) RaiseACR(11585, name);
  return name.substr(prefix.size());
}

// --- The check of a child record ---

static MatchState GetForeignKeyMatchState(TACRTableData& table, TACRCursor& cursor,
                                          const TACRConstraintDefForeignKeyAction& key) {
  // Decides from the NULL count alone. For a two-column key holding (5, NULL), type 0 gives
  // NotChecked, type 1 gives Violation because it wants all or none, and type 2 gives Lookup on
  // the part that is filled.
  int32_t nulls = 0;
  const int32_t n = static_cast<int32_t>(key.Columns.size());
  for (int32_t i = 0; i < n; ++i) {
    // Fields are found by ObjectID here, not by name, so the key's columns must have their
    // FieldObjectID set before any record is checked.
    const int32_t fieldNo = FieldByObjectID(table.GetFieldDefs(), key.Columns[i].FieldObjectID);
    if (fieldNo < 0) RaiseACR(11422, key.Name.str(), table.TableName, i, key.Columns[i].FieldObjectID);
    if (IsFieldNull(fieldNo, cursor.CurrentRecordBuffer)) ++nulls;
  }
  switch (key.MatchType) {
    case 0:
      return nulls > 0 ? MatchState::NotChecked : MatchState::Lookup;
    case 1:
      if (nulls == n) return MatchState::NotChecked;
      return nulls > 0 ? MatchState::Violation : MatchState::Lookup;
    case 2:
      return nulls == n ? MatchState::NotChecked : MatchState::Lookup;
    default:
      RaiseACR(11421, key.Name.str(), table.TableName, static_cast<int32_t>(key.MatchType));
  }
}

// Whether the referenced table holds a record whose primary key matches the non-NULL
// foreign-key values of the child cursor's current record.
static bool ParentExists(TACRTableData& child, TACRCursor& childCursor, TACRTableData& parent,
                         TACRCursor& parentCursor, const TACRConstraintDefForeignKey& key) {
  // Foreign-key columns pair with primary-index columns by position: the first with the first,
  // whatever their names.
  const TACRIndexDef* primary = parent.GetIndexDefs().GetPrimaryIndex();
  if (primary == nullptr) RaiseACR(11424, key.Name.str(), child.TableName, parent.TableName);
  // Keeps GetColumn below within the primary index. ValidateForeignKeyDef is stricter and wants
  // equal counts when the key is defined.
  if (primary->GetColumnCount() < static_cast<int32_t>(key.Columns.size()))
    RaiseACR(11425, key.Name.str(), child.TableName, primary->Name.str(), parent.TableName);
  std::vector<KeyMatchExpression::Column> columns;
  for (size_t i = 0; i < key.Columns.size(); ++i) {
    const int32_t childField = FieldByObjectID(child.GetFieldDefs(), key.Columns[i].FieldObjectID);
    // The callers run GetForeignKeyMatchState first, which raises for a missing child field, so
    // childField needs no test here. Leaving out NULL columns lets a type 2 key (5, NULL) accept a
    // parent whose first key column is 5, whatever the second holds.
    if (IsFieldNull(childField, childCursor.CurrentRecordBuffer)) continue;
    const int32_t parentField =
        parent.GetFieldDefs().FindByName(primary->GetColumn(static_cast<int32_t>(i))->FieldName.str());
    if (parentField < 0) RaiseACR(11424, key.Name.str(), child.TableName, parent.TableName);
    columns.push_back({parentField, childField});
  }
  KeyMatchExpression lookup(parent.GetFieldDefs(), child.GetFieldDefs(), childCursor.CurrentRecordBuffer,
                            child.GetRecordSize(), std::move(columns));
  // The result may be ignored: it only decides whether an index narrows the search. For a type 2
  // key (NULL, 7) the leading primary column has no value, so nothing is lent and the expression
  // alone decides which records match.
  lookup.ServeIndex(*primary, parent.GetRecordSize());
  TACRRecordID found;
  return parent.ScanByConditions(parentCursor, &lookup, nullptr, true, true, &found, nullptr, false, true);
}

// Opens the parent table only when the NULL count leaves the question open, so keys that pass or
// fail on their own cost no second cursor.
bool TACRTableData::IsForeignKeyViolated(TACRCursor& cursor, const TACRConstraintDefForeignKey& foreignKey) {
  switch (GetForeignKeyMatchState(*this, cursor, foreignKey)) {
    case MatchState::NotChecked:
      return false;
    case MatchState::Violation:
      return true;
    case MatchState::Lookup:
      break;
  }
  std::unique_ptr<RelatedCursor> related;
  // Failing to open the parent is not the same as finding no parent: it is raised as 11423 with
  // the original message instead of being returned as a violation.
  try {
    std::shared_ptr<TACRTableData> table;
    auto c = OpenRelatedCursor(cursor.Session, foreignKey.LinkName1.str(), false, table);
    related = std::make_unique<RelatedCursor>(std::move(c), std::move(table));
  } catch (const EACRException& e) {
    RaiseACR(11423, foreignKey.Name.str(), TableName, std::string(e.what()));
  }
  return !ParentExists(*this, cursor, *related->table, *related->cursor, foreignKey);
}

void TACRTableData::CheckExistingRowsForForeignKey(TACRCursor& cursor, TACRTableData& referenced,
                                                   TACRCursor& referencedCursor,
                                                   const TACRConstraintDefForeignKey& foreignKey) {
  // Rows are read into a buffer of their own, and the cursor is pointed at it because
  // GetForeignKeyMatchState and ParentExists take the child's values from CurrentRecordBuffer.
  TACRMemoryBlock scratch = TACRMemoryBlock::Alloc(GetRecordSize());
  void* saved = cursor.CurrentRecordBuffer;
  void* position = cursor.SavePosition();
  // Puts back the caller's buffer and position on every way out, including the raise of 11586 for
  // the first bad row.
  struct Restore {
    TACRCursor& cursor;
    void* buffer;
    void*& position;
    ~Restore() {
      cursor.CurrentRecordBuffer = buffer;
      cursor.RestorePosition(position);
      cursor.FreePosition(position);
    }
  } restore{cursor, saved, position};
  cursor.CurrentRecordBuffer = scratch.get();
  TACRRecordReadRequest r;
  r.GetMode = rgmNext;
  r.Buffer = scratch.get();
  // Starts the walk before the first record. The flag is cleared after the first successful read;
  // left set, each read would ask for the beginning again.
  r.BOF = 1;
  for (;;) {
    ReadRecordByRequest(CursorSessionID(&cursor), r);
    if (r.Status != rrsRead) break;
    r.BOF = 0;
    const MatchState state = GetForeignKeyMatchState(*this, cursor, foreignKey);
    // The first row that breaks the key ends the walk. Rows in state NotChecked pass without a
    // search.
    if (state == MatchState::Violation ||
        (state == MatchState::Lookup &&
         !ParentExists(*this, cursor, referenced, referencedCursor, foreignKey)))
      RaiseACR(11586, foreignKey.Name.str(), TableName);
  }
}

// Checks that the key can work at all before any record is read: the parent needs a primary index
// with exactly as many columns, and both sides of each pair must exist.
void TACRTableData::ValidateForeignKeyDef(const TACRConstraintDefForeignKey& foreignKey,
                                          TACRTableData& referenced) {
  const TACRIndexDef* primary = referenced.GetIndexDefs().GetPrimaryIndex();
  const std::string name = foreignKey.Name.str();
  if (primary == nullptr) RaiseACR(11442, name, TableName, referenced.TableName);
  if (primary->GetColumnCount() != static_cast<int32_t>(foreignKey.Columns.size()))
    RaiseACR(11443, name, TableName, referenced.TableName);
  for (size_t i = 0; i < foreignKey.Columns.size(); ++i) {
    const std::string column = foreignKey.Columns[i].FieldName.str();
    const int32_t own = GetFieldDefs().FindByName(column);
    if (own < 0) RaiseACR(11444, name, TableName, column);
    const std::string pkColumn = primary->GetColumn(static_cast<int32_t>(i))->FieldName.str();
    const int32_t other = referenced.GetFieldDefs().FindByName(pkColumn);
    if (other < 0) RaiseACR(11445, name, TableName, pkColumn, referenced.TableName);
    const TACRFieldDef& a = *GetFieldDefs().GetItem(own);
    const TACRFieldDef& b = *referenced.GetFieldDefs().GetItem(other);
    // The two types need not be identical, only share a common type and be usable in a key. When
    // they differ, ServeIndex cannot copy the value, but the comparison in GetBooleanResult still
    // works.
    if (GetCommonDataType(a.BaseFieldType, b.BaseFieldType) == bftUnknown ||
        !IsScalarForKey(a.BaseFieldType) || !IsScalarForKey(b.BaseFieldType))
      RaiseACR(11446, name, TableName, column, pkColumn, referenced.TableName);
  }
}

// Works in an order that refuses a bad key before either table changes: name, columns, definition
// and existing rows are checked first, then both ends are added and saved. The caller's foreignKey
// is also updated with the identifiers it receives.
void TACRTableData::AddForeignKey(TACRCursor& cursor, TACRConstraintDefForeignKey& foreignKey) {
  // A table that references itself serves as both sides through the caller's cursor. Otherwise
  // `related` keeps the other table open until the function returns, which covers the save at the
  // end.
  const bool self = SameName(foreignKey.LinkName1.str(), TableName);
  std::unique_ptr<RelatedCursor> related;
  if (!self) {
    std::shared_ptr<TACRTableData> table;
    auto c = OpenRelatedCursor(cursor.Session, foreignKey.LinkName1.str(), true, table);
    related = std::make_unique<RelatedCursor>(std::move(c), std::move(table));
  }
  TACRTableData& referenced = self ? *this : *related->table;
  TACRCursor& referencedCursor = self ? cursor : *related->cursor;
  TACRConstraintDefs& defs = GetConstraintDefs();
  if (defs.FindByName(foreignKey.Name.str()) >= 0) RaiseACR(11588, foreignKey.Name.str(), TableName);
  // Has to come before the check of existing rows, because GetForeignKeyMatchState finds the
  // fields by these ObjectIDs.
  for (auto& column : foreignKey.Columns) {
    const int32_t fieldNo = GetFieldDefs().FindByName(column.FieldName.str());
    if (fieldNo < 0) RaiseACR(11587, foreignKey.Name.str(), column.FieldName.str(), TableName);
    column.FieldObjectID = GetFieldDefs().GetItem(fieldNo)->ObjectID;
  }
  // ParentExists relies on a primary index with matching columns, so the definition is validated
  // before any row is looked up.
  ValidateForeignKeyDef(foreignKey, referenced);
  CheckExistingRowsForForeignKey(cursor, referenced, referencedCursor, foreignKey);
  // A key made by a caller arrives without an identifier (-1); its partner stores the one
  // it gets.
  if (foreignKey.ObjectID <= 0) foreignKey.ObjectID = NextObjectID();
  TACRConstraintDefForeignKeyAction* action =
      referenced.ConstraintManager()->AddForeignKeyAction(foreignKey, TableName, GetTableID());
  // The two ends point at each other: the partner is made from the key, and its name and ObjectID
  // are written back here. This precedes the Assign below so that the definition kept by the table
  // carries the links.
  foreignKey.LinkName2 = action->Name;
  foreignKey.LinkID2 = action->ObjectID;
  defs.AddForeignKey()->Assign(foreignKey);
  ConstraintManager()->NoConstraints = false;
  // The key and its partner are stored together while the referenced table is held.
  SaveChangedDefinitions(&cursor, self ? nullptr : &referenced);
}

// Opens the referenced tables and validates every key, but adds no partner and saves nothing.
void TACRTableData::ValidateForeignKeyDefs(TACRCursor& sourceCursor) { CheckForeignKeys(sourceCursor, false); }

// Does the same validation and then also creates the partners in the referenced tables and saves
// those tables.
void TACRTableData::CheckForeignKeyDefs(TACRCursor& sourceCursor) { CheckForeignKeys(sourceCursor, true); }

void TACRTableData::CheckForeignKeys(TACRCursor& sourceCursor, bool link) {
  // Lives until the function returns, so every referenced table stays held from its validation
  // until its partner has been saved.
  TACRHeldTables held;
  HoldForeignKeyTables(sourceCursor, held);
  if (!link) return;
  // Runs only after all keys have passed validation; an invalid last key therefore raises before
  // any referenced table has been given a partner.
  AddForeignKeyPartners(held);
  // A store that keeps definitions in a file must have the partner there, or the actions
  // are lost when the table is next read: a failed save fails the create.
  for (auto& h : held) h.Table->SaveMetadata(CursorSessionID(&sourceCursor));
}

// The table a foreign key names: this one, or one of the held tables.
TACRTableData* TACRTableData::ForeignKeyTable(const TACRConstraintDefForeignKey& key, const TACRHeldTables& held) {
  // The table itself is never put in the held list, so a self-reference is answered before the
  // search. A nullptr makes HoldForeignKeyTables open the table, while AddForeignKeyPartners
  // treats it as error 11484.
  if (SameName(key.LinkName1.str(), TableName)) return this;
  auto at = std::find_if(held.begin(), held.end(),
                         [&](const TACRHeldTable& h) { return SameName(h.Table->TableName, key.LinkName1.str()); });
  return at == held.end() ? nullptr : at->Table.get();
}

void TACRTableData::HoldForeignKeyTables(TACRCursor& sourceCursor, TACRHeldTables& held) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (defs.GetItem(i)->Kind != ckForeignKey) continue;
    auto& key = static_cast<TACRConstraintDefForeignKey&>(*defs.GetItem(i));
    TACRTableData* referenced = ForeignKeyTable(key, held);
    // Each referenced table is opened once, however many keys name it: keys to A, B and A again
    // open two tables.
    if (referenced == nullptr) {
      TACRHeldTable h;
      h.Cursor = OpenRelatedCursor(sourceCursor.Session, key.LinkName1.str(), true, h.Table);
      held.push_back(std::move(h));
      // h was moved from, so the pointer is taken from the list. It points at the table object and
      // not at the list entry, so it stays good when the list grows.
      referenced = held.back().Table.get();
    }
    ValidateForeignKeyDef(key, *referenced);
  }
}

void TACRTableData::AddForeignKeyPartners(const TACRHeldTables& held) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    if (defs.GetItem(i)->Kind != ckForeignKey) continue;
    // This is the table's own stored definition, so the links written below take effect in place,
    // unlike AddForeignKey, which copies the caller's object.
    auto& key = static_cast<TACRConstraintDefForeignKey&>(*defs.GetItem(i));
    TACRTableData* referenced = ForeignKeyTable(key, held);
    if (referenced == nullptr) RaiseACR(11484, key.LinkName1.str());
    TACRConstraintDefForeignKeyAction* action =
        referenced->ConstraintManager()->AddForeignKeyAction(key, TableName, GetTableID());
    key.LinkName2 = action->Name;
    key.LinkID2 = action->ObjectID;
  }
}

// --- Actions on the child records ---

bool TACRTableData::IsPrimaryKeyChanged(TACRCursor& cursor) {
  // Without a primary index or an old record there is nothing to compare, and the key counts as
  // unchanged. Only the index's columns are compared, so an update of other fields starts no
  // cascade.
  const TACRIndexDef* primary = GetIndexDefs().GetPrimaryIndex();
  if (primary == nullptr || cursor.OldRecordBuffer == nullptr) return false;
  return IndexManager_->CompareRecordKeys(primary->ObjectID, cursor.CurrentRecordBuffer, 0,
                                          cursor.OldRecordBuffer) != 0;
}

// Runs in two passes over the actions stored in this table. The first finds the child records for
// each action and raises every refusal; the second deletes or updates them. Nothing is written in
// the first pass, so a refusal by the last action still finds the earlier child tables unchanged.
void TACRTableData::ApplyForeignKeyActions(TACRCursor& parentCursor, bool isUpdate) {
  TACRConstraintDefs& defs = GetConstraintDefs();
  std::vector<const TACRConstraintDefForeignKeyAction*> actions;
  for (int32_t i = 0; i < defs.GetCount(); ++i)
    if (defs.GetItem(i)->Kind == ckForeignKeyAction)
      actions.push_back(static_cast<const TACRConstraintDefForeignKeyAction*>(defs.GetItem(i)));
  if (actions.empty()) return;
  const bool keyChanged = isUpdate && IsPrimaryKeyChanged(parentCursor);
  // On an update the children still hold the old key, so they are searched by the old record; the
  // new key is used only when they are rewritten.
  const void* parentValues = isUpdate ? parentCursor.OldRecordBuffer : parentCursor.CurrentRecordBuffer;
  // Entered before any child is touched and removed by Leave even when an error is raised, so
  // nested cascades see this record as long as it is in progress and later ones do not.
  gCascading.emplace_back(this, parentCursor.CurrentRecordID);
  struct Leave {
    ~Leave() { gCascading.pop_back(); }
  } leave;

  // Holds what the second pass needs. The cursor keeps a plain pointer to the condition; moving an
  // item into the work list does not break it, since both objects stay at their heap addresses.
  struct Referencing {
    const TACRConstraintDefForeignKeyAction* action;
    uint8_t code;
    std::unique_ptr<RelatedCursor> related;
    std::unique_ptr<KeyMatchExpression> condition;
  };
  // First every referencing record set, and every refusal before anything changes: a
  // refused action leaves the child tables as they were.
  std::vector<Referencing> work;
  for (const auto* action : actions) {
    // Code 0 refuses when children exist, 1 cascades, 2 sets NULL and 3 sets the default;
    // kNoAction skips the child table altogether. An update that leaves the primary key alone
    // skips every action.
    const uint8_t code = isUpdate ? action->UpdateAction : action->DeleteAction;
    if (code == kNoAction || (isUpdate && !keyChanged)) continue;
    const TACRIndexDef* primary = GetIndexDefs().GetPrimaryIndex();
    if (primary == nullptr) RaiseACR(11457, action->LinkName2.str(), action->LinkName1.str(), TableName);
    if (primary->GetColumnCount() < static_cast<int32_t>(action->Columns.size()))
      RaiseACR(11458, action->LinkName2.str(), action->LinkName1.str(), primary->Name.str(), TableName);
    Referencing item{action, code, nullptr, nullptr};
    const bool partial = action->MatchType == 2;
    std::shared_ptr<TACRTableData> child;
    auto c = OpenRelatedCursor(parentCursor.Session, action->LinkName1.str(), false, child);
    item.related = std::make_unique<RelatedCursor>(std::move(c), std::move(child));
    TACRTableData& childTable = *item.related->table;
    std::vector<KeyMatchExpression::Column> columns;
    for (size_t i = 0; i < action->Columns.size(); ++i) {
      const int32_t childField = childTable.GetFieldDefs().FindByName(action->Columns[i].FieldName.str());
      const int32_t parentField =
          GetFieldDefs().FindByName(primary->GetColumn(static_cast<int32_t>(i))->FieldName.str());
      if (childField < 0 || parentField < 0)
        RaiseACR(11458, action->LinkName2.str(), action->LinkName1.str(), primary->Name.str(), TableName);
      if (IsFieldNull(parentField, parentValues) && !partial) continue;
      columns.push_back({childField, parentField});
    }
    if (columns.empty()) continue;  // a parent key of NULLs is referenced by nothing
    item.condition = std::make_unique<KeyMatchExpression>(childTable.GetFieldDefs(), GetFieldDefs(),
                                                          parentValues, GetRecordSize(), columns, partial);
    // An index of the child that starts with the key's columns finds the children (a child
    // with NULLs under MATCH PARTIAL is not among the index's keys of that value).
    for (int32_t i = 0; !partial && i < childTable.GetIndexDefs().GetCount(); ++i)
      if (item.condition->ServeIndex(*childTable.GetIndexDefs().GetItem(i), childTable.GetRecordSize()))
        break;
    // The record set is built through the condition, so from here on the child cursor's bitmap
    // stands for just the children that this parent record serves.
    TACRCursor& childCursor = *item.related->cursor;
    childCursor.ConditionExpression = item.condition.get();
    childTable.BuildRecordSet(childCursor);
    // Records already in a running cascade are taken out before the refusal below. A record that
    // references itself would otherwise block its own delete under code 0; without it the set is
    // empty and the action is skipped.
    TACRRecordBitmap& set = *childCursor.RecordBitmap;
    for (const auto& [table, id] : gCascading)
      if (table == &childTable && set.GetRecNo(id) > 0) set.DeleteRecord(id);
    if (partial) {
      std::vector<std::pair<int32_t, int32_t>> fields;
      for (const auto& c : columns) fields.emplace_back(c.fieldNo, c.valueFieldNo);
      KeepChildrenServedByThisParentAlone(childTable, childCursor, parentCursor, fields, isUpdate);
    }
    if (set.GetCount() == 0) continue;
    // Refusal and unknown codes matter only when children are left; with an empty set the line
    // above has already moved on.
    if (code == 0)
      RaiseACR(isUpdate ? 11454 : 11455, TableName, action->LinkName2.str(), action->LinkName1.str());
    if (code > 3)
      RaiseACR(11456, static_cast<int32_t>(code), TableName, action->LinkName2.str(),
               action->LinkName1.str());
    work.push_back(std::move(item));
  }
  for (Referencing& item : work) {
    TACRTableData& childTable = *item.related->table;
    TACRCursor& childCursor = *item.related->cursor;
    // Only a delete with code 1 removes the children. An update with code 1 rewrites their key
    // instead, as codes 2 and 3 do for both operations.
    if (item.code == 1 && !isUpdate)
      childTable.DeleteAllRecords(childCursor);
    else
      ApplyActionToReferencingRows(childTable, childCursor, parentCursor, item.code, *item.action);
  }
}

// Under MATCH PARTIAL a child is served by every parent whose key equals the child's non-NULL
// fields: of the children this parent serves, those another parent serves too (for an update,
// the parent's new key among them) are no business of this parent's delete or key change.
void TACRTableData::KeepChildrenServedByThisParentAlone(
    TACRTableData& child, TACRCursor& childCursor, TACRCursor& parentCursor,
    const std::vector<std::pair<int32_t, int32_t>>& columns, bool isUpdate) {
  // The identifiers are copied out first because the loop below removes entries from the set.
  // Record numbers start at 1, so ids[0] takes record number 1.
  TACRRecordBitmap& set = *childCursor.RecordBitmap;
  std::vector<TACRRecordID> ids(static_cast<size_t>(set.GetCount()));
  for (size_t i = 0; i < ids.size(); ++i) set.GetRecordID(ids[i], static_cast<int64_t>(i) + 1);
  if (ids.empty()) return;
  // A second cursor on this same table does the searching, so the parent cursor keeps its place
  // and its buffers.
  std::shared_ptr<TACRTableData> own;
  std::unique_ptr<TACRCursor> cursor = OpenRelatedCursor(parentCursor.Session, TableName, false, own);
  RelatedCursor parents(std::move(cursor), std::move(own));
  TACRMemoryBlock record = TACRMemoryBlock::Alloc(child.GetRecordSize());
  for (const TACRRecordID& id : ids) {
    TACRRecordReadRequest r;
    r.GetMode = rgmCurrent;
    r.RecordID = id;
    r.Buffer = record.get();
    child.ReadRecordByRequest(CursorSessionID(&childCursor), r);
    // A child that cannot be read is not judged and stays in the set.
    if (r.Status != rrsRead) continue;
    // The pairs are turned round here: the caller lists child then parent, but this search scans
    // the parents with values from the child. NULL child fields are left out, so the remaining
    // ones must all be equal.
    std::vector<KeyMatchExpression::Column> key;
    for (const auto& [childField, parentField] : columns)
      if (!IsFieldNull(childField, record.get())) key.push_back({parentField, childField});
    KeyMatchExpression lookup(GetFieldDefs(), child.GetFieldDefs(), record.get(), child.GetRecordSize(), key);
    TACRRecordBitmap found(this);
    ScanByConditions(*parents.cursor, &lookup, nullptr, true, true, nullptr, &found, false, false);
    // The parent being changed does not count as another parent. If it is found alone, 1 > 1 is
    // false; if a second one matches too, 2 > 1 is true; if one match is found and it is a
    // different record, 1 > 0 is true.
    bool served = found.GetCount() > (found.GetRecNo(parentCursor.CurrentRecordID) > 0 ? 1 : 0);
    if (!served && isUpdate) {
      // The same lookup is tried on the parent's new record. For a child (5, NULL), changing the
      // parent key from (5, 7) to (5, 8) still serves it, so the child is left alone.
      lookup.AssignRecordBuffer(parentCursor.CurrentRecordBuffer);
      served = lookup.GetBooleanResult();
    }
    if (served) set.DeleteRecord(id);
  }
}

void TACRTableData::ApplyActionToReferencingRows(TACRTableData& child, TACRCursor& childCursor,
                                                 TACRCursor& parentCursor, uint8_t action,
                                                 const TACRConstraintDefForeignKeyAction& actionDef) {
  // Only a cascade takes values from the primary key, so codes 2 and 3 do not need the index here.
  const TACRIndexDef* primary = GetIndexDefs().GetPrimaryIndex();
  if (action == 1 && primary == nullptr)
    RaiseACR(11460, actionDef.LinkName2.str(), actionDef.LinkName1.str(), TableName);
  std::vector<std::string> names;
  // Sized once up front, because `pointers` keeps the addresses of its elements and a later growth
  // would leave them dangling.
  std::vector<TACRVariant> values(actionDef.Columns.size());
  std::vector<TACRVariant*> pointers;
  for (size_t i = 0; i < actionDef.Columns.size(); ++i) {
    const std::string column = actionDef.Columns[i].FieldName.str();
    const int32_t childField = child.GetFieldDefs().FindByName(column);
    if (childField < 0) RaiseACR(11458, actionDef.LinkName2.str(), actionDef.LinkName1.str(), column);
    const TACRFieldDef& f = *child.GetFieldDefs().GetItem(childField);
    names.push_back(f.Name.str());
    // The caller has already refused code 0 and anything above 3, so the default branch is reached
    // only by a cascading update.
    switch (action) {
      case 2:
        values[i].SetNull();
        break;
      case 3:
        values[i].Assign(f.DefaultValue);
        break;
      default: {
        const std::string pkColumn = primary->GetColumn(static_cast<int32_t>(i))->FieldName.str();
        const int32_t parentField = GetFieldDefs().FindByName(pkColumn);
        if (parentField < 0) RaiseACR(11461, actionDef.LinkName2.str(), actionDef.LinkName1.str(), pkColumn);
        if (parentCursor.TableFieldDefs.GetCount() == 0) parentCursor.TableFieldDefs.Assign(GetFieldDefs());
        // Takes the new key from the current record, though the children were found by the old
        // one: when a parent goes from 5 to 9, the children holding 5 receive 9.
        parentCursor.GetFieldAsVariant(parentField, values[i], parentCursor.CurrentRecordBuffer, true);
      }
    }
    pointers.push_back(&values[i]);
  }
  // One call sets all key columns together; names and pointers run in parallel, one entry for each
  // column of the key.
  child.UpdateAllRecords(childCursor, names, pointers, action == 1);
}

// --- Create-table checks ---

void ValidateTableFields(const std::string& tableName, const TACRFieldDefs& fieldDefs) {
  // Raises at the first problem: no fields, an empty name, or a name used before. Each name is
  // compared only with the earlier ones, which covers every pair once.
  if (fieldDefs.GetCount() == 0) RaiseACR(11429, tableName);
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const std::string name = fieldDefs.GetItem(i)->Name.str();
    if (name.empty()) RaiseACR(11432, tableName);
    for (int32_t j = 0; j < i; ++j)
      if (SameName(fieldDefs.GetItem(j)->Name.str(), name)) RaiseACR(11430, tableName, UpperCaseName(name));
  }
}

// Having no primary index is accepted here; more than one raises 11427 after all indexes have been
// looked at, so name and column errors are reported first.
void ValidateTableIndexes(const std::string& tableName, const TACRIndexDefs& indexDefs) {
  int32_t primaries = 0;
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TACRIndexDef& def = *indexDefs.GetItem(i);
    const std::string name = def.Name.str();
    if (name.empty()) RaiseACR(11433, tableName);
    if (def.GetColumnCount() == 0) RaiseACR(11434, tableName, name);
    for (int32_t j = 0; j < indexDefs.GetCount(); ++j)
      if (j != i && SameName(indexDefs.GetItem(j)->Name.str(), name)) RaiseACR(11428, tableName, name);
    if (def.Primary) ++primaries;
  }
  if (primaries > 1) RaiseACR(11427, tableName);
}

// Fields are checked first, then indexes, then constraints, and the first failure raises, so a
// table with several faults reports just one.
void ValidateTableDefinitions(const std::string& tableName, const TACRFieldDefs& fieldDefs,
                              const TACRIndexDefs& indexDefs, const TACRConstraintDefs& constraintDefs) {
  ValidateTableFields(tableName, fieldDefs);
  ValidateTableIndexes(tableName, indexDefs);
  ValidateTableConstraints(tableName, constraintDefs);
}

void ValidateTableConstraints(const std::string& tableName, const TACRConstraintDefs& constraintDefs) {
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const std::string name = constraintDefs.GetItem(i)->Name.str();
    // Constraints may be unnamed, and any number of unnamed ones can stand side by side; only
    // names that are given must be unique.
    if (name.empty()) continue;
    for (int32_t j = 0; j < i; ++j)
      if (SameName(constraintDefs.GetItem(j)->Name.str(), name)) RaiseACR(11431, tableName, name);
  }
}

}  // namespace acr
