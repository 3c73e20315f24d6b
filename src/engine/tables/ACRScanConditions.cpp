/*
 * Shrinks a scan's condition list. OptimizeScanConditions takes the key conditions index by index
 * and offers each to those already kept for that index; MergeScanConditions narrows a kept one in
 * place, leaves both, or proves that no record satisfies the two. Keys of different lengths are
 * compared on their shared leading columns, so an order of 0 means only that those agree, and the
 * column counts then decide.
 */
#include "engine/tables/ACRScanConditions.h"

#include <algorithm>

namespace acr {

// A merge must let through exactly the records that pass both conditions; where one condition
// cannot express that, the answer is KeepBoth.
TACRMergeOutcome MergeScanConditions(TACRScanSearchCondition& a, const TACRScanSearchCondition& b,
                                     int32_t c) {
  using M = TACRMergeOutcome;
  const int32_t na = a.KeyFieldCount;
  const int32_t nb = b.KeyFieldCount;
  const bool aMore = na >= nb;  // "more" and "fewer" include equal counts
  const bool aFewer = na <= nb;
  const bool bMore = nb >= na;
  const bool bFewer = nb <= na;
  auto takeA = [] { return M::Merged; };
  auto takeB = [&] {
    a = b;
    return M::Merged;
  };
  auto takeMore = [&] { return nb > na ? takeB() : takeA(); };   // A on a tie
  auto takeFewer = [&] { return nb < na ? takeB() : takeA(); };  // A on a tie
  // An equality against a strict bound on the same leading values: empty only when the
  // equality fixes at least as many columns as the bound compares.
  auto equalityVsStrict = [&](bool equalityHasMore) { return equalityHasMore ? M::Empty : M::KeepBoth; };
  // The tens digit is a's operator and the units digit b's: 1 equal, 2 less, 3 greater, 4 less or
  // equal, 5 greater or equal. Case 24 is thus r < a with r <= b.
  switch (a.Operator * 10 + b.Operator) {
    case 11:
      if (c != 0) return M::Empty;
      return takeMore();
    case 12:
      if (c > 0) return M::Empty;
      if (c == 0) return equalityVsStrict(aMore);
      return takeA();
    case 13:
      if (c < 0) return M::Empty;
      if (c == 0) return equalityVsStrict(aMore);
      return takeA();
    case 14:
      if (c > 0) return M::Empty;
      // r = (5, 1) already implies r <= 5, so the equality stands alone. r = 5 with r <= (5, 1)
      // needs both: (5, 0) passes and (5, 2) does not.
      if (c < 0 || aMore) return takeA();
      return M::KeepBoth;
    case 15:
      if (c < 0) return M::Empty;
      if (c > 0 || aMore) return takeA();
      return M::KeepBoth;
    case 21:
      if (c < 0) return M::Empty;
      if (c == 0) return equalityVsStrict(bMore);
      return takeB();
    case 22:
      if (c < 0) return takeA();
      // For strict bounds the shorter key is the narrower: r < 5 shuts out every 5, while r < (5,
      // 1) still admits (5, 0).
      if (c == 0) return takeFewer();
      return takeB();
    case 23:
      return c <= 0 ? M::Empty : M::KeepBoth;
    case 24:
      return c <= 0 ? takeA() : takeB();
    case 25:
      // r < 5 and r >= (5, 1) exclude each other, but r < (5, 3) and r >= 5 share (5, 1), so a
      // longer strict key keeps both.
      if (c < 0 || (c == 0 && aFewer)) return M::Empty;
      return M::KeepBoth;
    case 31:
      if (c > 0) return M::Empty;
      if (c == 0) return equalityVsStrict(bMore);
      return takeB();
    case 32:
      return c >= 0 ? M::Empty : M::KeepBoth;
    case 33:
      if (c > 0) return takeA();
      if (c == 0) return takeFewer();
      return takeB();
    case 34:
      if (c > 0 || (c == 0 && aFewer)) return M::Empty;
      return M::KeepBoth;
    case 35:
      return c >= 0 ? takeA() : takeB();
    case 41:
      if (c < 0) return M::Empty;
      if (c > 0 || bMore) return takeB();
      return M::KeepBoth;
    case 42:
      if (c < 0) return takeA();
      if (c > 0) return takeB();
      return M::KeepBoth;
    case 43:
      if (c < 0 || (c == 0 && bFewer)) return M::Empty;
      return M::KeepBoth;
    case 44:
      if (c < 0) return takeA();
      // Inclusive bounds go the other way from strict ones: r <= (5, 1) is narrower than r <= 5,
      // which admits (5, 2).
      if (c == 0) return takeMore();
      return takeB();
    case 45:
    case 54:
      if ((a.Operator == soLessOrEqual ? c < 0 : c > 0)) return M::Empty;
      // r <= 5 and r >= 5 meet in r = 5. With unequal counts, as in r <= 5 and r >= (5, 1), a
      // range remains and both stay.
      if (c == 0 && na == nb) {
        takeMore();
        a.Operator = soEqual;
        return M::Merged;
      }
      return M::KeepBoth;
    case 51:
      if (c > 0) return M::Empty;
      if (c < 0 || bMore) return takeB();
      return M::KeepBoth;
    case 52:
      if (c > 0 || (c == 0 && bFewer)) return M::Empty;
      return M::KeepBoth;
    case 53:
      return c > 0 ? takeA() : takeB();
    case 55:
      if (c > 0) return takeA();
      if (c == 0) return takeMore();
      return takeB();
    default:
      return M::KeepBoth;
  }
}

bool ScanOperatorHolds(uint8_t op, int32_t order) {
  switch (op) {
    case soEqual:
      return order == 0;
    case soLess:
      return order < 0;
    case soGreater:
      return order > 0;
    case soLessOrEqual:
      return order <= 0;
    case soGreaterOrEqual:
      return order >= 0;
    // Any other operator, soNone included, rejects nothing.
    default:
      return true;
  }
}

bool OptimizeScanConditions(std::vector<TACRScanSearchCondition>& conditions,
                            const TACRConditionKeyCompare& compare) {
  if (conditions.size() < 2) return true;  // nothing to merge or repeat
  auto isIndexCondition = [](const TACRScanSearchCondition& c) {
    return c.IndexID != -1 && c.Operator != soNone && c.KeyBuffer != nullptr;
  };
  std::vector<int32_t> indexIDs;
  for (const auto& c : conditions)
    if (isIndexCondition(c) && std::find(indexIDs.begin(), indexIDs.end(), c.IndexID) == indexIDs.end())
      indexIDs.push_back(c.IndexID);

  std::vector<TACRScanSearchCondition> result;
  for (int32_t id : indexIDs) {
    const size_t groupStart = result.size();
    for (const auto& c : conditions) {
      if (!isIndexCondition(c) || c.IndexID != id) continue;
      bool merged = false;
      // Starts at groupStart because keys of different indexes cannot be compared.
      for (size_t k = groupStart; k < result.size() && !merged; ++k) {
        TACRScanSearchCondition& kept = result[k];
        const int32_t order = compare(kept, c, std::min(kept.KeyFieldCount, c.KeyFieldCount));
        switch (MergeScanConditions(kept, c, order)) {
          case TACRMergeOutcome::Empty:
            return false;
          case TACRMergeOutcome::Merged:
            merged = true;
            break;
          case TACRMergeOutcome::KeepBoth:
            break;
        }
      }
      if (!merged) result.push_back(c);
    }
    // A merge can make a kept condition equal to another kept one: drop repeats.
    for (size_t i = groupStart; i < result.size(); ++i)
      for (size_t j = i + 1; j < result.size();) {
        const auto& x = result[i];
        const auto& y = result[j];
        // The counts are tested first, so the comparison covers all columns of both keys. After an
        // erase j stays put, as the next condition has moved into its place.
        if (x.Operator == y.Operator && x.KeyFieldCount == y.KeyFieldCount &&
            compare(x, y, x.KeyFieldCount) == 0)
          result.erase(result.begin() + static_cast<std::ptrdiff_t>(j));
        else
          ++j;
      }
  }
  for (const auto& c : conditions)
    if (!isIndexCondition(c)) result.push_back(c);
  // The caller's list is replaced only here, so a false result leaves it as it was.
  conditions = std::move(result);
  return true;
}

}  // namespace acr
