// TACRAOGroupBy: the grouping operator. It reads its input once, in whatever
// order the input has, finds each row's group among the groups seen so far
// (an ordered set of their keys; a hash of the value for one integer column), feeds the row to that group's state of the
// aggregates of the select list and of HAVING, and then shows one row per
// group in ascending key order. Without GROUP BY the whole input is one
// group. One thread, like the tree.
#pragma once

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

class TACRExprNodeAggregated;

class TACRAOGroupBy : public TACRAO {
 public:
  // `groups`: the GROUP BY items (nullptr or empty: no GROUP BY). Each item
  // must name exactly one column of the input (10343 otherwise).
  TACRAOGroupBy(std::unique_ptr<TACRAO> input, const TACRFields* groups);

  // A plain column must exist (10341) and, with GROUP BY, be a grouped one (10342).
  void SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct) override;
  // Outside the accumulation, columns read the values the group's rows share
  // (taken from its first row): the input has been read to its end by then.
  void GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) override;
  bool GetFieldInteger(int32_t, int64_t&, bool&) override { return false; }
  bool GetIntegerFieldPlace(int32_t, TACRIntegerFieldPlace&) override { return false; }

  bool NoGroupFields = true;
  std::vector<int32_t> GroupFieldNos;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return at_end_; }
  int64_t InternalRecordCount() override;

 private:
  // Orders groups by their keys (NULL first, text case-sensitive); the group
  // number -1 stands for the key of the input's current row.
  struct TKeyLess {
    TACRAOGroupBy* op;
    bool operator()(int32_t a, int32_t b) const;
  };

  void InitAggregates();
  void Accumulate(int32_t rowCount);
  // Every aggregate node of the select list and of HAVING.
  void CollectAggregates();
  void SelectGroup(int32_t group);
  const TACRVariant& KeyValue(int32_t group, size_t i) const;
  // Reads the whole input into the groups' states; `groups_in_order_` lists
  // the groups by ascending key.
  void ReadGroups();
  // The group of the key in key_scratch_, made when new.
  int32_t FindGroup();
  void ShowGroup();
  // Keeps the values of the input's current row for `group` (its first row).
  void TakeGroupRow(int32_t group);
  // COUNT(*) alone needs no rows: only the input's record count.
  bool CountOnlyShortcut();

  bool at_end_ = false;
  bool accumulating_ = false;
  bool select_count_only_ = false;
  std::vector<TACRExprNodeAggregated*> aggregates_;
  // The key of the input's current row.
  std::vector<TACRVariant> key_scratch_;
  // The keys of the groups, GroupFieldNos.size() values per group.
  std::vector<TACRVariant> group_keys_;
  std::set<int32_t, TKeyLess> key_index_{TKeyLess{this}};
  // One grouping column whose keys are integers or NULL: groups are found by the key's
  // value, the order is made once at the end (any other key moves every group to key_index_).
  bool by_value_ = false;
  static constexpr int64_t kSmallKeys = 4096;
  std::vector<int32_t> small_groups_;  // groups of the keys 0..kSmallKeys-1, -1 for none yet
  std::unordered_map<int64_t, int32_t> value_groups_;
  int32_t null_group_ = -1;
  std::vector<int32_t> groups_in_order_;
  size_t shown_ = 0;
  int32_t current_group_ = 0;
  // The groups' values of the input columns that can be read, by link.
  std::vector<TACRVariant> group_rows_;
  std::vector<int32_t> readable_;
  // The input columns the aggregates read for the current row, and the row each was read for.
  std::vector<TACRVariant> input_values_;
  std::vector<uint32_t> input_read_;
  uint32_t row_serial_ = 0;
};

}  // namespace acr
