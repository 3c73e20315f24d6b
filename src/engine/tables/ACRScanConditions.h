// Simplifying the conditions of one scan: merging two key comparisons on one index into one,
// or proving they can never hold together, and dropping repeats. Pure functions over the
// caller's list; the key comparison is supplied by the caller (the index's).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/ACRScanSearch.h"

namespace acr {

enum class TACRMergeOutcome : uint8_t {
  KeepBoth,  // no merge: both conditions stay
  Merged,    // `kept` now stands for both; the new condition is dropped
  Empty,     // no record satisfies both
};

// Merges `added` into `kept` (same index, both key comparisons). `order` is the comparison of
// kept's key with added's key over the smaller of the two key column counts. An equality and
// a strict range that agree on the shorter key are contradictory only when the equality has
// at least as many columns (r = 5 and r > (5, 1) hold together for r = (5, 2)).
TACRMergeOutcome MergeScanConditions(TACRScanSearchCondition& kept, const TACRScanSearchCondition& added,
                                     int32_t order);

// Compares the keys of two conditions on one index over `columns` key columns.
using TACRConditionKeyCompare = std::function<int32_t(const TACRScanSearchCondition& a,
                                                      const TACRScanSearchCondition& b, int32_t columns)>;

// Index conditions grouped by index (in order of first appearance), each group merged and
// cleared of repeats, then the expression conditions. False when the conditions contradict
// each other (the scan is empty).
bool OptimizeScanConditions(std::vector<TACRScanSearchCondition>& conditions,
                            const TACRConditionKeyCompare& compare);

// Whether a comparison result (record key against condition key) satisfies the operator.
bool ScanOperatorHolds(uint8_t op, int32_t order);

}  // namespace acr
