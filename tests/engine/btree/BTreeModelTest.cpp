// Model-based test of the B-tree index: seeded random inserts, deletes and updates of keys
// (with long runs of equal keys) beside a std::multiset, at a page size of 256 so that
// splits, root splits, merges and collapses happen all the time. After every operation the
// tree passes its integrity check and full scans in both directions equal the model.
// Reproduce a failure with: engine_btree_tests --seed S --ops N
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>

#include "../tablehelpers/ExpectCode.h"
#include "BTreeFuzzFlags.h"
#include "BTreeTestKit.h"
#include "engine/foundation/ACRExcept.h"
#include "engine/foundation/ACRScanSearch.h"

namespace acr::test {
namespace {

// A key of either layout: A is one LargeInt column (NULL allowed); B is a case-insensitive
// text column followed by a descending Integer column.
struct ModelKey {
  std::optional<int64_t> number;
  std::string text;    // as stored (mixed case)
  std::string folded;  // lower case: the order of a case-insensitive column of these letters
  int32_t second = 0;
};

enum class Layout { A, B };

int CompareKeys(Layout layout, const ModelKey& a, const ModelKey& b) {
  if (layout == Layout::A) {
    if (!a.number || !b.number) return a.number ? 1 : (b.number ? -1 : 0);
    return *a.number < *b.number ? -1 : (*a.number > *b.number ? 1 : 0);
  }
  if (a.folded != b.folded) return a.folded < b.folded ? -1 : 1;
  if (a.second != b.second) return a.second > b.second ? -1 : 1;  // descending
  return 0;
}

class Model {
 public:
  Model(Layout layout, uint64_t seed)
      : layout_(layout),
        rng_(seed),
        table_(layout == Layout::A ? std::vector<FieldSpec>{{"K", aftLargeInt}}
                                   : std::vector<FieldSpec>{{"T", aftVarchar, 24}, {"N", aftInteger}}),
        index_(&table_),
        cursor_(table_) {
    auto def = layout == Layout::A ? TestTable::IndexOn({"K"}) : TestTable::IndexOn({"T~", "-N"});
    index_.CreateIndex(&cursor_, *def);
    maxSize_ = layout == Layout::A ? 200 : 60;
  }

  void Run(int64_t ops) {
    for (int64_t i = 0; i < ops; ++i) {
      // Sizes drawn mostly small (the checks after every step cost in proportion), now and
      // then up to the largest, deep tree.
      if (i % 300 == 0) {
        const double u = static_cast<double>(rng_() % 1001) / 1000;
        target_ = static_cast<size_t>(u * u * static_cast<double>(maxSize_));
      }
      Step();
      if (rng_() % 8 != 0) table_.pages.CommitSessionPages(sid());
      Verify(i);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "after operation " << i;
        return;
      }
    }
    // Shrink to nothing: the last deletes collapse the tree down to an empty root leaf.
    while (!keys_.empty()) {
      Delete();
      Verify(-1);
      if (HasFatalFailure()) return;
    }
    // The run grew the tree to at least three levels (root, nodes, leaves) and back.
    EXPECT_GE(maxDepth_, 3);
    TACRBTreePageAccess access(&table_.pages, &index_.KeyRef);
    TACRBTreePage root = access.GetPage(sid(), index_.IndexDef.RootPageNo);
    EXPECT_TRUE(root.IsLeaf());
    EXPECT_EQ(root.EntryCount(), 0);
  }

 private:
  static bool HasFatalFailure() {
    return ::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure();
  }
  int32_t sid() const { return table_.session.SessionID; }

  ModelKey RandomKey() {
    ModelKey k;
    if (layout_ == Layout::A) {
      if (rng_() % 20 != 0) k.number = static_cast<int64_t>(rng_() % 60) - 30;
      return k;
    }
    const int len = 1 + static_cast<int>(rng_() % 3);
    for (int i = 0; i < len; ++i) {
      char c = static_cast<char>('a' + rng_() % 4);
      k.folded += c;
      if (rng_() % 2) c = static_cast<char>(std::toupper(c));
      k.text += c;
    }
    k.second = static_cast<int32_t>(rng_() % 3);
    return k;
  }

  Row RowOf(const ModelKey& k) const {
    Row r = table_.NewRow();
    if (layout_ == Layout::A) {
      if (k.number) table_.Set<int64_t>(r, 0, *k.number);
    } else {
      table_.SetText(r, 0, k.text);
      table_.Set<int32_t>(r, 1, k.second);
    }
    return r;
  }

  struct Entry {
    ModelKey key;
    uint32_t n;
  };
  struct Less {
    Layout layout;
    bool operator()(const Entry& a, const Entry& b) const {
      int c = CompareKeys(layout, a.key, b.key);
      return c != 0 ? c < 0 : a.n < b.n;
    }
  };
  void ModelAdd(uint32_t n, const ModelKey& k) {
    keys_[n] = k;
    model_.insert({k, n});
  }
  void ModelRemove(uint32_t n) {
    model_.erase(model_.find({keys_.at(n), n}));
    keys_.erase(n);
  }

  void Step() {
    const bool grow = keys_.size() < target_;
    const uint64_t dice = rng_() % 100;
    if (keys_.empty() || dice < (grow ? 65u : 30u))
      Insert();
    else if (dice < (grow ? 85u : 75u))
      Delete();
    else
      Update();
    if (rng_() % 100 == 0 && !keys_.empty()) MissingDelete();
  }

  uint32_t PickExisting() {
    auto it = keys_.begin();
    std::advance(it, rng_() % keys_.size());
    return it->first;
  }

  void Insert() {
    const uint32_t n = next_++;
    ModelKey k = RandomKey();
    Row row = RowOf(k);
    const TACRRecordID id = RidOf(n);
    if (rng_() % 2) {
      cursor_.Point(row, id);
      index_.InsertKey(cursor_);
    } else {
      index_.InsertKey(sid(), row.data(), id);
    }
    table_.rows[RidKey(id)] = row;
    ridToN_[RidKey(id)] = n;
    ModelAdd(n, k);
  }

  void Delete() {
    const uint32_t n = PickExisting();
    Row row = RowOf(keys_[n]);
    const TACRRecordID id = RidOf(n);
    if (rng_() % 2) {
      cursor_.Point(row, id);
      index_.DeleteKey(cursor_);
    } else {
      index_.DeleteKey(sid(), row.data(), id);
    }
    table_.rows.erase(RidKey(id));
    ModelRemove(n);
  }

  void Update() {
    const uint32_t n = PickExisting();
    Row before = RowOf(keys_[n]);
    ModelKey k = RandomKey();
    Row after = RowOf(k);
    const TACRRecordID id = RidOf(n);
    if (rng_() % 2) {
      cursor_.Point(after, id, &before);
      index_.UpdateKey(cursor_);
    } else {
      index_.UpdateKey(sid(), before.data(), after.data(), id);
    }
    table_.rows[RidKey(id)] = after;
    ModelRemove(n);
    ModelAdd(n, k);
  }

  // A pair that is not in the index: refused with 20027, the tree unchanged.
  void MissingDelete() {
    const uint32_t n = PickExisting();
    Row row = RowOf(keys_[n]);
    ExpectCode(20027, [&] { index_.DeleteKey(sid(), row.data(), RidOf(next_ + 1000)); });
  }

  void Verify(int64_t op) {
    index_.CheckIntegrity(sid());
    TACRKeyPath path;
    if (index_.First(sid(), path)) maxDepth_ = std::max(maxDepth_, path.Count);
    std::vector<uint32_t> forward, backward;
    for (const TACRRecordID& id : ScanIndex(index_, sid(), true)) forward.push_back(ridToN_.at(RidKey(id)));
    for (const TACRRecordID& id : ScanIndex(index_, sid(), false)) backward.push_back(ridToN_.at(RidKey(id)));
    ASSERT_EQ(forward.size(), model_.size()) << "op " << op;
    // Equal keys keep no particular order in the tree: position by position the key equals
    // the model's, and every record of the model appears once.
    ++generation_;
    auto it = model_.begin();
    for (uint32_t n : forward) {
      auto found = keys_.find(n);
      ASSERT_NE(found, keys_.end()) << "op " << op << ": a deleted record is still indexed";
      ASSERT_EQ(CompareKeys(layout_, found->second, it->key), 0) << "op " << op;
      if (seen_.size() <= n) seen_.resize(n + 1, 0);
      ASSERT_NE(seen_[n], generation_) << "op " << op << ": a record is indexed twice";
      seen_[n] = generation_;
      ++it;
    }
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, forward) << "op " << op;

    // Record numbers round trip on a sample.
    if (op % 16 == 0 && !forward.empty()) {
      const size_t at = rng_() % forward.size();
      const TACRRecordID id = RidOf(forward[at]);
      Row row = RowOf(keys_.at(forward[at]));
      ASSERT_EQ(index_.GetRecNo(sid(), id, nullptr, row.data()), static_cast<int64_t>(at + 1)) << "op " << op;
      TACRRecordID back;
      index_.GetRecordByRecNo(sid(), nullptr, back, static_cast<int64_t>(at + 1));
      ASSERT_EQ(back, id) << "op " << op;
    }
    if (op % 8 == 0) CheckRandomRange(op);
    if (op % 64 == 0) CheckReadsInKeyOrder(op, forward);
  }

  // Keys compared over the leading `columns` columns (layout B: 1 is the text alone).
  int ComparePartial(const ModelKey& a, const ModelKey& b, int32_t columns) const {
    if (layout_ == Layout::B && columns == 1)
      return a.folded == b.folded ? 0 : (a.folded < b.folded ? -1 : 1);
    return CompareKeys(layout_, a, b);
  }

  static bool Holds(uint8_t op, int c) {
    switch (op) {
      case soEqual:
        return c == 0;
      case soLess:
        return c < 0;
      case soGreater:
        return c > 0;
      case soLessOrEqual:
        return c <= 0;
      case soGreaterOrEqual:
        return c >= 0;
      default:
        return true;
    }
  }

  // A random range (any operator, sometimes closed by a second bound) scanned in a random
  // direction: the records are the model's records of the range, in key order.
  void CheckRandomRange(int64_t op) {
    const int32_t columns = layout_ == Layout::B ? 1 + static_cast<int32_t>(rng_() % 2) : 1;
    const ModelKey lowKey = RandomKey(), highKey = RandomKey();
    Row low = RowOf(lowKey), high = RowOf(highKey);
    TACRScanSearchCondition lower, upper;
    lower.Operator = static_cast<uint8_t>(rng_() % 6);
    lower.KeyBuffer = low.data();
    lower.KeyFieldCount = columns;
    const bool closed = rng_() % 2 == 0;
    upper.Operator = rng_() % 2 ? soLess : soLessOrEqual;
    upper.KeyBuffer = high.data();
    upper.KeyFieldCount = columns;
    const bool forward = rng_() % 2 == 0;
    // Forward scans start at the lower bound; backward ones start at the upper one.
    const TACRScanSearchCondition* start = forward || !closed ? &lower : &upper;
    const TACRScanSearchCondition* end = closed ? (forward ? &upper : &lower) : nullptr;
    std::vector<const ModelKey*> expected;
    for (const Entry& e : model_) {
      if (!Holds(lower.Operator, ComparePartial(e.key, lowKey, columns))) continue;
      if (closed && !Holds(upper.Operator, ComparePartial(e.key, highKey, columns))) continue;
      expected.push_back(&e.key);
    }
    // A closed range whose bounds cross (or whose lower operator is not a lower bound) is
    // not what callers build; only ranges the scan can express are compared.
    if (closed && lower.Operator != soGreater && lower.Operator != soGreaterOrEqual) return;
    if (!forward) std::reverse(expected.begin(), expected.end());
    std::vector<uint32_t> got;
    TACRScanPosition* pos = index_.NewScanPosition();
    TACRRecordID id;
    for (bool first = true; index_.RangeSearch(sid(), first, pos, id, nullptr, end, start, forward);
         first = false)
      got.push_back(ridToN_.at(RidKey(id)));
    index_.FreeScanPosition(pos);
    ASSERT_EQ(index_.KeyRef.ColumnCount, static_cast<int32_t>(index_.KeyRef.Columns.size()));
    ASSERT_EQ(got.size(), expected.size()) << "op " << op << " range op " << int(lower.Operator) << " closed "
                                           << closed << " forward " << forward;
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(ComparePartial(keys_.at(got[i]), *expected[i], 2), 0) << "op " << op << " at " << i;
  }

  // Reading next from the beginning and prior from the end, as a cursor does through the
  // table, visits the records in key order (and continues from the cached key paths).
  void CheckReadsInKeyOrder(int64_t op, const std::vector<uint32_t>& forward) {
    for (bool next : {true, false}) {
      std::vector<uint32_t> got;
      Row buffer = table_.NewRow();
      TACRRecordReadRequest req;
      req.Buffer = buffer.data();
      req.GetMode = next ? rgmNext : rgmPrior;
      req.BOF = next;
      req.EOF_ = !next;
      for (index_.GetRecord(sid(), req); req.Status == rrsRead; index_.GetRecord(sid(), req)) {
        got.push_back(ridToN_.at(RidKey(req.RecordID)));
        ASSERT_EQ(buffer, table_.rows.at(RidKey(req.RecordID))) << "op " << op;
      }
      // An empty root answers "not in the index" from either end.
      ASSERT_EQ(req.Status, forward.empty() ? rrsError : (next ? rrsEOF : rrsBOF)) << "op " << op;
      if (!next) std::reverse(got.begin(), got.end());
      ASSERT_EQ(got, forward) << "op " << op << (next ? " next" : " prior");
    }
  }

  Layout layout_;
  std::mt19937_64 rng_;
  TestTable table_;
  TACRBTreeIndex index_;
  WriteCursor cursor_;
  std::unordered_map<uint32_t, ModelKey> keys_;
  std::multiset<Entry, Less> model_{Less{layout_}};
  std::vector<uint64_t> seen_;
  uint64_t generation_ = 0;
  std::unordered_map<uint64_t, uint32_t> ridToN_;
  uint32_t next_ = 0;
  size_t target_ = 0;
  size_t maxSize_ = 0;
  int32_t maxDepth_ = 0;
};

struct ModelCase {
  Layout layout;
  uint64_t seed;
};

class BTreeModel : public ::testing::TestWithParam<ModelCase> {};

// Eight runs of 25,000 operations: 200,000 operations in the suite.
TEST_P(BTreeModel, MatchesMultisetAfterEveryOperation) {
  Model model(GetParam().layout, GetParam().seed);
  model.Run(25000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BTreeModel,
                         ::testing::Values(ModelCase{Layout::A, 1}, ModelCase{Layout::A, 2},
                                           ModelCase{Layout::A, 3}, ModelCase{Layout::A, 4},
                                           ModelCase{Layout::B, 5}, ModelCase{Layout::B, 6},
                                           ModelCase{Layout::B, 7}, ModelCase{Layout::B, 8}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                           return std::string(info.param.layout == Layout::A ? "Int" : "TextInt") + "Seed" +
                                  std::to_string(info.param.seed);
                         });

// The command-line form: --seed S [--ops N] runs both layouts with that seed. It is
// registered by main() only when a seed is given, so the suite lists no idle test.
class SeededModelRun : public ::testing::Test {
 public:
  void TestBody() override {
    for (Layout layout : {Layout::A, Layout::B}) {
      SCOPED_TRACE(layout == Layout::A ? "layout A" : "layout B");
      Model model(layout, *RunFlags().seed);
      model.Run(RunFlags().ops);
    }
  }
};

}  // namespace

void RegisterSeededModelRun() {
  ::testing::RegisterTest("BTreeModelCommandLine", "GivenSeed", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new SeededModelRun; });
}
}  // namespace acr::test

namespace acr::test {
BTreeRunFlags& RunFlags() {
  static BTreeRunFlags flags;
  return flags;
}
}  // namespace acr::test

// --seed S [--ops N]: the model run with that seed; --iterations N [--seed S]: the fuzz run.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  acr::test::BTreeRunFlags& flags = acr::test::RunFlags();
  bool fuzz = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0) flags.seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--ops") == 0) flags.ops = std::strtoll(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--iterations") == 0) {
      flags.iterations = std::strtoll(argv[i + 1], nullptr, 10);
      fuzz = true;
    }
  }
  if (fuzz)
    ::testing::GTEST_FLAG(filter) = "BTreeFuzz.*";
  else if (flags.seed) {
    acr::test::RegisterSeededModelRun();
    ::testing::GTEST_FLAG(filter) = "BTreeModelCommandLine.*";
  }
  return RUN_ALL_TESTS();
}
