#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "../tablehelpers/ExpectCode.h"
#include "engine/foundation/ACRValueCompare.h"
#include "engine/sql/ACRFieldLists.h"

namespace acr::test {
namespace {

bool Offer(TACRRecordComparison& rc, const std::vector<const TACRVariant*>& row) {
  for (size_t i = 0; i < row.size(); ++i) rc.SetFieldValue(*row[i], static_cast<int32_t>(i));
  rc.ComputeRowHash();
  return rc.IsNewRow();
}

TEST(RecordComparison, DuplicatesByValue) {
  TACRVariant one, null(bftInteger), a, upperA;
  one.SetAsInteger(1);
  a.SetAsString("a");
  upperA.SetAsString("A");
  TACRRecordComparison rc(2, 10);
  EXPECT_TRUE(Offer(rc, {&one, &null}));
  EXPECT_FALSE(Offer(rc, {&one, &null}));
  EXPECT_TRUE(Offer(rc, {&one, &a}));
  EXPECT_TRUE(Offer(rc, {&one, &upperA}));
  EXPECT_FALSE(Offer(rc, {&one, &a}));
  EXPECT_EQ(rc.KeptRowCount(), 3);
  // A lookup finds kept rows only and keeps nothing.
  auto has = [&](const TACRVariant& x, const TACRVariant& y) {
    rc.SetFieldValue(x, 0);
    rc.SetFieldValue(y, 1);
    rc.ComputeRowHash();
    return rc.HasCurrentRow();
  };
  EXPECT_TRUE(has(one, null));
  EXPECT_TRUE(has(one, upperA));
  EXPECT_FALSE(has(null, one));
  EXPECT_FALSE(has(null, one));
  EXPECT_EQ(rc.KeptRowCount(), 3);
  ExpectCode(11661, [&] { rc.SetFieldValue(one, 2); });
  ExpectCode(11661, [&] { rc.SetFieldValue(one, -1); });
}

// Two different rows with one row hash are both kept. The pair is searched for among the rows
// (i, 0): half a million 32-bit hashes hold dozens of equal pairs, whatever the hash.
TEST(RecordComparison, ForcedHashCollisionKeepsBothRows) {
  TACRVariant x1, x2, zero;
  zero.SetAsInteger(0);
  TACRRecordComparison probe(2, 1);
  std::unordered_map<uint32_t, int32_t> seen;
  int32_t a = -1, b = -1;
  for (int32_t i = 0; i < (1 << 19) && a < 0; ++i) {
    x1.SetAsInteger(i);
    probe.SetFieldValue(x1, 0);
    probe.SetFieldValue(zero, 1);
    probe.ComputeRowHash();
    const auto [at, added] = seen.emplace(probe.RowHash(), i);
    if (!added) a = at->second, b = i;
  }
  ASSERT_GE(a, 0) << "no two rows with one hash";
  x1.SetAsInteger(a), x2.SetAsInteger(b);
  TACRRecordComparison rc(2, 1000);
  EXPECT_TRUE(Offer(rc, {&x1, &zero}));
  const uint32_t first = rc.RowHash();
  EXPECT_TRUE(Offer(rc, {&x2, &zero}));
  ASSERT_EQ(rc.RowHash(), first);
  EXPECT_FALSE(Offer(rc, {&x2, &zero}));
  EXPECT_FALSE(Offer(rc, {&x1, &zero}));
  EXPECT_EQ(rc.KeptRowCount(), 2);
}

// Many rows, from a small expected count (the table grows several times), with texts
// around the lengths where a value's length takes more bytes and rows long enough to get
// blocks of their own, NULLs (an empty text is one) and integers: a row is new exactly when a set of the rows
// seen so far says so.
TEST(RecordComparison, ManyRowsMatchASetModel) {
  const std::vector<size_t> lengths = {0, 1, 253, 254, 255, 256, 5000, 40000};
  std::mt19937 rng(7);
  TACRRecordComparison rc(3, 2);
  std::set<std::tuple<int, int, std::string>> model;  // (null flags, integer, text)
  TACRVariant n, t;
  for (int i = 0; i < 30000; ++i) {
    const int num = static_cast<int>(rng() % 4000);
    const std::string text(lengths[rng() % lengths.size()], static_cast<char>('a' + rng() % 3));
    // An empty text is NULL.
    const int flags = static_cast<int>(rng() % 4) | (text.empty() ? 2 : 0);
    if ((flags & 1) != 0) n.Clear(bftInteger); else n.SetAsInteger(num);
    if ((flags & 2) != 0) t.Clear(bftVarchar); else t.SetAsString(text);
    const bool isNew = model.emplace(flags, (flags & 1) != 0 ? 0 : num, (flags & 2) != 0 ? "" : text).second;
    ASSERT_EQ(Offer(rc, {&n, &t, &n}), isNew) << i;
  }
  EXPECT_EQ(rc.KeptRowCount(), static_cast<int32_t>(model.size()));
}

TEST(SortSpec, SplitBuildAndInverse) {
  EXPECT_EQ(SplitFieldNames(" a ; b\t"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(SplitFieldNames("a;;b;"), (std::vector<std::string>{"A", "", "B"}));
  EXPECT_EQ(SplitFieldNames("名;x"), (std::vector<std::string>{"名", "X"}));
  std::vector<std::string> fields, directions, cases;
  BuildSortSpec("a;b", "B", "", fields, directions, cases);
  EXPECT_EQ(fields, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(directions, (std::vector<std::string>{"ASC", "DESC"}));
  EXPECT_EQ(cases, (std::vector<std::string>{"CASE", "CASE"}));
  std::string f = "old", d = "old", n = "old";
  BuildIndexSpec(f, d, n, {"NO_CASE", "NO_CASE"}, {"DESC", "ASC"}, {"A", "B"});
  EXPECT_EQ(f, "A;B");
  EXPECT_EQ(d, "A");
  EXPECT_EQ(n, "A;B");
}

TEST(SubQueryAlias, RequiredAndPasswordsRedacted) {
  CheckSubQueryAlias("SELECT 1", "x");
  CheckSubQueryAlias("", "");
  const std::string msg = ExpectCode(11655, [] { CheckSubQueryAlias("SELECT * FROM t PASSWORD 'pw1'", ""); });
  EXPECT_NE(msg.find("Sub-query SQL: \r\nSELECT"), std::string::npos) << msg;
  EXPECT_EQ(msg.find("pw1"), std::string::npos) << msg;
}

TEST(FieldList, AddCopiesItems) {
  TACRFields fields;
  TACRSelectListItem item;
  item.TableName = "t";
  item.FieldName = "x";
  item.Alias = "y";
  fields.Add(item);
  item.FieldName = "changed";
  ASSERT_EQ(fields.Count(), 1);
  EXPECT_EQ(fields.Items[0].FieldName, "x");
  EXPECT_EQ(fields.Items[0].Alias, "y");
}

}  // namespace
}  // namespace acr::test
