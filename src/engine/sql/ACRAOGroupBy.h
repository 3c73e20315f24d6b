// TACRAOGroupBy: the grouping operator. It reads its input ordered by the
// GROUP BY fields, cuts it into groups of consecutive equal keys, feeds every
// row of a group to the aggregates of the select list and of HAVING and shows
// one row per group. Without GROUP BY the whole input is one group. One
// thread, like the tree.
#pragma once

#include <memory>
#include <vector>

#include "engine/sql/ACRRelationalAlgebra.h"

namespace acr {

class TACRAOGroupBy : public TACRAO {
 public:
  // `groups`: the GROUP BY items (nullptr or empty: no GROUP BY). Each item
  // must name exactly one column of the input (10343 otherwise); the input
  // is ordered by them.
  TACRAOGroupBy(std::unique_ptr<TACRAO> input, const TACRFields* groups);

  // A plain column must exist (10341) and, with GROUP BY, be a grouped one (10342).
  void SetSelectList(const std::vector<TACRSelectListItem>& items, bool distinct) override;
  // Outside the accumulation of a group, columns read the values the group's
  // rows share (taken from its first row), so the input may already stand on
  // the next group.
  void GetFieldValue(int32_t fieldNo, TACRVariant& value, bool allowHidden) override;

  bool NoGroupFields = true;
  std::vector<int32_t> GroupFieldNos;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override { return at_end_; }
  int64_t InternalRecordCount() override;

 private:
  void InitAggregates();
  void Accumulate(int32_t rowCount);
  // Reads the group fields of the input's row; True when they differ from the
  // previous row's (never when `starting`).
  bool KeyChanged(bool starting);
  void TakeGroupRow();
  void ReadGroup();
  // COUNT(*) alone needs no rows: only the input's record count.
  bool CountOnlyShortcut();

  bool at_end_ = false;
  bool accumulating_ = false;
  bool select_count_only_ = false;
  std::vector<TACRVariant> previous_key_;
  std::vector<TACRVariant> key_scratch_;
  // The group's values of the input columns that can be read, by link.
  std::vector<TACRVariant> group_row_;
  std::vector<int32_t> readable_;
};

}  // namespace acr
