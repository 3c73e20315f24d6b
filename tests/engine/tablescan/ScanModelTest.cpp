// Model test of search-condition scans: random tables, random conjunctions of index
// comparisons and lists of keys, residual tests, record filters and ranges; every way of reading the cursor
// (its record set, stepping through the set, stepping by scans, any one record, counts and
// record numbers) gives exactly the rows a plain filter of the stored rows gives, in the
// cursor's order. Longer runs: QUELLIN_SCAN_ROUNDS=N QUELLIN_SCAN_SEED=S.
#include <cstdlib>
#include <random>
#include <set>

#include "ScanEnv.h"

namespace acr::test {
namespace {

// Returns the fallback when the variable is unset. A value is read in base 10, and text that holds
// no number reads as 0; for the rounds that still leaves one round per table, as 0 / 3 + 1 = 1.
int64_t EnvNumber(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoll(v, nullptr, 10) : fallback;
}

// The parameter pairs a name, used as the suffix of the test's name, with the factory that builds
// the table under test.
class ScanModel : public ::testing::TestWithParam<std::pair<const char*, ScanTableFactory>> {};

// The choices of one round. It owns the two expressions while the cursor holds only raw pointers
// to them, so the cursor must let go of them before the round ends. The range fields mean
// something only when range is set.
struct Round {
  std::unique_ptr<AtomExpression> filter, condition;
  bool callback = false;
  bool range = false;
  Values rangeStart{}, rangeEnd{};
  int32_t rangeColumns = 1;
  bool startExclusive = false, endExclusive = false;
};

// Each round picks restrictions at random, works out the expected record IDs from the plain rows,
// then reads the same cursor in five ways and compares every result with that one list. All
// choices come from one generator, so adding or removing a pick changes every round after it for a
// given seed. The default of 120 gives 120 / 3 + 1 = 41 rounds for each of the three tables.
TEST_P(ScanModel, EveryScanPathReturnsTheFilteredRowsInTheCursorsOrder) {
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("QUELLIN_SCAN_SEED", 17));
  const int64_t rounds = EnvNumber("QUELLIN_SCAN_ROUNDS", 120);
  std::mt19937_64 rng(seed);
  auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
  std::set<TACRScanPath> paths;

  for (int table = 0; table < 3; ++table) {
    ScanEnv env(GetParam().second(ScanSchema()));
    // The model of the table: what was stored, under the ID that StoreRow gave it. The comparison
    // only makes IDs usable as map keys; the expected order of rows comes from TableOrder, not
    // from this map.
    std::map<TACRRecordID, Values, bool (*)(const TACRRecordID&, const TACRRecordID&)> rows(
        [](const TACRRecordID& a, const TACRRecordID& b) {
          return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.PageItemNo < b.PageItemNo;
        });
    const int32_t count = pick(200, 400);
    for (int32_t i = 0; i < count; ++i) {
      Values v{pick(0, 39), pick(0, 9), pick(0, 9)};
      rows[StoreRow(env, v)] = v;
    }
    const int32_t ia = env.IndexID("IA");
    // Draws one comparison. Keys reach one step outside the stored values (-1 and 40 for A, -1 and
    // 10 for the others), so some comparisons select nothing and some select every row.
    auto randomAtom = [&]() {
      Atom a;
      a.index = pick(0, 1);
      a.op = static_cast<uint8_t>(pick(1, 5));
      a.columns = a.index == 0 ? 1 : pick(1, 2);
      a.key = {a.index == 0 ? pick(-1, 40) : pick(-1, 10), pick(-1, 10)};
      if (a.op != soEqual && pick(0, 1) == 0) {
        // Narrow ranges too, so that indexes win the costing.
        a.key[0] =
            a.index == 0 ? (a.op == soLess || a.op == soLessOrEqual ? pick(0, 3) : pick(36, 40)) : a.key[0];
      }
      return a;
    };

    for (int64_t round = 0; round < rounds / 3 + 1; ++round) {
      Round r;
      std::vector<Atom> atoms;
      const int32_t n = pick(0, 3);
      for (int32_t i = 0; i < n; ++i) atoms.push_back(randomAtom());
      // Sometimes a lower and an upper bound on one index, so ranges get both ends.
      if (pick(0, 2) == 0) {
        // The upper bound copies the index, column count and key of the lower one and then moves
        // only the first key column, by 0 to 6 on index 0 and 0 to 2 on index 1. A move of 0 is
        // wanted too: it can give a > 5 and a < 5, which no row satisfies, or a >= 5 and a <= 5,
        // which is an equality.
        Atom lo = randomAtom(), hi;
        lo.op = static_cast<uint8_t>(pick(0, 1) == 0 ? soGreater : soGreaterOrEqual);
        hi = lo;
        hi.op = static_cast<uint8_t>(pick(0, 1) == 0 ? soLess : soLessOrEqual);
        hi.key[0] = lo.key[0] + pick(0, lo.index == 0 ? 6 : 2);
        atoms.push_back(lo);
        atoms.push_back(hi);
      }
      // Sometimes a list of keys (repeats and absent values among them), short enough to be
      // looked up key by key.
      if (pick(0, 2) == 0) {
        // Draws 0 to 6 keys, so the list may be empty. Half of the other lists repeat their first
        // key at the end; a row matching that key must still be returned once.
        Atom in;
        in.op = soIn;
        in.index = pick(0, 1);
        for (int32_t k = pick(0, 6); k > 0; --k) in.list.push_back(in.index == 0 ? pick(-1, 40) : pick(-1, 10));
        if (!in.list.empty() && pick(0, 1) == 0) in.list.push_back(in.list.front());
        atoms.push_back(in);
      }
      std::function<bool(const Values&)> residual;
      // A test on the sum of two columns, which cannot be written as a comparison with an index
      // key, so it has to be evaluated on the row. With m = 4 a row with A = 3 and C = 5 is
      // dropped (8 % 4 = 0); with m = 3 it stays.
      if (pick(0, 2) == 0) {
        const int32_t m = pick(2, 4);
        residual = [m](const Values& v) { return (v[0] + v[2]) % m != 0; };
      }
      // With no atoms and no residual test the filter stays null, and the model below treats a
      // null filter as one that holds for every row.
      if (!atoms.empty() || residual) r.filter = std::make_unique<AtomExpression>(env, atoms, residual);
      if (pick(0, 3) == 0)
        r.condition = std::make_unique<AtomExpression>(env, std::vector<Atom>{randomAtom()});
      r.callback = pick(0, 5) == 0;

      TACRCursor& cursor = env.cursor;
      const int32_t order = pick(0, 2);
      cursor.SetIndexName(order == 0 ? "" : (order == 1 ? "IA" : "IBC"));
      cursor.FilterExpression = r.filter.get();
      cursor.ConditionExpression = r.condition.get();
      // One cursor serves all rounds of a table, so whatever the last round may have set is
      // cleared before this round makes its own choices.
      cursor.FilterCallback = nullptr;
      cursor.RangeStart = cursor.RangeEnd = nullptr;
      cursor.IndexFieldCount = 0;
      if (r.callback) {
        // DataSet carries the address of the ScanEnv, not of a real owner, and the callback casts
        // it back. The two casts must name the same type. The rule B != 3 is repeated where the
        // expected rows are worked out, so both places must change together.
        cursor.DataSet = reinterpret_cast<TACRCursorOwner*>(&env);
        cursor.FilterCallback = [](const void* buffer, TACRCursorOwner* owner) {
          return ReadValues(*reinterpret_cast<ScanEnv*>(owner), buffer)[1] != 3;
        };
      }
      // The cursor keeps pointers into these buffers, so they are declared in the round's own
      // scope and outlive every read below.
      Row startKey(env.buffer.size()), endKey(env.buffer.size());
      // A range compares the columns of the current index, so it is drawn only when the cursor has
      // one.
      r.range = cursor.CurrentIndexID != -1 && pick(0, 2) == 0;
      if (r.range) {
        const bool onA = cursor.CurrentIndexID == ia;
        r.rangeColumns = onA ? 1 : pick(1, 2);
        r.rangeStart = {pick(0, 20), pick(0, 5), pick(0, 9)};
        // The first column of the end is never below that of the start, but the last one is drawn
        // freely. With two columns, a start of B = 2, C = 7 and an end of B = 2, C = 1 make a
        // range that holds no row.
        r.rangeEnd = {r.rangeStart[0] + pick(0, 15), r.rangeStart[1] + pick(0, 4), pick(0, 9)};
        r.startExclusive = pick(0, 1) == 1;
        r.endExclusive = pick(0, 1) == 1;
        for (auto* key : {&startKey, &endKey}) {
          const Values& v = key == &startKey ? r.rangeStart : r.rangeEnd;
          for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, key->data(), true);
          env.SetInt("A", v[0], key->data());
          env.SetInt("B", v[1], key->data());
          env.SetInt("C", v[2], key->data());
        }
        cursor.RangeStart = startKey.data();
        cursor.RangeEnd = endKey.data();
        cursor.RangeStartKeyFieldCount = cursor.RangeEndKeyFieldCount = r.rangeColumns;
        cursor.RangeStartExclusive = r.startExclusive;
        cursor.RangeEndExclusive = r.endExclusive;
      }
      // The model ignores IndexFieldCount, so in such a round every stored row is expected.
      if (!cursor.IsRestricted()) cursor.IndexFieldCount = 1;  // restricted only in name

      // The range test of the model. Only the first rangeColumns columns count, so an exclusive
      // start of B = 2 on one column drops every row with B = 2, whatever its C. The -1 in the
      // column list is never used as a subscript, because a range on IA has one column.
      auto inRange = [&](const Values& v) {
        if (!r.range) return true;
        const bool onA = cursor.CurrentIndexID == ia;
        auto cmp = [&](const Values& k) {
          const int32_t cols[2] = {onA ? 0 : 1, onA ? -1 : 2};
          for (int32_t i = 0; i < r.rangeColumns; ++i)
            if (v[cols[i]] != k[cols[i]]) return v[cols[i]] < k[cols[i]] ? -1 : 1;
          return 0;
        };
        const int32_t s = cmp(r.rangeStart), e = cmp(r.rangeEnd);
        return (r.startExclusive ? s > 0 : s >= 0) && (r.endExclusive ? e < 0 : e <= 0);
      };
      // The order comes from walking the table in the cursor's index order, and membership from
      // testing the plain values; no scan by conditions takes part in the expected list.
      std::vector<TACRRecordID> expected;
      for (const TACRRecordID& id : TableOrder(env, cursor.CurrentIndexID)) {
        const Values& v = rows.at(id);
        if ((r.filter == nullptr || r.filter->Holds(v)) &&
            (r.condition == nullptr || r.condition->Holds(v)) && (!r.callback || v[1] != 3) && inRange(v))
          expected.push_back(id);
      }
      SCOPED_TRACE(testing::Message()
                   << "seed " << seed << " table " << table << " round " << round << " order " << order
                   << " atoms " << atoms.size() << " range " << r.range << " expected " << expected.size());
      // The same expression objects serve every reading of the round, so a scan must leave them
      // with all their parts; a part lost in one reading would change the results of the next.
      auto expressionsWhole = [&] {
        if (r.filter) { EXPECT_TRUE(r.filter->AllPresent()); }
        if (r.condition) { EXPECT_TRUE(r.condition->AllPresent()); }
      };

      // 1. The record set.
      env.table->BuildRecordSet(cursor);
      paths.insert(env.table->LastScanPath);
      // Kept now because later reads replace LastScanPath, and step 5 needs to know how the set
      // was built.
      const bool setReadsEveryRecord = env.table->LastScanPath == TACRScanPath::Full;
      expressionsWhole();
      // A set marked as the whole table is checked by size alone: the expected IDs are all taken
      // from the stored rows, so equal counts mean that no row was filtered out.
      if (cursor.RecordBitmap->WholeTable)
        EXPECT_EQ(expected.size(), rows.size());
      else
        EXPECT_EQ(SetIDs(*cursor.RecordBitmap), expected);
      EXPECT_EQ(env.table->GetRecordCount(cursor, false), static_cast<int64_t>(expected.size()));

      // 2. Stepping through the cursor, forward and back.
      auto step = [&](uint8_t mode, auto&& reader) {
        std::vector<TACRRecordID> seen;
        if (mode == rgmNext)
          cursor.SetBOF();
        else
          cursor.SetEOF();
        // Allows one step more than there are rows, enough to reach the end. A reader that never
        // reports the end is stopped here, and its list is then too long to equal the expected
        // one.
        for (size_t guard = 0; guard <= rows.size(); ++guard) {
          if (reader(mode) != rrsRead) break;
          seen.push_back(cursor.CurrentRecordID);
          const Values v = ReadValues(env, cursor.CurrentRecordBuffer);
          EXPECT_EQ(v, rows.at(cursor.CurrentRecordID));
        }
        // Backward reads are turned round so that both directions compare with the same list.
        if (mode == rgmPrior) std::reverse(seen.begin(), seen.end());
        return seen;
      };
      auto getRecord = [&](uint8_t mode) { return env.table->GetRecord(cursor, mode); };
      auto readVisible = [&](uint8_t mode) {
        const uint8_t status = env.table->ReadVisibleRecord(cursor, mode, nullptr);
        // A cursor restricted only in name has none of these four, and its path is not counted as
        // one the random rounds have covered.
        if (cursor.FilterExpression || cursor.ConditionExpression || cursor.FilterCallback ||
            cursor.RangeStart)
          paths.insert(env.table->LastScanPath);
        return status;
      };
      EXPECT_EQ(step(rgmNext, getRecord), expected);
      EXPECT_EQ(step(rgmPrior, getRecord), expected);
      EXPECT_EQ(step(rgmNext, readVisible), expected);
      EXPECT_EQ(step(rgmPrior, readVisible), expected);
      expressionsWhole();

      // 3. Any one record.
      TACRRecordID any;
      const bool found =
          env.table->ScanByConditions(cursor, nullptr, nullptr, true, true, &any, nullptr, false, true);
      EXPECT_EQ(found, !expected.empty());
      if (found) { EXPECT_NE(std::find(expected.begin(), expected.end(), any), expected.end()); }

      // 4. Record numbers.
      if (!expected.empty()) {
        // Record numbers start at 1, so number k stands for expected[k - 1].
        const int64_t k = pick(1, static_cast<int32_t>(expected.size()));
        env.table->SetRecNo(cursor, k);
        EXPECT_EQ(cursor.CurrentRecordID, expected[k - 1]);
        EXPECT_EQ(env.table->GetRecNo(cursor), k);
      }
      // 5. Read once forward, the set not built: each next record is found as the cursor moves
      // when the set's build would read the whole table, else the set is built. Asking the
      // count half-way builds the set and the steps go on from the same record. At the end
      // the cursor's record is still the last one read.
      const bool readsAll = setReadsEveryRecord && cursor.CurrentIndexID == -1 && !r.range;
      cursor.ReadsForwardOnce = true;
      for (const bool countHalfway : {false, true}) {
        // Drops the set left by the steps before, so that each of the two passes starts without
        // one.
        cursor.RecordBitmap->SetValid(false);
        cursor.SetBOF();
        std::vector<TACRRecordID> seen;
        for (size_t guard = 0; guard <= rows.size() && getRecord(rgmNext) == rrsRead; ++guard) {
          seen.push_back(cursor.CurrentRecordID);
          EXPECT_EQ(ReadValues(env, cursor.CurrentRecordBuffer), rows.at(cursor.CurrentRecordID));
          if (!countHalfway) { EXPECT_EQ(cursor.RecordBitmap->IsValid(), !readsAll); }
          // With 7 expected rows the count is asked after the third. With a single row the half is
          // 0, which is never equal to the size here, so the count is not asked.
          if (countHalfway && seen.size() == expected.size() / 2) {
            EXPECT_EQ(env.table->GetRecordCount(cursor, false), static_cast<int64_t>(expected.size()));
          }
        }
        EXPECT_EQ(seen, expected);
        EXPECT_TRUE(cursor.EOF_);
        if (!seen.empty()) { EXPECT_EQ(ReadValues(env, cursor.CurrentRecordBuffer), rows.at(seen.back())); }
      }
      cursor.ReadsForwardOnce = false;
      expressionsWhole();

      // The round's expressions are destroyed at the end of this pass, so the cursor must not keep
      // pointing at them, and the set built for them must not answer for the next round's
      // conditions.
      cursor.FilterExpression = cursor.ConditionExpression = nullptr;
      cursor.RecordBitmap->SetValid(false);
    }
    env.cursor.FilterCallback = nullptr;
    env.cursor.RangeStart = env.cursor.RangeEnd = nullptr;
  }
  // The random rounds walked the table in every way there is.
  for (TACRScanPath p : {TACRScanPath::Full, TACRScanPath::CursorIndex, TACRScanPath::OtherIndexByID,
                         TACRScanPath::OtherIndexByKey, TACRScanPath::KeyList})
    EXPECT_TRUE(paths.count(p)) << "scan path " << static_cast<int>(p) << " never taken";
}

// A record filter that runs a find by key of its own on the same thread (as a check of another
// table may) leaves the walk it runs inside with the conditions that walk planned.
TEST_P(ScanModel, AFindByKeyInsideARecordFilterLeavesTheOuterWalksConditions) {
  // A runs from 0 to 59 without repeats, so each value of A names exactly one record and a find by
  // A has one right answer.
  ScanEnv env(GetParam().second(ScanSchema()));
  std::map<int32_t, TACRRecordID> byA;
  for (int32_t a = 0; a < 60; ++a) byA[a] = StoreRow(env, {a, a % 10, a % 7});
  // The finds inside the callback get a cursor and record buffer of their own, so that they do not
  // move the outer cursor or overwrite the record it is testing. Both cursors work on the same
  // table object, which is what puts the outer walk's conditions at risk.
  StubCursor inner;
  inner.Session = &env.s1;
  inner.TableName = env.table->TableName;
  inner.FieldDefs.Assign(env.table->GetFieldDefs());
  for (int32_t i = 0; i < inner.FieldDefs.GetCount(); ++i) inner.FieldDefs.GetItem(i)->FieldNo = i;
  inner.TableFieldDefs.Assign(env.table->GetFieldDefs());
  inner.IndexDefs.Assign(env.table->GetIndexDefs());
  env.table->InitCursorRecordLayout(inner);
  Row innerRecord(env.buffer.size()), key(env.buffer.size());
  inner.CurrentRecordBuffer = innerRecord.data();
  for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, key.data(), true);

  // Gathers all that the callback needs behind the single owner pointer it is given, and counts
  // the finds and the wrong answers for the checks after the walk.
  struct Probe {
    ScanEnv& env;
    StubCursor& inner;
    Row& key;
    std::map<int32_t, TACRRecordID>& byA;
    int32_t finds = 0, wrong = 0;
  } probe{env, inner, key, byA};
  // Each record tested finds the record of the next A by the index on A.
  env.cursor.DataSet = reinterpret_cast<TACRCursorOwner*>(&probe);
  env.cursor.FilterCallback = [](const void* buffer, TACRCursorOwner* owner) {
    Probe& p = *reinterpret_cast<Probe*>(owner);
    const Values v = ReadValues(p.env, buffer);
    // Wraps from 59 back to 0, so that every find has a record to reach.
    const int32_t next = (v[0] + 1) % 60;
    p.env.SetInt("A", next, p.key.data());
    TACRScanSearchCondition equal;
    equal.Operator = soEqual;
    equal.KeyBuffer = p.key.data();
    equal.KeyFieldCount = 1;
    equal.IndexID = p.env.IndexID("IA");
    TACRRecordID found;
    ++p.finds;
    if (!p.env.table->ScanByConditions(p.inner, nullptr, &equal, true, true, &found, nullptr, false, false) ||
        !(found == p.byA.at(next)))
      ++p.wrong;
    return v[1] != 3;
  };
  // The filter compares A while the cursor is ordered by IBC, so the outer walk has a condition on
  // a different index from the one that orders it.
  AtomExpression filter(env, {Atom{0, soGreaterOrEqual, {20, 0}, 1}});
  env.cursor.FilterExpression = &filter;
  env.cursor.SetIndexName("IBC");

  TACRRecordBitmap set(env.table.get());
  env.table->ScanByConditions(env.cursor, nullptr, nullptr, true, true, nullptr, &set, false, false);
  std::vector<TACRRecordID> expected;
  for (const TACRRecordID& id : TableOrder(env, env.IndexID("IBC"))) {
    const auto at = std::find_if(byA.begin(), byA.end(), [&](const auto& e) { return e.second == id; });
    if (at->first >= 20 && at->first % 10 != 3) expected.push_back(id);
  }
  EXPECT_EQ(SetIDs(set), expected);
  // The filter lets through A from 20 to 59, which is 40 records, and the callback must run once
  // for each of them and for no others. It then rejects those with B = 3 (A = 23, 33, 43 and 53),
  // which leaves 36 in the set.
  EXPECT_EQ(probe.finds, 40);
  EXPECT_EQ(probe.wrong, 0);
  EXPECT_TRUE(filter.AllPresent());
  // The filter and the probe are declared after env and so are destroyed before it; the cursor
  // lets go of them first.
  env.cursor.FilterExpression = nullptr;
  env.cursor.FilterCallback = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Stores, ScanModel, ::testing::ValuesIn(ScanTableFactories()),
                         [](const auto& info) { return std::string(info.param.first); });

}  // namespace
}  // namespace acr::test
