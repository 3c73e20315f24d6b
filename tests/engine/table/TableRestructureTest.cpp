/*
 * Drives RestructureTable on disk and in-memory tables and reads the result back through fresh or
 * reopened components. The fixture builds a parent table and a table referencing it; Component
 * then yields a closed component with loaded definitions, whose RestructureAdvFieldDefs a test
 * edits before it starts the rebuild. The rebuild fills a temporary copy, renames the source
 * aside, gives the copy the old name and recreates the foreign keys pointing at it. When it
 * reports failure, the old table, its name and the reference to it must be as before, which the
 * tests force with an injected exception or with values the new structure refuses.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "TableEnv.h"
#include "engine/components/ACRLocalSession.h"

namespace acr::test {
namespace {

using Names = std::vector<std::string>;


// A table component whose restructure fails at one chosen step.
class TFailingTable : public TACRTable {
 public:
  using TACRTable::TRestructureStep;
  // Holds the step as an int; tests that leave it at -1 run the rebuild without an injected error.
  int FailAt = -1;

 protected:
  // The rebuild calls this ahead of each step, so the exception strikes with all earlier steps
  // done and the chosen one not begun. Its text has to turn up in the caller's error text.
  void BeforeRestructureStep(TRestructureStep step) override {
    if (static_cast<int>(step) == FailAt) throw std::runtime_error("injected");
  }
};

class Restructure : public TableStores {
 protected:
  // "Item" (ID autoincrement up to 57, Name, Note) with a referencing table "Line" whose
  // key "FK_Item" points at it.
  void SetUp() override {
    // The base creates Env, which everything below uses.
    TableStores::SetUp();
    TACRTable& item = Env->Create("Item", {{"ID", aftAutoInc}, {"Name", aftVarchar, 20}, {"Note", aftVarchar, 20}},
                                  {{"PK", "ID", db::ixPrimary}});
    Item = item.TableName();
    item.Open();
    // The IDs are set by hand with gaps, so a rebuild that numbers records anew is noticed. The
    // highest, 57, is where the sequence must go on from.
    for (int id : {3, 20, 57}) {
      item.Append();
      item.FieldByName("ID").AsInteger(id);
      item.FieldByName("Name").AsString("item" + std::to_string(id));
      item.FieldByName("Note").AsString("note" + std::to_string(id));
      item.Post();
    }
    item.Close();
    TACRTable& line = Env->Create("Line", {{"ItemID", aftInteger}});
    Line = line.TableName();
    TACRForeignKeyDef fk;
    fk.Name = "FK_Item";
    fk.Fields = "ItemID";
    fk.ReferencedTable = Item;
    fk.DeleteAction = 1;  // cascade
    line.AddForeignKey(fk);
    line.Open();
    // Refers to the existing item 20, which gives the cascade a record to delete later.
    line.AppendRecord({db::TDBValue::Integer(20)});
    line.Close();
  }

  // The caller owns the component and it is not listed in Env, so it is gone before TearDown drops
  // the tables through Env's own components.
  std::unique_ptr<TFailingTable> Component(const std::string& name) {
    auto t = std::make_unique<TFailingTable>();
    t->SetDatabaseName(Env->DatabaseName);
    t->SetTableName(name);
    // The definitions are loaded by opening and closing, then edited.
    t->Open();
    t->Close();
    return t;
  }

  // A disk database is let go and opened again, so what follows reads the file.
  void Reopen() {
    if (Env->Own == nullptr) return;
    Env->Own->Close();
    Env->Own->Open();
  }

  // Item must exist and open, because the probe's open database supplies the table list. The list
  // is cut down to names containing this test's prefix, as the shared stores may hold other
  // tables, and sorted so that it compares with {Item, Line}.
  Names Tables() {
    TACRTable probe;
    probe.SetDatabaseName(Env->DatabaseName);
    probe.SetTableName(Item);
    probe.Open();
    std::vector<std::string> all;
    probe.Database()->Handle()->GetTablesList(all);
    Names ours;
    for (const std::string& n : all)
      if (n.find(Env->Prefix) != std::string::npos) ours.push_back(n);
    std::sort(ours.begin(), ours.end());
    return ours;
  }

  std::string Item, Line;
};

TEST_P(Restructure, UnchangedDefinitionsRebuildTheSameTable) {
  auto t = Component(Item);
  // Text present beforehand shows that a successful rebuild leaves the string alone.
  std::string errorText = "earlier text";
  ASSERT_TRUE(t->RestructureTable(errorText)) << errorText;
  EXPECT_EQ(errorText, "earlier text");
  EXPECT_EQ(t->TableName(), Item);
  EXPECT_FALSE(t->Exclusive);
  t->Open();
  EXPECT_EQ(Values(*t, "ID"), (Names{"3", "20", "57"}));
  EXPECT_EQ(Values(*t, "Note"), (Names{"note3", "note20", "note57"}));
  t->Close();
  EXPECT_EQ(Tables(), (Names{Item, Line}));  // no copy or old table left behind
  t->Open();
  EXPECT_NE(DatasetError([&] { t->RestructureTable(errorText); }), "");  // open: refused at once
}

TEST_P(Restructure, ADroppedColumnGoesWithItsValuesAndTheSequenceContinues) {
  auto t = Component(Item);
  // This changes only the wanted structure; the stored table keeps Note until RestructureTable
  // runs.
  t->RestructureAdvFieldDefs.DeleteFieldDef("Note");
  std::string errorText;
  ASSERT_TRUE(t->RestructureTable(errorText)) << errorText;
  t->Open();
  EXPECT_EQ(t->FindField("Note"), nullptr);
  EXPECT_EQ(t->FieldDefs().Count(), 2);
  EXPECT_EQ(Values(*t, "Name"), (Names{"item3", "item20", "item57"}));
  t->Append();
  t->FieldByName("Name").AsString("new");
  t->Post();
  // The copy must take over the last value, 57. A sequence starting again at 1 would soon meet the
  // existing ID 3.
  EXPECT_EQ(t->FieldByName("ID").AsInteger(), 58);
}

TEST_P(Restructure, AReferencingKeyFollowsTheTableWithoutPilingUpPrefixes) {
  auto t = Component(Item);
  std::string errorText;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    // Round 1 turns FK_Item into this name. Rounds 2 and 3 start from the prefixed name and must
    // not add the prefix again.
    const std::string expected = "ACRFKTNP_FK_Item";
    ASSERT_TRUE(t->RestructureTable(errorText)) << errorText;
    // A new component in each round reads the key definitions as stored, not as an earlier round
    // loaded them.
    TACRTable line;
    line.SetDatabaseName(Env->DatabaseName);
    line.SetTableName(Line);
    line.Open();
    ASSERT_EQ(line.ForeignKeyDefs.GetCount(), 1);
    EXPECT_EQ(line.ForeignKeyDefs.GetItem(0)->Name, expected);
    EXPECT_TRUE(SameName(line.ForeignKeyDefs.GetItem(0)->ReferencedTable, Item));
    EXPECT_EQ(line.ForeignKeyDefs.GetItem(0)->DeleteAction, 1);
    // No item has ID 4, so the recreated key must refuse the record.
    EXPECT_ANY_THROW(line.AppendRecord({db::TDBValue::Integer(4)}));  // still checked
    line.Cancel();
  }
  // The rebuilt key acts: deleting the item deletes its line.
  t->Open();
  t->Locate("ID", {db::TDBValue::Integer(20)}, 0);
  t->Delete();
  TACRTable line;
  line.SetDatabaseName(Env->DatabaseName);
  line.SetTableName(Line);
  line.Open();
  EXPECT_EQ(line.RecordCount(), 0);
}

TEST_P(Restructure, AFailureAtAnyStepLeavesTheTableUnderItsName) {
  using S = TFailingTable::TRestructureStep;
  // Each message is only the start of the expected text. Those that name a generated table stop
  // inside its name, since the rest is not fixed here, and the separate search for "injected"
  // covers their reason.
  const struct {
    S step;
    const char* message;
  } cases[] = {
      {S::rsStructure, "Cannot create structure for new table due to error: \r\ninjected\r\n"},
      {S::rsCreateCopy, "Cannot create temporary table 'TEMP_TABLE_"},
      {S::rsOpenCopy, "Cannot open temporary table 'TEMP_TABLE_"},
      {S::rsOpenSource, "Cannot open source table due to error: \r\ninjected\r\n"},
      {S::rsCopyRecords, "Cannot copy records to temporary table due to error: \r\ninjected\r\n"},
      {S::rsCloseCopy, "Cannot close temporary table due to error: \r\ninjected\r\n"},
      {S::rsRenameSourceAside, "Cannot rename table to 'OLD_TABLE_"},
      {S::rsRenameCopy, "Cannot rename temporary table 'TEMP_TABLE_"},
      {S::rsForeignKeys, "Cannot recreate foreign keys referencing this table due to error: \r\ninjected\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto t = Component(Item);
    // Dropping Note makes the two structures distinguishable: a table that still has the field
    // afterwards is the old one.
    t->RestructureAdvFieldDefs.DeleteFieldDef("Note");
    t->FailAt = c.step;
    std::string errorText;
    EXPECT_FALSE(t->RestructureTable(errorText));
    const std::string head = "Error - restructure table '" + Item + "' failed. ";
    EXPECT_EQ(errorText.rfind(head + c.message, 0), 0u) << errorText;
    EXPECT_NE(errorText.find("injected"), std::string::npos) << errorText;
    // This holds for the late steps too, where the source has already been renamed aside and has
    // to get its name back.
    EXPECT_EQ(t->TableName(), Item);
    EXPECT_FALSE(t->Active());
    Reopen();
    EXPECT_EQ(Tables(), (Names{Item, Line}));
    t->Open();  // the old table, whole
    EXPECT_NE(t->FindField("Note"), nullptr);
    EXPECT_EQ(Values(*t, "ID"), (Names{"3", "20", "57"}));
    t->Close();
    TACRTable line;
    line.SetDatabaseName(Env->DatabaseName);
    line.SetTableName(Line);
    line.Open();
    ASSERT_EQ(line.ForeignKeyDefs.GetCount(), 1);
    // The name without the added prefix shows that the reference was left alone or restored, even
    // when the failing step is the one that recreates keys.
    EXPECT_EQ(line.ForeignKeyDefs.GetItem(0)->Name, "FK_Item");
  }
  // The old table that cannot be dropped at the end stays aside; the new one is in place.
  auto t = Component(Item);
  t->RestructureAdvFieldDefs.DeleteFieldDef("Note");
  // By this step the copy already bears the table's name and the keys are recreated, so the
  // failure is not rolled back and the call still returns true.
  t->FailAt = S::rsDropSource;
  std::string errorText;
  EXPECT_TRUE(t->RestructureTable(errorText)) << errorText;
  t->Open();
  EXPECT_EQ(t->FindField("Note"), nullptr);
  EXPECT_EQ(Values(*t, "ID"), (Names{"3", "20", "57"}));
}

TEST_P(Restructure, RecordsTheNewStructureRefusesFailItWithTheCopysLog) {
  auto t = Component(Item);
  // IDs 3 and 20 stay within the new limit, so one refused record is enough to fail the whole
  // rebuild, where a plain CopyDataSetRecords would log it and go on.
  t->RestructureAdvFieldDefs.Find("ID")->MaxValue.SetAsInteger(30);  // 57 no longer passes
  std::string errorText;
  EXPECT_FALSE(t->RestructureTable(errorText));
  EXPECT_EQ(errorText.rfind("Error - restructure table '" + Item + "' failed. Cannot copy data due to error: \r\n"
                            "Error copying table. Record #",
                            0),
            0u)
      << errorText;
  EXPECT_EQ(Tables(), (Names{Item, Line}));
}

// What a rebuild keeps, read back from the file: BLOBs (one past a block, one NULL), a
// descending index and its order, and the sequence.
TEST_P(Restructure, BlobsIndexesAndTheSequenceSurviveTheRebuild) {
  TACRTable& doc = Env->Create(
      "Doc", {{"ID", aftAutoInc}, {"Name", aftVarchar, 20}, {"Body", aftMemo}, {"Gone", aftInteger}},
      {{"PK", "ID", db::ixPrimary}, {"ByName", "Name", db::ixDescending}});
  std::string long_(250000, ' ');
  // 7919 % 26 is 15, so the letters advance by 15 places: a, p, e, t and so on, repeating after
  // 26. Neighbouring bytes differ, so blocks joined wrongly show up where a constant fill would
  // hide them.
  for (size_t i = 0; i < long_.size(); ++i) long_[i] = static_cast<char>('a' + (i * 7919) % 26);
  doc.Open();
  for (const char* name : {"b", "c", "a"}) {
    doc.Append();
    doc.FieldByName("Name").AsString(name);
    // Record "c" never sets Body, which leaves it NULL; "b" gets the long text and "a" a short
    // one.
    if (name[0] != 'c') doc.FieldByName("Body").AsString(name[0] == 'b' ? long_ : std::string("short"));
    doc.Post();
  }
  doc.Close();
  auto t = Component(doc.TableName());
  t->RestructureAdvFieldDefs.DeleteFieldDef("Gone");
  std::string errorText;
  ASSERT_TRUE(t->RestructureTable(errorText)) << errorText;
  Reopen();
  t->SetIndexName("ByName");
  t->Open();
  EXPECT_EQ(Values(*t, "Name"), (Names{"c", "b", "a"}));
  // The IDs were given in the order of appending, b = 1, c = 2, a = 3, so the descending names c,
  // b, a must bring 2, 1, 3.
  EXPECT_EQ(Values(*t, "ID"), (Names{"2", "1", "3"}));
  t->First();
  EXPECT_TRUE(t->FieldByName("Body").IsNull());
  t->Next();
  EXPECT_EQ(t->FieldByName("Body").AsString(), long_);
  t->Append();
  t->FieldByName("Name").AsString("d");
  t->Post();
  EXPECT_EQ(t->FieldByName("ID").AsInteger(), 4);
}

// A column whose values the new type cannot hold fails the rebuild with the copy's account
// of the first such value, and the table stays as it was.
TEST_P(Restructure, AConversionThatCannotHoldAValueIsReportedAndChangesNothing) {
  // Each value fits its old type but not the new one: text that is no number, 100000 above the
  // small integer's 32767, and 1e300 beyond single precision.
  const struct {
    TACRAdvancedFieldType from;
    int32_t size;
    const char* value;
    TACRAdvancedFieldType to;
    const char* reason;
  } cases[] = {
      {aftVarchar, 20, "abc", aftInteger, "'abc' is not a valid value for field 'V'"},
      {aftInteger, 0, "100000", aftSmallInt, "The allowed range is -32768 to 32767"},
      {aftDouble, 0, "1e300", aftSingle, "Range check error"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TACRTable& made = Env->Create("Conv" + std::to_string(++n), {{"ID", aftInteger}, {"V", c.from, c.size}});
    made.Open();
    made.AppendRecord({db::TDBValue::Integer(1), db::TDBValue::String(c.value)});
    // Read back from the field because its text form may differ from the literal, as with 1e300.
    const std::string before = made.FieldByName("V").AsString();
    made.Close();
    auto t = Component(made.TableName());
    t->RestructureAdvFieldDefs.Find("V")->FieldType = c.to;
    // The length 20 belongs to the varchar column and has no meaning for the numeric type
    // replacing it.
    t->RestructureAdvFieldDefs.Find("V")->Size = 0;
    std::string errorText;
    EXPECT_FALSE(t->RestructureTable(errorText));
    EXPECT_NE(
        errorText.find("Cannot copy data due to error: \r\nError copying table. Record #1, field 'V' was "
                       "copied with Null value due to error: "),
        std::string::npos)
        << errorText;
    EXPECT_NE(errorText.find(c.reason), std::string::npos) << errorText;
    Reopen();
    t->Open();
    // AdvFieldDefs reflects the table just opened, whereas the edits went into
    // RestructureAdvFieldDefs, so the old type here means the stored table is unchanged.
    EXPECT_EQ(t->AdvFieldDefs.Find("V")->FieldType, c.from);
    EXPECT_EQ(Values(*t, "V"), Names{before});
    t->Close();
  }
}

// Component opens, closes and reopens tables by name, which a temporary table would not outlast.
INSTANTIATE_TEST_SUITE_P(Stores, Restructure, ::testing::Values(Store::Disk, Store::Memory), StoreParamName);

}  // namespace
}  // namespace acr::test
