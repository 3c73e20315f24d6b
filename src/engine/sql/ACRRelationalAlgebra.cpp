// The operator base: links, name resolution, the select list, value access,
// execution and the fill of the result table.
#include "engine/sql/ACRRelationalAlgebra.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "platform/Collation.h"

namespace acr {

// The explicit conversions select the string_view overload; passing the strings as they are would
// call this function again without end.
bool SameName(const std::string& a, const std::string& b) {
  return SameName(std::string_view(a), std::string_view(b));
}

TACRAO::TACRAO() = default;

TACRAO::~TACRAO() {
  try {
    ReleaseSources(true, true);
  } catch (...) {
    // A destructor never throws; the sources are gone either way.
  }
}

void TACRAO::Init(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, const std::string& tableName,
                  const std::string& alias) {
  Left = std::move(left);
  Right = std::move(right);
  TableName = tableName;
  Alias = alias;
  // Components set beforehand are kept, and only Left is asked; a leaf has no child to take them
  // from.
  if (Left && Components == nullptr) Components = Left->Components;
}

// Gives nullptr both before there is a result and when the result is a dataset of another class.
TACRSQLTable* TACRAO::ResultTable() const { return dynamic_cast<TACRSQLTable*>(ResultDataset.get()); }

// --- What expression nodes use -------------------------------------------------------------

int32_t TACRAO::FindFields(const std::string& tableName, const std::string& fieldName, int32_t& fieldNo) {
  std::vector<int32_t> found;
  // With keepOwn the links of the children are marked as used, so that their values are carried
  // up, while this operator's own Hidden flags stay: a field used inside an expression must not
  // become a result column. The count lets the caller tell an unknown name (0) from an ambiguous
  // one (above 1); fieldNo is left alone when nothing matches.
  const int32_t n = FindFields(fieldName, tableName, true, &found, true);
  if (!found.empty()) fieldNo = found.front();
  return n;
}

void TACRAO::CheckLinkNumber(int32_t fieldNo, int32_t code) const {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(Links.size()))
    throw EACRException::CreateFmt(code, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                   {fieldNo, static_cast<int32_t>(Links.size())});
}

TACRAdvancedFieldType TACRAO::GetFieldType(int32_t fieldNo) {
  CheckLinkNumber(fieldNo, 10376);
  return Links[fieldNo].DataType;
}

int32_t TACRAO::GetFieldSize(int32_t fieldNo) {
  CheckLinkNumber(fieldNo, 10377);
  return Links[fieldNo].Size;
}

bool TACRAO::SourceHasField(const std::string&) { return false; }
TACRCursor* TACRAO::GetDatasetCursor() { return nullptr; }
TACRJoinKind TACRAO::GetJoinKind() { return jkNone; }
// An operator with a single input keeps it in Left; a Right without a Left counts as no child.
int32_t TACRAO::GetChildCount() { return Left ? (Right ? 2 : 1) : 0; }
TACRAO* TACRAO::GetChild(int32_t index) { return index == 0 ? Left.get() : Right.get(); }
TACRSQLExpression* TACRAO::GetCondition() { return Condition.get(); }
void TACRAO::SetCondition(std::unique_ptr<TACRSQLExpression> condition) { Condition = std::move(condition); }

// Reads a column of the current row by following its link: an expression is evaluated, a source
// dataset is read directly, and anything else is passed to the child operator under the child's
// own field number. The value is NULL from the start, so the early return below yields NULL.
void TACRAO::GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) {
  CheckLinkNumber(fieldNo, 10307);
  value.SetNull();
  TACRFieldLink& link = Links[fieldNo];
  // In this mode only aggregate expressions have a value; the other columns read as NULL without
  // touching the sources.
  if (AggregatesOnly && !(link.IsExpression && link.IsAggregate)) return;
  if (link.SourceOperator == nullptr && link.SourceDataset == nullptr && !link.IsExpression)
    throw EACRException::CreateFmt(10309, "Invalid field link: table name = %s, FieldNo = %d",
                                   {TableName, fieldNo});
  if (link.Hidden && !allowHidden)
    throw EACRException::CreateFmt(
        10310, "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
        {TableName, link.Name, link.DisplayName, fieldNo});
  if (link.IsExpression) {
    if (!link.Expression) RaiseACR(10309, TableName, fieldNo);
    CopyValue(value, *link.Expression->GetValue(true));
  } else if (link.SourceDataset != nullptr) {
    link.SourceDataset->GetFieldValue(link.FieldNo, value);
  } else if ((LeftNull && link.SourceOperator == Left.get()) || (RightNull && link.SourceOperator == Right.get())) {
    // A join has no row on this side, so whatever record the child stands on must not show
    // through.
    value.SetNull();
  } else {
    link.SourceOperator->GetFieldValue(link.FieldNo, value, allowHidden);
  }
}

// A shortcut past TACRVariant. False means that the field cannot be read this way and
// GetFieldValue must be used; it does not mean NULL, which is reported in isNull. A bad field
// number also gives false here instead of raising.
bool TACRAO::GetFieldInteger(int32_t fieldNo, int64_t& value, bool& isNull) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(Links.size())) return false;
  const TACRFieldLink& link = Links[fieldNo];
  if (AggregatesOnly || link.IsExpression) return false;
  if (link.SourceDataset != nullptr) return link.SourceDataset->GetFieldInteger(link.FieldNo, value, isNull);
  if (link.SourceOperator == nullptr) return false;
  // Declined, so that the caller falls back to GetFieldValue, which gives the NULL of the extended
  // side.
  if ((LeftNull && link.SourceOperator == Left.get()) || (RightNull && link.SourceOperator == Right.get()))
    return false;
  return link.SourceOperator->GetFieldInteger(link.FieldNo, value, isNull);
}

bool TACRAO::GetIntegerFieldPlace(int32_t fieldNo, TACRIntegerFieldPlace& place) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(Links.size())) return false;
  const TACRFieldLink& link = Links[fieldNo];
  // A column of another operator may read as NULL row by row (the side a join extends).
  if (AggregatesOnly || link.IsExpression || link.SourceDataset == nullptr) return false;
  return link.SourceDataset->GetIntegerFieldPlace(link.FieldNo, place);
}

// --- Name resolution -------------------------------------------------------------------------

int32_t TACRAO::FindFields(const std::string& name, const std::string& qualifier, bool markUsed,
                           std::vector<int32_t>* found, bool keepOwn) {
  // Only a leaf can reject a qualifier outright; elsewhere it may name a table further down, so
  // the search goes on.
  if (IsLeaf && !qualifier.empty() && !SameName(qualifier, TableName) && !SameName(qualifier, Alias)) return 0;
  std::vector<int32_t> local;
  std::vector<int32_t>& out = found != nullptr ? *found : local;
  auto mark = [&](int32_t i) {
    if (markUsed && !keepOwn) Links[i].Hidden = false;
  };
  auto contains = [](const std::vector<int32_t>& v, int32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  int32_t count = 0;
  const int32_t linkCount = static_cast<int32_t>(Links.size());
  if (name == "*") {
    // Going by side keeps the columns of Left ahead of those of Right whatever the order of Links:
    // Left with a, b and Right with c give a, b, c. A leaf has no children and takes all its links
    // in the first pass.
    for (int32_t side = 0; side < 2; ++side) {
      TACRAO* child = side == 0 ? Left.get() : Right.get();
      std::vector<int32_t> scratch;
      if (child != nullptr) child->FindFields("*", qualifier, markUsed, &scratch, false);
      for (int32_t i = 0; i < linkCount; ++i) {
        const TACRFieldLink& l = Links[i];
        // A leaf takes every link; others the links of the child's matches and,
        // for a star qualified like the operator (unqualified on a join), the
        // expression links.
        const bool take = IsLeaf ? side == 0
                                 : (child != nullptr && l.SourceOperator == child && !l.IsExpression &&
                                    contains(scratch, l.FieldNo)) ||
                                       (side == 0 && l.IsExpression && SameName(qualifier, TableName));
        if (!take) continue;
        ++count;
        out.push_back(i);
        mark(i);
      }
    }
    return count;
  }
  // The children are asked first and their counts are added up, so a name present on both sides
  // gives 2. Links that lead to the matches are collected without being counted again.
  for (TACRAO* child : {Left.get(), Right.get()}) {
    if (child == nullptr) continue;
    std::vector<int32_t> scratch;
    count += child->FindFields(name, qualifier, markUsed, &scratch, false);
    for (int32_t i = 0; i < linkCount; ++i) {
      if (Links[i].SourceOperator != child || Links[i].IsExpression || !contains(scratch, Links[i].FieldNo)) continue;
      if (!contains(out, i)) out.push_back(i);
      mark(i);
    }
  }
  // The operator's own links come last, which also finds aliases and expression columns that no
  // child knows. Only the first match is looked at, and it counts only if it is not in the list
  // yet: a field already found through a child is met here again and the count stays 1.
  for (int32_t i = 0; i < linkCount; ++i) {
    const TACRFieldLink& l = Links[i];
    if (!SameName(l.Name, name) && !(l.DisplayName.size() > 0 && SameName(l.DisplayName, name))) continue;
    if (!qualifier.empty() && !SameName(l.TableName, qualifier) && !SameName(l.TableAlias, qualifier)) continue;
    mark(i);
    if (!contains(out, i)) {
      out.push_back(i);
      ++count;
    }
    break;
  }
  return count;
}

// Makes a link of this operator that reads field fieldNo of the child. FieldNo is an index into
// the child's Links, so those must not be reordered afterwards. The child's expression is not
// copied: the child goes on computing the value, and up here it is read like a plain column.
TACRFieldLink TACRAO::LinkOver(TACRAO* child, int32_t fieldNo) {
  const TACRFieldLink& c = child->Links[fieldNo];
  TACRFieldLink link;
  link.Name = link.BaseName = c.Name;
  link.TableName = c.TableName;
  link.TableAlias = c.TableAlias;
  link.DataType = c.DataType;
  link.Size = c.Size;
  link.BlobCompressionAlgorithm = c.BlobCompressionAlgorithm;
  link.BlobCompressionMode = c.BlobCompressionMode;
  link.BlobBlockSize = c.BlobBlockSize;
  link.SourceOperator = child;
  link.FieldNo = fieldNo;
  return link;
}

std::string TACRAO::GetLinkFieldName(int32_t fieldNo, bool direct) {
  CheckLinkNumber(fieldNo, 10306);
  const TACRFieldLink& link = Links[fieldNo];
  // The operator's own result is left out, because after ReleaseSources the links point at it, and
  // the name wanted here is that of the source.
  if (link.SourceDataset != nullptr && link.SourceDataset != ResultDataset.get())
    return link.SourceDataset->FieldName(link.FieldNo);
  // Without direct the search goes down through the children to the name at the source; with it,
  // the link's own name is the answer.
  if (!direct && link.SourceOperator != nullptr && link.SourceOperator != this && !link.IsExpression)
    return link.SourceOperator->GetLinkFieldName(link.FieldNo, false);
  return link.Name;
}

void TACRAO::MakeUniqueLinkNames() {
  for (int32_t i = 0; i < static_cast<int32_t>(Links.size()); ++i) {
    Links[i].Name = GetLinkFieldName(i, false);
    if (Links[i].Name.empty()) Links[i].Name = GenerateUniqueName("Expr");
  }
  // Each name is checked against those before it, so the first holder keeps its name. The digits
  // pile up on one suffix: of three links named ID, the second becomes ID_1, and the third tries
  // ID_1, finds it taken and becomes ID_12.
  for (size_t i = 1; i < Links.size(); ++i) {
    int32_t n = 0;
    auto taken = [&] {
      for (size_t k = 0; k < i; ++k)
        if (SameName(Links[k].Name, Links[i].Name)) return true;
      return false;
    };
    while (taken()) {
      ++n;
      Links[i].Name += (n == 1 ? "_" : "") + std::to_string(n);
    }
  }
}

// --- Select list -------------------------------------------------------------------------------

void TACRAO::AddColumn(int32_t link, const std::string& alias, const std::string& writtenName) {
  if (std::find(Columns.begin(), Columns.end(), link) != Columns.end()) {
    // A second use of a link gets a copy, so both columns can carry their own names.
    TACRFieldLink copy = Links[link];
    // Otherwise the copy would carry the alias of the first use: in SELECT a AS x, * the second
    // column must show as a, not x.
    copy.DisplayName.clear();
    Links.push_back(std::move(copy));
    link = static_cast<int32_t>(Links.size()) - 1;
  }
  // Taken only after the push_back above, which may move the elements of Links.
  TACRFieldLink& l = Links[link];
  l.Hidden = false;
  if (!alias.empty()) {
    l.DisplayName = alias;
  } else if (!writtenName.empty()) {
    // A written name that matches keeps the spelling of the query; if the field was found another
    // way, such as by its display name, the link's name is shown.
    l.DisplayName = SameName(writtenName, l.Name) ? writtenName : l.Name;
  }
  Columns.push_back(link);
}

void TACRAO::AddExpressionColumn(const TACRSelectListItem& item) {
  TACRFieldLink link;
  link.Expression = item.Expression;
  // Comes before the type and size are asked, as both depend on the fields bound here. The new
  // link is not in Links yet, so in SELECT a + 1 AS a the inner a finds the source field and not
  // the column being made.
  link.Expression->AssignAO(this);
  link.Name = !item.Alias.empty() ? item.Alias : GenerateUniqueName("Expr");
  link.DisplayName = link.BaseName = link.Name;
  link.DataType = link.Expression->GetDataType();
  link.Size = link.Expression->GetDataSize();
  link.SourceOperator = this;
  link.Hidden = false;
  link.IsExpression = true;
  link.IsAggregate = link.Expression->HasAggregate();
  HasExpressionColumns = true;
  HasAggregateColumns |= link.IsAggregate;
  Links.push_back(std::move(link));
  Columns.push_back(static_cast<int32_t>(Links.size()) - 1);
}

void TACRAO::SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct) {
  // No items means every field, as a lone star does.
  if (items.empty()) {
    FindFields("*", "", true, &Columns, false);
  }
  for (const TACRSelectListItem& item : items) {
    if (item.IsExpression) {
      AddExpressionColumn(item);
      continue;
    }
    const std::string name = item.AllFields ? "*" : item.FieldName;
    std::vector<int32_t> found;
    FindFields(name, item.TableName, true, &found, false);
    if (found.empty()) RaiseACR(10305, name);
    if (item.AllFields) {
      for (int32_t link : found) {
        // The star also finds expression links that earlier items of the same list have just added
        // to a leaf: in SELECT a + 1 AS b, * column b would come out twice.
        if (Links[link].IsExpression && items.size() > 1) continue;
        AddColumn(link, "", "");
      }
    } else {
      AddColumn(found.front(), item.Alias, item.FieldName);
    }
  }
  for (int32_t c : Columns)
    if (Links[c].DisplayName.empty()) Links[c].DisplayName = Links[c].Name;
  DistinctRequested = distinct;
  RestorePlainNames();
  // Fixed here so that columns appended later count as hidden extras: with SELECT a, b and a sort
  // on c, VisibleCount is 2 and c sits at index 2.
  VisibleCount = static_cast<int32_t>(Columns.size());
}

// A negative count means no limit. Rows are numbered from 1, and a negative first means that no
// start was given; 0 is kept and skips nothing, just as 1 does.
void TACRAO::SetTop(int64_t first, int64_t count) {
  TopCount = count;
  TopFirst = first >= 0 ? first : 1;
}

void TACRAO::SetResultTable(bool inMemory, const std::string& tableName, const std::string& databaseName) {
  ResultInMemory = inMemory;
  ResultTableName = tableName;
  ResultDatabaseName = databaseName;
}

// --- Iteration -------------------------------------------------------------------------------------

void TACRAO::First() { Materialized ? ResultDataset->First() : InternalFirst(); }
// Like First and Eof, this turns to the result table once Materialized is set, so an operator
// above reads both states the same way. The flag must stay false while FillResult loops, or the
// loop would walk the table it is filling.
void TACRAO::Next() { Materialized ? ResultDataset->Next() : InternalNext(); }
bool TACRAO::Eof() { return Materialized ? ResultDataset->Eof() : InternalEof(); }
int64_t TACRAO::RecordCount() { return Materialized ? ResultDataset->RecordCount() : InternalRecordCount(); }
int64_t TACRAO::InternalRecordCount() { return Materialized ? ResultDataset->RecordCount() : 0; }

bool TACRAO::IsRecordAccepted() { return !Condition || Condition->GetBooleanResult(); }

// --- Execution ------------------------------------------------------------------------------------

void TACRAO::BeginReadSources() {
  if (Left) Left->BeginReadSources();
  if (Right) Right->BeginReadSources();
}

void TACRAO::EndReadSources() {
  if (Left) Left->EndReadSources();
  if (Right) Right->EndReadSources();
}

// Collects plain pointers into expression trees that the links and the condition hold, so those
// trees must outlive the list.
void TACRAO::CollectParams(std::vector<TACRExprNode*>& list) {
  for (const TACRFieldLink& l : Links)
    if (l.IsExpression && l.Expression) l.Expression->CollectParams(list);
  if (Condition) Condition->CollectParams(list);
}

// Runs the tree from the bottom up: the children are materialized before this operator fills its
// own result. The first run binds the condition and gathers the parameters; later runs with
// parameters start from the saved links, because the run before may have turned the links to its
// result.
void TACRAO::Execute(bool isTopLevel) {
  IsTopLevel = isTopLevel;
  try {
    if (HasParams && LinksSaved) {
      RestoreLinks();
    } else if (Condition) {
      Condition->AssignAO(this);
    }
    if (!HasParams && ParamNodes.empty()) {
      CollectParams(ParamNodes);
      HasParams = !ParamNodes.empty();
    }
    for (TACRAO* child : {Left.get(), Right.get()}) {
      if (child == nullptr) continue;
      child->Execute(false);
      // Read only after the child's Execute, which is what sets it. A parameter anywhere below
      // thus marks every operator above it as one to fill again.
      HasParams |= child->HasParams;
      if (!LinksSaved) {
        // The root ends up holding the parameter nodes of the whole tree.
        ParamNodes.insert(ParamNodes.end(), child->ParamNodes.begin(), child->ParamNodes.end());
        child->ParamNodes.clear();
      }
    }
    Materialize();
  } catch (...) {
    // With parameters the order lists are kept for the next run and go with the final
    // ReleaseSources.
    if (!HasParams) FreeOrderLists();
    throw;
  }
  if (!HasParams) FreeOrderLists();
}

void TACRAO::Materialize() {
  // A result that does not depend on parameters is filled once and stands on later runs;
  // RestoreLinks clears the flag where the rows may change.
  if (Materialized) return;
  FillResult();
}

void TACRAO::FillResult() {
  PrepareFill();
  try {
    CreateResultTable();
    First();
    int64_t appended = 0, seen = 0;
    while (!Eof()) {
      // Tested before the row is taken, so a count of 0 writes nothing. Only written rows are
      // counted: with TopFirst 3 and TopCount 2, rows 1 and 2 are passed over, 3 and 4 are
      // written, and the loop stops at row 5.
      if (TopDuringFill && TopCount >= 0 && appended >= TopCount) break;
      if (IsRecordAccepted() && AppendResultRow(seen)) ++appended;
      Next();
    }
    // Nothing has reached the result table yet in this mode; the rows kept in memory are written
    // only when all have been seen.
    if (top_in_memory_) WriteTopRows();
    // Must come while the links still lead to the sources: once ReleaseSources has relinked them,
    // their expressions and source field numbers are gone.
    if (HasParams && !LinksSaved) SaveLinks();
    FinishResult();
  } catch (...) {
    UnprepareFill();
    throw;
  }
  UnprepareFill();
}

void TACRAO::PrepareFill() {
  // Without a select list the result takes the links that FindFields, called from the operators
  // above, has unhidden. The list is built anew on each run, as VisibleCount stays 0.
  if (VisibleCount == 0) {
    Columns.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(Links.size()); ++i)
      if (!Links[i].Hidden) Columns.push_back(i);
  }
  if (DistinctRequested) {
    row_values_.clear();
    row_values_.resize(Columns.size());
    // Sized by Links and not by Columns, because the comparison is given link numbers as field
    // numbers.
    RecordComparison = std::make_unique<TACRRecordComparison>(static_cast<int32_t>(Links.size()), RowCountHint());
  }
  TopActive = HasTop();
  // Rows can be counted off as they arrive only when no sort is to come; before sorting it is not
  // known which rows are the first ones.
  TopDuringFill = TopActive && !OrderPending;
  CopyResult = !ResultTableName.empty() && OrderPending;
  top_in_memory_ = CanKeepTopRowsInMemory();
  top_rows_.clear();
  top_arrivals_ = 0;
  top_key_place_state_ = top_last_state_ = top_onward_state_ = 0;
  // The states here and in row_field_state_ are 0 for not looked at yet, 1 for bytes that can be
  // copied and 2 for a value that has to go through TACRVariant. They start over with each fill,
  // since a place found earlier may belong to a dataset that is gone.
  column_copy_.assign(Columns.size(), 0);
  column_places_.assign(Columns.size(), TACRFieldPlace{});
  // The result table is made by the fill: its fields' places are looked up anew.
  row_field_state_.assign(Columns.size(), 0);
  row_field_places_.assign(Columns.size(), TACRFieldPlace{});
}

void TACRAO::UnprepareFill() {
  UpdateOnwardTest(true);
  row_values_.clear();
  RecordComparison.reset();
  top_rows_.clear();
  top_candidate_.clear();
}

bool TACRAO::AppendResultRow(int64_t& seen) {
  if (!DistinctRequested) {
    // Rows before TopFirst are counted in seen but reported as not written, so they use up nothing
    // of TopCount.
    if (TopDuringFill && TopFirst >= 0 && ++seen < TopFirst) return false;
    if (top_in_memory_) return OfferTopRow();
    ResultDataset->Append();
    TACRVariant value;
    try {
      for (size_t i = 0; i < Columns.size(); ++i) {
        if (CopyColumnDirectly(i)) continue;
        // Hidden fields are allowed because Columns may hold sort columns that the query does not
        // show.
        GetFieldValue(Columns[i], value, true);
        ResultDataset->SetFieldValue(static_cast<int32_t>(i), value);
      }
      ResultDataset->Post();
    } catch (...) {
      // A failed read or conversion must not leave the table with a half-filled record open.
      ResultDataset->Cancel();
      throw;
    }
    return true;
  }
  return AppendDistinctRow(seen);
}

// Feeds the visible columns to RecordComparison and keeps the row only if it is new. Integer
// fields with a known place are compared by their bytes and never loaded into row_values_;
// row_places_ remembers which ones, so that WriteDistinctRow can copy them the same way.
bool TACRAO::AppendDistinctRow(int64_t& seen) {
  // The window of a TOP with ORDER BY keeps values; only a row written at once can be copied.
  const bool byPlace = !top_in_memory_;
  row_places_.assign(Columns.size(), nullptr);
  for (size_t i = 0; i < Columns.size(); ++i) {
    // Hidden extra columns (ORDER BY) take no part in the comparison.
    const bool compared = static_cast<int32_t>(i) < VisibleCount;
    const TACRFieldPlace* place = byPlace && compared ? ColumnPlace(i) : nullptr;
    // The place holds the address of the dataset's record pointer, so it is followed again for
    // every row. A null record sends the column down the value path.
    const void* record = place != nullptr ? *place->Record : nullptr;
    if (record != nullptr) {
      row_places_[i] = place;
      const bool isNull = IsFieldNull(place->NullBit, record);
      RecordComparison->SetIntegerFieldBytes(place->Type,
                                             isNull ? nullptr : static_cast<const uint8_t*>(record) + place->Offset,
                                             place->Size, Columns[i]);
      continue;
    }
    GetFieldValue(Columns[i], row_values_[i], true);
    if (compared) RecordComparison->SetFieldValue(row_values_[i], Columns[i]);
  }
  RecordComparison->ComputeRowHash();
  bool written = false;
  // The order of the tests matters: duplicates must not advance seen. With TopFirst 2 and the
  // values 5, 5, 7, the first 5 is passed over, the second is a duplicate, and 7 is the second
  // distinct row and gets written.
  if (RecordComparison->IsNewRow() && !(TopDuringFill && TopFirst >= 0 && ++seen < TopFirst)) {
    top_in_memory_ ? KeepTopRow(row_values_) : WriteDistinctRow();
    written = true;
  }
  for (TACRVariant& v : row_values_) v.SetNull();
  return written;
}

// Runs while the sources still stand on the row, so a column compared by its bytes can still be
// fetched as a value when the copy is refused.
void TACRAO::WriteDistinctRow() {
  ResultDataset->Append();
  try {
    for (size_t i = 0; i < row_values_.size(); ++i) {
      const auto field = static_cast<int32_t>(i);
      if (row_places_[i] != nullptr) {
        if (StoreFromPlace(i, *row_places_[i]) || ResultDataset->SetFieldFromPlace(field, *row_places_[i])) continue;
        // The result field is of another type or size: the value converts.
        GetFieldValue(Columns[i], row_values_[i], true);
      }
      ResultDataset->SetFieldValue(field, row_values_[i]);
    }
    ResultDataset->Post();
  } catch (...) {
    ResultDataset->Cancel();
    throw;
  }
}

// Decides once per column and fill whether bytes can go from source to result without a value in
// between. False leaves the column to the caller. Links to child operators never qualify, as they
// may read as NULL from one row to the next.
bool TACRAO::CopyColumnDirectly(size_t i) {
  if (i >= column_copy_.size() || column_copy_[i] == 2) return false;
  if (column_copy_[i] == 0) {
    // A plain field of a source dataset: its bytes need no value in between.
    const TACRFieldLink& link = Links[static_cast<size_t>(Columns[i])];
    const bool plain = !AggregatesOnly && !link.IsExpression && link.SourceDataset != nullptr &&
                       link.SourceDataset->GetFieldPlace(link.FieldNo, column_places_[i]);
    column_copy_[i] = plain ? 1 : 2;
    if (!plain) return false;
  }
  if (StoreFromPlace(i, column_places_[i]) ||
      ResultDataset->SetFieldFromPlace(static_cast<int32_t>(i), column_places_[i]))
    return true;
  // The result field is of another type or size: values convert from now on.
  column_copy_[i] = 2;
  return false;
}

// The quickest way to store a field, for integers whose type and size agree on both sides, so that
// the bytes are the whole value. On false nothing has been written and the caller tries the next
// way, as when a 4-byte source meets an 8-byte result.
bool TACRAO::StoreFromPlace(size_t i, const TACRFieldPlace& from) {
  if (i >= row_field_state_.size()) return false;
  TACRFieldPlace& to = row_field_places_[i];
  if (row_field_state_[i] == 0) {
    const bool fixed = ResultDataset->GetFieldPlace(static_cast<int32_t>(i), to) && IsIntegerType(to.Type);
    row_field_state_[i] = fixed ? 1 : 2;
  }
  if (row_field_state_[i] != 1 || from.Type != to.Type || from.Size != to.Size) return false;
  // Both pointers are fetched for each row, because the places stay the same while the records
  // behind them change.
  const void* record = *from.Record;
  void* row = *to.Record;
  if (record == nullptr || row == nullptr) return false;
  // As SetFieldFromPlace stores an integer: NULL sets the null bit alone (the appended row's
  // bytes stay as the append made them), a value takes all of the field's bytes.
  if (IsFieldNull(from.NullBit, record)) {
    SetFieldNull(to.NullBit, row, true);
    return true;
  }
  std::memcpy(static_cast<uint8_t*>(row) + to.Offset, static_cast<const uint8_t*>(record) + from.Offset,
              static_cast<size_t>(to.Size));
  // The appended record may start with the field marked NULL; without this the copied bytes would
  // still read as NULL.
  SetFieldNull(to.NullBit, row, false);
  return true;
}

// Values go by position: element i fills field i of the result table.
void TACRAO::WriteRow(const std::vector<TACRVariant>& values) {
  ResultDataset->Append();
  try {
    for (size_t i = 0; i < values.size(); ++i) ResultDataset->SetFieldValue(static_cast<int32_t>(i), values[i]);
    ResultDataset->Post();
  } catch (...) {
    ResultDataset->Cancel();
    throw;
  }
}

// Done on the first run only; from then on LinksSaved stays set and each run starts from the same
// copy.
void TACRAO::SaveLinks() {
  SavedLinks = Links;
  LinksSaved = true;
}

void TACRAO::RestoreLinks() {
  Materialized = false;
  // A leaf keeps its dataset across runs, while the result of any other operator is built anew by
  // the fill.
  if (!IsLeaf) ResultDataset.reset();
  // Copied, not moved, because every later run needs the saved links again.
  Links = SavedLinks;
}

// With relink the visible links are turned to the result table, so operators above go on using the
// same link numbers. With final everything the operator holds is let go. Between runs with
// parameters the children stay, since the next Execute runs them again.
void TACRAO::ReleaseSources(bool relink, bool final) {
  if (!(HasParams && final)) {
    int32_t n = 0;
    for (TACRFieldLink& link : Links) {
      // With parameters the saved links keep the expressions for the next run.
      link.Expression.reset();
      if (!link.Hidden && relink) {
        link.SourceOperator = nullptr;
        link.IsExpression = link.IsAggregate = false;
        link.SourceDataset = ResultDataset.get();
        // Visible links are numbered in the order of Links, the order in which PrepareFill lists
        // them when there is no select list: with a, hidden b and c, a reads result field 0 and c
        // reads field 1.
        link.FieldNo = n++;
      }
    }
  }
  if (!(HasParams && !final)) {
    CloseInnerFilter();
    Left.reset();
    Right.reset();
  }
  if (final) {
    SavedLinks.clear();
    // Cleared before the links and the condition, whose expressions own the nodes that the list
    // points at.
    ParamNodes.clear();
    Links.clear();
    Condition.reset();
    ResultDataset.reset();
    Columns.clear();
    FreeOrderLists();
  }
}

}  // namespace acr
