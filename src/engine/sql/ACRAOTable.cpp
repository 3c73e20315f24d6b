/*
 * Opens one table or sub-query as a leaf of the operator tree, and later either hands that dataset
 * out as the result or fills a new table from it. Source points at the dataset being read and
 * ResultDataset owns the result; both are the same object until MaterializeCopy moves the source
 * into own_source_. Materialize picks the path through NeedsCopy, which may also set the source's
 * index. With parameters the source outlives a copy, so RestoreLinks can prepare the next run;
 * without them DropSource frees it after the fill.
 */
#include "engine/sql/ACRAOTable.h"

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLParams.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

TACRAOTable::TACRAOTable(TACRSQLComponents* components, const std::string& databaseName,
                         const std::string& sessionName, const std::string& tableName, const std::string& alias,
                         const std::string& subQueryText, const TACRSQLParams* subQueryParams, bool inMemory,
                         bool requestLive) {
  Components = components;
  Init(nullptr, nullptr, tableName, alias);
  IsSubQuery = !subQueryText.empty();
  if (IsSubQuery) CheckSubQueryAlias(subQueryText, alias);
  sub_query_text_ = subQueryText;
  IsLeaf = true;
  RequestLive = requestLive;
  try {
    if (IsSubQuery) {
      ResultDataset = Components->CreateQuery(subQueryText, subQueryParams, true);
    } else {
      auto table = Components->CreateTable();
      table->SetTableName(tableName);
      ResultDataset = std::move(table);
    }
    ResultDataset->SetInMemory(inMemory);
    ResultDataset->SetDatabaseName(databaseName);
    ResultDataset->SetSessionName(sessionName);
    // Only an in-memory table is tested before Open, so that a missing one is reported with its
    // own code 11505.
    if (auto* table = ResultTable(); table != nullptr && inMemory && !table->Exists())
      throw EACRException::CreateFmt(11505, "Table '%s' does not exist", {tableName});
    ResultDataset->Open();
  } catch (const EACRException& e) {
    // 11505 passes through unchanged; any other engine error is wrapped in 10303, with the query
    // text redacted.
    if (e.NativeError() == 11505) throw;
    throw EACRException::CreateFmt(
        10303,
        "Cannot open table or sub-query. \r\nTableName = %s\r\nDatabaseName = %s\r\nSessionName = %s\r\n"
        "InMemory = %d\r\nQuery SQL: \r\n%s\r\nError: \r\n%s",
        {tableName, databaseName, sessionName, inMemory ? 1 : 0, RedactSQLText(subQueryText), e.what()});
  }
  Source = ResultDataset.get();
  TACRAdvFieldDefs& defs = Source->AdvFieldDefs();
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TACRAdvFieldDef& d = *defs.GetItem(i);
    TACRFieldLink link;
    link.Name = link.BaseName = d.Name;
    link.TableName = TableName;
    link.TableAlias = Alias;
    link.DataType = d.FieldType;
    link.Size = d.Size;
    link.BlobCompressionAlgorithm = d.BlobCompressionAlgorithm;
    link.BlobCompressionMode = d.BlobCompressionMode;
    link.BlobBlockSize = d.BlobBlockSize;
    link.SourceDataset = Source;
    // Link i starts as source field i; links added later, such as expressions, have no such match,
    // so field numbers are taken from FieldNo.
    link.FieldNo = i;
    Links.push_back(std::move(link));
  }
}

TACRAOTable::~TACRAOTable() {
  try {
    // Both steps go through Source, so they come before the datasets are freed.
    EndReadSources();
    if (Source != nullptr && Source->Active()) Source->SetConditionExpression(nullptr);
  } catch (...) {
    // A destructor never throws; the datasets are freed below either way.
  }
  Source = nullptr;
  ResultDataset.reset();
  own_source_.reset();
}

// Source wins while it is set, so rows still come from the source when ResultDataset is already
// the table being filled. After DropSource only ResultDataset is left.
TACRSQLDataSet& TACRAOTable::Rows() { return Source != nullptr ? *Source : *ResultDataset; }

void TACRAOTable::InternalFirst() { Rows().First(); }
void TACRAOTable::InternalNext() { Rows().Next(); }
bool TACRAOTable::InternalEof() { return Rows().Eof(); }
int64_t TACRAOTable::InternalRecordCount() {
  // After a copy with parameters Source is still set, so the materialized case has to ask
  // ResultDataset for the count.
  return Materialized ? ResultDataset->RecordCount() : Rows().RecordCount();
}

int64_t TACRAOTable::RowCountHint() {
  // A restricted source read once as it moves would have to collect its rows to count them.
  TACRCursor* cursor = ReadOnceByParent ? GetDatasetCursor() : nullptr;
  // Zero means that the rows were not counted, not that there are none.
  if (cursor != nullptr && cursor->IsRestricted()) return 0;
  return RecordCount();
}

bool TACRAOTable::SourceHasField(const std::string& fieldName) {
  return Source != nullptr && Source->AdvFieldDefs().Find(fieldName) != nullptr;
}

TACRCursor* TACRAOTable::GetDatasetCursor() { return Source != nullptr ? Source->Cursor() : nullptr; }

void TACRAOTable::BeginReadSources() {
  if (ReadLocked || Source == nullptr) return;
  TACRCursor* cursor = Source->Cursor();
  if (cursor == nullptr || cursor->IsTemporary()) return;
  Source->BeginRead();
  // Set only after BeginRead has returned: if that throws, EndReadSources has nothing to release.
  ReadLocked = true;
}

void TACRAOTable::EndReadSources() {
  if (!ReadLocked) return;
  // Cleared before the call, so that an EndRead that throws is not repeated by the destructor.
  ReadLocked = false;
  if (Source != nullptr) Source->EndRead();
}

void TACRAOTable::CollectParams(std::vector<TACRExprNode*>& list) {
  TACRAO::CollectParams(list);
  if (cursor_condition_) cursor_condition_->CollectParams(list);
}

void TACRAOTable::SetCursorCondition(std::unique_ptr<TACRSQLExpression> condition) {
  // cursor_condition_ owns the expression and the source gets only its raw pointer, so the
  // expression must stay alive until the source is given null or another one. The saved pointer
  // lets RestoreLinks install it again.
  cursor_condition_ = std::move(condition);
  Source->SetConditionExpression(cursor_condition_.get());
  saved_cursor_condition_ = cursor_condition_.get();
}

// Prepares another run. After a copy the source moves back from own_source_ into ResultDataset,
// which frees the previous result table; after a live run it is already there. Source must still
// be set, which holds with parameters, since DropSource runs only without them.
void TACRAOTable::RestoreLinks() {
  TACRAO::RestoreLinks();
  if (!Live && own_source_) ResultDataset = std::move(own_source_);
  Live = false;
  // The cursor takes back its condition and reads the rows again with the
  // parameters' new values.
  Source->SetConditionExpression(saved_cursor_condition_);
  if (TACRCursor* cursor = Source->Cursor()) cursor->ResetRecordMap();
}

// --- Materialisation ----------------------------------------------------------------------------

bool TACRAOTable::NeedsCopy() {
  if (IsTopLevel && !RequestLive) return true;
  // A negative TopCount means no limit; TOP 0 is a limit too and makes a copy.
  if (TopCount >= 0) return true;
  // More links than source fields means that some columns are not plain fields, for example 4
  // links over 3 fields, and the source alone cannot deliver them.
  if (Source->FieldCount() < static_cast<int32_t>(Links.size())) return true;
  if (DistinctRequested) return true;
  if (!ResultTableName.empty()) return true;
  // A sub-query's own rows cannot be filtered by its cursor: its condition
  // takes effect in a copy.
  if (IsSubQuery && Condition) return true;
  if (!OrderPending) return false;
  if (IsSubQuery) return true;
  // Sub-queries have returned above, so the source is the table the constructor created.
  auto* table = dynamic_cast<TACRSQLTable*>(Source);
  // This test also changes the source: a matching index is set on it, and the live path then needs
  // no sorting. With parameters the order lists are kept, because the next run comes through here
  // again.
  const std::string index = table->FindIndexByFields(OrderFields, OrderDescFields, OrderNoCaseFields);
  if (!index.empty()) table->SetIndexName(index);
  if (table->GetIndexName().empty()) return true;
  // The index gives the order, whether or not a copy is made.
  if (!HasParams) FreeOrderLists();
  return false;
}

void TACRAOTable::Materialize() {
  if (Materialized) return;
  // A requested index is set before NeedsCopy runs, because that reads the table's index name.
  if (!OrderIndexName.empty()) {
    auto* table = dynamic_cast<TACRSQLTable*>(Source);
    bool found = false;
    if (table != nullptr)
      for (const TACRSQLIndexDef& d : table->IndexDefs()) found |= SameName(d.Name, OrderIndexName);
    // For a sub-query the cast gives null and found stays false, so this throw also guards the use
    // of table below.
    if (!found)
      throw EACRException::CreateFmt(11667, "Error - index '%s' does not exist in table '%s'",
                                     {OrderIndexName, TableName});
    table->SetIndexName(OrderIndexName);
  }
  NeedsCopy() ? MaterializeCopy() : MaterializeLive();
}

void TACRAOTable::CreateResultTable() {
  TACRAO::CreateResultTable();
  // On a repeated run with parameters the split has already been made and RestoreLinks has
  // reinstalled the cursor's part. A sub-query keeps its whole condition for the fill.
  if ((HasParams && Reexecuted) || !Condition || IsSubQuery) return;
  // The terms the source's cursor can test by itself move to the cursor; the
  // rest is tested row by row during the fill.
  std::unique_ptr<TACRSQLExpression> own = Condition->ExtractConditionForAO(this);
  if (own) SetCursorCondition(std::move(own));
  // When every term went to the cursor, nothing is left to test row by row.
  if (Condition->IsEmpty()) Condition.reset();
}

// Appends the numbers of the links the expression reads, repeats included; the caller drops these.
// After false the list may be partly filled and is not to be used.
bool TACRAOTable::AddLinksRead(const TACRExprNode* node, std::vector<int32_t>& links) {
  if (const auto* field = dynamic_cast<const TACRExprNodeField*>(node)) {
    if (field->AO == this) {
      links.push_back(field->FieldNo);
      return true;
    }
    // Another operator's column is not read from this source; a reference bound to a
    // cursor (or to nothing) cannot be followed to a link.
    return field->AO != nullptr && field->Cursor == nullptr;
  }
  for (int32_t i = 0; i < node->ChildCount(); ++i)
    if (!AddLinksRead(node->Child(static_cast<size_t>(i)), links)) return false;
  return true;
}

bool TACRAOTable::SourceFieldsRead(std::vector<int32_t>& fieldNos) {
  // The result's columns as the fill takes them.
  std::vector<int32_t> pending = Columns;
  // No visible count means that no column list was set, so each link that is not hidden is a
  // result column.
  if (VisibleCount == 0) {
    pending.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(Links.size()); ++i)
      if (!Links[i].Hidden) pending.push_back(i);
  }
  if (Condition && Condition->Root && !AddLinksRead(Condition->Root.get(), pending)) return false;
  std::vector<uint8_t> seen(Links.size(), 0);
  // Follows links down to source fields. If column 2 is an expression over links 0 and 1, link 2
  // is taken first and adds 0 and 1, whose field numbers then go into fieldNos; link 2 itself adds
  // none.
  while (!pending.empty()) {
    const int32_t l = pending.back();
    pending.pop_back();
    if (l < 0 || l >= static_cast<int32_t>(Links.size())) return false;
    // Keeps a field from being listed twice and ends the walk even if expressions refer to each
    // other in a circle.
    if (seen[static_cast<size_t>(l)] != 0) continue;
    seen[static_cast<size_t>(l)] = 1;
    const TACRFieldLink& link = Links[static_cast<size_t>(l)];
    if (link.IsExpression) {
      if (!link.Expression || (link.Expression->Root && !AddLinksRead(link.Expression->Root.get(), pending)))
        return false;
      continue;
    }
    // A link fed from elsewhere cannot be expressed as a field of this source, so the caller does
    // without narrowing.
    if (link.SourceDataset != Source || link.SourceOperator != nullptr) return false;
    fieldNos.push_back(link.FieldNo);
  }
  return true;
}

void TACRAOTable::MaterializeCopy() {
  // The copy reads only what its columns and row condition need; the cursor's own index
  // and condition fields are always read.
  std::vector<int32_t> fieldNos;
  const bool narrowed = !IsSubQuery && SourceFieldsRead(fieldNos);
  if (narrowed) Source->SetReadFields(&fieldNos);
  // The fill reads the source once from its first row to its last.
  if (!IsSubQuery) Source->SetReadsForwardOnce(true);
  // Moving the owner does not move the object: Source stays valid and feeds the fill while
  // ResultDataset becomes the new table.
  own_source_ = std::move(ResultDataset);
  ResultDataset = Components->CreateTable();
  // Runs after success and failure alike, so a failed fill also lifts the read settings and the
  // read lock.
  auto finish = [&] {
    if (narrowed && Source != nullptr && Source->Active()) Source->SetReadFields(nullptr);
    if (!IsSubQuery && Source != nullptr && Source->Active()) Source->SetReadsForwardOnce(false);
    Live = false;
    // Must come before DropSource: once Source is null, EndReadSources can no longer reach the
    // dataset to end its read.
    EndReadSources();
    if (!HasParams) DropSource();
    Materialized = true;
  };
  try {
    FillResult();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TACRAOTable::DropSource() {
  // The source lets go of the condition first, then is freed, and only then is the expression
  // destroyed, so it never points at a freed one.
  if (Source != nullptr && Source->Active()) Source->SetConditionExpression(nullptr);
  Source = nullptr;
  own_source_.reset();
  cursor_condition_.reset();
  saved_cursor_condition_ = nullptr;
  Condition.reset();
}

void TACRAOTable::MaterializeLive() {
  auto finish = [&] {
    Live = true;
    // The links are saved before the loop below overwrites them, so that RestoreLinks can bring
    // back their original sources and expressions.
    if (HasParams && !LinksSaved) SaveLinks();
    for (TACRFieldLink& l : Links) {
      l.SourceOperator = nullptr;
      l.SourceDataset = ResultDataset.get();
      l.IsExpression = l.IsAggregate = false;
    }
    Materialized = true;
  };
  try {
    if (ReadOnceByParent && !IsSubQuery) {
      // The parent reads the visible columns once in order: the source loads only their
      // fields (and its condition's).
      std::vector<int32_t> fieldNos;
      if (SourceFieldsRead(fieldNos)) Source->SetReadFields(&fieldNos);
      Source->SetReadsForwardOnce(true);
    }
    if (VisibleCount > 0) {
      std::vector<std::string> names, shown;
      for (int32_t i = 0; i < VisibleCount; ++i) {
        const TACRFieldLink& l = Links[Columns[i]];
        if (l.Hidden)
          throw EACRException::CreateFmt(
              11498,
              "Cannot access hidden field: table name = %s, field name = %s, display name = %s, FieldNo = %d",
              {TableName, l.Name, l.DisplayName, Columns[i]});
        if (l.DisplayName.empty())
          throw EACRException::CreateFmt(
              11500, "Error - empty field display name, table name = %s, field name = %s, field no = %d",
              {TableName, l.Name, Columns[i]});
        // names and shown run in parallel: the source's own field name and the name the result
        // shows for it.
        names.push_back(Source->FieldName(l.FieldNo));
        shown.push_back(l.DisplayName);
      }
      Source->First();
      Source->SetProjection(names, shown);
    }
    if (Condition && !IsSubQuery) {
      Condition->AssignDataset(Source->Cursor());
      // With parameters Condition stays owned here for the next run and the source only borrows
      // it. Without them ownership moves to cursor_condition_ and Condition becomes null.
      if (HasParams) {
        Source->SetConditionExpression(Condition.get());
        saved_cursor_condition_ = Condition.get();
      } else {
        SetCursorCondition(std::move(Condition));
      }
    }
    Source->First();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace acr
