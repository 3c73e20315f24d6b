#include "engine/sql/ACRAOGroupBy.h"

#include <algorithm>

#include "engine/foundation/ACRExcept.h"
#include "engine/sql/ACRExprFunctions.h"
#include "engine/sql/ACRSQLDataSets.h"
#include "engine/sql/ACRSQLExpression.h"
#include "engine/sql/ACRSQLSelect.h"

namespace acr {

namespace {

// The tree counts rows only: no field is read and COUNT(*) is its only aggregate.
bool CountsRowsOnly(const TACRExprNode& node) {
  if (dynamic_cast<const TACRExprNodeField*>(&node) != nullptr) return false;
  if (node.Operator == opCountStar && dynamic_cast<const TACRExprNodeAggregated*>(&node) != nullptr) return true;
  if (dynamic_cast<const TACRExprNodeAggregated*>(&node) != nullptr) return false;
  return std::all_of(node.Children.begin(), node.Children.end(),
                     [](const auto& c) { return !c || CountsRowsOnly(*c); });
}

}  // namespace

TACRAOGroupBy::TACRAOGroupBy(std::unique_ptr<TACRAO> input, const TACRFields* groups) {
  Init(std::move(input), nullptr, "", "");
  NoGroupFields = groups == nullptr || groups->Count() == 0;
  // One link per input link, in the same order, so field numbers agree.
  for (int32_t i = 0; i < static_cast<int32_t>(Left->Links.size()); ++i) {
    TACRFieldLink link = LinkOver(Left.get(), i);
    link.DisplayName = Left->Links[i].DisplayName;
    Links.push_back(std::move(link));
  }
  if (NoGroupFields) return;
  std::vector<TACRSortSpecification> order;
  for (int32_t i = 0; i < groups->Count(); ++i) {
    const TACRSelectListItem& item = groups->Items[i];
    std::vector<int32_t> found;
    const int32_t n = FindFields(item.FieldName, item.TableName, true, &found, true);
    if (n != 1 || found.size() != 1)
      throw EACRException::CreateFmt(
          10343, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
          {item.TableName, item.FieldName, i, n});
    GroupFieldNos.push_back(found.front());
    TACRSortSpecification s;
    s.TableName = item.TableName;
    s.FieldName = item.FieldName;
    order.push_back(s);
  }
  previous_key_.resize(GroupFieldNos.size());
  key_scratch_.resize(GroupFieldNos.size());
  // Equal keys arrive together: the input is ordered by them, ascending and
  // case-sensitive.
  Left->SetOrderBySpecification(order, "");
}

void TACRAOGroupBy::SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct) {
  for (const TACRSelectListItem& item : items) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? "*" : item.FieldName;
    std::vector<int32_t> found;
    FindFields(name, item.TableName, false, &found, true);
    if (found.empty())
      throw EACRException::CreateFmt(10341, "Cannot find field %s in table %s", {name, item.TableName});
    if (NoGroupFields) continue;
    for (int32_t f : found) {
      if (std::find(GroupFieldNos.begin(), GroupFieldNos.end(), f) != GroupFieldNos.end()) continue;
      throw EACRException::CreateFmt(10342,
                                     "Field is not included in GROUP BY list. Table name = '%s', Field name = "
                                     "'%s', FieldNo = %d, Found field name = '%s'",
                                     {item.TableName, name, f, Links[f].Name});
    }
  }
  TACRAO::SetSelectList(items, distinct);
  select_count_only_ = NoGroupFields && !items.empty() &&
                       std::all_of(items.begin(), items.end(), [](const TACRSelectListItem& item) {
                         return item.IsExpression && item.Expression->Root && CountsRowsOnly(*item.Expression->Root);
                       });
}

bool TACRAOGroupBy::CountOnlyShortcut() {
  // Any other aggregate, of the select list or of HAVING, needs every row.
  return select_count_only_ && (!Condition || !Condition->Root || CountsRowsOnly(*Condition->Root));
}

void TACRAOGroupBy::GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) {
  if (!accumulating_ && !AggregatesOnly && fieldNo >= 0 && static_cast<size_t>(fieldNo) < readable_.size() &&
      readable_[fieldNo] != 0) {
    CopyValue(value, group_row_[fieldNo]);
    return;
  }
  TACRAO::GetFieldValue(fieldNo, value, allowHidden);
}

int64_t TACRAOGroupBy::InternalRecordCount() {
  if (Materialized) return ResultDataset->RecordCount();
  return Left ? Left->RecordCount() : 0;
}

void TACRAOGroupBy::InitAggregates() {
  for (TACRFieldLink& l : Links)
    if (l.IsExpression && l.IsAggregate && l.Expression) l.Expression->InitAggregates();
  if (Condition && Condition->HasAggregate()) Condition->InitAggregates();
}

void TACRAOGroupBy::Accumulate(int32_t rowCount) {
  accumulating_ = true;
  try {
    for (TACRFieldLink& l : Links)
      if (l.IsExpression && l.IsAggregate && l.Expression) l.Expression->AccumulateAggregates(rowCount);
    if (Condition && Condition->HasAggregate()) Condition->AccumulateAggregates(rowCount);
  } catch (...) {
    accumulating_ = false;
    throw;
  }
  accumulating_ = false;
}

bool TACRAOGroupBy::KeyChanged(bool starting) {
  bool changed = false;
  for (size_t i = 0; i < GroupFieldNos.size(); ++i) {
    TACRVariant& v = key_scratch_[i];
    Left->GetFieldValue(Links[GroupFieldNos[i]].FieldNo, v, true);
    // NULLs are equal here, and text compares case-sensitively.
    if (!starting && !changed && v.Compare(previous_key_[i], false, false, false) != cmpEqual) changed = true;
    std::swap(previous_key_[i], v);
  }
  return changed;
}

void TACRAOGroupBy::TakeGroupRow() {
  if (readable_.empty()) {
    // The input columns that the input filled (the others it never reads).
    readable_.assign(Links.size(), 0);
    group_row_.resize(Links.size());
    for (size_t i = 0; i < Links.size(); ++i) {
      const TACRFieldLink& l = Links[i];
      readable_[i] = !l.IsExpression && l.SourceOperator == Left.get() && l.FieldNo >= 0 &&
                     static_cast<size_t>(l.FieldNo) < Left->Links.size() && !Left->Links[l.FieldNo].Hidden;
    }
  }
  for (size_t i = 0; i < readable_.size(); ++i)
    if (readable_[i] != 0) Left->GetFieldValue(Links[i].FieldNo, group_row_[i], true);
}

void TACRAOGroupBy::ReadGroup() {
  // The input stands on the group's first row.
  InitAggregates();
  KeyChanged(true);
  TakeGroupRow();
  Accumulate(1);
  for (Left->Next(); !Left->Eof(); Left->Next()) {
    if (KeyChanged(false)) return;  // the input now stands on the next group's first row
    Accumulate(1);
  }
}

void TACRAOGroupBy::InternalFirst() {
  at_end_ = false;
  AggregatesOnly = false;
  readable_.clear();
  Left->First();
  if (Left->Eof()) {
    // An aggregate over no rows still answers (COUNT 0, SUM NULL); groups of
    // no rows do not exist.
    if (NoGroupFields && HasAggregateColumns) {
      AggregatesOnly = true;
      InitAggregates();
    } else {
      at_end_ = true;
    }
    return;
  }
  if (!NoGroupFields) {
    ReadGroup();
    return;
  }
  InitAggregates();
  TakeGroupRow();
  if (CountOnlyShortcut()) {
    Accumulate(static_cast<int32_t>(std::min<int64_t>(Left->RecordCount(), INT32_MAX)));
    return;
  }
  for (; !Left->Eof(); Left->Next()) Accumulate(1);
}

void TACRAOGroupBy::InternalNext() {
  if (NoGroupFields || Left->Eof()) {
    at_end_ = true;
    return;
  }
  ReadGroup();
}

}  // namespace acr
