// Result shaping of the operator base: ORDER BY through a temporary index of
// the result table, the result table's fields and placement (INTO or a
// temporary table), and TOP windows that need the sorted rows.
#include <algorithm>
#include <limits>

#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/foundation/ACRUtils.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLSelect.h"
#include "engine/sql/ACRExprNode.h"
#include "engine/tables/ACRCursor.h"

namespace acr {

namespace {

std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& i : items) s += (s.empty() ? "" : ";") + i;
  return s;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return SameName(x, name); });
}

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The most rows an ORDER BY with TOP keeps in memory; a wider window is ordered through the
// result table's index.
constexpr int64_t kMaxTopRowsInMemory = 10000;

// The link reads a stored field as it is, through any number of operators: its values have
// the field's type, as the result table would store them.
bool ReadsAStoredField(const TACRAO* op, int32_t fieldNo) {
  for (int32_t depth = 0; op != nullptr && depth < 1000; ++depth) {
    if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(op->Links.size())) return false;
    const TACRFieldLink& l = op->Links[fieldNo];
    if (l.IsExpression || l.IsAggregate || IsBLOBAdvancedType(l.DataType)) return false;
    if (l.SourceDataset != nullptr) return true;
    op = l.SourceOperator;
    fieldNo = l.FieldNo;
  }
  return false;
}

// An autoincrement column of a source becomes a plain column of the same width.
TACRAdvancedFieldType ResultType(TACRAdvancedFieldType t) {
  return IsAutoIncAdvancedType(t) ? BaseToAdvancedFieldType(AdvancedToBaseFieldType(t)) : t;
}

}  // namespace

void TACRAO::FreeOrderLists() {
  OrderPending = false;
  OrderFieldList.clear();
  OrderDescList.clear();
  OrderNoCaseList.clear();
  OrderLinks.clear();
}

std::string TACRAO::GetOrderFieldName(int32_t link) {
  const TACRFieldLink& l = Links[link];
  if (l.SourceDataset != nullptr && l.SourceDataset != ResultDataset.get()) return l.SourceDataset->FieldName(l.FieldNo);
  // A table operator's links read its source, which is also its first result.
  if (l.SourceDataset != nullptr && IsLeaf && !l.IsExpression) return l.SourceDataset->FieldName(l.FieldNo);
  return l.DisplayName.empty() ? l.Name : l.DisplayName;
}

void TACRAO::SetOrderBySpecification(const std::vector<TACRSortSpecification>& items, const std::string& indexName) {
  if (!indexName.empty()) {
    SetOrderBy("", "", "", indexName, true);
    return;
  }
  std::vector<std::string> fields, desc, noCase;
  std::vector<int32_t> links;
  for (const TACRSortSpecification& item : items) {
    int32_t link;
    if (item.FieldNo >= 1) {
      if (item.FieldNo - 1 >= static_cast<int32_t>(Columns.size()))
        throw EACRException::CreateFmt(11666,
                                       "Invalid field number in ORDER BY clause. FieldNo = %d, number of fields = %d",
                                       {item.FieldNo - 1, static_cast<int32_t>(Columns.size())});
      link = Columns[item.FieldNo - 1];
    } else {
      std::vector<int32_t> found;
      FindFields(item.FieldName, item.TableName, true, &found, false);
      if (found.empty()) RaiseACR(30195, item.FieldName);
      link = found.front();
    }
    // A column already ordered by decides nothing further. Named again (the other way round, or
    // without regard to case) it would change the first key too, as the lists go by name.
    if (std::find(links.begin(), links.end(), link) != links.end()) continue;
    const std::string name = GetOrderFieldName(link);
    // A column that is not selected joins the result as a hidden extra column.
    if (std::find(Columns.begin(), Columns.end(), link) == Columns.end()) {
      Links[link].Hidden = false;
      Columns.push_back(link);
    }
    fields.push_back(name);
    if (item.Descending) desc.push_back(name);
    if (item.CaseInsensitive) noCase.push_back(name);
    links.push_back(link);
  }
  SetOrderBy(Join(fields), Join(desc), Join(noCase), "", true);
  OrderLinks = std::move(links);
}

void TACRAO::SetOrderBy(const std::string& fields, const std::string& descFields, const std::string& noCaseFields,
                        const std::string& indexName, bool useIndex) {
  OrderFields = fields;
  OrderDescFields = descFields;
  OrderNoCaseFields = noCaseFields;
  FreeOrderLists();
  OrderIndexName = indexName;
  UseOrderIndex = useIndex;
  if (!indexName.empty()) return;
  const std::vector<std::string> desc = Split(descFields), noCase = Split(noCaseFields);
  for (const std::string& f : Split(fields)) {
    OrderFieldList.push_back(f);
    OrderDescList.push_back(Listed(desc, f) ? "DESC" : "ASC");
    OrderNoCaseList.push_back(Listed(noCase, f) ? "NO_CASE" : "CASE");
  }
  OrderPending = !OrderFieldList.empty();
}

// --- Result table ------------------------------------------------------------------------------------

void TACRAO::AddResultFieldDefs(TACRSQLTable& table, const std::vector<int32_t>& columns) {
  TACRAdvFieldDefs& defs = table.AdvFieldDefs();
  for (int32_t c : columns) {
    const TACRFieldLink& l = Links[c];
    const std::string base = l.DisplayName.empty() ? l.Name : l.DisplayName;
    std::string name = base;
    for (int32_t n = 1; defs.Find(name) != nullptr; ++n) name = base + "_" + std::to_string(n);
    TACRAdvFieldDef* def = defs.AddFieldDef();
    def->Name = name;
    def->FieldType = ResultType(l.DataType);
    def->Size = l.Size;
    def->BlobCompressionAlgorithm = l.BlobCompressionAlgorithm;
    def->BlobCompressionMode = l.BlobCompressionMode;
    def->BlobBlockSize = l.BlobBlockSize;
  }
}

void TACRAO::PlaceResultTable(TACRSQLTable& table, bool named) {
  if (named) {
    table.SetInMemory(ResultInMemory);
    table.SetDatabaseName(ResultDatabaseName);
    table.SetTemporary(false);
    table.SetTableName(ResultTableName);
  } else {
    table.SetInMemory(false);
    table.SetTemporary(true);
  }
}

void TACRAO::CreateResultTable() {
  if (!ResultTable()) ResultDataset = Components->CreateTable();
  TACRSQLTable& table = *ResultTable();
  table.Close();
  table.AdvFieldDefs().Clear();
  table.IndexDefs().clear();
  table.ForeignKeyDefs().Clear();
  AddResultFieldDefs(table, Columns);
  PlaceResultTable(table, !ResultTableName.empty() && !CopyResult);
  if (OrderPending && !top_in_memory_) CreateOrderIndex(table);
  table.CreateTable();
  table.Open();
}

void TACRAO::CreateOrderIndex(TACRSQLTable& table) {
  TACRSQLIndexDef index;
  do {
    index.Name = GenerateUniqueName("TEMPORARY_TABLE_INDEX_");
  } while (std::any_of(table.IndexDefs().begin(), table.IndexDefs().end(),
                       [&](const TACRSQLIndexDef& d) { return SameName(d.Name, index.Name); }));
  // The index names the result table's own fields: the name of each ordered
  // column where it stands in the result.
  std::vector<std::string> fields, desc, noCase;
  for (size_t k = 0; k < OrderFieldList.size(); ++k) {
    std::string name = OrderFieldList[k];
    if (k < OrderLinks.size()) {
      const auto at = std::find(Columns.begin(), Columns.end(), OrderLinks[k]) - Columns.begin();
      name = table.AdvFieldDefs().GetItem(static_cast<int32_t>(at))->Name;
    }
    fields.push_back(name);
    if (OrderDescList[k] == "DESC") desc.push_back(name);
    if (OrderNoCaseList[k] == "NO_CASE") noCase.push_back(name);
  }
  index.Fields = Join(fields);
  index.DescFields = Join(desc);
  index.CaseInsFields = Join(noCase);
  table.IndexDefs().push_back(index);
}

void TACRAO::FinishResult() {
  TACRSQLTable* table = ResultTable();
  if (OrderPending && UseOrderIndex && table != nullptr && !top_in_memory_) {
    const auto count = static_cast<int32_t>(table->IndexDefs().size());
    if (count != 1) throw EACRException::CreateFmt(11385, "Invalid index count = %d", {count});
    table->SetIndexName(table->IndexDefs().front().Name);
  }
  if (VisibleCount > 0 && VisibleCount < static_cast<int32_t>(Columns.size())) {
    // The extra ORDER BY columns leave the visible result.
    std::vector<std::string> names;
    for (int32_t i = 0; i < VisibleCount; ++i) names.push_back(ResultDataset->FieldName(i));
    ResultDataset->SetProjection(names, names);
  }
  if (CopyResult && !TopActive) {
    TopFirst = 1;
    TopCount = ResultDataset->RecordCount();
    CopyResultRange();
  } else if (TopActive && !TopDuringFill && !top_in_memory_) {
    CopyResultRange();
  }
  Materialized = true;
  ReleaseSources(VisibleCount <= 0, false);
}

// --- ORDER BY with TOP in memory ---------------------------------------------------------------------

bool TACRAO::CanKeepTopRowsInMemory() {
  top_key_pos_.clear();
  top_key_desc_.clear();
  top_key_no_case_.clear();
  if (!(TopActive && OrderPending && TopCount >= 0 && ResultTableName.empty() && !CopyResult)) return false;
  top_keep_ = TopCount + std::max<int64_t>(TopFirst - 1, 0);
  if (top_keep_ > kMaxTopRowsInMemory || OrderLinks.size() != OrderFieldList.size()) return false;
  // The rows compare as the result table's index would order them: values of the stored type,
  // NULL first, descending columns reversed, case-insensitive columns without case.
  for (size_t k = 0; k < OrderLinks.size(); ++k) {
    const auto at = std::find(Columns.begin(), Columns.end(), OrderLinks[k]);
    if (at == Columns.end() || !ReadsAStoredField(this, OrderLinks[k])) return false;
    top_key_pos_.push_back(static_cast<int32_t>(at - Columns.begin()));
    top_key_desc_.push_back(OrderDescList[k] == "DESC");
    top_key_no_case_.push_back(OrderNoCaseList[k] == "NO_CASE");
  }
  return true;
}

int32_t TACRAO::CompareTopKeys(const std::vector<TACRVariant>& a, const std::vector<TACRVariant>& b) const {
  for (size_t k = 0; k < top_key_pos_.size(); ++k) {
    const auto p = static_cast<size_t>(top_key_pos_[k]);
    const TACRCompareResult r = a[p].Compare(b[p], false, top_key_no_case_[k] != 0);
    const int32_t sign = r == cmpLess ? -1 : (r == cmpGreater ? 1 : 0);
    if (sign != 0) return top_key_desc_[k] != 0 ? -sign : sign;
  }
  return 0;
}

bool TACRAO::TopRowBefore(const TopRow& a, const TopRow& b) const {
  const int32_t c = CompareTopKeys(a.Values, b.Values);
  return c != 0 ? c < 0 : a.Arrival < b.Arrival;
}

bool TACRAO::TopRowWanted(const std::vector<TACRVariant>& values) const {
  if (static_cast<int64_t>(top_rows_.size()) < top_keep_) return true;
  // A later arrival with keys equal to the last kept row's sorts after it.
  return top_keep_ > 0 && CompareTopKeys(values, top_rows_.front().Values) < 0;
}

bool TACRAO::OfferTopRow() {
  // With the window full and one integer key, the key is read as an integer and compared with
  // the last kept row's: most rows of a long input go no further, and no variant is filled.
  if (top_key_pos_.size() == 1 && top_keep_ > 0 && static_cast<int64_t>(top_rows_.size()) >= top_keep_) {
    const auto p = static_cast<size_t>(top_key_pos_[0]);
    if (top_last_state_ == 0) {
      // The last kept row changes only when a row enters the window: its key is read once.
      const TACRVariant& last = top_rows_.front().Values[p];
      top_last_null_ = last.IsNull();
      top_last_state_ =
          top_last_null_ || ReadExactInteger(last.Data(), last.DataType(), last.Size(), top_last_key_) ? 1 : 2;
    }
    if (top_key_place_state_ == 0) top_key_place_state_ = GetIntegerFieldPlace(Columns[p], top_key_place_) ? 1 : 2;
    int64_t key = 0;
    bool null = false;
    if (top_last_state_ == 1 && (top_key_place_state_ == 1 ? top_key_place_.Read(key, null)
                                                             : GetFieldInteger(Columns[p], key, null))) {
      // NULL sorts first, as the comparison of values does.
      const int64_t lastKey = top_last_key_;
      int32_t sign = null ? (top_last_null_ ? 0 : -1) : (top_last_null_ ? 1 : (key > lastKey) - (key < lastKey));
      if (top_key_desc_[0] != 0) sign = -sign;
      if (sign >= 0) {
        ++top_arrivals_;
        return false;
      }
    }
  }
  std::vector<TACRVariant>& row = top_candidate_;
  row.resize(Columns.size());
  // The ordering columns first: a row that sorts after every kept row reads nothing more.
  for (int32_t p : top_key_pos_) GetFieldValue(Columns[p], row[p], true);
  ++top_arrivals_;
  if (!TopRowWanted(row)) return false;
  for (size_t i = 0; i < Columns.size(); ++i)
    if (std::find(top_key_pos_.begin(), top_key_pos_.end(), static_cast<int32_t>(i)) == top_key_pos_.end())
      GetFieldValue(Columns[i], row[i], true);
  StoreTopRow(row);
  return true;
}

void TACRAO::KeepTopRow(const std::vector<TACRVariant>& values) {
  ++top_arrivals_;
  if (!TopRowWanted(values)) return;
  top_candidate_.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) CopyValue(top_candidate_[i], values[i]);
  StoreTopRow(top_candidate_);
}

void TACRAO::StoreTopRow(std::vector<TACRVariant>& values) {
  auto before = [this](const TopRow& a, const TopRow& b) { return TopRowBefore(a, b); };
  top_last_state_ = 0;
  if (static_cast<int64_t>(top_rows_.size()) < top_keep_) {
    top_rows_.push_back(TopRow{std::move(values), top_arrivals_});
    values.clear();
    std::push_heap(top_rows_.begin(), top_rows_.end(), before);
    UpdateOnwardTest(false);
    return;
  }
  // The row that sorts last leaves; the new row takes its place and the old values' room.
  std::pop_heap(top_rows_.begin(), top_rows_.end(), before);
  std::swap(top_rows_.back().Values, values);
  top_rows_.back().Arrival = top_arrivals_;
  std::push_heap(top_rows_.begin(), top_rows_.end(), before);
  UpdateOnwardTest(false);
}

void TACRAO::UpdateOnwardTest(bool stop) {
  if (stop || top_onward_state_ == 2) {
    // The cursor may have gone with its dataset; only the one that is still there is cleared.
    if (top_onward_state_ == 1 && top_onward_cursor_ != nullptr && GetDatasetCursor() == top_onward_cursor_)
      top_onward_cursor_->OnwardTest = nullptr;
    top_onward_cursor_ = nullptr;
    top_onward_state_ = 2;
    return;
  }
  if (top_key_pos_.empty() || top_keep_ <= 0 || static_cast<int64_t>(top_rows_.size()) < top_keep_) return;
  const auto p = static_cast<size_t>(top_key_pos_[0]);
  if (top_onward_state_ == 0) {
    // Only a table's own copy, reading its cursor once onward, and where a row is offered to
    // the window as it comes: DISTINCT decides on a row before its key is looked at, and a
    // condition tested here would not be evaluated for the rows passed over (nor raise).
    TACRIntegerFieldPlace place;
    const bool offered = IsLeaf && !DistinctRequested && (!Condition || Condition->IsEmpty());
    TACRCursor* cursor = offered ? GetDatasetCursor() : nullptr;
    if (cursor == nullptr || !cursor->ReadsForwardOnce || cursor->OnwardTest != nullptr ||
        !GetIntegerFieldPlace(Columns[p], place)) {
      top_onward_state_ = 2;
      return;
    }
    top_onward_test_ = TACRIntegerFieldTest{};
    top_onward_test_.Field = place.NullBit;
    top_onward_test_.MemoryOffset = place.Offset;
    top_onward_test_.Type = static_cast<TACRBaseFieldType>(place.Type);
    top_onward_cursor_ = cursor;
  }
  const TACRVariant& last = top_rows_.front().Values[p];
  int64_t key = 0;
  if (!last.IsNull() && !ReadExactInteger(last.Data(), last.DataType(), last.Size(), key)) {
    UpdateOnwardTest(true);
    return;
  }
  // A row enters before the last kept row when its first key sorts before that row's (NULL
  // first), or, with more keys to compare, also when it is equal.
  const bool desc = top_key_desc_[0] != 0, orEqual = top_key_pos_.size() > 1;
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  TACRIntegerFieldTest& t = top_onward_test_;
  using Op = TACRIntegerFieldTest;
  if (!desc) {
    // Below the last key; below a NULL only a NULL, and only when equal keys may enter.
    t.Operator = last.IsNull() ? Op::Less : (orEqual ? Op::LessOrEqual : Op::Less);
    t.Value = last.IsNull() ? kLowest : key;
    t.NullPasses = !last.IsNull() || orEqual;
  } else {
    // Above the last key, which a NULL never is; above a NULL, any value (and a NULL when equal).
    t.Operator = last.IsNull() ? Op::GreaterOrEqual : (orEqual ? Op::GreaterOrEqual : Op::Greater);
    t.Value = last.IsNull() ? kLowest : key;
    t.NullPasses = last.IsNull() && orEqual;
  }
  if (top_onward_state_ == 0) {
    top_onward_cursor_->OnwardTest = &top_onward_test_;
    top_onward_state_ = 1;
  }
}

void TACRAO::WriteTopRows() {
  std::sort(top_rows_.begin(), top_rows_.end(), [this](const TopRow& a, const TopRow& b) { return TopRowBefore(a, b); });
  const auto skip = static_cast<size_t>(std::max<int64_t>(TopFirst - 1, 0));
  for (size_t i = skip; i < top_rows_.size(); ++i) WriteRow(top_rows_[i].Values);
  top_rows_.clear();
}

void TACRAO::CopyResultRange() {
  std::unique_ptr<TACRSQLTable> copy = Components->CreateTable();
  TACRSQLDataSet& old = *ResultDataset;
  const TACRSQLDataSet* oldAddress = &old;
  const int32_t fieldCount = old.FieldCount();
  for (int32_t i = 0; i < fieldCount; ++i) copy->AdvFieldDefs().AddFieldDef()->Assign(*old.AdvFieldDefs().GetItem(i));
  PlaceResultTable(*copy, CopyResult);
  copy->CreateTable();
  copy->Open();
  TACRVariant value;
  int64_t position = 0, copied = 0;
  for (old.First(); !old.Eof(); old.Next()) {
    if (TopCount >= 0 && copied >= TopCount) break;
    ++position;
    if (TopFirst >= 0 && position < TopFirst) continue;
    copy->Append();
    for (int32_t i = 0; i < fieldCount; ++i) {
      old.GetFieldValue(i, value);
      copy->SetFieldValue(i, value);
    }
    copy->Post();
    ++copied;
  }
  ResultDataset = std::move(copy);
  // Links that read the old result now read the copy.
  for (TACRFieldLink& l : Links)
    if (l.SourceDataset == oldAddress) l.SourceDataset = ResultDataset.get();
}

}  // namespace acr
