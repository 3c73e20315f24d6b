// The index: building from a table, reads in key order with their statuses, range scans per
// operator in both directions and resumed, estimates, record numbers, duplicate removal,
// uniqueness, and the refusal of keys too wide for a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "../tablehelpers/ExpectCode.h"
#include "BTreeTestKit.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/tables/ACRRecordBitmap.h"

namespace acr::test {
namespace {

// Fields K LargeInt and V Integer; rows are stored in the table, keys in the index on K (or
// on K, V).
struct Tree {
  // The constructor prepares the definition only; no tree exists until Create runs. The default
  // page size of 256 keeps pages small, so that a few dozen keys are enough to split leaves.
  explicit Tree(std::vector<std::string> columns = {"K"}, bool unique = false, uint16_t pageSize = 256)
      : table({{"K", aftLargeInt}, {"V", aftInteger}}, pageSize), index(&table), cursor(table) {
    def = TestTable::IndexOn(columns, unique);
  }
  int32_t sid() const { return table.session.SessionID; }
  Row RowOf(int64_t k, int32_t v = 0) const {
    Row r = table.NewRow();
    table.Set<int64_t>(r, 0, k);
    table.Set<int32_t>(r, 1, v);
    return r;
  }
  // Adds a record to the table (and to the index once it exists).
  TACRRecordID Add(int64_t k, int32_t v = 0) {
    // Identifiers come from a running number, so they follow the order of insertion and not the
    // key order. The row is stored first because the index then builds its key from the stored
    // bytes.
    const TACRRecordID id = RidOf(next++);
    table.rows[RidKey(id)] = RowOf(k, v);
    // Before Create a record lands in the table alone and CreateIndex has to pick it up;
    // afterwards each Add puts its own key into the tree.
    if (created) index.InsertKey(sid(), table.rows[RidKey(id)].data(), id);
    return id;
  }
  void Create() {
    index.CreateIndex(&cursor, *def);
    created = true;
  }
  int64_t KeyOf(const TACRRecordID& id) const {
    int64_t k;
    std::memcpy(&k, table.rows.at(RidKey(id)).data() + table.data.defs.GetItem(0)->MemoryOffset, 8);
    return k;
  }
  std::vector<int64_t> Keys(const std::vector<TACRRecordID>& ids) const {
    std::vector<int64_t> keys;
    for (auto& id : ids) keys.push_back(KeyOf(id));
    return keys;
  }
  // The condition keeps a pointer into bound, not a copy, so the row must outlive the scans that
  // use the condition. A columns value below the index's column count compares the leading columns
  // alone.
  TACRScanSearchCondition Condition(uint8_t op, Row& bound, int32_t columns = 1) const {
    TACRScanSearchCondition c;
    c.Operator = op;
    c.KeyBuffer = bound.data();
    c.KeyFieldCount = columns;
    c.IndexID = 1;
    return c;
  }
  // Runs a range scan to its end: the identifiers in scan order.
  std::vector<TACRRecordID> Range(const TACRScanSearchCondition* start, const TACRScanSearchCondition* end,
                                  bool forward) {
    std::vector<TACRRecordID> ids;
    TACRScanPosition* pos = index.NewScanPosition();
    TACRRecordID id;
    // The first call starts the scan and the later ones continue from pos, so no record buffer is
    // needed. RangeSearch takes the end condition before the start condition, the reverse of this
    // helper's own parameters.
    for (bool first = true; index.RangeSearch(sid(), first, pos, id, nullptr, end, start, forward);
         first = false)
      ids.push_back(id);
    index.FreeScanPosition(pos);
    return ids;
  }

  TestTable table;
  TACRBTreeIndex index;
  WriteCursor cursor;
  std::unique_ptr<TACRIndexDef> def;
  uint32_t next = 0;
  bool created = false;
};

TEST(BTreeIndex, CreateIndexInsertsEveryRecordOfTheTable) {
  Tree t;
  // These 21 keys are unsorted and hold 5 and 7 twice. They are added before Create, so they reach
  // the tree through CreateIndex or not at all.
  for (int64_t k : {5, -3, 9, 5, 0, 12, 7, 7, 1, 2, 3, 4, 6, 8, 10, 11, 13, 14, 15, 16, 17})
    t.Add(k, static_cast<int32_t>(k));
  t.Create();
  EXPECT_NE(t.def->RootPageNo, -1);
  EXPECT_EQ(t.def->RootPageNo, t.index.IndexDef.RootPageNo);
  const std::vector<int64_t> keys = t.Keys(ScanIndex(t.index, t.sid(), true));
  // The count catches lost or repeated entries, which the order check alone would let pass, since
  // is_sorted accepts equal neighbours.
  EXPECT_EQ(keys.size(), t.table.rows.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  t.index.CheckIntegrity(t.sid());
}

TEST(BTreeIndex, GetRecordStatuses) {
  Tree t;
  t.Create();
  TACRRecordReadRequest req;
  std::vector<uint8_t> buffer(GetRecordSize(t.table.data.defs));
  req.Buffer = buffer.data();
  req.GetMode = rgmNext;
  Tree none;  // never created: no root page
  none.index.Open(*none.def);
  // Without a root page the read answers rrsEOF, in contrast to the root without entries at the
  // end of this test, which answers rrsError.
  none.index.GetRecord(none.sid(), req);
  EXPECT_EQ(req.Status, rrsEOF);

  // Inserted as 30, 10, 20, the records come in key order as b, c, a; following the identifiers
  // would give a, b, c.
  const TACRRecordID a = t.Add(30), b = t.Add(10), c = t.Add(20);
  // Each read starts from a fresh request, so flags set by the previous result cannot leak in.
  // Unless the read starts at either end, the current record's values go into the buffer first, as
  // a cursor would have them there.
  auto read = [&](uint8_t mode, bool bof, bool eof, TACRRecordID from = {}) {
    req = TACRRecordReadRequest{};
    req.Buffer = buffer.data();
    req.GetMode = mode;
    req.BOF = bof;
    req.EOF_ = eof;
    req.RecordID = from;
    auto row = t.table.rows.find(RidKey(from));
    if (!bof && !eof && row != t.table.rows.end())
      std::memcpy(buffer.data(), row->second.data(), buffer.size());
    t.index.GetRecord(t.sid(), req);
  };
  read(rgmNext, true, false);
  EXPECT_EQ(req.Status, rrsRead);
  EXPECT_EQ(req.RecordID, b);
  EXPECT_EQ(buffer, t.table.rows.at(RidKey(b)));  // the record itself was read
  read(rgmNext, false, false, b);
  EXPECT_EQ(req.RecordID, c);
  read(rgmNext, false, false, c);
  EXPECT_EQ(req.RecordID, a);
  read(rgmNext, false, false, a);
  EXPECT_EQ(req.Status, rrsEOF);
  EXPECT_EQ(req.EOF_, 1);
  EXPECT_EQ(req.BOF, 0);
  read(rgmPrior, false, true);
  EXPECT_EQ(req.RecordID, a);
  read(rgmPrior, false, false, b);
  EXPECT_EQ(req.Status, rrsBOF);
  EXPECT_EQ(req.BOF, 1);
  EXPECT_EQ(req.EOF_, 0);
  read(rgmNext, false, false, RidOf(999));  // not in the index
  EXPECT_EQ(req.Status, rrsError);
  ExpectCode(20053, [&] { read(rgmCurrent, false, false, a); });

  Tree empty;
  empty.Create();
  const TACRRecordID only = empty.Add(1);
  empty.index.DeleteKey(empty.sid(), empty.table.rows.at(RidKey(only)).data(), only);
  req = TACRRecordReadRequest{};
  req.GetMode = rgmNext;
  req.BOF = 1;
  empty.index.GetRecord(empty.sid(), req);  // a root without entries
  EXPECT_EQ(req.Status, rrsError);
}

// A read continues from the session's cached path only while the tree is unchanged: after
// keys went in (and pages split) the next record is still the right one.
TEST(BTreeIndex, CachedPathsAreDroppedWhenKeysChange) {
  Tree t;
  t.Create();
  std::vector<TACRRecordID> ids;
  for (int64_t k = 100; k < 110; ++k) ids.push_back(t.Add(k));
  TACRRecordReadRequest req;
  std::vector<uint8_t> buffer(GetRecordSize(t.table.data.defs));
  req.Buffer = buffer.data();
  req.GetMode = rgmNext;
  req.BOF = 1;
  t.index.GetRecord(t.sid(), req);
  ASSERT_EQ(req.RecordID, ids[0]);
  // The request keeps record 100 and its values from the last read. With BOF still set, the next
  // read would begin again at the first key instead of moving on.
  req.BOF = 0;
  t.index.GetRecord(t.sid(), req);  // from the cached path of record 100
  ASSERT_EQ(req.RecordID, ids[1]);
  for (int64_t k = 0; k < 40; ++k) t.Add(k);  // the leaf of record 101 splits, entries move
  // The request still names record 101 and holds its values. Its old path may now lead to a
  // different entry, so the index has to find the record again by its key.
  t.index.GetRecord(t.sid(), req);
  EXPECT_EQ(req.RecordID, ids[2]);
  EXPECT_EQ(t.KeyOf(req.RecordID), 102);
}

// Seek reports a place as a path, and GetRecNo turns that into a number that can be checked. With
// keys 4 5 5 5 6 the fives have numbers 2 to 4, so forward gives 2 and backward gives 4.
TEST(BTreeIndex, SeekPlacesThePathOnTheRangeEnds) {
  Tree t;
  t.Create();
  for (int64_t k : {4, 5, 5, 5, 6}) t.Add(k);
  Row five = t.RowOf(5), seven = t.RowOf(7);
  TACRKeyPath path;
  ASSERT_TRUE(t.index.Seek(t.sid(), five.data(), 1, soEqual, true, path));
  EXPECT_EQ(t.index.GetRecNo(t.sid(), t.index.RecordIDAt(t.sid(), path), nullptr, five.data()), 2);
  ASSERT_TRUE(t.index.Seek(t.sid(), five.data(), 1, soEqual, false, path));
  EXPECT_EQ(t.index.GetRecNo(t.sid(), t.index.RecordIDAt(t.sid(), path), nullptr, five.data()), 4);
  // No key is 7 or more, so Seek fails, and it also empties the path that the successful call
  // before had filled.
  EXPECT_FALSE(t.index.Seek(t.sid(), seven.data(), 1, soGreaterOrEqual, true, path));
  EXPECT_EQ(path.Count, 0);
}

// Keys 2, 4, ..., 40, three records each: range scans for every operator and bound, both
// directions, equal the model's filtered records in key order.
TEST(BTreeIndex, RangeSearchPerOperatorMatchesTheModel) {
  Tree t;
  t.Create();
  std::vector<std::pair<int64_t, TACRRecordID>> model;
  for (int round = 0; round < 3; ++round)
    for (int64_t k = 2; k <= 40; k += 2) model.emplace_back(k, t.Add(k));
  // Indexed by the operator value, so the order of these predicates has to match the operator
  // codes from soNone to soGreaterOrEqual.
  const std::function<bool(int64_t, int64_t)> ops[] = {
      [](int64_t, int64_t) { return true; },       [](int64_t k, int64_t b) { return k == b; },
      [](int64_t k, int64_t b) { return k < b; },  [](int64_t k, int64_t b) { return k > b; },
      [](int64_t k, int64_t b) { return k <= b; }, [](int64_t k, int64_t b) { return k >= b; },
  };
  for (uint8_t op = soNone; op <= soGreaterOrEqual; ++op) {
    // The bounds lie below the smallest key, on it, between keys, on an inner key, on the largest
    // and beyond it. With soLess, for example, 2 must give nothing and 3 must give key 2 three
    // times.
    for (int64_t bound : {1, 2, 3, 20, 21, 40, 41}) {
      for (bool forward : {true, false}) {
        SCOPED_TRACE(::testing::Message()
                     << "op " << int(op) << " bound " << bound << " forward " << forward);
        Row b = t.RowOf(bound);
        const TACRScanSearchCondition start = t.Condition(op, b);
        std::vector<int64_t> expectedKeys;
        std::vector<uint64_t> expectedIds;
        for (auto& [k, id] : model)
          if (ops[op](k, bound)) expectedKeys.push_back(k), expectedIds.push_back(RidKey(id));
        std::sort(expectedKeys.begin(), expectedKeys.end());
        if (!forward) std::reverse(expectedKeys.begin(), expectedKeys.end());
        // A condition passed as the start can also limit the far side: a forward scan with soLess
        // 20 begins at key 2 and has to end after key 18.
        const std::vector<TACRRecordID> got = t.Range(&start, nullptr, forward);
        EXPECT_EQ(t.Keys(got), expectedKeys);
        // Identifiers are compared sorted, since the order of records within one key is not part
        // of what is checked here.
        std::vector<uint64_t> ids;
        for (auto& id : got) ids.push_back(RidKey(id));
        std::sort(ids.begin(), ids.end());
        std::sort(expectedIds.begin(), expectedIds.end());
        EXPECT_EQ(ids, expectedIds);
      }
    }
  }
  // Without a start condition: the whole index.
  EXPECT_EQ(t.Range(nullptr, nullptr, true).size(), model.size());
  EXPECT_EQ(t.Range(nullptr, nullptr, false).size(), model.size());
  // A start and an end condition bound the range from both sides.
  Row lo = t.RowOf(10), hi = t.RowOf(30);
  const TACRScanSearchCondition geLo = t.Condition(soGreaterOrEqual, lo),
                                leHi = t.Condition(soLessOrEqual, hi);
  // Keys 10, 12 and so on up to 30 are 11 values with three records each, 33 in all. Going
  // backward, the upper bound becomes the start.
  std::vector<int64_t> keys = t.Keys(t.Range(&geLo, &leHi, true));
  ASSERT_EQ(keys.size(), 11u * 3);
  EXPECT_EQ(keys.front(), 10);
  EXPECT_EQ(keys.back(), 30);
  keys = t.Keys(t.Range(&leHi, &geLo, false));
  ASSERT_EQ(keys.size(), 11u * 3);
  EXPECT_EQ(keys.front(), 30);
  EXPECT_EQ(keys.back(), 10);
}

TEST(BTreeIndex, RangeExamplesOnKeysOneToNine) {
  Tree t;
  t.Create();
  for (int64_t k = 1; k <= 9; ++k) t.Add(k);
  t.Add(5);
  Row five = t.RowOf(5);
  const TACRScanSearchCondition ge = t.Condition(soGreaterOrEqual, five), eq = t.Condition(soEqual, five);
  EXPECT_EQ(t.Keys(t.Range(&ge, nullptr, true)), (std::vector<int64_t>{5, 5, 6, 7, 8, 9}));
  EXPECT_EQ(t.Keys(t.Range(&ge, nullptr, false)), (std::vector<int64_t>{9, 8, 7, 6, 5, 5}));
  EXPECT_EQ(t.Keys(t.Range(&eq, nullptr, true)), (std::vector<int64_t>{5, 5}));
}

// A scan over the leading column of a two-column index.
TEST(BTreeIndex, PartialKeyRange) {
  Tree t({"K", "-V"});
  t.Create();
  for (int32_t v = 0; v < 12; ++v)
    for (int64_t k : {1, 2, 3}) t.Add(k, v);
  // V is 999 here, which no record holds. Were V compared in spite of the column count of 1, the
  // scan would find nothing; instead it must return all 12 records with K = 2.
  Row two = t.RowOf(2, 999);
  const TACRScanSearchCondition eq = t.Condition(soEqual, two, 1);
  const std::vector<TACRRecordID> ids = t.Range(&eq, nullptr, true);
  ASSERT_EQ(ids.size(), 12u);
  int32_t last = 1000;
  for (auto& id : ids) {
    EXPECT_EQ(t.KeyOf(id), 2);
    int32_t v;
    std::memcpy(&v, t.table.rows.at(RidKey(id)).data() + t.table.data.defs.GetItem(1)->MemoryOffset, 4);
    EXPECT_LT(v, last);  // V descending
    last = v;
  }
  // The scan compares one column only, but the index must have its full layout of two columns
  // afterwards, or later keys would be built and compared without V.
  EXPECT_EQ(t.index.KeyRef.ColumnCount, 2);
}

// A scan resumed from a record (First false, not yet positioned) goes on after the record
// when it lies inside the range, and from the range's start when it lies before it.
TEST(BTreeIndex, ResumedRangeScans) {
  Tree t;
  t.Create();
  for (int64_t k = 0; k < 60; ++k) t.Add(k % 30);
  const std::vector<TACRRecordID> order = ScanIndex(t.index, t.sid(), true);
  Row lo = t.RowOf(10), hi = t.RowOf(20);
  const TACRScanSearchCondition ge = t.Condition(soGreaterOrEqual, lo), le = t.Condition(soLessOrEqual, hi);
  // Resumes with a new position, so the index must locate the record from its identifier and the
  // values in buffer. An empty result means that the scan found no further record.
  auto resume = [&](const TACRRecordID& from, const TACRScanSearchCondition& start, bool forward) {
    TACRScanPosition* pos = t.index.NewScanPosition();
    Row buffer = t.table.rows.at(RidKey(from));
    TACRRecordID id = from;
    const bool ok = t.index.RangeSearch(t.sid(), false, pos, id, buffer.data(), nullptr, &start, forward);
    t.index.FreeScanPosition(pos);
    return ok ? std::optional<TACRRecordID>(id) : std::nullopt;
  };
  for (size_t at = 0; at + 1 < order.size(); ++at) {
    SCOPED_TRACE(at);
    const int64_t key = t.KeyOf(order[at]);
    // Forward over keys >= 10.
    const auto f = resume(order[at], ge, true);
    ASSERT_TRUE(f.has_value());
    // Key 10 fills indexes 20 and 21 of order. Resumed from index 20 the scan yields index 21;
    // resumed from index 19, which has key 9, it jumps to a record with key 10.
    if (key >= 10)
      EXPECT_EQ(*f, order[at + 1]);
    else
      EXPECT_EQ(t.KeyOf(*f), 10);
    // Backward over keys <= 20, mirrored.
    const size_t back = order.size() - 1 - at;
    const auto b = resume(order[back], le, false);
    ASSERT_TRUE(b.has_value());
    if (t.KeyOf(order[back]) <= 20)
      EXPECT_EQ(*b, order[back - 1]);
    else
      EXPECT_EQ(t.KeyOf(*b), 20);
  }
}

TEST(BTreeIndex, RangeSearchErrors) {
  Tree t;
  t.Create();
  t.Add(1);
  TACRRecordID id;
  ExpectCode(20077,
             [&] { t.index.RangeSearch(t.sid(), true, nullptr, id, nullptr, nullptr, nullptr, true); });
  // Starting a scan marks the position as used and notes its direction, 1 for forward. A second
  // start on it is refused with 20078, so each scan needs a position of its own.
  TACRScanPosition* pos = t.index.NewScanPosition();
  ASSERT_TRUE(t.index.RangeSearch(t.sid(), true, pos, id, nullptr, nullptr, nullptr, true));
  EXPECT_TRUE(pos->Positioned);
  EXPECT_EQ(pos->Direction, 1);
  ExpectCode(20078, [&] { t.index.RangeSearch(t.sid(), true, pos, id, nullptr, nullptr, nullptr, true); });
  t.index.FreeScanPosition(pos);
  TACRKeyPath p;
  ExpectCode(10384, [&] { t.index.CompareKeyPaths(nullptr, &p); });
  ExpectCode(10385, [&] { t.index.CompareKeyPaths(&p, nullptr); });
  ExpectCode(20069, [&] { t.index.Next(t.sid(), p); });
  ExpectCode(20068, [&] { t.index.RecordIDAt(t.sid(), p); });
}

TEST(BTreeIndex, MissingOwnerCursorOrStore) {
  ExpectCode(20054, [] { TACRBTreeIndex index(nullptr); });
  Tree t;
  ExpectCode(20054, [&] { t.index.CreateIndex(nullptr, *t.def); });
  WriteCursor noSession(t.table);
  noSession.Session = nullptr;
  ExpectCode(20055, [&] { t.index.CreateIndex(&noSession, *t.def); });
  // A table without a page store. Opening an index on it succeeds; the error appears when
  // InsertKey has to work on the tree.
  struct NoStore : TestTable {
    NoStore() : TestTable({{"K", aftLargeInt}}) {}
    TACRPageManager* GetPageManager() override { return nullptr; }
  } table;
  TACRBTreeIndex index(&table);
  index.Open(*TestTable::IndexOn({"K"}));
  Row r = table.NewRow();
  ExpectCode(20044, [&] { index.InsertKey(7, r.data(), RidOf(1)); });
  // A cursor without a current record, a resumed scan without the record's values.
  t.Create();
  t.Add(1);
  WriteCursor empty(t.table);
  ExpectCode(20082, [&] { t.index.InsertKey(empty); });
  TACRScanPosition* pos = t.index.NewScanPosition();
  TACRRecordID id = RidOf(0);
  // With First false and a fresh position, the buffer is what tells the index the record's key, so
  // a null buffer is refused with 20082.
  ExpectCode(20082, [&] { t.index.RangeSearch(t.sid(), false, pos, id, nullptr, nullptr, nullptr, true); });
  t.index.FreeScanPosition(pos);
}

TEST(BTreeIndex, CountEstimates) {
  Tree t;
  t.Create();
  for (int64_t k = 0; k < 600; ++k) t.Add(k);
  Row b100 = t.RowOf(100), b1000 = t.RowOf(1000);
  const TACRScanSearchCondition ge = t.Condition(soGreaterOrEqual, b100),
                                none = t.Condition(soGreaterOrEqual, b1000);
  // Keys 100 to 599 are 500 records, but the result is an estimate, and anything from 469 to 529
  // passes. The last argument caps it, as the call with 10 shows.
  const int64_t estimate = t.index.GetRecordCountInRange(t.sid(), &ge, &ge, 600);
  EXPECT_NEAR(static_cast<double>(estimate), 499.0, 30.0);
  EXPECT_EQ(t.index.GetRecordCountInRange(t.sid(), &none, &none, 600), 0);
  EXPECT_LE(t.index.GetRecordCountInRange(t.sid(), &ge, &ge, 10), 10);
  EXPECT_EQ(t.index.GetScanDirection(ge), -1);
  Tree empty;
  empty.index.Open(*empty.def);
  EXPECT_EQ(empty.index.GetRecordCountInRange(empty.sid(), &ge, &ge, 600), 0);
}

TEST(BTreeIndex, RecordNumbersRoundTrip) {
  Tree small;
  small.Create();
  small.Add(3);
  small.Add(1);
  const TACRRecordID third = small.Add(7);
  Row r = small.RowOf(7);
  // Record numbers start at 1 in key order, so among 1, 3, 7 the last is number 3. With a bitmap
  // only the records in it are counted, which makes the same record number 1. An identifier that
  // is not in the index gives -1.
  EXPECT_EQ(small.index.GetRecNo(small.sid(), third, nullptr, r.data()), 3);
  TACRRecordBitmap only(&small.table.data);
  only.AddRecord(third);
  only.SetValid(true);
  EXPECT_EQ(small.index.GetRecNo(small.sid(), third, &only, r.data()), 1);
  EXPECT_EQ(small.index.GetRecNo(small.sid(), RidOf(99), nullptr, r.data()), -1);

  Tree t;
  t.Create();
  // Multiplying by 37 modulo 101 scatters the insertions and repeats keys: 300 records fall on 101
  // keys, so each key occurs two or three times.
  for (int64_t k = 0; k < 300; ++k) t.Add((k * 37) % 101);
  const std::vector<TACRRecordID> order = ScanIndex(t.index, t.sid(), true);
  TACRRecordBitmap everyOther(&t.table.data);
  std::vector<TACRRecordID> picked;
  for (auto& [key, row] : t.table.rows)
    if (key % 2 == 0)
      picked.push_back({static_cast<uint32_t>(key >> 16), static_cast<uint16_t>(key & 0xFFFF)});
  for (auto& id : picked) everyOther.AddRecord(id);
  everyOther.SetValid(true);
  int64_t filteredNo = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    Row row = t.table.rows.at(RidKey(order[i]));
    ASSERT_EQ(t.index.GetRecNo(t.sid(), order[i], nullptr, row.data()), static_cast<int64_t>(i + 1));
    TACRRecordID back;
    t.index.GetRecordByRecNo(t.sid(), nullptr, back, static_cast<int64_t>(i + 1));
    ASSERT_EQ(back, order[i]);
    // filteredNo advances on picked records alone, so it is the number the calls with the bitmap
    // must give for the current record.
    if (RidKey(order[i]) % 2 != 0) continue;
    ++filteredNo;
    ASSERT_EQ(t.index.GetRecNo(t.sid(), order[i], &everyOther, row.data()), filteredNo);
    t.index.GetRecordByRecNo(t.sid(), &everyOther, back, filteredNo);
    ASSERT_EQ(back, order[i]);
  }
  TACRRecordID id;
  ExpectCode(20075, [&] { t.index.GetRecordByRecNo(t.sid(), nullptr, id, 301); });
  ExpectCode(20075, [&] { t.index.GetRecordByRecNo(t.sid(), &everyOther, id, filteredNo + 1); });
  Tree empty;
  empty.Create();
  ExpectCode(20074, [&] { empty.index.GetRecordByRecNo(empty.sid(), nullptr, id, 1); });
}

TEST(BTreeIndex, RemoveDuplicateKeysKeepsTheFirstOfEachKey) {
  Tree t;
  t.Create();
  for (int64_t k : {2, 1, 2, 1, 2}) t.Add(k);
  const std::vector<TACRRecordID> order = ScanIndex(t.index, t.sid(), true);  // 1 1 2 2 2
  auto bitmapOf = [&](std::vector<TACRRecordID> ids) {
    auto b = std::make_unique<TACRRecordBitmap>(&t.table.data);
    std::sort(ids.begin(), ids.end(), [](auto& x, auto& y) { return RidKey(x) < RidKey(y); });
    for (auto& id : ids) b->AddRecord(id);
    b->SetValid(true);
    return b;
  };
  auto all = bitmapOf(order);
  t.index.RemoveDuplicateKeys(t.sid(), all.get());
  // Two distinct keys leave two records. A record number of at least 1 shows that a record is
  // still in the set, and the survivors are the first of each run in index order, at positions 0
  // and 2.
  EXPECT_EQ(all->GetCount(), 2);
  EXPECT_GE(all->GetRecNo(order[0]), 1);
  EXPECT_GE(all->GetRecNo(order[2]), 1);
  // Without the first record of key 2 in the set, the next one of that key stays.
  auto some = bitmapOf({order[1], order[3], order[4]});
  t.index.RemoveDuplicateKeys(t.sid(), some.get());
  EXPECT_EQ(some->GetCount(), 2);
  EXPECT_GE(some->GetRecNo(order[1]), 1);
  EXPECT_GE(some->GetRecNo(order[3]), 1);
  ExpectCode(20076, [&] { t.index.RemoveDuplicateKeys(t.sid(), nullptr); });
}

TEST(BTreeIndex, Uniqueness) {
  Tree t({"K"}, true);
  t.Create();
  t.Add(1);
  t.Add(2);
  t.Add(2);  // the index does not refuse: the table asks before it writes
  Row one = t.RowOf(1), three = t.RowOf(3), two = t.RowOf(2);
  EXPECT_FALSE(t.index.IsUniqueForInsert(t.sid(), one.data()));
  EXPECT_TRUE(t.index.IsUniqueForInsert(t.sid(), three.data()));
  // Keeping the key is allowed, even though 2 is present twice by now. The old values come before
  // the new ones: 3 to 1 collides with an existing key, 1 to 3 does not.
  EXPECT_TRUE(t.index.IsUniqueForUpdate(t.sid(), two.data(), two.data()));
  EXPECT_FALSE(t.index.IsUniqueForUpdate(t.sid(), three.data(), one.data()));
  EXPECT_TRUE(t.index.IsUniqueForUpdate(t.sid(), one.data(), three.data()));
  Tree plain;
  plain.Create();
  plain.Add(1);
  EXPECT_TRUE(plain.index.IsUniqueForInsert(plain.sid(), one.data()));
}

TEST(BTreeIndex, KeyChangesOfMissingEntries) {
  Tree t;
  t.Create();
  const TACRRecordID id = t.Add(4);
  Row other = t.RowOf(5), four = t.RowOf(4), six = t.RowOf(6);
  // An entry is matched by key and identifier together: id is in the index, but under key 4, so
  // looking for it under 5 fails.
  ExpectCode(20027, [&] { t.index.DeleteKey(t.sid(), other.data(), id); });
  ExpectCode(20027, [&] { t.index.UpdateKey(t.sid(), other.data(), six.data(), id); });
  t.index.UpdateKey(t.sid(), four.data(), four.data(), RidOf(77));  // same key: nothing to do
  t.index.UpdateKey(t.sid(), four.data(), six.data(), id);
  // UpdateKey changes the index alone. The row has to follow, because Keys reads the values from
  // the table.
  t.table.rows[RidKey(id)] = six;
  EXPECT_EQ(t.Keys(ScanIndex(t.index, t.sid(), true)), (std::vector<int64_t>{6}));
  Tree none;
  none.index.Open(*none.def);
  ExpectCode(20027, [&] { none.index.DeleteKey(none.sid(), four.data(), id); });
}

TEST(BTreeIndex, DropAllPagesFreesTheTree) {
  Tree t;
  t.Create();
  for (int64_t k = 0; k < 200; ++k) t.Add(k % 50);
  t.table.pages.CommitSessionPages(t.sid());
  EXPECT_GT(t.table.pages.PageCount, 10);
  t.index.DropAllPages(t.sid());
  t.table.pages.CommitSessionPages(t.sid());
  EXPECT_EQ(t.table.pages.PageCount, 0);
  EXPECT_EQ(t.index.IndexDef.RootPageNo, -1);
  t.Add(3);  // the first key creates a new root
  EXPECT_NE(t.index.IndexDef.RootPageNo, -1);
  EXPECT_EQ(ScanIndex(t.index, t.sid(), true).size(), 1u);
}

// An index whose keys leave room for fewer than 3 entries on a page is refused when it is
// created; with 3 it works, splits included.
TEST(BTreeIndex, KeysTooWideForAPageAreRefused) {
  // Three texts of 100 bytes need 300, more than the whole page of 256; three of 71 need 213 and
  // leave 43 bytes for everything else.
  for (int32_t size : {100, 71}) {
    SCOPED_TRACE(size);
    TestTable table({{"C", aftChar, size}}, 256);
    TACRBTreeIndex index(&table);
    WriteCursor cursor(table);
    auto def = TestTable::IndexOn({"C"});
    if (size == 100) {
      const std::string text = ExpectCode(20080, [&] { index.CreateIndex(&cursor, *def); });
      EXPECT_NE(text.find("IX"), std::string::npos) << text;
      EXPECT_EQ(def->RootPageNo, -1);
      EXPECT_EQ(table.pages.PageCount, 0);
      continue;
    }
    index.CreateIndex(&cursor, *def);
    Row r = table.NewRow();
    // Lengths run from 1 to 7 and letters from a to z, so the 40 texts all differ: number 26
    // repeats the letter of number 0, but with length 6 instead of 1. The check after each insert
    // ties a broken split to the key that caused it.
    for (uint32_t n = 0; n < 40; ++n) {
      table.SetText(r, 0, std::string(1 + n % 7, static_cast<char>('a' + n % 26)));
      index.InsertKey(7, r.data(), RidOf(n));
      index.CheckIntegrity(7);
    }
    EXPECT_EQ(ScanIndex(index, 7, true).size(), 40u);
  }
}

}  // namespace
}  // namespace acr::test
