// Keys, key paths and the key path cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../tablehelpers/ExpectCode.h"
#include "BTreeTestKit.h"
#include "engine/foundation/ACRScanSearch.h"

namespace acr::test {
namespace {

// 0 I LargeInt, 1 T Varchar(10), 2 W WideVarchar(6), 3 D Double
std::vector<FieldSpec> KeyFields() {
  return {{"I", aftLargeInt}, {"T", aftVarchar, 10}, {"W", aftWideVarchar, 6}, {"D", aftDouble}};
}

// Holds one value for a field of any type used here; kind says which member Put reads, and the
// others keep their defaults.
struct Value {
  enum Kind { Null, Int, Text, Wide, Dbl } kind;
  int64_t i = 0;
  std::string t{};
  std::u16string w{};
  double d = 0;
};
Value N() { return {Value::Null}; }
Value I(int64_t v) { return {Value::Int, v}; }
Value T(std::string v) { return {Value::Text, 0, std::move(v)}; }
Value W(std::u16string v) { return {Value::Wide, 0, {}, std::move(v)}; }
Value D(double v) { return {Value::Dbl, 0, {}, {}, v}; }

void Put(const TestTable& t, Row& r, int32_t field, const Value& v) {
  switch (v.kind) {
    case Value::Null:
      t.SetNull(r, field);
      break;
    case Value::Int:
      t.Set<int64_t>(r, field, v.i);
      break;
    case Value::Text:
      t.SetText(r, field, v.t);
      break;
    case Value::Wide:
      t.SetWide(r, field, v.w);
      break;
    case Value::Dbl:
      t.Set<double>(r, field, v.d);
      break;
  }
}

// The lists a and b give field numbers and values for two records, and expected is the sign of a
// compared with b.
struct CompareCase {
  const char* what;
  std::vector<std::string> columns;  // index columns
  std::vector<std::pair<int32_t, Value>> a, b;
  int32_t columnCount;  // 0: all
  int expected;
};

TEST(BTreeKey, ComparisonTable) {
  // A leading minus makes an index column descending and a trailing ~ makes it case-insensitive.
  // Descending order turns NULL round too, from first to last. Without the ~, "abc" still comes
  // before "ABC", which plain byte order would not give.
  const CompareCase cases[] = {
      {"NULL first", {"I"}, {{0, N()}}, {{0, I(-100)}}, 0, -1},
      {"NULL last when descending", {"-I"}, {{0, N()}}, {{0, I(-100)}}, 0, 1},
      {"two NULLs equal", {"I"}, {{0, N()}}, {{0, N()}}, 0, 0},
      {"integers", {"I"}, {{0, I(-5)}}, {{0, I(3)}}, 0, -1},
      {"integers descending", {"-I"}, {{0, I(-5)}}, {{0, I(3)}}, 0, 1},
      {"doubles", {"D"}, {{3, D(2.5)}}, {{3, D(-1e300)}}, 0, 1},
      {"ASCII case-insensitive equal", {"T~"}, {{1, T("abc")}}, {{1, T("ABC")}}, 0, 0},
      {"ASCII case-sensitive differs", {"T"}, {{1, T("abc")}}, {{1, T("ABC")}}, 0, -1},
      {"ASCII case-insensitive order", {"T~"}, {{1, T("abd")}}, {{1, T("ABC")}}, 0, 1},
      {"shorter text first", {"T"}, {{1, T("ab")}}, {{1, T("abc")}}, 0, -1},
      {"Chinese text equal", {"T~"}, {{1, T("中文")}}, {{1, T("中文")}}, 0, 0},
      {"Chinese text order", {"T~"}, {{1, T("中")}}, {{1, T("文")}}, 0, -1},
      {"wide case-insensitive equal", {"W~"}, {{2, W(u"Ab中")}}, {{2, W(u"aB中")}}, 0, 0},
      {"wide descending", {"-W"}, {{2, W(u"a")}}, {{2, W(u"b")}}, 0, 1},
      {"second column decides", {"I", "T"}, {{0, I(1)}, {1, T("x")}}, {{0, I(1)}, {1, T("y")}}, 0, -1},
      {"partial key ignores the second column",
       {"I", "T"},
       {{0, I(1)}, {1, T("x")}},
       {{0, I(1)}, {1, T("y")}},
       1,
       0},
      {"first column decides before the second",
       {"I", "-T"},
       {{0, I(2)}, {1, T("a")}},
       {{0, I(1)}, {1, T("z")}},
       0,
       1},
  };
  TestTable table(KeyFields());
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The index is opened without a tree, as comparing two records needs the key layout alone.
    TACRBTreeIndex index(&table);
    index.Open(*TestTable::IndexOn(c.columns));
    Row a = table.NewRow(), b = table.NewRow();
    for (auto& [f, v] : c.a) Put(table, a, f, v);
    for (auto& [f, v] : c.b) Put(table, b, f, v);
    EXPECT_EQ(index.CompareRecordKeys(a.data(), b.data(), c.columnCount), c.expected);
    // Swapping the records must flip the sign, which catches a rule applied to one side only.
    EXPECT_EQ(index.CompareRecordKeys(b.data(), a.data(), c.columnCount), -c.expected);
    EXPECT_EQ(index.KeyRef.ColumnCount, static_cast<int32_t>(c.columns.size()));  // restored
  }
}

TEST(BTreeKey, LayoutFromDefinitions) {
  TestTable table(KeyFields());
  TACRBTreeKeyRef keyRef;
  keyRef.Build(*TestTable::IndexOn({"t", "-I", "W~"}), &table.data);  // names ignore case
  ASSERT_EQ(keyRef.ColumnCount, 3);
  // Each column has a NULL byte before its data: 1 + 11 for T (ten characters and one more), 1 + 8
  // for I, 1 + 14 for W (seven units of two bytes). The offsets 0, 12 and 21 follow the index's
  // column order, not the table's.
  EXPECT_EQ(keyRef.KeySize, 12 + 9 + 15);
  EXPECT_EQ(keyRef.Columns[0].KeyOffset, 0);
  EXPECT_EQ(keyRef.Columns[1].KeyOffset, 12);
  EXPECT_EQ(keyRef.Columns[2].KeyOffset, 21);
  EXPECT_EQ(keyRef.Columns[0].FieldNo, 1);
  // MemoryOffset is where the field lies in the record and KeyOffset where it goes in the key;
  // mixing them up would copy the wrong bytes.
  EXPECT_EQ(keyRef.Columns[0].MemoryOffset, table.data.defs.GetItem(1)->MemoryOffset);
  EXPECT_TRUE(keyRef.Columns[1].Descending);
  EXPECT_TRUE(keyRef.Columns[2].CaseInsensitive);
  EXPECT_EQ(keyRef.Columns[2].BaseFieldType, bftWideVarchar);

  // An unknown column, missing table data and a table without fields are told apart by their
  // codes.
  ExpectCode(20043, [&] { keyRef.Build(*TestTable::IndexOn({"Nope"}), &table.data); });
  ExpectCode(20044, [&] { keyRef.Build(*TestTable::IndexOn({"I"}), nullptr); });
  TestTable empty({});
  ExpectCode(20045, [&] { keyRef.Build(*TestTable::IndexOn({"I"}), &empty.data); });
}

// Bytes after a string's end and the data of a NULL column are zeros in the key, whatever
// the record buffer held there.
TEST(BTreeKey, KeysAreZeroFilled) {
  TestTable table(KeyFields());
  TACRBTreeKeyRef keyRef;
  keyRef.Build(*TestTable::IndexOn({"I", "T", "W"}), &table.data);
  Row r = table.NewRow();
  table.Set<int64_t>(r, 0, 0x1122334455667788);
  table.SetText(r, 1, "abcdefghij");
  table.SetText(r, 1, "ab");  // the old tail stays in the record buffer
  table.SetWide(r, 2, u"xyz");
  table.SetNull(r, 0);  // the old value stays in the record buffer
  // The 0xEE filling exposes any byte that BuildIndexKey leaves unwritten.
  std::vector<uint8_t> key(keyRef.KeySize, 0xEE);
  keyRef.BuildIndexKey(r.data(), key.data());
  std::vector<uint8_t> expected(keyRef.KeySize, 0);
  expected[0] = 1;                               // I: NULL, data zero
  expected[9 + 1] = 'a', expected[9 + 2] = 'b';  // T: "ab", rest zero
  // W begins at 21 with its NULL byte, and its characters take two bytes each, low byte first: x
  // at 22, y at 24, z at 26, with zeros between.
  expected[21 + 1] = 'x', expected[21 + 3] = 'y', expected[21 + 5] = 'z';
  EXPECT_EQ(key, expected);
}

TEST(BTreeKey, PathItemsAndComparison) {
  TACRKeyPath a, b;
  // Fills the path to its limit. One more level is refused with 11660, and the failed call must
  // not change Count.
  for (int i = 0; i < kMaxKeyPathLevels; ++i) a.AddItem(i, 0, 1);
  ExpectCode(11660, [&] { a.AddItem(99, 0, 1); });
  EXPECT_EQ(a.Count, kMaxKeyPathLevels);

  a.Clear();
  a.AddItem(10, 1, 3);
  a.AddItem(20, 4, 9);
  b.Assign(a);
  EXPECT_EQ(TACRKeyPath::Compare(a, b), 0);
  // Assign made b an independent copy, so a still has entry 4 at the lower level; 4 comes before
  // 5, and a compares as smaller.
  b.Items[1].EntryNo = 5;
  EXPECT_EQ(TACRKeyPath::Compare(a, b), -1);
  EXPECT_EQ(TACRKeyPath::Compare(b, a), 1);
  b.Items[0].EntryNo = 0;
  EXPECT_EQ(TACRKeyPath::Compare(a, b), 1);  // the upper level decides
  b.AddItem(30, 0, 1);
  ExpectCode(20051, [&] { TACRKeyPath::Compare(a, b); });
  b.RemoveLast();
  b.Items[0].EntryNo = 1;
  // Both paths take entry 1 of page 10 yet go on to different pages, 20 and 21. One entry cannot
  // lead to two pages, so Compare raises an error instead of picking an order.
  b.Items[1].PageNo = 21;
  ExpectCode(20052, [&] { TACRKeyPath::Compare(a, b); });
  EXPECT_TRUE(a.ContainsPage(20));
  EXPECT_FALSE(a.ContainsPage(30));
  a.LevelUp();
  EXPECT_EQ(a.CurrentPageNo(), 20);
}

TEST(BTreeKey, ApproxPosition) {
  TACRKeyPath p;
  p.AddItem(0, 0, 5);
  p.AddItem(1, 0, 7);
  EXPECT_EQ(p.ApproxPosition(), 0.0);
  TACRKeyPath leaf;
  leaf.AddItem(0, 1, 2);
  EXPECT_EQ(leaf.ApproxPosition(), 0.5);
  TACRKeyPath two;
  two.AddItem(0, 1, 4);
  // Entry 1 of 4 puts the path a quarter of the way in, and entry 2 of 8 one level down adds 2/8
  // of a quarter: 0.25 + 0.0625 = 0.3125.
  two.AddItem(9, 2, 8);
  EXPECT_DOUBLE_EQ(two.ApproxPosition(), 0.25 + 2.0 / 32);
  // The deepest tree with the widest pages: a 64-bit product of the counts would overflow.
  TACRKeyPath deep;
  for (int i = 0; i < kMaxKeyPathLevels; ++i) deep.AddItem(i, 65534, 65535);
  const double pos = deep.ApproxPosition();
  EXPECT_TRUE(std::isfinite(pos));
  EXPECT_GT(pos, 0.99);
  EXPECT_LT(pos, 1.0);
}

TEST(BTreeKey, PathCachePerSession) {
  TACRKeyPathCache cache;
  const TACRRecordID r1{4, 1}, r2{4, 2};
  EXPECT_EQ(cache.GetKeyPath(1, r1, false)->Count, 0);  // adds the session's entry
  TACRKeyPath p;
  p.AddItem(3, 2, 5);
  // A session has one cached path, tied to one record. Setting it requires the entry that
  // GetKeyPath adds, which is why session 2 is refused with 11630 until it has asked for a path.
  cache.SetKeyPath(1, r1, p);
  EXPECT_EQ(cache.GetKeyPath(1, r1, false)->Count, 1);
  EXPECT_EQ(cache.GetKeyPath(1, r1, true)->Count, 0);   // Reset: empty even for the same record
  EXPECT_EQ(cache.GetKeyPath(1, r1, false)->Count, 0);  // and the cached path was emptied
  cache.SetKeyPath(1, r1, p);
  EXPECT_EQ(cache.GetKeyPath(1, r2, false)->Count, 0);  // another record
  ExpectCode(11630, [&] { cache.SetKeyPath(2, r1, p); });
  cache.GetKeyPath(2, r1, false);
  EXPECT_EQ(cache.EntryCount(), 2);
  cache.Clear(1);
  EXPECT_EQ(cache.EntryCount(), 1);
  // The value -1 removes the entries of all sessions, whereas a session number removes only its
  // own.
  cache.Clear(-1);
  EXPECT_EQ(cache.EntryCount(), 0);
}

// A search that fails while the key layout is narrowed to the condition's columns leaves the
// full column count: keys built afterwards are never short.
TEST(BTreeKey, NarrowedColumnCountIsRestoredAfterAFailure) {
  TestTable table(KeyFields());
  TACRBTreeIndex index(&table);
  WriteCursor cursor(table);
  index.CreateIndex(&cursor, *TestTable::IndexOn({"I", "T"}));
  Row r = table.NewRow();
  table.Set<int64_t>(r, 0, 1);
  table.SetText(r, 1, "x");
  index.InsertKey(table.session.SessionID, r.data(), RidOf(1));
  TACRScanSearchCondition broken;
  broken.Operator = soEqual;
  broken.KeyFieldCount = 1;  // no key buffer: the search raises inside the narrowed scope
  TACRScanPosition* pos = index.NewScanPosition();
  TACRRecordID id;
  ExpectCode(20077, [&] { index.RangeSearch(7, true, pos, id, nullptr, nullptr, &broken, true); });
  index.FreeScanPosition(pos);
  EXPECT_EQ(index.KeyRef.ColumnCount, 2);
  // The estimate takes the same incomplete condition and must leave the column count intact when
  // it fails, just as the scan does.
  ExpectCode(20077, [&] { index.GetRecordCountInRange(7, &broken, &broken, 10); });
  EXPECT_EQ(index.KeyRef.ColumnCount, 2);
  // The two rows differ in T alone. If the column count had stayed at 1, the comparison would give
  // 0 instead of -1.
  Row other = r;
  table.SetText(other, 1, "y");
  EXPECT_EQ(index.CompareRecordKeys(r.data(), other.data(), 0), -1);
}

}  // namespace
}  // namespace acr::test
