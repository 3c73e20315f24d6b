#include <string>
#include <vector>

#include "TableEnv.h"
#include "platform/dataset/DataSource.h"

namespace acr::test {
namespace {

using Names = std::vector<std::string>;


class Keys : public TableStores {
 protected:
  // Rows (A, B, Name) in the order of the two-field index "AB".
  TACRTable& Pairs() {
    TACRTable& t = Env->Create("Pairs", {{"A", aftInteger}, {"B", aftInteger}, {"Name", aftVarchar, 10}},
                               {{"AB", "A;B", 0}});
    t.SetIndexName("AB");
    t.Open();
    const struct {
      int a;
      int b;  // 0: NULL
      const char* name;
    } rows[] = {{1, 1, "1-1"}, {1, 2, "1-2"}, {2, 0, "2-null"}, {2, 5, "2-5"}, {5, 1, "5-1"}, {5, 2, "5-2"},
                {7, 1, "7-1"}};
    for (const auto& r : rows)
      t.AppendRecord({db::TDBValue::Integer(r.a), r.b == 0 ? db::TDBValue::Null() : db::TDBValue::Integer(r.b),
                      db::TDBValue::String(r.name)});
    return t;
  }
};

// Applies the range from (a1, b1) to (a2, b2) of the (A, B) index.
void ApplyRange(TACRTable& t, int a1, int b1, int a2, int b2) {
  t.SetRangeStart();
  t.FieldByName("A").AsInteger(a1);
  t.FieldByName("B").AsInteger(b1);
  t.SetRangeEnd();
  t.FieldByName("A").AsInteger(a2);
  t.FieldByName("B").AsInteger(b2);
  t.ApplyRange();
}

TEST_P(Keys, GotoKeyComparesEveryIndexFieldAndLeavesTheRecordWhenNothingMatches) {
  TACRTable& t = Pairs();
  struct Case {
    int a, b;  // b 0: left unset (NULL)
    bool found;
    const char* current;  // the current record afterwards
  } cases[] = {{1, 2, true, "1-2"}, {2, 0, true, "2-null"}, {1, 0, false, "2-null"}, {6, 1, false, "2-null"},
               {7, 1, true, "7-1"}};
  t.First();
  t.Next();
  t.Next();  // "2-null"
  for (const Case& c : cases) {
    t.SetKey();
    t.FieldByName("A").AsInteger(c.a);
    if (c.b != 0) t.FieldByName("B").AsInteger(c.b);
    EXPECT_EQ(t.GotoKey(), c.found) << c.a << "," << c.b;
    if (!c.found) t.Locate("Name", {db::TDBValue::String("2-null")}, 0);
    EXPECT_EQ(t.FieldByName("Name").AsString(), c.found ? c.current : "2-null");
  }
  // Only fields of the current index take key values.
  t.SetKey();
  ExpectCode(20019, [&] { t.FieldByName("Name").AsString("x"); });
  t.Cancel();
}

TEST_P(Keys, RangesAreInclusiveAndReappliedOrCancelledWithoutMoving) {
  TACRTable& t = Pairs();
  ApplyRange(t, 5, 1, 5, 2);
  EXPECT_EQ(Values(t, "Name"), (Names{"5-1", "5-2"}));
  t.Last();
  ApplyRange(t, 5, 1, 5, 2);  // the same range: no move to the first record
  EXPECT_EQ(t.FieldByName("Name").AsString(), "5-2");
  ApplyRange(t, 1, 2, 5, 1);
  EXPECT_EQ(t.FieldByName("Name").AsString(), "1-2");  // moved to the range's first record
  EXPECT_EQ(Values(t, "Name"), (Names{"1-2", "2-null", "2-5", "5-1"}));
  // A key with only its first field set compares both, the other one NULL: from (5, NULL)
  // to (5, NULL) holds nothing, as no row has that key.
  t.SetRangeStart();
  t.FieldByName("A").AsInteger(5);
  t.SetRangeEnd();
  t.FieldByName("A").AsInteger(5);
  t.ApplyRange();
  EXPECT_EQ(t.RecordCount(), 0);
  ApplyRange(t, 1, 2, 5, 1);
  t.Locate("Name", {db::TDBValue::String("2-5")}, 0);
  t.CancelRange();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "2-5");
  EXPECT_EQ(t.RecordCount(), 7);
  t.CancelRange();  // no range: nothing moves
  EXPECT_EQ(t.FieldByName("Name").AsString(), "2-5");
}

TEST_P(Keys, CancellingAKeyEditGivesTheKeyItsFormerValuesBack) {
  TACRTable& t = Pairs();
  auto edit = [&](void (TACRTable::*begin)(), int a, int b) {
    (t.*begin)();
    t.FieldByName("A").AsInteger(a);
    t.FieldByName("B").AsInteger(b);
  };
  edit(&TACRTable::SetRangeStart, 1, 2);
  edit(&TACRTable::SetRangeEnd, 2, 5);
  t.ApplyRange();
  ASSERT_EQ(Values(t, "Name"), (Names{"1-2", "2-null", "2-5"}));
  edit(&TACRTable::SetRangeEnd, 9, 9);
  t.Cancel();
  EXPECT_EQ(t.State(), db::dsBrowse);
  t.ApplyRange();  // the range as it was: nothing changes
  EXPECT_EQ(Values(t, "Name"), (Names{"1-2", "2-null", "2-5"}));
  t.CancelRange();
  edit(&TACRTable::SetKey, 5, 2);
  t.Post();
  edit(&TACRTable::SetKey, 7, 1);
  t.Delete();  // in the set-key state a delete cancels the key edit
  EXPECT_EQ(t.State(), db::dsBrowse);
  EXPECT_EQ(t.RecordCount(), 7);
  ASSERT_TRUE(t.GotoKey());
  EXPECT_EQ(t.FieldByName("Name").AsString(), "5-2");
}

TEST_P(Keys, AProjectionReopensTheTableWithoutItsRange) {
  TACRTable& t = Pairs();
  ApplyRange(t, 5, 1, 5, 2);
  ASSERT_EQ(t.RecordCount(), 2);
  // The reopen makes new key buffers (of the projected record); the range held in the old
  // ones goes with them.
  t.SetProjection({"Name", "A"}, {"Name", "A"});
  EXPECT_EQ(t.RecordCount(), 7);
  EXPECT_EQ(Values(t, "Name"), (Names{"1-1", "1-2", "2-null", "2-5", "5-1", "5-2", "7-1"}));
  t.SetRangeStart();
  t.FieldByName("A").AsInteger(2);
  t.SetRangeEnd();
  t.FieldByName("A").AsInteger(5);
  t.ApplyRange();
  EXPECT_EQ(Values(t, "Name"), (Names{"2-null", "2-5", "5-1", "5-2"}));
}

TEST_P(Keys, RecordsPostedThroughARangedTableTakeTheirPlaceInTheRange) {
  TACRTable& t = Pairs();
  ApplyRange(t, 2, 0, 5, 9);
  EXPECT_EQ(Values(t, "Name"), (Names{"2-5", "5-1", "5-2"}));
  t.AppendRecord({db::TDBValue::Integer(3), db::TDBValue::Integer(1), db::TDBValue::String("3-1")});
  t.AppendRecord({db::TDBValue::Integer(9), db::TDBValue::Integer(1), db::TDBValue::String("9-1")});  // outside
  EXPECT_EQ(Values(t, "Name"), (Names{"2-5", "3-1", "5-1", "5-2"}));
  t.Locate("Name", {db::TDBValue::String("5-1")}, 0);
  t.Edit();
  t.FieldByName("A").AsInteger(1);  // leaves the range
  t.Post();
  EXPECT_EQ(Values(t, "Name"), (Names{"2-5", "3-1", "5-2"}));
  t.Locate("Name", {db::TDBValue::String("5-2")}, 0);
  t.Edit();
  t.FieldByName("A").AsInteger(2);  // moves ahead inside it
  t.Post();
  EXPECT_EQ(Values(t, "Name"), (Names{"5-2", "2-5", "3-1"}));
  t.CancelRange();
  EXPECT_EQ(t.RecordCount(), 9);
}

TEST_P(Keys, TheDetailFollowsItsMastersCurrentRecord) {
  TACRTable& master = Env->Create("Master", {{"ID", aftInteger}, {"Title", aftVarchar, 10}}, {{"PK", "ID", db::ixPrimary}});
  TACRTable& detail = Env->Create("Detail", {{"ParentID", aftInteger}, {"N", aftInteger}, {"Text", aftVarchar, 10}},
                                  {{"ByParent", "ParentID;N", 0}});
  master.Open();
  for (int id = 1; id <= 3; ++id) master.AppendRecord({db::TDBValue::Integer(id), db::TDBValue::String("m")});
  detail.Open();
  for (int id = 1; id <= 3; ++id)
    for (int n = 1; n <= id; ++n)
      detail.AppendRecord({db::TDBValue::Integer(id), db::TDBValue::Integer(n), db::TDBValue::String("d")});
  detail.Close();
  db::TDataSource source;
  source.SetDataSet(&master);
  master.Locate("ID", {db::TDBValue::Integer(2)}, 0);
  detail.SetIndexName("ByParent");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("ID");
  detail.Open();  // opened after the master is positioned
  EXPECT_EQ(Values(detail, "N"), (Names{"1", "2"}));
  detail.Last();
  master.Next();
  EXPECT_EQ(detail.FieldByName("N").AsString(), "1");  // re-ranged and on its first record
  EXPECT_EQ(Values(detail, "N"), (Names{"1", "2", "3"}));
  // A new detail record carries the master's key before OnNewRecord runs.
  std::string seenInEvent;
  detail.OnNewRecord = [&](db::TDataSet& d) { seenInEvent = d.FieldByName("ParentID").AsString(); };
  detail.Append();
  detail.FieldByName("N").AsInteger(4);
  detail.Post();
  EXPECT_EQ(seenInEvent, "3");
  EXPECT_EQ(Values(detail, "N"), (Names{"1", "2", "3", "4"}));
  master.First();
  EXPECT_EQ(Values(detail, "N"), (Names{"1"}));
  master.Close();  // the range goes with the master
  EXPECT_EQ(detail.RecordCount(), 7);
  // A detail cannot be its own master's master.
  db::TDataSource detailSource;
  detailSource.SetDataSet(&detail);
  EXPECT_NE(DatasetError([&] { detail.SetMasterSource(&detailSource); }), "");
  detail.SetMasterSource(nullptr);
}

TEST_P(Keys, MoreMasterFieldsThanIndexFieldsAreOutOfRange) {
  TACRTable& master = Env->Create("M2", {{"A", aftInteger}, {"B", aftInteger}});
  TACRTable& detail = Env->Create("D2", {{"A", aftInteger}}, {{"ByA", "A", 0}});
  master.Open();
  master.AppendRecord({db::TDBValue::Integer(1), db::TDBValue::Integer(2)});
  db::TDataSource source;
  source.SetDataSet(&master);
  detail.SetIndexName("ByA");
  detail.SetMasterSource(&source);
  detail.SetMasterFields("A;B");
  EXPECT_NE(DatasetError([&] { detail.Open(); }).find("Field index out of range"), std::string::npos);
  detail.SetMasterSource(nullptr);
}

// A temporary table goes with its last cursor; the detail test closes and reopens its tables.
INSTANTIATE_TEST_SUITE_P(Stores, Keys, ::testing::Values(Store::Disk, Store::Memory),
                         StoreParamName);

}  // namespace
}  // namespace acr::test
