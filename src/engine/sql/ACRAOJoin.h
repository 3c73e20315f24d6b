// TACRAOJoin: CROSS, INNER, LEFT, RIGHT and FULL joins of two operators. A
// nested loop over the children's result datasets: for each row of the outer
// side an equality filter on the join columns is installed on the inner
// side's cursor, so the inner table presents only the matching rows and can
// use its indexes; a FULL join remembers which inner rows matched and emits
// the others at the end. Where the inner table's index starts with the only
// join column, the outer row's key becomes a range of that index instead of a
// filter, so each outer row costs one seek, not a new plan. With an integer
// key and an inner table on disk, the outer rows are taken in batches and
// visited in key order, so the probes walk the inner index and its rows
// forward instead of jumping over pages a random order would read again and
// again; a join's rows then come batch by batch in key order. A probe reads the
// key's rows straight from the inner index where the inner cursor allows it,
// without building a record set for each outer row. One thread, like the tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/tables/ACRKeyProbe.h"
#include "engine/tables/ACRRecordID.h"

namespace acr {

class TACRExprNode;
class TACRExprNodeConst;
class TACRExprNodeField;

class TACRAOJoin : public TACRAO {
 public:
  // joinKind: 0 CROSS, 1 INNER, 2 LEFT, 3 RIGHT, 4 FULL. Item i of leftList
  // is compared with item i of rightList (ignored for CROSS and NATURAL).
  TACRAOJoin(std::unique_ptr<TACRAO> left, std::unique_ptr<TACRAO> right, uint8_t joinKind, bool natural,
             const TACRFields& leftList, const TACRFields& rightList);
  ~TACRAOJoin() override;

  TACRJoinKind GetJoinKind() override;
  void CollectParams(std::vector<TACRExprNode*>& list) override;

  // Part of an outer join's ON condition that is no key: tested as part of
  // the match, so an outer row whose candidates all fail it comes out with
  // the other side NULL (and WHERE, kept apart, can still remove it).
  std::unique_ptr<TACRSQLExpression> MatchCondition;

  uint8_t JoinKind;
  bool IsCross, IsOuter, IsInner;
  std::vector<int32_t> LeftFields, RightFields;
  std::vector<std::string> LeftFieldNames, RightFieldNames;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Materialize() override;
  void CloseInnerFilter() override;
  void RestorePlainNames() override;

 private:
  void ChooseOuterSide();
  // An index of the side's table that can find its rows by a join key (its first field is one),
  // or empty.
  std::string UsableIndex(bool leftSide);
  void BuildInnerFilter();
  // Whether the inner cursor's index can find each outer row's matches as a range of one key
  // (then probe_field_ is the key's field); planned once per run.
  void PlanProbe(TACRExprNode& equality);
  void ClearProbeRange();
  bool OpenInnerFilter();
  // The batch's integer key of the current outer row written into probe_key_; false when the
  // inner field's type does not hold it exactly (the filter then compares the values).
  bool PutIntegerKey(int64_t key);
  // Points the inner side at probe_key_'s rows: a probe of its index, or else a range of it.
  bool SeekProbeKey();
  // The inner side's next row of the current outer row's key.
  void InnerNext();
  // Moves the inner side on to a row that satisfies MatchCondition; False at its end.
  bool SkipToMatch();
  void SetInnerNull();
  void StartUnmatchedPhase();
  void RememberMatch();
  bool Matched(const TACRRecordID& id) const;
  // Whether the outer rows are visited in batches sorted by key: only where that saves page
  // reads, an integer key probing the index of an inner table on disk.
  bool ChooseBatches();
  // The outer side's walk: its own order, or batch by batch in key order.
  void OuterFirst();
  void OuterNext();
  bool OuterEof() const;
  // Takes the next outer rows (from the outer cursor's current row on) into the batch, sorts
  // them by key and moves the outer cursor to the first.
  void FillBatch();
  void GoToBatchRow();

  std::unique_ptr<TACRSQLExpression> inner_filter_;
  std::vector<TACRExprNodeConst*> filter_constants_;
  TACRExprNodeField* probe_field_ = nullptr;
  // The key of the current outer row in the inner table's record layout: both ends of the
  // inner cursor's range while a probe is on.
  std::vector<uint8_t> probe_key_;
  bool probe_active_ = false;
  // Where the key's field lies in probe_key_ when it is stored as an integer type.
  bool integer_key_ = false;
  TACRIntegerFieldPlace integer_key_place_;
  // The inner index's walk over the current outer row's key (probing_), unless the inner
  // cursor refused it once this run (probe_refused_): then a range serves each key.
  TACRKeyProbe probe_;
  bool probing_ = false;
  bool probe_refused_ = false;
  TACRSQLDataSet* outer_ = nullptr;
  TACRSQLDataSet* inner_ = nullptr;
  bool left_is_outer_ = true;
  bool unmatched_phase_ = false;
  bool filter_active_ = false;
  bool inner_empty_ = false;
  std::vector<TACRRecordID> matched_inner_rows_;
  struct TOuterRow {
    bool Null;
    int64_t Key;
    uint32_t Order;  // place in the outer walk, for equal keys
    TACRRecordID ID;
  };
  bool batching_ = false;
  std::vector<TOuterRow> batch_;
  size_t batch_pos_ = 0;
  // The last outer row the batches took, where the outer walk goes on; none once it ended.
  TACRRecordID resume_id_;
  bool outer_walk_ended_ = false;
};

}  // namespace acr
