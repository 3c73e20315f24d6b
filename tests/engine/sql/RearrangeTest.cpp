/*
 * Tests how a parsed condition is taken apart before rows are read: comparisons with constants
 * become index key bounds, conjuncts sink to the inputs of a join, and equalities between two
 * inputs become key lists. The index tests parse a text, extract, check the conditions and what
 * the tree still holds, then hand the removed nodes back through RestoreExpressions. IndexedTable
 * supplies a cursor with indexes, FakeAO a tree of tables and joins, and Dump makes expressions
 * comparable as text. The last tests build conditions from field names and values or from a
 * foreign key.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../tablehelpers/ExpectCode.h"
#include "ExprTestSupport.h"
#include "engine/foundation/ACRScanSearch.h"
#include "engine/sql/ACRRelationalAlgebra.h"
#include "engine/tables/ACRConstraintDefs.h"
#include "engine/tables/ACRRecordBuffer.h"

namespace acr::test {
namespace {

// Has one-column indexes on a, b and s but none on c, so a comparison with c shows what happens
// without an index. The flags make the index on b descending and the one on s case-insensitive.
struct IndexedTable {
  RowCursor cursor{{{"a", aftInteger}, {"b", aftInteger}, {"c", aftInteger}, {"s", aftVarchar, 20}}};
  IndexedTable(bool bDescending = false, bool sNoCase = false) {
    auto add = [&](const char* name, int32_t id, const char* column, bool desc, bool noCase) {
      TACRIndexDef* ix = cursor.IndexDefs.AddDef();
      ix->Name = name;
      ix->ObjectID = id;
      ix->SetColumnCount(1);
      ix->GetColumn(0)->FieldName = column;
      ix->GetColumn(0)->Descending = desc;
      ix->GetColumn(0)->CaseInsensitive = noCase;
    };
    // The index says "A" where the field is "a": matching an index column to its field has to
    // ignore case, or a = 1 would find no index.
    add("IA", 1, "A", false, false);
    add("IB", 2, "b", bDescending, false);
    add("IS", 3, "s", false, sNoCase);
  }
};

// A key buffer is read by field like a record, so the cursor's own field access gets the constant
// back out of it.
int32_t KeyValue(RowCursor& cursor, void* key, const char* field) {
  TACRVariant v;
  cursor.GetFieldAsVariant(cursor.TableFieldDefs.FindByName(field), v, key, true);
  return v.GetAsInteger();
}

TEST(ScanConditions, ComparisonsWithConstantsGoToTheirIndexAndComeBack) {
  IndexedTable t;
  auto e = Parse("a = 1 AND b > 2 AND s LIKE 'x%'", &t.cursor, false);
  TACRScanSearchConditionArray conditions;
  TACRRemovedNodeList removed;
  e->ExtractScanSearchConditions(&t.cursor, conditions, removed);
  ASSERT_EQ(conditions.Count(), 2);
  EXPECT_EQ(conditions.Items(0).IndexID, 1);
  EXPECT_EQ(conditions.Items(0).Operator, soEqual);
  EXPECT_EQ(KeyValue(t.cursor, conditions.Items(0).KeyBuffer, "a"), 1);
  EXPECT_EQ(conditions.Items(1).IndexID, 2);
  EXPECT_EQ(conditions.Items(1).Operator, soGreater);
  EXPECT_EQ(KeyValue(t.cursor, conditions.Items(1).KeyBuffer, "b"), 2);
  ASSERT_EQ(removed.size(), 2u);
  // LIKE yields no key here and stays, and the AND remains around its single operand.
  EXPECT_EQ(e->Dump(), "AND(LIKE(s, 'x%'))");
  TACRScanSearchConditionArray::RestoreExpressions(removed);
  // Restored comparisons are appended behind what stayed, so the order differs from the text while
  // the meaning of the AND does not.
  EXPECT_EQ(e->Dump(), "AND(LIKE(s, 'x%'), =(a, 1), >(b, 2))");
}

TEST(ScanConditions, AllConjunctsTakenAndGivenBack) {
  IndexedTable t;
  auto e = Parse("a = 1 AND b <= 2 AND 3 > a", &t.cursor, false);
  TACRScanSearchConditionArray conditions;
  TACRRemovedNodeList removed;
  e->ExtractScanSearchConditions(&t.cursor, conditions, removed);
  // Three conjuncts give five conditions: one for a = 1, two for b <= 2 and two for 3 > a, since
  // each of these ranges also needs a bound against the NULL keys.
  ASSERT_EQ(conditions.Count(), 5);
  EXPECT_TRUE(e->IsEmpty());
  // 3 > a is a < 3: the operator turns with the sides.
  EXPECT_EQ(conditions.Items(1).Operator, soLessOrEqual);
  EXPECT_EQ(conditions.Items(3).Operator, soLess);
  // A range open towards the NULL keys at the index's start gets a bound after them.
  for (int32_t i : {2, 4}) {
    EXPECT_EQ(conditions.Items(i).Operator, soGreater);
    EXPECT_EQ(conditions.Items(i).IndexID, conditions.Items(i - 1).IndexID);
    // Field 1 is b and field 0 is a. "Greater than the NULL key" starts the scan behind the NULLs,
    // which neither b <= 2 nor a < 3 may return.
    EXPECT_TRUE(IsFieldNull(i == 2 ? 1 : 0, conditions.Items(i).KeyBuffer));
  }
  // One entry for each condition, added NULL bounds included, yet restoring brings back just the
  // three comparisons of the text.
  EXPECT_EQ(removed.size(), 5u);
  TACRScanSearchConditionArray::RestoreExpressions(removed);
  EXPECT_EQ(e->Dump(), "AND(=(a, 1), <=(b, 2), >(3, a))");
}

TEST(ScanConditions, WhatStaysInTheTree) {
  // The zero counts have different reasons: <> is not one range, a + 0 is no bare column, a = b
  // has no constant, c has no index, and an OR cannot be split into conjuncts. For s the index and
  // the comparison must treat case alike. b >= 4 runs away from the NULL keys and needs no second
  // bound.
  struct Case {
    const char* text;
    bool sNoCase;
    bool exprNoCase;
    int32_t count;
    uint8_t firstOperator;
  } cases[] = {
      {"a = 1", false, false, 1, soEqual}, {"a <> 1", false, false, 0, 0},
      {"1 = a + 0", false, false, 0, 0},   {"a = b", false, false, 0, 0},
      {"c = 1", false, false, 0, 0},       {"a = 1 OR b = 2", false, false, 0, 0},
      {"s = 'x'", true, false, 0, 0},      {"s = 'x'", false, false, 1, soEqual},
      {"s = 'x'", true, true, 1, soEqual}, {"b >= 4", false, false, 1, soGreaterOrEqual},
  };
  for (const auto& c : cases) {
    IndexedTable t(false, c.sNoCase);
    auto e = std::make_unique<TACRSQLExpression>();
    e->ParseFilterText(&t.cursor, c.text, c.exprNoCase, false);
    TACRScanSearchConditionArray conditions;
    TACRRemovedNodeList removed;
    e->ExtractScanSearchConditions(&t.cursor, conditions, removed);
    EXPECT_EQ(conditions.Count(), c.count) << c.text;
    if (c.count > 0) { EXPECT_EQ(conditions.Items(0).Operator, c.firstOperator) << c.text; }
    EXPECT_EQ(e->IsEmpty(), c.count == 1) << c.text;
    TACRScanSearchConditionArray::RestoreExpressions(removed);
  }
  IndexedTable desc(true);
  auto e = Parse("b > 2", &desc.cursor, false);
  TACRScanSearchConditionArray conditions;
  TACRRemovedNodeList removed;
  e->ExtractScanSearchConditions(&desc.cursor, conditions, removed);
  ASSERT_EQ(conditions.Count(), 1);
  // Operators are meant in index order: descending, the values above 2 stand before the key 2, so
  // b > 2 turns into soLess.
  EXPECT_EQ(conditions.Items(0).Operator, soLess);
  TACRScanSearchConditionArray::RestoreExpressions(removed);
  // Descending, the NULL keys come last: b < 2 runs towards them and is closed before them.
  auto toEnd = Parse("b < 2", &desc.cursor, false);
  TACRScanSearchConditionArray closed;
  toEnd->ExtractScanSearchConditions(&desc.cursor, closed, removed);
  ASSERT_EQ(closed.Count(), 2);
  EXPECT_EQ(closed.Items(0).Operator, soGreater);
  EXPECT_EQ(closed.Items(1).Operator, soLess);
  EXPECT_TRUE(IsFieldNull(1, closed.Items(1).KeyBuffer));
  TACRScanSearchConditionArray::RestoreExpressions(removed);

  IndexedTable partial;
  TACRSQLExpression p;
  // The last flag turns on partial matching, so 'ab*' is a pattern; used as an exact key it would
  // miss values such as 'abc'. With the flag off, s = 'x' did go to this index.
  p.ParseFilterText(&partial.cursor, "s = 'ab*'", false, true);
  TACRScanSearchConditionArray none;
  p.ExtractScanSearchConditions(&partial.cursor, none, removed);
  EXPECT_EQ(none.Count(), 0);
}

// An index key holds the constant in the field's type: a constant that does
// not convert exactly (5.5 for an integer column, a text longer than the
// column) would move the bound, so such a comparison stays in the tree and is
// tested row by row; an exact one still goes to its index.
TEST(ScanConditions, OnlyConstantsThatFitTheFieldExactlyBecomeKeys) {
  // Cut to 5, the constant would make a = 5.5 find the rows with 5 and a >= 5.5 let them in;
  // rounded to 6, a > 5.5 would lose the 6. 1e20 is beyond even a 64-bit integer, while 5.0 and
  // '7' convert without loss.
  struct Case {
    const char* text;
    int32_t count;
  } cases[] = {
      {"a = 5.5", 0},
      {"a > 5.5", 0},
      {"a >= 5.5", 0},
      {"a < -5.5", 0},
      {"a <= 1e20", 0},
      {"a = 5.0", 1},
      {"a > 5", 1},
      {"a = '7'", 1},
      {"s = 'abc'", 1},
      {"s < '"
       "xxxxxxxxxxxxxxxxxxxxy"
       "'",
       0},
  };
  for (const auto& c : cases) {
    IndexedTable t;
    auto e = Parse(c.text, &t.cursor, false);
    TACRScanSearchConditionArray conditions;
    TACRRemovedNodeList removed;
    // A constant out of the column's range must be left in the tree, not end the extraction with a
    // conversion error.
    ASSERT_NO_THROW(e->ExtractScanSearchConditions(&t.cursor, conditions, removed)) << c.text;
    EXPECT_EQ(conditions.Count(), c.count) << c.text;
    // Holds because no fitting constant in the table comes with < or <=: such a range would add
    // its NULL bound and count 2.
    EXPECT_EQ(e->IsEmpty(), c.count == 1) << c.text;
    TACRScanSearchConditionArray::RestoreExpressions(removed);
  }
}

TEST(ScanConditions, NeverTrueWhenTheConstantCannotFit) {
  IndexedTable t;
  // No value of s can have 21 characters, so the equality fails for every row, and one such
  // conjunct settles the whole AND. Twenty characters still fit, and <> with the long text can be
  // true.
  EXPECT_TRUE(Parse("c = 1 AND s = '" + std::string(21, 'x') + "'", &t.cursor, false)->IsNeverTrue());
  EXPECT_FALSE(Parse("s = '" + std::string(20, 'x') + "'", &t.cursor, false)->IsNeverTrue());
  EXPECT_FALSE(Parse("s <> '" + std::string(21, 'x') + "'", &t.cursor, false)->IsNeverTrue());
  // A wide field's size counts characters: three Chinese characters fit a size of 3 (their
  // UTF-8 text has 9 bytes), a fourth does not; the constant may be written either way round.
  RowCursor wide{{{"w", aftWideVarchar, 3}}};
  EXPECT_FALSE(Parse("w = '中文字'", &wide, false)->IsNeverTrue());
  EXPECT_FALSE(Parse("'中文字' = w", &wide, false)->IsNeverTrue());
  EXPECT_TRUE(Parse("w = '中文字x'", &wide, false)->IsNeverTrue());
}

// A relational-algebra operator double: a table with columns, or a join of two.
class FakeAO : public TACRAO {
 public:
  FakeAO(std::string alias, std::vector<std::string> columns, RowCursor* cursor = nullptr)
      : alias_(std::move(alias)), columns_(std::move(columns)), cursor_(cursor) {}
  // The join keeps plain pointers, so both children must outlive it.
  FakeAO(TACRJoinKind kind, FakeAO* left, FakeAO* right) : kind_(kind), children_{left, right} {}

  // Returns the number of matches. A join adds up its children, so an unqualified name found on
  // both sides gives 2, which marks it as ambiguous. fieldNo is then the last match's number
  // within its own child, and -1 if a join finds none; a table without a match leaves it
  // untouched.
  int32_t FindFields(const std::string& table, const std::string& field, int32_t& fieldNo) override {
    if (kind_ != jkNone) {
      int32_t n = 0, no = -1;
      for (FakeAO* c : children_) n += c->FindFields(table, field, no);
      fieldNo = no;
      return n;
    }
    if (!table.empty() && table != alias_) return 0;
    for (size_t i = 0; i < columns_.size(); ++i)
      if (columns_[i] == field) {
        fieldNo = static_cast<int32_t>(i);
        return 1;
      }
    return 0;
  }
  void GetFieldValue(int32_t, TACRVariant& value, bool) override { value.SetAsInteger(1); }
  TACRAdvancedFieldType GetFieldType(int32_t) override { return aftInteger; }
  int32_t GetFieldSize(int32_t) override { return 0; }
  // Denies "q" even when the column list has it, which is what keeps q > 2 away from the table in
  // the ConditionForAO test.
  bool SourceHasField(const std::string& f) override { return f != "q"; }
  TACRCursor* GetDatasetCursor() override { return cursor_; }
  TACRJoinKind GetJoinKind() override { return kind_; }
  int32_t GetChildCount() override { return static_cast<int32_t>(children_.size()); }
  TACRAO* GetChild(int32_t i) override { return children_.at(i); }
  TACRSQLExpression* GetCondition() override { return condition_.get(); }
  // Replaces the condition held so far, so pushing a second one down has to combine it with the
  // first beforehand.
  void SetCondition(std::unique_ptr<TACRSQLExpression> c) override { condition_ = std::move(c); }
  std::string ConditionText() const { return condition_ ? condition_->Dump() : ""; }

 private:
  TACRJoinKind kind_ = jkNone;
  std::string alias_;
  std::vector<std::string> columns_;
  std::vector<FakeAO*> children_;
  RowCursor* cursor_ = nullptr;
  std::unique_ptr<TACRSQLExpression> condition_;
};

TEST(PushDown, ConditionsSettleAsDeepAsTheJoinKindAllows) {
  // An outer join fills missing partners with NULLs. If B were filtered below a left join, an A
  // row whose partners were removed would come out with NULLs instead, so only the side whose rows
  // are all kept takes its filter. An inner join lets both sink, a full join neither, and the
  // equality of both sides stays at the join.
  struct Case {
    TACRJoinKind kind;
    const char* left;
    const char* right;
    const char* join;
  } cases[] = {
      {jkInner, "=(A.x, 1)", "=(B.y, 2)", "=(A.x, B.y)"},
      {jkLeft, "=(A.x, 1)", "", "AND(=(B.y, 2), =(A.x, B.y))"},
      {jkRight, "", "=(B.y, 2)", "AND(=(A.x, 1), =(A.x, B.y))"},
      {jkFull, "", "", "AND(=(A.x, 1), =(B.y, 2), =(A.x, B.y))"},
  };
  for (const auto& c : cases) {
    FakeAO a("A", {"x"}), b("B", {"y"});
    FakeAO join(c.kind, &a, &b);
    auto e = Parse("A.x = 1 AND B.y = 2 AND A.x = B.y", nullptr, false);
    e->PushDownConditions(&join, false);
    EXPECT_EQ(a.ConditionText(), c.left) << int(c.kind);
    EXPECT_EQ(b.ConditionText(), c.right) << int(c.kind);
    EXPECT_EQ(join.ConditionText(), c.join) << int(c.kind);
    EXPECT_TRUE(e->IsEmpty());
  }
  FakeAO a("A", {"x", "z"}), b("B", {"y"});
  FakeAO join(jkInner, &a, &b);
  a.SetCondition(Parse("A.z = 3", nullptr, false));
  auto single = Parse("A.x = 1", nullptr, false);
  single->PushDownConditions(&join, false);
  // The table's earlier condition is kept and joined to the new one by AND.
  EXPECT_EQ(a.ConditionText(), "AND(=(A.z, 3), =(A.x, 1))");
  auto above = Parse("A.x = 1", nullptr, false);
  // With true the condition stops at the join, although the same text went down to A with false.
  above->PushDownConditions(&join, true);
  EXPECT_EQ(join.ConditionText(), "=(A.x, 1)");
}

TEST(JoinFields, EqualitiesBetweenTheTwoSidesBecomeKeyLists) {
  FakeAO a("A", {"x", "y"}), b("B", {"x", "y"});
  // The equality names B first, yet the lists follow the arguments: f1 gets A's field and f2 gets
  // B's. A.x > 0 is no equality and A.x = A.y lies within one side, so both stay.
  auto e = Parse("B.y = A.x AND A.x > 0 AND A.x = A.y", nullptr, false);
  TACRFields f1, f2;
  EXPECT_EQ(e->ExtractJoinFields(&a, &b, f1, f2), 1);
  ASSERT_EQ(f1.Count(), 1);
  EXPECT_EQ(f1.Items[0].TableName + "." + f1.Items[0].FieldName, "A.x");
  EXPECT_EQ(f2.Items[0].TableName + "." + f2.Items[0].FieldName, "B.y");
  EXPECT_EQ(e->Dump(), "AND(>(A.x, 0), =(A.x, A.y))");
  // Without a table name x could belong to either side, which is an error and not a silent choice.
  auto ambiguous = Parse("x = B.y", nullptr, false);
  ExpectCode(10404, [&] { ambiguous->ExtractJoinFields(&a, &b, f1, f2); });
}

TEST(ConditionForAO, TheTableTakesTheConjunctsOfItsOwnFields) {
  RowCursor cursor({{"x", aftInteger}, {"q", aftInteger}});
  FakeAO table("T", {"x", "q"}, &cursor);
  auto e = Parse("x = 1 AND q > 2 AND x < 5", nullptr, false);
  e->AssignAO(&table);
  auto own = e->ExtractConditionForAO(&table);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Dump(), "AND(=(x, 1), <(x, 5))");
  EXPECT_EQ(e->Dump(), "AND(>(q, 2))");
  void* row = cursor.AddRow();
  TACRVariant v;
  v.SetAsInteger(1);
  cursor.Set(row, "x", v);
  cursor.MoveTo(0);
  // The extracted part is evaluated by itself against the cursor's current row, where x is 1.
  EXPECT_TRUE(own->GetBooleanResult());
  // Only q > 2 is left, nothing the table can take, and the answer is a null pointer, not an empty
  // expression.
  EXPECT_EQ(e->ExtractConditionForAO(&table), nullptr);
  auto whole = Parse("x = 1", nullptr, false);
  whole->AssignAO(&table);
  EXPECT_TRUE(whole->ExtractConditionForAO(&table));
  EXPECT_TRUE(whole->IsEmpty());
}

TEST(BuiltConditions, LocateByNamesAndValues) {
  SampleRow row;
  TACRSQLExpression e;
  // Names are separated by semicolons; the blank after one and the case of the letters do not
  // matter.
  e.BuildLocateCondition(&row.cursor, "c; S", {TACRVarValue::Int(varInteger, 5), TACRVarValue::Str("ABC")},
                         true, false);
  EXPECT_EQ(e.Dump(), "AND(=(C, 5), =(S, 'ABC'))");
  EXPECT_TRUE(e.GetBooleanResult());
  // With the two flags swapped, the shorter 'ab' matches the same row that the full 'ABC' matched
  // before.
  e.BuildLocateCondition(&row.cursor, "s", {TACRVarValue::Str("ab")}, false, true);
  EXPECT_TRUE(e.GetBooleanResult());
  // Two names with one value are refused, and the message gives both counts.
  const std::string msg = ExpectCode(30112, [&] {
    e.BuildLocateCondition(&row.cursor, "c;s", {TACRVarValue::Int(varInteger, 5)}, false, false);
  });
  EXPECT_NE(msg.find("(2) not equal counts of KeyValues (1)"), std::string::npos) << msg;
}

TEST(BuiltConditions, ForeignKeyConditionsBothWays) {
  RowCursor parent({{"id", aftInteger}, {"k", aftInteger}}, "P");
  RowCursor child({{"pid", aftInteger}, {"pk", aftInteger}}, "C");
  TACRVariant v;
  void* p = parent.AddRow();
  v.SetAsInteger(7), parent.Set(p, "id", v);
  v.SetAsInteger(8), parent.Set(p, "k", v);
  void* c = child.AddRow();
  v.SetAsInteger(7), child.Set(c, "pid", v);
  // The conditions take their constants from the other cursor's current row, so both cursors have
  // to stand on one.
  parent.MoveTo(0);
  child.MoveTo(0);
  TACRIndexDef key;
  // Key and foreign key columns pair up by position: id with pid, k with pk.
  key.SetColumnCount(2);
  key.GetColumn(0)->FieldName = "id";
  key.GetColumn(1)->FieldName = "k";
  TACRConstraintDefForeignKey fk;
  fk.Columns.emplace_back();
  fk.Columns.back().FieldName = "pid";
  fk.Columns.back().FieldObjectID = 100;
  fk.Columns.emplace_back();
  fk.Columns.back().FieldName = "pk";
  fk.Columns.back().FieldObjectID = 101;

  TACRSQLExpression referenced;
  // The first cursor's fields are compared with the second one's values: here the parent is
  // searched with the child's 7.
  referenced.BuildReferencedKeyCondition(&parent, &child, &key, &fk);
  EXPECT_EQ(referenced.Dump(), "AND(=(id, 7))");  // the child's NULL pk is left out
  EXPECT_TRUE(referenced.GetBooleanResult());

  TACRSQLExpression referencing;
  referencing.BuildReferencingKeyCondition(&child, &parent, &key, &fk);
  EXPECT_EQ(referencing.Dump(), "AND(=(pid, 7), =(pk, 8))");
  // The parent has no NULL, so both columns are compared; the child's pk is NULL, and NULL = 8 is
  // not true.
  EXPECT_FALSE(referencing.GetBooleanResult());
  EXPECT_FALSE(referencing.RawCodes);
  fk.MatchType = 2;
  referencing.BuildReferencingKeyCondition(&child, &parent, &key, &fk);
  EXPECT_TRUE(referencing.RawCodes);
}

}  // namespace
}  // namespace acr::test
