// Constraints: each kind violated and satisfied, references resolved, names generated.
#include <gtest/gtest.h>

#include "../tablehelpers/ExpectCode.h"
#include "TableEnv.h"

namespace acr::test {
namespace {

// A table whose foreign keys are all violated, to see whether they are checked at all.
class ForeignKeyTable : public TestTableData {
 public:
  using TestTableData::TestTableData;
  // Reports a violation on each call, so the raised code shows that the answer was used, while the
  // counter shows whether the question was asked.
  bool IsForeignKeyViolated(TACRCursor&, const TACRConstraintDefForeignKey&) override {
    ++checks;
    return true;
  }
  int checks = 0;
};

// One change to a record and the code its check must raise. -1000 can stand for NULL because the
// ages tried lie between -1 and 151.
struct ConstraintCase {
  const char* what;
  const char* name;  // nullptr: NULL
  int32_t age;       // -1000: NULL
  bool isInsert;
  int32_t code;  // 0: accepted
};

// Each case gets a fresh environment for each index kind, so ann is the only stored record and no
// case sees the changes of another.
TEST(Constraints, EachKindViolatedAndSatisfied) {
  // Stored: ann (ID 1, age 20). The record checked is a new one (ID 2) or ann herself.
  const ConstraintCase cases[] = {
      {"new record passes", "bob", 30, true, 0},        {"unique name taken", "ann", 30, true, 30320},
      {"own name kept on update", "ann", 25, false, 0}, {"name NULL", nullptr, 30, true, 30026},
      {"age below minimum", "bob", -1, true, 30029},    {"age above maximum", "bob", 151, true, 30030},
      {"age at the bounds", "bob", 150, true, 0},       {"age NULL passes the check", "bob", -1000, true, 0},
  };
  for (const auto& [kind, factory] : IndexFactories()) {
    for (const ConstraintCase& c : cases) {
      SCOPED_TRACE(kind);
      TableEnv env(factory);
      env.Insert("ann", 20);
      // Copied before the buffer changes, because the check takes the old and the new record side
      // by side. For an update the buffer goes on from ann's own values.
      Row old = env.buffer;
      if (c.isInsert) env.NewRow();
      c.name != nullptr ? env.SetText("Name", c.name) : env.SetNull("Name");
      // A NULL age passes because an SQL check rejects only a condition that is false, and a
      // comparison with NULL is unknown. Among the numbers, 150 passes and 151 fails, so the
      // maximum itself is allowed.
      c.age == -1000 ? env.SetNull("Age") : env.SetInt("Age", c.age);
      // The same name "ann" raises 30320 for an insert but passes for an update, where the key
      // found in the index belongs to the record being checked.
      auto check = [&] {
        env.table->ConstraintManager()->CheckRecordConstraints(
            &env.cursor, 1, false, env.cursor.CurrentRecordID, c.isInsert, old.data(), env.buffer.data());
      };
      if (c.code == 0) {
        EXPECT_NO_THROW(check()) << c.what;
      } else {
        std::string message = ExpectCode(c.code, check);
        EXPECT_FALSE(message.empty()) << c.what;
      }
    }
  }
}

// Two codes tell the failures of a primary key apart: 30330 for a NULL key and 30319 for a taken
// one. The text of the first must name both the constraint and the field.
TEST(Constraints, PrimaryKeyNullIsReportedBeforeTheDuplicateTest) {
  for (const auto& [kind, factory] : IndexFactories()) {
    SCOPED_TRACE(kind);
    TableEnv env(factory);
    env.Insert("ann", 20);
    Row stored = env.buffer;
    auto check = [&](bool isInsert) {
      env.table->ConstraintManager()->CheckRecordConstraints(&env.cursor, 1, false, {}, isInsert,
                                                             stored.data(), env.buffer.data());
    };
    env.NewRow(false);  // ID stays NULL
    env.SetText("Name", "bob");
    std::string message = ExpectCode(30330, [&] { check(true); });
    EXPECT_NE(message.find("'PK'"), std::string::npos) << message;
    EXPECT_NE(message.find("'ID'"), std::string::npos) << message;
    // Only the ID changes between the two checks. The name "bob" is still free, so the second
    // error can come from the primary key alone.
    env.SetInt("ID", 1);  // ann's
    ExpectCode(30319, [&] { check(true); });
  }
}

TEST(Constraints, AnEmptyTableNeverViolatesAUniqueKey) {
  TableEnv env;
  env.NewRow();
  env.SetText("Name", "ann");
  // NewRow and SetText fill the buffer without storing a record, so there is no key that "ann"
  // could clash with.
  EXPECT_FALSE(env.table->IsKeyViolated(env.buffer.data(), env.IndexID("ByName"), {}, true, nullptr, 1));
  // The index is not even asked: a table without records has none open.
  EXPECT_FALSE(env.table->IndexManager()->HasOpenIndexes());
}

// The table is assembled by hand because the check has to reach the override in ForeignKeyTable.
// The managers are built before the record size is asked for, as the buffer is sized from it.
TEST(Constraints, ForeignKeysAreCheckedUnlessSkipped) {
  auto db = std::make_shared<TestDatabase>();
  auto table = std::make_shared<ForeignKeyTable>(db.get(), VectorIndexFactory());
  table->SetTableName("Child");
  Schema s = PeopleSchema();
  TACRConstraintDefForeignKey* fk = s.constraints.AddForeignKey();
  fk->Name = "FK_Parent";
  fk->LinkName1 = "Parent";
  fk->Columns.emplace_back();
  fk->Columns[0].FieldName = "Age";
  table->BuildManagers(s.fields, s.indexes, s.constraints);
  table->CreateRecordManager();
  StubCursor cursor;
  Row buffer(static_cast<size_t>(table->GetRecordSize()));
  // All three fields start as NULL; the defaults then number the ID, and the name is set below.
  // Age, the column of the foreign key, stays NULL, and the table is asked about the key all the
  // same.
  for (int32_t i = 0; i < 3; ++i) SetFieldNull(i, buffer.data(), true);
  table->SetDefaultValues(&cursor, buffer.data(), true);
  SetFieldData(1, table->GetFieldDefs(), "ann", buffer.data());
  auto check = [&](bool skip) {
    table->ConstraintManager()->CheckRecordConstraints(&cursor, 1, skip, {}, true, nullptr, buffer.data());
  };
  EXPECT_NO_THROW(check(true));
  // A count of zero shows that skipping leaves the question out altogether, rather than asking it
  // and dropping the answer.
  EXPECT_EQ(table->checks, 0);
  std::string message = ExpectCode(11420, [&] { check(false); });
  EXPECT_NE(message.find("'FK_Parent'"), std::string::npos);
  EXPECT_NE(message.find("'Child'"), std::string::npos);
  // The other kinds are still checked with foreign keys skipped.
  SetFieldNull(1, buffer.data(), true);
  // With the name NULL the check raises the NOT NULL code even though skip is true.
  ExpectCode(30026, [&] { check(true); });
}

// A generated name is made of the kind, the table and the target field. The schema brings four
// constraints in a fixed order (primary, unique, NOT NULL, check), so the one added here is item
// 4.
TEST(Constraints, GeneratedNamesAreDistinct) {
  Schema s = PeopleSchema();
  s.constraints.AddNotNull()->TargetName = "Name";  // a second unnamed NOT NULL on Name
  TableEnv env(VectorIndexFactory(), s);
  const TACRConstraintDefs& defs = env.table->GetConstraintDefs();
  EXPECT_EQ(defs.GetItem(2)->Name.str(), "$C_NotNull$People$Name");
  EXPECT_EQ(defs.GetItem(3)->Name.str(), "$C_Check$People$Age");
  std::string second = defs.GetItem(4)->Name;
  // rfind from position 0 can match only at the start, which makes this a prefix test. Together
  // with the greater length below it shows that something was appended to keep the second name
  // distinct.
  EXPECT_EQ(second.rfind("$C_NotNull$People$Name", 0), 0u) << second;
  EXPECT_GT(second.size(), std::string("$C_NotNull$People$Name").size());
  for (int32_t i = 0; i < defs.GetCount(); ++i) EXPECT_EQ(defs.GetItem(i)->LinkName2.str(), "People");

  // Unnamed primary and unique constraints cannot be named here.
  Schema bad = PeopleSchema();
  bad.constraints.GetItem(1)->Name = "";
  // The names are settled while the environment is constructed, so the constructor itself raises
  // the error.
  ExpectCode(30038, [&] { TableEnv unnamed(VectorIndexFactory(), bad); });
}

// Each case breaks one name in a new copy of the schema and expects the code for that kind of
// reference. The last part builds the unspoiled schema and checks that names were turned into
// object IDs.
TEST(Constraints, ReferencesResolveOrNameWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<void(TACRConstraintDefs&)> spoil;
    int32_t code;
  } cases[] = {
      {"primary index", [](TACRConstraintDefs& d) { d.GetItem(0)->TargetName = "Nope"; }, 30325},
      {"unique index", [](TACRConstraintDefs& d) { d.GetItem(1)->TargetName = "Nope"; }, 30326},
      {"primary column",
       [](TACRConstraintDefs& d) {
         static_cast<TACRConstraintDefUnique*>(d.GetItem(0))->Columns[0].FieldName = "X";
       },
       30331},
      {"unique column",
       [](TACRConstraintDefs& d) {
         static_cast<TACRConstraintDefUnique*>(d.GetItem(1))->Columns[0].FieldName = "X";
       },
       30332},
      {"not-null field", [](TACRConstraintDefs& d) { d.GetItem(2)->TargetName = "X"; }, 30027},
      {"check field", [](TACRConstraintDefs& d) { d.GetItem(3)->TargetName = "X"; }, 30027},
      {"foreign-key column",
       [](TACRConstraintDefs& d) {
         // The four constraints of the schema include no foreign key, so this case adds one with a
         // column that matches no field.
         auto* fk = d.AddForeignKey();
         fk->Name = "FK";
         fk->Columns.emplace_back();
         fk->Columns[0].FieldName = "X";
       },
       11419},
  };
  for (const Case& c : cases) {
    Schema s = PeopleSchema();
    c.spoil(s.constraints);
    SCOPED_TRACE(c.what);
    ExpectCode(c.code, [&] { TableEnv env(VectorIndexFactory(), s); });
  }
  TableEnv env;
  const TACRConstraintDefs& defs = env.table->GetConstraintDefs();
  // An index constraint targets its index, while its columns and the check constraint point at
  // fields.
  EXPECT_EQ(defs.GetItem(0)->TargetID, env.IndexID("PK"));
  EXPECT_EQ(static_cast<TACRConstraintDefUnique*>(defs.GetItem(1))->Columns[0].FieldObjectID,
            env.Fields().ByName("Name")->ObjectID);
  EXPECT_EQ(defs.GetItem(3)->TargetID, env.Fields().ByName("Age")->ObjectID);
}

TEST(Constraints, IndexConstraintsComeAndGoWithTheirIndex) {
  for (const auto& [kind, factory] : IndexFactories()) {
    SCOPED_TRACE(kind);
    TableEnv env(factory);
    TACRBaseConstraintManager& m = *env.table->ConstraintManager();
    int32_t before = m.ConstraintDefs.GetCount();
    TACRIndexDef plain;
    plain.Name = "Plain";
    plain.SetColumnCount(1);
    plain.GetColumn(0)->FieldName = "Age";
    // An index that is not unique has nothing to enforce, so it yields no constraint.
    EXPECT_EQ(CreateConstraintForIndex(plain, m.ConstraintDefs), nullptr);

    TACRIndexDef unique;
    unique.Name = "UAge";
    unique.Unique = true;
    unique.ObjectID = 4242;
    unique.SetColumnCount(1);
    unique.GetColumn(0)->FieldName = "Age";
    env.table->AddIndex(unique, &env.cursor);
    // Asserted rather than expected, because the next line reads the item at position before,
    // which exists only if the constraint was appended.
    ASSERT_EQ(m.ConstraintDefs.GetCount(), before + 1);
    const auto& added = static_cast<const TACRConstraintDefUnique&>(*m.ConstraintDefs.GetItem(before));
    EXPECT_EQ(added.Kind, ckUnique);
    EXPECT_EQ(added.Name.str(), "UAge");
    EXPECT_EQ(added.TargetID, unique.ObjectID);
    // The constraint has an object ID of its own and refers to the index through TargetID.
    EXPECT_NE(added.ObjectID, unique.ObjectID);
    EXPECT_EQ(added.Columns[0].FieldObjectID, env.Fields().ByName("Age")->ObjectID);
    // The new index's constraint is enforced.
    env.Insert("ann", 20);
    // The new record shares only the age 20 with ann; its name is free, so 30320 comes from the
    // added index.
    env.NewRow();
    env.SetText("Name", "bob");
    env.SetInt("Age", 20);
    ExpectCode(30320, [&] {
      m.CheckRecordConstraints(&env.cursor, 1, false, {}, true, nullptr, env.buffer.data());
    });
    // Deleting the index takes its constraint off the list too. The reference added points at that
    // definition and must not be used from here on.
    env.table->DeleteIndex(unique.ObjectID, &env.cursor);
    EXPECT_EQ(m.ConstraintDefs.GetCount(), before);
    EXPECT_EQ(m.ConstraintDefs.FindByName("UAge"), -1);
  }
}

TEST(Constraints, ForeignKeyActionsAreNamedAfterTheirKey) {
  TableEnv env;
  TACRConstraintDefForeignKey fk;
  fk.Name = "FK_Orders";
  fk.ObjectID = 77;
  fk.DeleteAction = 1;
  fk.UpdateAction = 2;
  fk.MatchType = 1;
  fk.Columns.emplace_back();
  fk.Columns[0].FieldName = "ID";
  TACRBaseConstraintManager& m = *env.table->ConstraintManager();
  // The first link of the action holds the table name and ID passed in; the second holds the name
  // and ID of the key itself. The actions and the match type are copied from the key.
  auto* first = m.AddForeignKeyAction(fk, "Orders", 9);
  EXPECT_EQ(first->Name.str(), "FK_Orders_Action");
  EXPECT_EQ(first->LinkName1.str(), "Orders");
  EXPECT_EQ(first->LinkID1, 9);
  EXPECT_EQ(first->LinkName2.str(), "FK_Orders");
  EXPECT_EQ(first->LinkID2, 77);
  EXPECT_EQ(first->DeleteAction, 1);
  EXPECT_EQ(first->UpdateAction, 2);
  EXPECT_EQ(first->MatchType, 1);
  EXPECT_GT(first->ObjectID, 0);
  EXPECT_TRUE(m.ConstraintDefs.HasForeignKeyActions);
  // Adding an action for the same key again is allowed: the plain name is taken, so a suffix
  // follows, and the object ID is a new one.
  auto* second = m.AddForeignKeyAction(fk, "Orders", 9);
  EXPECT_EQ(second->Name.str().rfind("FK_Orders_Action_", 0), 0u) << second->Name.str();
  EXPECT_NE(second->ObjectID, first->ObjectID);
}

}  // namespace
}  // namespace acr::test
