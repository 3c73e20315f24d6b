// Foreign keys over the test table data: the check of a child record under each match type,
// each action on delete and on update of a parent record, a key on its own table, adding
// keys and their refusals, the create-table checks and the temporary name prefix.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../tabledata/TableEnv.h"
#include "engine/foundation/ACRVariant.h"
#include "engine/tables/ACRConstraintManager.h"
#include "engine/tables/ACRIndexManager.h"

namespace acr::test {
namespace {

using Cell = std::optional<int32_t>;  // NULL when empty

// Makes a schema of integer fields with one unique primary index called PK over the given columns,
// in the given order. It adds an index only and no constraint, so a test that needs a constraint
// of that name adds it itself.
Schema IntTable(const std::vector<const char*>& fields, const std::vector<const char*>& primary) {
  Schema s;
  for (const char* name : fields) {
    TACRFieldDef* f = s.fields.AddDef();
    f->Name = name;
    f->SetFieldType(aftInteger, 0);
  }
  TACRIndexDef* pk = s.indexes.AddDef();
  pk->Name = "PK";
  pk->Primary = pk->Unique = true;
  pk->SetColumnCount(static_cast<int32_t>(primary.size()));
  for (size_t i = 0; i < primary.size(); ++i) pk->GetColumn(static_cast<int32_t>(i))->FieldName = primary[i];
  return s;
}

// A cursor of the tests, with its own record buffers.
struct TestCursor : StubCursor {
  // The buffers take their size from the table, so the table must have its managers built before a
  // cursor is made. The current buffer points into this object's own row; a copied cursor would
  // still write to the row of the first one. The old buffer is attached only when an update needs
  // it.
  TestCursor(TestTableData& t, TACRBaseSession* session)
      : table(t), row(t.GetRecordSize()), old(t.GetRecordSize()) {
    Session = session;
    TableName = t.TableName;
    FieldDefs.Assign(t.GetFieldDefs());
    for (int32_t i = 0; i < FieldDefs.GetCount(); ++i) FieldDefs.GetItem(i)->FieldNo = i;
    TableFieldDefs.Assign(t.GetFieldDefs());
    IndexDefs.Assign(t.GetIndexDefs());
    t.InitCursorRecordLayout(*this);
    CurrentRecordBuffer = row.data();
  }
  TestTableData& table;
  Row row, old;
};

// Holds the tables, cursors and session of one test, and stands in for the part of the engine that
// opens cursors on related tables. The opener it installs captures this object, so the destructor
// must take it out again. Tests therefore let one Database go out of scope before they make the
// next.
struct Database {
  Database() {
    SetRelatedCursorOpener([this](TACRBaseSession* s, const std::string& name, bool, bool exclusive) {
      // Records the lock mode with the name, X for exclusive and S for shared, so a test can check
      // which related tables were opened and how.
      opened.push_back(name + (exclusive ? " X" : " S"));
      sessions.push_back(s);
      auto c = std::make_unique<StubCursor>();
      c->Session = s;
      c->TableName = name;
      return std::unique_ptr<TACRCursor>(std::move(c));
    });
  }
  ~Database() { SetRelatedCursorOpener(nullptr); }

  // The order matters: the table is named before it is registered, and its managers exist before
  // the record manager is created. The map shares ownership with the database, so the returned
  // reference stays valid as long as this object.
  TestTableData& Make(const std::string& name, const Schema& s) {
    auto t = std::make_shared<TestTableData>(db.get(), BTreeIndexFactory());
    t->SetTableName(name);
    db->AddTableData(t);
    t->BuildManagers(s.fields, s.indexes, s.constraints);
    t->CreateRecordManager();
    tables[name] = t;
    return *t;
  }
  // Each call makes a new cursor that lives until the Database goes. The vector holds pointers, so
  // references handed out earlier stay valid when it grows.
  TestCursor& Cursor(const std::string& name) {
    cursors.push_back(std::make_unique<TestCursor>(*tables.at(name), &session));
    return *cursors.back();
  }
  // Fills fields from the first one on, in the order of the cells; an empty cell becomes NULL.
  // Fields beyond the last cell keep what the buffer already held.
  static void Put(TestTableData& t, void* buffer, const std::vector<Cell>& cells) {
    for (int32_t i = 0; i < static_cast<int32_t>(cells.size()); ++i) {
      if (cells[i]) {
        int32_t v = *cells[i];
        SetFieldData(i, t.GetFieldDefs(), &v, buffer);
      } else {
        SetFieldNull(i, buffer, true);
      }
    }
  }
  TACRRecordID Insert(const std::string& name, const std::vector<Cell>& cells) {
    TestTableData& t = *tables.at(name);
    TestCursor c(t, &session);
    Put(t, c.CurrentRecordBuffer, cells);
    t.Insert(c);
    return c.CurrentRecordID;
  }
  // The table's rows in physical order.
  std::vector<std::vector<Cell>> Rows(const std::string& name) {
    TestTableData& t = *tables.at(name);
    std::vector<std::vector<Cell>> out;
    for (const auto& r : t.Records().rows) {
      // An entry without a row is a place that holds no record, such as one left by a deletion,
      // and does not count as a row.
      if (!r) continue;
      std::vector<Cell> cells;
      for (int32_t i = 0; i < t.GetFieldDefs().GetCount(); ++i) {
        int32_t v = 0;
        // The call returns false for a NULL field, which becomes an empty cell and so stays
        // distinct from a stored 0.
        cells.push_back(GetFieldData(i, t.GetFieldDefs(), &v, r->data()) ? Cell(v) : std::nullopt);
      }
      out.push_back(cells);
    }
    return out;
  }
  // Deletes or updates a parent record as a store does: actions first, then keys and record.
  void DeleteRecord(const std::string& name, const TACRRecordID& id) {
    // The record is read first because the actions take the parent's key values from the current
    // buffer. They run before anything is removed, so when they refuse by raising an error, the
    // parent's index keys and its record are both still there.
    TestCursor& c = Cursor(name);
    c.CurrentRecordID = id;
    ASSERT_EQ(c.table.GetRecord(c, rgmCurrent), rrsRead);
    c.table.ApplyForeignKeyActions(c, false);
    c.table.IndexManager()->DeleteRecordKeys(c);
    c.table.Records().DeleteRecord(id, 1);
  }
  void UpdateRecord(const std::string& name, const TACRRecordID& id, const std::vector<Cell>& cells) {
    TestCursor& c = Cursor(name);
    c.CurrentRecordID = id;
    ASSERT_EQ(c.table.GetRecord(c, rgmCurrent), rrsRead);
    // The old image must be copied before the new cells go into the same buffer. The actions and
    // the key update need both: with (1,1) becoming (5,5), children are found by the old values
    // and given the new ones.
    std::memcpy(c.old.data(), c.row.data(), c.row.size());
    c.OldRecordBuffer = c.old.data();
    Put(c.table, c.CurrentRecordBuffer, cells);
    c.table.ApplyForeignKeyActions(c, true);
    c.table.IndexManager()->UpdateRecordKeys(c);
    c.table.Records().UpdateRecord(c.CurrentRecordBuffer, id, 1);
  }

  // Owns the registry in which a table finds the others by name while keys are added and actions
  // run.
  std::shared_ptr<TestDatabase> db = std::make_shared<TestDatabase>();
  std::map<std::string, std::shared_ptr<TestTableData>> tables;
  std::vector<std::unique_ptr<TestCursor>> cursors;
  TestSession session{1};
  // Related tables in the order they were opened, each with its lock letter, as in "Parent X".
  std::vector<std::string> opened;
  std::vector<TACRBaseSession*> sessions;  // of every cursor opened on a related table
};

// Makes a definition that belongs to no table yet; AddForeignKey gets it by reference and the
// table then has a key of its own. The columns pair by position with the parent's primary key, so
// {"F1", "F2"} against (P1, P2) links F1 to P1 and F2 to P2.
std::shared_ptr<TACRConstraintDefForeignKey> ForeignKey(const std::string& name, const std::string& parent,
                                                        const std::vector<const char*>& columns,
                                                        uint8_t onDelete = kNoAction,
                                                        uint8_t onUpdate = kNoAction, uint8_t match = 0) {
  auto fk = std::make_shared<TACRConstraintDefForeignKey>();
  fk->Name = name;
  fk->LinkName1 = parent;
  for (const char* c : columns) {
    fk->Columns.emplace_back();
    fk->Columns.back().FieldName = std::string(c);
  }
  fk->DeleteAction = onDelete;
  fk->UpdateAction = onUpdate;
  fk->MatchType = match;
  return fk;
}

// Parent (P1, P2, Note) keyed on (P1, P2) with rows (1,1) and (2,2); Child (CID, F1, F2)
// keyed on CID, F1 and F2 defaulting to 2.
struct ParentChild : Database {
  // The key is added last, once both parents exist and while the child table is still empty, so no
  // record can fail the check made on adding it. That also lets a test set up a match type that is
  // refused only later.
  explicit ParentChild(uint8_t onDelete = kNoAction, uint8_t onUpdate = kNoAction, uint8_t match = 0) {
    Make("Parent", IntTable({"P1", "P2", "Note"}, {"P1", "P2"}));
    Schema child = IntTable({"CID", "F1", "F2"}, {"CID"});
    // The defaults point at parent (2,2), so a set-default action on children of (1,1) ends on a
    // parent that exists.
    child.fields.GetItem(1)->DefaultValue.SetAsInteger(2);
    child.fields.GetItem(2)->DefaultValue.SetAsInteger(2);
    Make("Child", child);
    p11 = Insert("Parent", {1, 1, 0});
    p22 = Insert("Parent", {2, 2, 0});
    tables["Child"]->AddForeignKey(Cursor("Child"),
                                   *ForeignKey("FK_C", "Parent", {"F1", "F2"}, onDelete, onUpdate, match));
  }
  // Looks the key up in the child's definitions, so tests see the stored key with its identifiers
  // and links and not the one passed in.
  const TACRConstraintDefForeignKey& Key() {
    return static_cast<const TACRConstraintDefForeignKey&>(
        *tables["Child"]->GetConstraintDefs().ByName("FK_C"));
  }
  TACRRecordID p11, p22;
};

// Type 0 lets a record pass as soon as one column is NULL. Type 1 accepts NULL in all columns or
// in none. Type 2 looks up the columns that have a value: (1, NULL) passes through parent (1,1),
// while (9, NULL) fails because no parent has P1 = 9. With no NULL, all three need an exact
// parent.
TEST(ForeignKeys, MatchTypesDecideWhichChildRecordsAreLookedUp) {
  struct Case {
    Cell f1, f2;
    bool violated[3];  // under match type 0, 1 (FULL), 2 (PARTIAL)
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {false, false, false}},
      {1, std::nullopt, {false, true, false}},  // PARTIAL: P1 = 1 has a parent
      {9, std::nullopt, {false, true, true}},
      {std::nullopt, 2, {false, true, false}},
      {1, 1, {false, false, false}},
      {1, 2, {true, true, true}},
      {9, 9, {true, true, true}},
  };
  for (uint8_t match = 0; match <= 2; ++match) {
    ParentChild db(kNoAction, kNoAction, match);
    TestCursor& c = db.Cursor("Child");
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "match " << int(match) << " F1 " << (k.f1 ? *k.f1 : -1) << " F2 "
                                      << (k.f2 ? *k.f2 : -1));
      // The record is only put in the buffer and never inserted, so one cursor can serve all the
      // cases and the key value 7 never collides.
      Database::Put(c.table, c.CurrentRecordBuffer, {7, k.f1, k.f2});
      EXPECT_EQ(c.table.IsForeignKeyViolated(c, db.Key()), k.violated[match]);
      // The record check raises the constraint's own code.
      if (k.violated[match]) {
        try {
          c.table.CheckConstraints(c, 1, c.CurrentRecordBuffer, nullptr, true, {}, false);
          ADD_FAILURE() << "no error";
        } catch (const EACRException& e) {
          EXPECT_EQ(e.NativeError(), 11420);
        }
      } else {
        EXPECT_NO_THROW(c.table.CheckConstraints(c, 1, c.CurrentRecordBuffer, nullptr, true, {}, false));
      }
    }
  }
  // Match type 7 is accepted when the key is added to an empty table and raises its own code on
  // the first check. The values (1,1) have a parent, so the error cannot be mistaken for a
  // violation.
  ParentChild bad(kNoAction, kNoAction, 7);
  TestCursor& c = bad.Cursor("Child");
  Database::Put(c.table, c.CurrentRecordBuffer, {7, 1, 1});
  try {
    c.table.IsForeignKeyViolated(c, bad.Key());
    ADD_FAILURE() << "no error";
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 11421);
  }
}

// The codes act as follows: 0 refuses the change, 1 carries it over to the children, 2 sets their
// columns to NULL, 3 sets them to their defaults, and 4 leaves them alone even though their parent
// is gone.
TEST(ForeignKeys, EachActionOnDeleteAndOnUpdate) {
  using Rows = std::vector<std::vector<Cell>>;
  // Children 1 and 2 belong to the parent that changes. Child 3 belongs to the other parent and
  // child 4 to none, so these two must come through every case untouched.
  const Rows start = {{1, 1, 1}, {2, 1, 1}, {3, 2, 2}, {4, std::nullopt, std::nullopt}};
  struct Case {
    uint8_t action;
    bool update;  // parent (1,1) becomes (5,5); else it is deleted
    int32_t error;
    Rows children;
  };
  const Cell N = std::nullopt;
  const Case cases[] = {
      {0, false, 11455, start},
      {0, true, 11454, start},
      {1, false, 0, {{3, 2, 2}, {4, N, N}}},
      {1, true, 0, {{1, 5, 5}, {2, 5, 5}, {3, 2, 2}, {4, N, N}}},
      {2, false, 0, {{1, N, N}, {2, N, N}, {3, 2, 2}, {4, N, N}}},
      {2, true, 0, {{1, N, N}, {2, N, N}, {3, 2, 2}, {4, N, N}}},
      {3, false, 0, {{1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {4, N, N}}},
      {3, true, 0, {{1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {4, N, N}}},
      {4, false, 0, start},
      {4, true, 0, start},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(k.action)
                                    << (k.update ? " on update" : " on delete"));
    // The action under test goes on one side only, so a mix-up of the delete and update settings
    // would give the wrong rows.
    ParentChild db(k.update ? kNoAction : k.action, k.update ? k.action : kNoAction);
    for (const auto& row : start) db.Insert("Child", row);
    try {
      if (k.update)
        db.UpdateRecord("Parent", db.p11, {5, 5, 0});
      else
        db.DeleteRecord("Parent", db.p11);
      // Reached only when nothing was raised, so a case that expects an error fails here if none
      // comes.
      EXPECT_EQ(k.error, 0);
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), k.error);
    }
    // Checked after a refusal too: the children must then equal the starting rows.
    EXPECT_EQ(db.Rows("Child"), k.children);
    // Children are changed in the parent's session, so inside its transaction where it has one.
    for (TACRBaseSession* s : db.sessions) EXPECT_EQ(s, &db.session);
    // The child's indexes follow its records.
    EXPECT_EQ(TestCursor(*db.tables["Child"], &db.session).table.InternalGetRecordCount(),
              static_cast<int64_t>(k.children.size()));
  }
}

// A refusal by one referencing table is found before another referencing table's cascade
// runs: nothing changes anywhere.
TEST(ForeignKeys, ARefusedActionLeavesEveryChildTableAsItWas) {
  ParentChild db(1, kNoAction);  // Child cascades deletes
  Schema other = IntTable({"OID", "G1", "G2"}, {"OID"});
  db.Make("Other", other);
  db.tables["Other"]->AddForeignKey(db.Cursor("Other"), *ForeignKey("FK_O", "Parent", {"G1", "G2"}, 0, 0));
  db.Insert("Child", {1, 1, 1});
  db.Insert("Other", {1, 1, 1});
  try {
    db.DeleteRecord("Parent", db.p11);
    ADD_FAILURE() << "no error";
  } catch (const EACRException& e) {
    EXPECT_EQ(e.NativeError(), 11455);
  }
  EXPECT_EQ(db.Rows("Child"), (std::vector<std::vector<Cell>>{{1, 1, 1}}));
  EXPECT_EQ(db.Rows("Other"), (std::vector<std::vector<Cell>>{{1, 1, 1}}));
  // The refusal came out of the actions, before the parent's own keys and record were touched, so
  // both parents remain.
  EXPECT_EQ(db.Rows("Parent").size(), 2u);
}

TEST(ForeignKeys, UpdatingANonKeyFieldOfAParentAppliesNoAction) {
  ParentChild db(kNoAction, 0);
  db.Insert("Child", {1, 1, 1});
  // Only Note changes, from 0 to 42. The referenced values stay (1,1), so the refusing action has
  // nothing to refuse, although a child depends on this parent.
  EXPECT_NO_THROW(db.UpdateRecord("Parent", db.p11, {1, 1, 42}));
  // The same record with new key values shows that the action is in force and that the first
  // update did not pass for want of one.
  EXPECT_THROW(db.UpdateRecord("Parent", db.p11, {3, 3, 42}), EACRException);
}

TEST(ForeignKeys, DeletingAllParentsCascadesToEveryChild) {
  ParentChild db(1, kNoAction);
  // Odd numbers reference (2,2) and even ones (1,1), so each parent has three children to take
  // along.
  for (int32_t i = 1; i <= 6; ++i) db.Insert("Child", {i, 1 + i % 2, 1 + i % 2});
  // A child with NULL columns references nobody and has to survive the removal of every parent.
  db.Insert("Child", {7, std::nullopt, std::nullopt});
  TestCursor& parent = db.Cursor("Parent");
  parent.table.DeleteAllRecords(parent);
  EXPECT_EQ(parent.table.InternalGetRecordCount(), 0);
  EXPECT_EQ(db.Rows("Child"), (std::vector<std::vector<Cell>>{{7, std::nullopt, std::nullopt}}));
}

// Emp (ID, Boss) with Boss referencing ID in the same table, cascading deletes; row 4 is its
// own boss.
TEST(ForeignKeys, KeyOnItsOwnTable) {
  // The table is parent and child at once. The rows form a chain, 3 under 2 under 1, and a loop, 4
  // under itself with 5 below it; the cascade must follow the first to its end and must not run
  // forever on the second.
  Database db;
  const Cell N = std::nullopt;
  TestTableData& emp = db.Make("Emp", IntTable({"ID", "Boss"}, {"ID"}));
  const TACRRecordID one = db.Insert("Emp", {1, std::nullopt});
  db.Insert("Emp", {2, 1});
  db.Insert("Emp", {3, 2});
  const TACRRecordID four = db.Insert("Emp", {4, 4});
  db.Insert("Emp", {5, 4});
  emp.AddForeignKey(db.Cursor("Emp"), *ForeignKey("FK_Boss", "Emp", {"Boss"}, 1, 1));
  EXPECT_TRUE(db.opened.empty()) << "the caller's cursor serves the referenced side";
  // The partner definition, named after the key with _Action added, goes into the referenced
  // table, which here is the same one.
  EXPECT_NE(emp.GetConstraintDefs().FindByName("FK_Boss_Action"), -1);

  // 4 becomes 40 (and its own boss with it): 5 follows; 4 itself is the caller's to write.
  db.UpdateRecord("Emp", four, {40, 40});
  EXPECT_EQ(db.Rows("Emp"), (std::vector<std::vector<Cell>>{{1, N}, {2, 1}, {3, 2}, {40, 40}, {5, 40}}));
  db.DeleteRecord("Emp", one);  // 2 and, through it, 3 go too
  EXPECT_EQ(db.Rows("Emp"), (std::vector<std::vector<Cell>>{{40, 40}, {5, 40}}));
  TestCursor& all = db.Cursor("Emp");
  emp.DeleteAllRecords(all);  // 4 references itself: no endless cascade, nothing left
  EXPECT_EQ(emp.InternalGetRecordCount(), 0);
}

// Each case breaks one rule and must leave both tables without a trace of the key. The tables are
// made anew for each, so no case sees definitions left by the one before.
TEST(ForeignKeys, AddingAKeyChecksDefinitionAndRecords) {
  struct Case {
    const char* what;
    std::shared_ptr<TACRConstraintDefForeignKey> key;
    int32_t error;
  };
  const Case cases[] = {
      {"one column against a two-column primary key", ForeignKey("FK", "Parent", {"F1"}), 11443},
      {"a column that is not there", ForeignKey("FK", "Parent", {"F1", "Nope"}), 11587},
      {"a name already taken", ForeignKey("PK", "Parent", {"F1", "F2"}), 11588},
      {"a record without parent", ForeignKey("FK", "Parent", {"F1", "F2"}), 11586},
      {"a referenced table without primary key", ForeignKey("FK", "Loose", {"F1", "F2"}), 11442},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Database db;
    db.Make("Parent", IntTable({"P1", "P2"}, {"P1", "P2"}));
    Schema loose = IntTable({"P1", "P2"}, {"P1"});
    // The index stays but is no longer primary, which leaves the referenced table with no primary
    // key to link to.
    loose.indexes.GetItem(0)->Primary = false;
    db.Make("Loose", loose);
    Schema child = IntTable({"CID", "F1", "F2"}, {"CID"});
    // IntTable makes only the index, so the constraint called PK is added here for the case that
    // reuses its name.
    auto* pk = child.constraints.AddPrimary();
    pk->Name = "PK";
    pk->TargetName = "PK";
    pk->Columns.emplace_back();
    pk->Columns[0].FieldName = std::string("CID");
    TestTableData& c = db.Make("Child", child);
    db.Insert("Parent", {1, 1});
    db.Insert("Child", {1, 1, 1});
    // The row (3,3) has no parent. It is added for this one case, so that the others fail on their
    // definition and not on their records.
    if (k.error == 11586) db.Insert("Child", {2, 3, 3});
    try {
      c.AddForeignKey(db.Cursor("Child"), *k.key);
      ADD_FAILURE() << "no error";
    } catch (const EACRException& e) {
      EXPECT_EQ(e.NativeError(), k.error);
    }
    EXPECT_EQ(c.GetConstraintDefs().FindByName("FK"), -1);
    // The parent must have no partner left that would make later deletes look for children.
    EXPECT_FALSE(db.tables["Parent"]->GetConstraintDefs().HasForeignKeyActions);
  }
}

// An added key gets an identifier of its own, and it and its partner name each other.
TEST(ForeignKeys, AnAddedKeyAndItsPartnerNameEachOther) {
  ParentChild db;
  const TACRConstraintDefForeignKey& key = db.Key();
  EXPECT_GT(key.ObjectID, 0);
  // LinkName2 holds the partner's name as it was really given, which can differ from the plain key
  // name with _Action, so it is used for the lookup.
  const TACRConstraintDef* partner = db.tables["Parent"]->GetConstraintDefs().ByName(key.LinkName2.str());
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(key.LinkID2, partner->ObjectID);
  EXPECT_EQ(partner->LinkID2, key.ObjectID);
  EXPECT_NE(partner->ObjectID, key.ObjectID);
}

// Keys of the longest names in two tables referencing one parent: their partners' names,
// cut to what a name holds, still differ, and each key names its own partner.
TEST(ForeignKeys, PartnersOfLongKeyNamesStayDistinct) {
  Database db;
  TestTableData& parent = db.Make("Parent", IntTable({"P1"}, {"P1"}));
  // With _Action added the name would have 257 characters, over the 255 that the last check
  // allows. Plain cutting would give both partners the same name.
  const std::string longName(250, 'K');
  for (const char* child : {"A", "B"}) {
    db.Make(child, IntTable({"CID", "F1"}, {"CID"}));
    db.tables[child]->AddForeignKey(db.Cursor(child), *ForeignKey(longName, "Parent", {"F1"}));
  }
  const TACRConstraintDefs& actions = parent.GetConstraintDefs();
  // IntTable adds no constraints, so the two definitions here are exactly the partners of the two
  // keys.
  ASSERT_EQ(actions.GetCount(), 2);
  EXPECT_FALSE(SameName(actions.GetItem(0)->Name.str(), actions.GetItem(1)->Name.str()));
  for (const char* child : {"A", "B"}) {
    const TACRConstraintDef& key = *db.tables[child]->GetConstraintDefs().ByName(longName);
    const TACRConstraintDef* partner = actions.ByName(key.LinkName2.str());
    ASSERT_NE(partner, nullptr) << child;
    EXPECT_EQ(partner->LinkName1.str(), child);
    EXPECT_LE(partner->Name.size(), 255);
  }
}

TEST(ForeignKeys, PartnerNamesAndCreateTableLinks) {
  Database db;
  TestTableData& parent = db.Make("Parent", IntTable({"P1"}, {"P1"}));
  // The partner name F_Action is taken in the parent table.
  auto* taken = parent.GetConstraintDefs().AddForeignKeyAction();
  taken->Name = "F_Action";
  Schema child = IntTable({"CID", "F1"}, {"CID"});
  auto* fk = child.constraints.AddForeignKey();
  fk->Name = "F";
  fk->LinkName1 = "Parent";
  fk->Columns.emplace_back();
  fk->Columns[0].FieldName = std::string("F1");
  TestTableData& c = db.Make("Child", child);
  // Here the key came with the child's schema instead of through AddForeignKey, so this call has
  // to find the parent, create the partner and set the links on both sides.
  c.CheckForeignKeyDefs(db.Cursor("Child"));
  const auto& key = static_cast<const TACRConstraintDefForeignKey&>(*c.GetConstraintDefs().ByName("F"));
  // The search from position 0 tests for a prefix. The name goes on after F_Action_, because
  // F_Action itself was taken.
  EXPECT_EQ(key.LinkName2.str().rfind("F_Action_", 0), 0u) << key.LinkName2.str();
  const TACRConstraintDef* partner = parent.GetConstraintDefs().ByName(key.LinkName2.str());
  ASSERT_NE(partner, nullptr);
  EXPECT_EQ(partner->LinkName1.str(), "Child");
  EXPECT_EQ(partner->LinkID2, key.ObjectID);
  // The parent is opened once, and exclusively, since its definitions gain the partner.
  EXPECT_EQ(db.opened, (std::vector<std::string>{"Parent X"}));
}

TEST(ForeignKeys, CreateTableChecks) {
  // Turns a raised engine error into its code, with 0 for none, so each check fits on one line.
  // Other exceptions pass through and fail the test.
  auto code = [](auto&& f) {
    try {
      f();
    } catch (const EACRException& e) {
      return e.NativeError();
    }
    return 0;
  };
  TACRFieldDefs none, unnamed, twice, fine;
  unnamed.AddDef()->Name = "";
  twice.AddDef()->Name = "a";
  // Names that differ only in case count as the same, here and for the indexes and constraints
  // below.
  twice.AddDef()->Name = "A";
  fine.AddDef()->Name = "a";
  EXPECT_EQ(code([&] { ValidateTableFields("T", none); }), 11429);
  EXPECT_EQ(code([&] { ValidateTableFields("T", unnamed); }), 11432);
  EXPECT_EQ(code([&] { ValidateTableFields("T", twice); }), 11430);
  EXPECT_EQ(code([&] { ValidateTableFields("T", fine); }), 0);

  auto indexes = [](std::vector<std::pair<const char*, bool>> defs, int32_t columns = 1) {
    // The definitions are returned through a pointer; the temporary one lives until the end of the
    // full expression, so it can be dereferenced in the call.
    auto holder = std::make_shared<TACRIndexDefs>();
    TACRIndexDefs& d = *holder;
    for (auto [name, primary] : defs) {
      TACRIndexDef* x = d.AddDef();
      x->Name = name;
      x->Primary = primary;
      x->SetColumnCount(columns);
      // With zero columns there is nothing to name, which is what the index without columns needs.
      if (columns > 0) x->GetColumn(0)->FieldName = "a";
    }
    return holder;
  };
  EXPECT_EQ(code([&] { ValidateTableIndexes("T", *indexes({{"", false}})); }), 11433);
  EXPECT_EQ(code([&] { ValidateTableIndexes("T", *indexes({{"I", false}}, 0)); }), 11434);
  EXPECT_EQ(code([&] { ValidateTableIndexes("T", *indexes({{"I", false}, {"i", false}})); }), 11428);
  EXPECT_EQ(code([&] { ValidateTableIndexes("T", *indexes({{"I", true}, {"J", true}})); }), 11427);
  EXPECT_EQ(code([&] { ValidateTableIndexes("T", *indexes({{"I", true}, {"J", false}})); }), 0);

  TACRConstraintDefs constraints;
  constraints.AddNotNull()->Name = "";
  constraints.AddNotNull()->Name = "";  // unnamed ones get names later
  constraints.AddCheck()->Name = "C";
  EXPECT_EQ(code([&] { ValidateTableConstraints("T", constraints); }), 0);
  // Only now is there a clash: the two empty names above did not count as duplicates, but "c"
  // matches "C".
  constraints.AddCheck()->Name = "c";
  EXPECT_EQ(code([&] { ValidateTableConstraints("T", constraints); }), 11431);
}

// The prefix is removed in any letter case, but only from the front. A name that consists of the
// prefix alone would leave nothing and is refused.
TEST(ForeignKeys, TemporaryNamePrefix) {
  EXPECT_EQ(StripForeignKeyTempPrefix("ACRFKTNP_FK"), "FK");
  EXPECT_EQ(StripForeignKeyTempPrefix("acrfktnp_FK"), "FK");
  EXPECT_EQ(StripForeignKeyTempPrefix("FK_ACRFKTNP_"), "FK_ACRFKTNP_");
  EXPECT_THROW(StripForeignKeyTempPrefix("ACRFKTNP_"), EACRException);
}

}  // namespace
}  // namespace acr::test
