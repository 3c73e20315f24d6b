/*
 * Groups the rows of an input operator and keeps running aggregates for each group, or for all
 * rows together when there are no group fields. InternalFirst reads the input to its end: each
 * row's key goes into key_scratch_, FindGroup turns it into a group number, SelectGroup points the
 * aggregates at that group and Accumulate feeds them the row. The groups are then ordered by key,
 * and InternalNext steps through them. The group number ties the parts together, as it indexes the
 * stored keys, the saved first rows and the aggregates. GetFieldValue depends on accumulating_:
 * while it is set, hidden reads come from the current input row, afterwards from the group's saved
 * row.
 */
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
  // A node without children, such as a constant, passes, because all_of is true for an empty list.
  // COUNT(*) is accepted before the general aggregate test would refuse it.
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
  for (int32_t i = 0; i < groups->Count(); ++i) {
    const TACRSelectListItem& item = groups->Items[i];
    std::vector<int32_t> found;
    const int32_t n = FindFields(item.FieldName, item.TableName, true, &found, true);
    // The name must match exactly one column, so an ambiguous name is refused just like a missing
    // one.
    if (n != 1 || found.size() != 1)
      throw EACRException::CreateFmt(
          10343, "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
          {item.TableName, item.FieldName, i, n});
    // These are positions in Links, not in the input; ReadGroups goes through Links[...].FieldNo
    // to reach the input column.
    GroupFieldNos.push_back(found.front());
  }
  key_scratch_.resize(GroupFieldNos.size());
}

void TACRAOGroupBy::SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct) {
  for (const TACRSelectListItem& item : items) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? "*" : item.FieldName;
    std::vector<int32_t> found;
    FindFields(name, item.TableName, false, &found, true);
    if (found.empty())
      throw EACRException::CreateFmt(10341, "Cannot find field %s in table %s", {name, item.TableName});
    // Without group fields a plain column only has to exist; there is no list it must belong to.
    if (NoGroupFields) continue;
    // An item that stands for all fields can find many columns, and every one of them has to be
    // grouped.
    for (int32_t f : found) {
      if (std::find(GroupFieldNos.begin(), GroupFieldNos.end(), f) != GroupFieldNos.end()) continue;
      throw EACRException::CreateFmt(10342,
                                     "Field is not included in GROUP BY list. Table name = '%s', Field name = "
                                     "'%s', FieldNo = %d, Found field name = '%s'",
                                     {item.TableName, name, f, Links[f].Name});
    }
  }
  TACRAO::SetSelectList(items, distinct);
  // The test for an empty list is needed because all_of would be true for it.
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
  if (accumulating_ && allowHidden && fieldNo >= 0 && static_cast<size_t>(fieldNo) < Links.size() && !Links[fieldNo].IsExpression) {
    // Aggregates of one row that read the same column (SUM(v), AVG(v)) read it from the
    // input once.
    if (input_values_.size() < Links.size()) {
      input_values_.resize(Links.size());
      input_read_.assign(Links.size(), 0);
    }
    TACRVariant& kept = input_values_[static_cast<size_t>(fieldNo)];
    // A kept value counts only when its serial is that of the current row. Serial 0 means never
    // read, and Accumulate makes sure that no row carries it.
    if (input_read_[static_cast<size_t>(fieldNo)] != row_serial_) {
      TACRAO::GetFieldValue(fieldNo, kept, allowHidden);
      input_read_[static_cast<size_t>(fieldNo)] = row_serial_;
    }
    CopyValue(value, kept);
    return;
  }
  // Outside accumulation a column comes from the first row saved for the current group, at group *
  // width + fieldNo. With AggregatesOnly there was no row to save, so the base class answers.
  if (!accumulating_ && !AggregatesOnly && fieldNo >= 0 && static_cast<size_t>(fieldNo) < readable_.size() &&
      readable_[fieldNo] != 0) {
    CopyValue(value, group_rows_[static_cast<size_t>(current_group_) * readable_.size() + fieldNo]);
    return;
  }
  TACRAO::GetFieldValue(fieldNo, value, allowHidden);
}

int64_t TACRAOGroupBy::InternalRecordCount() {
  // Until the result is materialized the input's row count is given, although there may be fewer
  // groups.
  if (Materialized) return ResultDataset->RecordCount();
  return Left ? Left->RecordCount() : 0;
}

namespace {

void CollectAggregateNodes(TACRExprNode* node, std::vector<TACRExprNodeAggregated*>& out) {
  if (node == nullptr) return;
  if (auto* a = dynamic_cast<TACRExprNodeAggregated*>(node)) {
    out.push_back(a);
    // The walk stops at an aggregate, so one nested in its arguments is not listed separately.
    return;
  }
  for (auto& c : node->Children) CollectAggregateNodes(c.get(), out);
}

}  // namespace

void TACRAOGroupBy::CollectAggregates() {
  // The list holds plain pointers into the expression trees, so InternalFirst rebuilds it at every
  // start.
  aggregates_.clear();
  for (TACRFieldLink& l : Links)
    if (l.IsExpression && l.IsAggregate && l.Expression) CollectAggregateNodes(l.Expression->Root.get(), aggregates_);
  if (Condition && Condition->HasAggregate()) CollectAggregateNodes(Condition->Root.get(), aggregates_);
}

void TACRAOGroupBy::InitAggregates() {
  for (TACRFieldLink& l : Links)
    if (l.IsExpression && l.IsAggregate && l.Expression) l.Expression->InitAggregates();
  if (Condition && Condition->HasAggregate()) Condition->InitAggregates();
}

void TACRAOGroupBy::SelectGroup(int32_t group) {
  current_group_ = group;
  for (TACRExprNodeAggregated* a : aggregates_) a->SelectGroup(group);
}

void TACRAOGroupBy::Accumulate(int32_t rowCount) {
  accumulating_ = true;
  // A new input row: columns read for the last one are read again.
  if (++row_serial_ == 0) {
    // Once the serial wraps, old marks could equal new serials and pass off stale values as
    // current, so all are reset and counting goes on from 1.
    std::fill(input_read_.begin(), input_read_.end(), 0);
    row_serial_ = 1;
  }
  try {
    // The aggregate nodes of the select list and of HAVING, in the order of their trees.
    for (TACRExprNodeAggregated* a : aggregates_) a->AccumulateAggregates(rowCount);
  } catch (...) {
    // The flag must also drop on an error, or later reads would still be answered from the input
    // row.
    accumulating_ = false;
    throw;
  }
  accumulating_ = false;
}

const TACRVariant& TACRAOGroupBy::KeyValue(int32_t group, size_t i) const {
  // Group -1 stands for the key of the current row, so the ordered set can be searched without
  // storing that key first. Stored keys lie back to back: with 3 group fields, group 2 starts at
  // index 6.
  return group < 0 ? key_scratch_[i] : group_keys_[static_cast<size_t>(group) * GroupFieldNos.size() + i];
}

bool TACRAOGroupBy::TKeyLess::operator()(int32_t a, int32_t b) const {
  for (size_t i = 0; i < op->GroupFieldNos.size(); ++i) {
    // NULLs are equal and sort first, and text compares case-sensitively.
    const TACRCompareResult r = op->KeyValue(a, i).Compare(op->KeyValue(b, i), false, false, false);
    if (r != cmpEqual) return r == cmpLess;
  }
  return false;
}

void TACRAOGroupBy::TakeGroupRow(int32_t group) {
  if (readable_.empty()) {
    // The input columns that the input filled (the others it never reads).
    readable_.assign(Links.size(), 0);
    for (size_t i = 0; i < Links.size(); ++i) {
      // Must run while the input still stands on the group's first row. The flags are worked out
      // once per pass, as InternalFirst clears them.
      const TACRFieldLink& l = Links[i];
      readable_[i] = !l.IsExpression && l.SourceOperator == Left.get() && l.FieldNo >= 0 &&
                     static_cast<size_t>(l.FieldNo) < Left->Links.size() && !Left->Links[l.FieldNo].Hidden;
    }
  }
  const size_t width = readable_.size(), at = static_cast<size_t>(group) * width;
  if (group_rows_.size() < at + width) group_rows_.resize(at + width);
  for (size_t i = 0; i < width; ++i)
    if (readable_[i] != 0) Left->GetFieldValue(Links[i].FieldNo, group_rows_[at + i], true);
}

int32_t TACRAOGroupBy::FindGroup() {
  const size_t width = GroupFieldNos.size();
  int64_t value = 0;
  const TACRVariant& first = key_scratch_[0];
  if (by_value_ && !first.IsNull() && !IntegerValue(first, value)) {
    // Keys of other types compare with integers by value (5.0 and 5 are one group): from
    // here on every group is found through the ordered set.
    by_value_ = false;
    // The groups found so far move into the set, otherwise later rows would not find them and
    // would open them again.
    for (int32_t g = 0; g < static_cast<int32_t>(group_keys_.size() / width); ++g) key_index_.insert(g);
  }
  int32_t* slot = nullptr;
  if (by_value_) {
    if (first.IsNull()) {
      slot = &null_group_;
    } else if (value >= 0 && value < kSmallKeys) {
      // Small keys, the usual codes and numbers of a grouping column, index a vector.
      const auto at = static_cast<size_t>(value);
      // Grows to twice the size needed, up to kSmallKeys: key 10 makes 22 slots. -1 marks a key
      // without a group.
      if (small_groups_.size() <= at) small_groups_.resize(std::min<size_t>(kSmallKeys, (at + 1) * 2), -1);
      slot = &small_groups_[at];
    } else {
      // An existing entry keeps its group number; only a new key gets -1.
      slot = &value_groups_.try_emplace(value, -1).first->second;
    }
    if (*slot >= 0) return *slot;
  } else if (auto found = key_index_.find(-1); found != key_index_.end()) {
    return *found;
  }
  const auto group = static_cast<int32_t>(group_keys_.size() / width);
  // Copied with its data, because the next row overwrites key_scratch_. The key must be stored
  // before the insert below, whose comparison reads it by group number.
  for (const TACRVariant& v : key_scratch_) group_keys_.emplace_back().Assign(v, true);
  if (slot != nullptr)
    *slot = group;
  else
    key_index_.insert(group);
  TakeGroupRow(group);
  return group;
}

void TACRAOGroupBy::ReadGroups() {
  // The input stands on its first row.
  const size_t width = GroupFieldNos.size();
  group_keys_.clear();
  key_index_.clear();
  value_groups_.clear();
  small_groups_.clear();
  null_group_ = -1;
  // Lookup by integer value works for a single group field only; several fields use the ordered
  // set from the start.
  by_value_ = width == 1;
  for (; !Left->Eof(); Left->Next()) {
    for (size_t i = 0; i < width; ++i) Left->GetFieldValue(Links[GroupFieldNos[i]].FieldNo, key_scratch_[i], true);
    const int32_t group = FindGroup();
    // Neighbouring rows of one group skip the switch. InternalFirst has already selected group 0,
    // the number the first row gets.
    if (group != current_group_) SelectGroup(group);
    Accumulate(1);
  }
  if (by_value_) {
    groups_in_order_.resize(group_keys_.size() / width);
    for (int32_t g = 0; g < static_cast<int32_t>(groups_in_order_.size()); ++g) groups_in_order_[g] = g;
    // Groups are numbered as they appear, so they still need sorting: keys 7, 3, NULL are groups
    // 0, 1, 2 and are shown as 2, 1, 0. The set on the other branch is already in order.
    std::sort(groups_in_order_.begin(), groups_in_order_.end(), TKeyLess{this});
  } else {
    groups_in_order_.assign(key_index_.begin(), key_index_.end());
  }
}

void TACRAOGroupBy::ShowGroup() {
  if (shown_ >= groups_in_order_.size()) {
    at_end_ = true;
    return;
  }
  SelectGroup(groups_in_order_[shown_]);
}

void TACRAOGroupBy::InternalFirst() {
  at_end_ = false;
  AggregatesOnly = false;
  readable_.clear();
  group_rows_.clear();
  groups_in_order_.clear();
  shown_ = 0;
  // The order matters: SelectGroup walks the list that CollectAggregates builds, and the
  // aggregates are initialized before a group is selected.
  CollectAggregates();
  InitAggregates();
  SelectGroup(0);
  Left->First();
  if (Left->Eof()) {
    // An aggregate over no rows still answers (COUNT 0, SUM NULL); groups of
    // no rows do not exist.
    if (NoGroupFields && HasAggregateColumns) {
      AggregatesOnly = true;
    } else {
      at_end_ = true;
    }
    return;
  }
  if (!NoGroupFields) {
    ReadGroups();
    ShowGroup();
    return;
  }
  // Saved before the loop below moves the input off its first row, so plain columns can still be
  // read afterwards.
  TakeGroupRow(0);
  if (CountOnlyShortcut()) {
    // The whole count goes in with one call and no further row is read. It is capped because
    // Accumulate takes an Int32.
    Accumulate(static_cast<int32_t>(std::min<int64_t>(Left->RecordCount(), INT32_MAX)));
    return;
  }
  for (; !Left->Eof(); Left->Next()) Accumulate(1);
}

void TACRAOGroupBy::InternalNext() {
  // Without group fields the result is a single row, so the first step ends it.
  if (NoGroupFields) {
    at_end_ = true;
    return;
  }
  ++shown_;
  ShowGroup();
}

}  // namespace acr
