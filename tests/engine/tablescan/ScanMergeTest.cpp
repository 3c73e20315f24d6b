// Merging two key comparisons on one index: every operator pair, equal and different key
// column counts, every ordering of the keys, checked against the sets of keys they select.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/tables/ACRScanConditions.h"

namespace acr::test {
namespace {

// Keys of two columns, values 0..3; a condition compares the first n columns.
using Key = std::array<int, 2>;

int Compare(const Key& a, const Key& b, int columns) {
  for (int i = 0; i < columns; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

struct Cond {
  uint8_t op;
  Key key;
  int columns;
};

bool Holds(const Cond& c, const Key& r) { return ScanOperatorHolds(c.op, Compare(r, c.key, c.columns)); }

std::vector<Key> AllKeys() {
  std::vector<Key> keys;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) keys.push_back({a, b});
  return keys;
}

// The merge works on conditions whose keys live in buffers; here the buffer is the Key.
TACRScanSearchCondition ToScan(Cond& c) {
  TACRScanSearchCondition s;
  s.Operator = c.op;
  s.KeyBuffer = &c.key;
  s.KeyFieldCount = c.columns;
  s.IndexID = 7;
  return s;
}

TEST(ScanMerge, EveryOperatorPairIsSoundForEveryKeyOrderAndColumnCount) {
  const std::vector<Key> universe = AllKeys();
  // Keys 1..2 in each column so that both lie strictly inside the universe.
  const std::vector<Key> probes = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  int merged = 0, empty = 0, kept = 0;
  for (uint8_t opA = 1; opA <= 5; ++opA)
    for (uint8_t opB = 1; opB <= 5; ++opB)
      for (int na = 1; na <= 2; ++na)
        for (int nb = 1; nb <= 2; ++nb)
          for (const Key& ka : probes)
            for (const Key& kb : probes) {
              Cond a{opA, ka, na}, b{opB, kb, nb};
              SCOPED_TRACE(testing::Message()
                           << "A op " << int(opA) << " key " << ka[0] << "," << ka[1] << " n " << na
                           << "; B op " << int(opB) << " key " << kb[0] << "," << kb[1] << " n " << nb);
              TACRScanSearchCondition sa = ToScan(a), sb = ToScan(b);
              const int c = Compare(ka, kb, std::min(na, nb));
              const TACRMergeOutcome outcome = MergeScanConditions(sa, sb, c);
              std::vector<Key> both;
              for (const Key& r : universe)
                if (Holds(a, r) && Holds(b, r)) both.push_back(r);
              switch (outcome) {
                case TACRMergeOutcome::Empty:
                  ++empty;
                  EXPECT_TRUE(both.empty()) << "declared empty, but " << both.size() << " keys satisfy both";
                  break;
                case TACRMergeOutcome::Merged: {
                  ++merged;
                  Cond m{sa.Operator, *static_cast<Key*>(sa.KeyBuffer), sa.KeyFieldCount};
                  std::vector<Key> selected;
                  for (const Key& r : universe)
                    if (Holds(m, r)) selected.push_back(r);
                  EXPECT_EQ(selected, both);
                  break;
                }
                case TACRMergeOutcome::KeepBoth:
                  ++kept;
                  break;
              }
            }
  // The table merges and refutes in every shape, not only keeps both.
  EXPECT_GT(merged, 300);
  EXPECT_GT(empty, 150);
  EXPECT_GT(kept, 100);
}

// The named cases: what the table says for them, including the equality that must not be
// called empty when the range compares more columns than it fixes.
TEST(ScanMerge, NamedCases) {
  struct Case {
    const char* what;
    Cond a, b;
    TACRMergeOutcome outcome;
    uint8_t mergedOp;
    int mergedFirst;
    int mergedColumns;
  };
  using M = TACRMergeOutcome;
  const Case cases[] = {
      {"a > 5 and a > 7 -> a > 7", {3, {5, 0}, 1}, {3, {7, 0}, 1}, M::Merged, 3, 7, 1},
      {"a < 5 and a > 7 -> empty", {2, {5, 0}, 1}, {3, {7, 0}, 1}, M::Empty, 0, 0, 0},
      {"a <= 5 and a >= 5 -> a = 5", {4, {5, 0}, 1}, {5, {5, 0}, 1}, M::Merged, 1, 5, 1},
      {"a >= 5 and a <= 5 -> a = 5", {5, {5, 0}, 1}, {4, {5, 0}, 1}, M::Merged, 1, 5, 1},
      {"r = 5 and r > (5,1) hold together", {1, {5, 0}, 1}, {3, {5, 1}, 2}, M::KeepBoth, 0, 0, 0},
      {"r = 5 and r < (5,1) hold together", {1, {5, 0}, 1}, {2, {5, 1}, 2}, M::KeepBoth, 0, 0, 0},
      {"r > (5,1) and r = 5 hold together", {3, {5, 1}, 2}, {1, {5, 0}, 1}, M::KeepBoth, 0, 0, 0},
      {"r < (5,1) and r = 5 hold together", {2, {5, 1}, 2}, {1, {5, 0}, 1}, M::KeepBoth, 0, 0, 0},
      {"r = (5,1) and r > 5 -> empty", {1, {5, 1}, 2}, {3, {5, 0}, 1}, M::Empty, 0, 0, 0},
      {"r = 5 and r = (5,2) -> the longer", {1, {5, 0}, 1}, {1, {5, 2}, 2}, M::Merged, 1, 5, 2},
      {"r <= 5 and r >= (5,0): different lengths stay", {4, {5, 0}, 1}, {5, {5, 0}, 2}, M::KeepBoth, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Cond a = k.a, b = k.b;
    TACRScanSearchCondition sa = ToScan(a), sb = ToScan(b);
    const int c = Compare(a.key, b.key, std::min(a.columns, b.columns));
    ASSERT_EQ(MergeScanConditions(sa, sb, c), k.outcome);
    if (k.outcome != M::Merged) continue;
    EXPECT_EQ(sa.Operator, k.mergedOp);
    EXPECT_EQ((*static_cast<Key*>(sa.KeyBuffer))[0], k.mergedFirst);
    EXPECT_EQ(sa.KeyFieldCount, k.mergedColumns);
  }
}

TEST(ScanMerge, OptimizeGroupsByIndexDropsRepeatsAndFindsContradictions) {
  Cond gt5{3, {5, 0}, 1}, gt7{3, {7, 0}, 1}, lt9{2, {9, 0}, 1}, lt9again{2, {9, 0}, 1}, eq2{1, {2, 0}, 1};
  auto compare = [](const TACRScanSearchCondition& a, const TACRScanSearchCondition& b, int32_t n) {
    return Compare(*static_cast<Key*>(a.KeyBuffer), *static_cast<Key*>(b.KeyBuffer), n);
  };
  TACRScanSearchCondition other = ToScan(eq2);
  other.IndexID = 8;
  TACRScanSearchCondition expression;
  expression.Expression = reinterpret_cast<TACRExpression*>(&gt5);  // never evaluated here
  std::vector<TACRScanSearchCondition> list = {expression,  ToScan(gt5), other,
                                               ToScan(lt9), ToScan(gt7), ToScan(lt9again)};
  ASSERT_TRUE(OptimizeScanConditions(list, compare));
  // Index 7: a > 7 and a < 9 (the repeat of a < 9 gone); then index 8; then the expression.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].IndexID, 7);
  EXPECT_EQ(list[0].Operator, 3);
  EXPECT_EQ((*static_cast<Key*>(list[0].KeyBuffer))[0], 7);
  EXPECT_EQ(list[1].Operator, 2);
  EXPECT_EQ(list[2].IndexID, 8);
  EXPECT_EQ(list[3].Expression, expression.Expression);

  Cond lt3{2, {3, 0}, 1};
  std::vector<TACRScanSearchCondition> contradiction = {ToScan(gt5), ToScan(lt3)};
  EXPECT_FALSE(OptimizeScanConditions(contradiction, compare));
}

}  // namespace
}  // namespace acr::test
