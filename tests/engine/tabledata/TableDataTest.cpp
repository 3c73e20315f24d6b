// The table data: its managers built in order, refusals, cursor list and record buffer cache,
// the sequence-value stream under hostile bytes, and definition changes that reach related
// tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <random>

#include "../../support/FuzzDriver.h"
#include "../tablehelpers/ExpectCode.h"
#include "../tablehelpers/StreamBytes.h"
#include "TableEnv.h"
#include "engine/foundation/ACRMemoryStream.h"
#include "engine/foundation/ACRTypesRoutines.h"
#include "engine/tables/ACRRecordBufferCache.h"

namespace acr::test {
namespace {

// The tests run table data operations on freshly built tables and check three things: the
// definitions left behind, the error codes raised through ExpectCode, and the state of attached
// cursors. Single-table tests take a TableEnv, whose constructor builds the managers in their
// required order. Foreign key tests take LinkedTables, where a parent and a child point at each
// other. Sequence values go through a memory stream by way of SavedSequences and LoadSequences.
// Refusal tests also check that the failed call left the definitions as they were, because an
// error after a partial change would be worse than the error itself.
TEST(TableData, ManagersAreBuiltInOrderWithFreshObjectIDs) {
  TableEnv env;
  const TACRFieldDefs& fields = env.Fields();
  const TACRIndexDefs& indexes = env.table->GetIndexDefs();
  const TACRConstraintDefs& constraints = env.table->GetConstraintDefs();
  const TACRSequenceDefs& sequences = env.table->SequenceManager()->SequenceDefs;
  // Fields, then indexes, then constraints, then the autoincrement sequence.
  std::vector<int32_t> ids;
  // The schema has 3 fields, 3 indexes and 4 constraints. With the one sequence appended last, the
  // collected IDs must be exactly 1 to 11, without gaps.
  for (int32_t i = 0; i < fields.GetCount(); ++i) ids.push_back(fields.GetItem(i)->ObjectID);
  for (int32_t i = 0; i < indexes.GetCount(); ++i) ids.push_back(indexes.GetItem(i)->ObjectID);
  for (int32_t i = 0; i < constraints.GetCount(); ++i) ids.push_back(constraints.GetItem(i)->ObjectID);
  ASSERT_EQ(sequences.GetCount(), 1);
  ids.push_back(sequences.GetItem(0)->ObjectID);
  std::vector<int32_t> expected(ids.size());
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(sequences.GetItem(0)->Name.str(), "$S_Autoinc$People$ID");
  // The field gets its ObjectID before the sequence does, so this link can only be filled in once
  // the sequence has its own ID.
  EXPECT_EQ(fields.ByName("ID")->SequenceObjectID, sequences.GetItem(0)->ObjectID);
  EXPECT_EQ(sequences.GetItem(0)->DataType, bftInteger);
  EXPECT_FALSE(env.table->HasBlobFields);
}

TEST(TableData, ManagersOutOfOrderOrWithBadDefinitionsAreRefused) {
  TestDatabase db;
  Schema s = PeopleSchema();
  TestTableData t(&db, VectorIndexFactory());
  ExpectCode(11631, [&] { t.CreateFieldManager(s.fields); });  // no sequence manager yet
  t.CreateSequenceManager();
  t.CreateFieldManager(s.fields);
  ExpectCode(11631, [&] { t.CreateConstraintManager(s.constraints); });  // no index manager yet

  Schema blob = PeopleSchema();
  TACRFieldDef* b = blob.fields.AddDef();
  b->Name = "Picture";
  b->SetFieldType(aftBLOB, 0);
  // The zero block size is what gets this field list refused, and the message has to name the
  // field at fault.
  b->BlobBlockSize = 0;
  std::string message = ExpectCode(10421, [&] { t.CreateFieldManager(blob.fields); });
  EXPECT_NE(message.find("Picture"), std::string::npos);
  EXPECT_EQ(t.GetFieldDefs().GetCount(), 3);  // the refused definitions did not replace the kept ones

  struct OddConstraint : TACRConstraintDef {
    OddConstraint() : TACRConstraintDef(6) {}
  };
  // The index manager must be in place here, otherwise the call below would stop at 11631 as it
  // did above and never look at the odd constraint.
  t.CreateIndexManager(s.indexes);
  s.constraints.Add(std::make_unique<OddConstraint>());
  ExpectCode(30040, [&] { t.CreateConstraintManager(s.constraints); });
  // The refused list must not leave a half-built constraint manager installed.
  EXPECT_EQ(t.ConstraintManager(), nullptr);
}

// One row of a refusal table: the label shown on failure, the expected error code, and the
// operation. The operation takes the environment as a parameter because the rows are built before
// any table exists.
struct Refusal {
  const char* what;
  int32_t code;
  std::function<void(TableEnv&)> run;
};

TEST(TableData, OperationsRefusedWhileCursorsAreAttached) {
  const Refusal refusals[] = {
      {"delete", 20017, [](TableEnv& e) { e.table->DeleteTable(&e.s1, true, false); }},
      {"empty", 10072, [](TableEnv& e) { e.table->EmptyTable(&e.cursor, false); }},
      {"rename", 10150, [](TableEnv& e) { e.table->RenameTable(&e.cursor, "Folk"); }},
      {"load", 10152,
       [](TableEnv& e) {
         // The stream is empty, yet the same call goes through in the second run below, so the
         // refusal comes from the attached cursor and not from the stream's content.
         TACRMemoryStream s;
         e.table->LoadFromStream(&e.cursor, s);
       }},
      {"save", 10153,
       [](TableEnv& e) {
         TACRMemoryStream s;
         e.table->SaveToStream(s, caNone, 0, 0, false);
       }},
  };
  for (const Refusal& r : refusals) {
    // A new environment for each row, since the second run really deletes, empties or renames the
    // table.
    TableEnv env;
    env.table->OpenCursor(env.cursor);
    // The operation runs twice: here with a cursor attached, where it must raise its code, and
    // again after CloseCursor, where it must succeed. The name is checked in between because the
    // rename row changes it to Folk on the second run.
    std::string message = ExpectCode(r.code, [&] { r.run(env); });
    EXPECT_NE(message.find("People"), std::string::npos) << r.what;
    EXPECT_EQ(env.table->TableName, "People") << r.what;
    env.table->CloseCursor(env.cursor);
    EXPECT_NO_THROW(r.run(env)) << r.what;
  }
  TableEnv env;
  env.table->OpenCursor(env.cursor);
  TACRMemoryStream s;
  // With the last argument true, saving and deleting go through although a cursor is attached. The
  // same calls with false are the refused rows above.
  EXPECT_NO_THROW(env.table->SaveToStream(s, caNone, 0, 0, true));
  EXPECT_NO_THROW(env.table->DeleteTable(&env.s1, true, true));
  env.table->CloseCursor(env.cursor);
}

TEST(TableData, DefinitionChangesRefusedWithTheirOwnCodes) {
  const Refusal refusals[] = {
      {"rename missing field", 30343, [](TableEnv& e) { e.table->RenameField(&e.cursor, "Nope", "X"); }},
      {"rename onto a field in another case", 30344,
       [](TableEnv& e) { e.table->RenameField(&e.cursor, "Name", "AGE"); }},
      {"rename a field to its own name in another case", 30344,
       [](TableEnv& e) { e.table->RenameField(&e.cursor, "Name", "NAME"); }},
      {"rename an indexed field", 11489,
       [](TableEnv& e) { e.table->RenameField(&e.cursor, "Age", "Years"); }},
      {"drop a missing constraint", 11482,
       [](TableEnv& e) { e.table->DropConstraint(&e.cursor, "Nope", false, false); }},
      {"close a cursor without session", 11631,
       [](TableEnv& e) {
         // The stub never gets a Session, and closing it is refused before the cursor list
         // matters.
         StubCursor orphan;
         e.table->CloseCursor(orphan);
       }},
      {"create an index for fields", 11392, [](TableEnv& e) { e.table->CreateIndexForFields(); }},
      {"add an index inside a transaction", 10834,
       [](TableEnv& e) {
         // TestSession reports this flag from InTransaction, so setting it is enough to make the
         // session look busy without starting a real transaction.
         e.s1.inTransaction = true;
         TACRIndexDef d;
         d.Name = "X";
         d.SetColumnCount(1);
         d.GetColumn(0)->FieldName = "Age";
         e.table->AddIndex(d, &e.cursor);
       }},
      {"delete an index inside a transaction", 10835,
       [](TableEnv& e) {
         e.s1.inTransaction = true;
         e.table->DeleteIndex(e.IndexID("ByAge"), &e.cursor);
       }},
      {"delete a table with foreign keys", 11481,
       [](TableEnv& e) {
         TACRConstraintDefForeignKey fk;
         fk.Name = "FK";
         // This gives the table an action that stands for a key in another table, which is what
         // blocks the delete below.
         e.table->ConstraintManager()->AddForeignKeyAction(fk, "Other", 1);
         e.table->DeleteTable(&e.s1, false, false);
       }},
      {"drop a referenced primary key", 11483,
       [](TableEnv& e) {
         TACRConstraintDefForeignKey fk;
         fk.Name = "FK";
         e.table->ConstraintManager()->AddForeignKeyAction(fk, "Other", 1);
         // The lower-case name still finds PK: a failed lookup would give 11482, as in the missing
         // constraint row. The refusal is therefore about the reference. With the third argument
         // true the drop goes ahead, as a later test shows.
         e.table->DropConstraint(&e.cursor, "pk", false, false);
       }},
  };
  for (const Refusal& r : refusals) {
    TableEnv env;
    // Counted before the call, so that an index added or removed ahead of the refusal would show
    // up.
    int32_t indexes = env.table->GetIndexDefs().GetCount();
    ExpectCode(r.code, [&] { r.run(env); });
    EXPECT_EQ(env.table->GetIndexDefs().GetCount(), indexes) << r.what;
    EXPECT_NE(env.Fields().ByName("Age"), nullptr) << r.what;
    EXPECT_NE(env.table->GetConstraintDefs().ByName("PK"), nullptr) << r.what;
  }
}

TEST(TableData, FieldsRenameAndIndexesAreFoundByTheirFields) {
  TableEnv env;
  // The field name is matched without regard to case, and the direction counts too: ByAge is
  // defined as descending, so DESC finds it.
  EXPECT_EQ(env.table->FindIndexForFields({"AGE"}, {"DESC"}, {""}), "ByAge");
  EXPECT_EQ(env.table->FindIndexForFields({"Age"}, {"ASC"}, {""}), "");
  env.table->DeleteAllIndexes(&env.cursor);
  EXPECT_EQ(env.table->GetIndexDefs().GetCount(), 0);
  // Dropping the indexes takes the primary key constraint with them, since it rests on the PK
  // index.
  EXPECT_EQ(env.table->GetConstraintDefs().FindByName("PK"), -1);
  EXPECT_NO_THROW(env.table->DeleteAllIndexes(&env.cursor));  // none left: nothing to do
  env.table->RenameField(&env.cursor, "Age", "Years");        // no index holds it any more
  env.table->RenameField(&env.cursor, "Name", "FullName");
  // A renamed field keeps its position, so the lookup by number still reaches it.
  EXPECT_EQ(env.Fields().GetItem(1)->Name.str(), "FullName");
  EXPECT_EQ(env.Fields().GetItem(2)->Name.str(), "Years");
}

TEST(TableData, CursorListAndRecordBufferCacheLifecycle) {
  TableEnv env;
  StubCursor second, otherSession;
  // Session 1 now has two cursors, env.cursor and this one, while session 2 has one. The closing
  // steps below depend on that split.
  second.Session = &env.s1;
  otherSession.Session = &env.s2;
  EXPECT_EQ(env.table->RecordBufferCache(), nullptr);
  env.table->OpenCursor(env.cursor);
  ASSERT_NE(env.table->RecordBufferCache(), nullptr);
  EXPECT_TRUE(env.cursor.Opened);
  EXPECT_EQ(env.table->RecordBufferCache()->GetBufferSize(), env.table->GetRecordSize());
  // One buffer goes out and comes back, so none is outstanding when the cache is dropped later.
  void* scratch = env.table->RecordBufferCache()->GetBuffer();
  env.table->RecordBufferCache()->ReleaseBuffer(scratch);
  env.table->OpenCursor(second);
  env.table->OpenCursor(otherSession);
  EXPECT_EQ(env.table->GetCursorCount(), 3);

  env.table->IndexManager()->GetIndex(env.IndexID("PK"));  // an open index with key paths
  // Emptied here so that the list holds only what the closings below cause; the vector index
  // appends a session number on each ResetKeyPath.
  env.table->resetSessions.clear();
  env.table->CloseCursor(env.cursor);  // session 1 still has a cursor here
  EXPECT_TRUE(env.table->resetSessions.empty());
  env.table->CloseCursor(second);
  // Session 1 lost its last cursor, so its key paths are reset once, for the one index opened
  // above. Session 2 still has a cursor and must not appear.
  EXPECT_EQ(env.table->resetSessions, (std::vector<int32_t>{1}));
  EXPECT_NE(env.table->RecordBufferCache(), nullptr);
  EXPECT_FALSE(env.table->HasCursor(second));
  env.table->CloseCursor(otherSession);
  // The cache goes with the last cursor of any session, not with the last one of the session that
  // opened the table first.
  EXPECT_EQ(env.table->RecordBufferCache(), nullptr);
  EXPECT_EQ(env.table->GetCursorCount(), 0);
  env.table->OpenCursor(second);  // a cursor arriving later gets a new cache
  EXPECT_NE(env.table->RecordBufferCache(), nullptr);
  env.table->CloseCursor(second);
}

TEST(TableData, AttachedCursorsSeeNewIndexesAndKeepTheirPosition) {
  TableEnv env;
  StubCursor viewer;
  viewer.Session = &env.s2;
  env.table->OpenCursor(viewer);
  // The table holds no rows, so this identifier is only a marker. AddIndex may use the cursor for
  // its build, but must hand it back with the same position and flags.
  env.cursor.CurrentRecordID = {7, 3};
  env.cursor.BOF = false;
  TACRIndexDef d;
  d.Name = "ByNameAge";
  d.SetColumnCount(2);
  d.GetColumn(0)->FieldName = "Name";
  d.GetColumn(1)->FieldName = "Age";
  env.table->AddIndex(d, &env.cursor);
  // The viewer belongs to another session and did not ask for the index; its own copy of the
  // definitions has to be updated all the same.
  EXPECT_NE(viewer.IndexDefs.ByName("ByNameAge"), nullptr);
  EXPECT_EQ(env.cursor.CurrentRecordID, (TACRRecordID{7, 3}));
  EXPECT_FALSE(env.cursor.BOF);
  // AddIndex wrote the new ObjectID into the caller's definition, which is why d can name the
  // index here.
  env.table->DeleteIndex(d.ObjectID, &env.cursor);
  EXPECT_EQ(viewer.IndexDefs.ByName("ByNameAge"), nullptr);
  env.table->CloseCursor(viewer);
}

std::vector<uint8_t> SavedSequences(TACRTableData& t) {
  TACRMemoryStream s;
  t.SaveSequenceValues(s);
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  // Saving leaves the position at the end of the stream, so without the rewind the read would find
  // nothing.
  s.SetPosition(0);
  s.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

void LoadSequences(TACRTableData& t, const std::vector<uint8_t>& bytes) {
  TACRMemoryStream s;
  // An empty vector may return a null data pointer, so nothing is written and the stream simply
  // stays empty.
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  t.LoadSequenceValues(s);
}

TEST(TableData, SequenceValuesTravelThroughTheirStream) {
  Schema s = PeopleSchema();
  TACRFieldDef* ticket = s.fields.AddDef();
  ticket->Name = "Ticket";
  ticket->SetFieldType(aftAutoIncLargeInt, 0);
  ticket->AutoincInitialValue = 1000;
  TableEnv env(VectorIndexFactory(), s);
  // Making a row is enough to use up numbers; it need not be stored. After two rows ID stands at 2
  // and Ticket at 1002, so the first Ticket number is the initial value plus one.
  env.NewRow();
  env.NewRow();
  std::vector<uint8_t> bytes = SavedSequences(*env.table);
  int32_t count;
  // The stream begins with a four-byte count of the sequences that follow.
  std::memcpy(&count, bytes.data(), sizeof count);
  EXPECT_EQ(count, 2);

  // A table opened later continues where the numbers stood.
  TableEnv later(VectorIndexFactory(), s);
  LoadSequences(*later.table, bytes);
  later.NewRow();
  EXPECT_EQ(later.GetInt("ID"), 3);
  int64_t t = 0;
  ASSERT_TRUE(GetFieldData(later.FieldNo("Ticket"), later.Fields(), &t, later.buffer.data()));
  EXPECT_EQ(t, 1003);

  // Two fields drawing on one sequence: it is written once, and the count says so.
  TACRFieldDefs& fields = env.table->FieldManager()->FieldDefs;
  fields.ByName("Ticket")->SequenceObjectID = fields.ByName("ID")->SequenceObjectID;
  bytes = SavedSequences(*env.table);
  std::memcpy(&count, bytes.data(), sizeof count);
  EXPECT_EQ(count, 1);
  EXPECT_NO_THROW(LoadSequences(*later.table, bytes));
  // Loading replaces the list: the two sequences this table had before give way to the single one
  // in the stream.
  EXPECT_EQ(later.table->SequenceManager()->SequenceDefs.GetCount(), 1);
}

// Hostile sequence streams: every one loads or raises the engine's error, and a failed load
// leaves the sequences as they were.
TEST(TableData, DamagedSequenceStreamsGiveEngineErrors) {
  TableEnv env;
  env.NewRow();
  const std::vector<uint8_t> good = SavedSequences(*env.table);
  TableEnv target;
  TACRSequenceDefs& sequences = target.table->SequenceManager()->SequenceDefs;
  uint64_t accepted = quellin::fuzz::Loop<EACRException>(
      {good},
      [&](const quellin::fuzz::Bytes& bytes) {
        // Read anew for every input, because a damaged stream that happens to load may change the
        // value or even the number of sequences.
        int64_t before = sequences.GetCount() > 0 ? sequences.GetItem(0)->CurrentValue : 0;
        int32_t count = sequences.GetCount();
        try {
          LoadSequences(*target.table, bytes);
        } catch (const EACRException&) {
          EXPECT_EQ(sequences.GetCount(), count);
          if (count > 0) { EXPECT_EQ(sequences.GetItem(0)->CurrentValue, before); }
          // Passed on after the checks, so the loop still learns that this input was refused.
          throw;
        }
      },
      400, 16);
  // At least one input must load, otherwise a loader that refuses everything would pass this test.
  EXPECT_GT(accepted, 0u);
  // A count that promises more than the stream holds ends at the first short read.
  std::vector<uint8_t> huge = good;
  int32_t many = 0x7FFFFFFF;
  std::memcpy(huge.data(), &many, sizeof many);
  ExpectCode(10166, [&] { LoadSequences(*target.table, huge); });
  // Two bytes are too few even for the count, which has its own error code, apart from the one for
  // a missing entry.
  ExpectCode(10218, [&] { LoadSequences(*target.table, {1, 0}); });
}

TEST(TableData, NewObjectIDsStayAboveStoredOnes) {
  TableEnv env;
  // Definitions read from a store carry ObjectIDs the generator has not handed out.
  env.table->FieldManager()->FieldDefs.GetItem(1)->ObjectID = 500;
  // The generator has handed out 1 to 11 so far. Noting the stored 500 moves it on, so the next ID
  // is 501.
  env.table->NoteStoredObjectIDs();
  EXPECT_EQ(env.db->GetNextObjectID(), 501);
  env.db->NoteObjectID(10);  // a lower one does not turn it back
  EXPECT_EQ(env.db->GetNextObjectID(), 502);
  TACRIndexDef d;
  d.Name = "Later";
  d.SetColumnCount(1);
  d.GetColumn(0)->FieldName = "Age";
  env.table->AddIndex(d, &env.cursor);
  // AddIndex draws on the same generator, which gave out 501 and 502 above, so the new index gets
  // 503.
  EXPECT_EQ(d.ObjectID, 503);
}

// Two tables linked by a foreign key, the partners set up as adding the key would leave them;
// related tables are reached through a registered cursor opener, as the cursor layer does.
struct LinkedTables {
  LinkedTables() {
    // These two cursors only carry a table name into GetTableData. The database then creates a
    // TestTableData for it, which makes the casts below valid.
    StubCursor p, c;
    p.TableName = "Parent";
    c.TableName = "Child";
    parent = std::static_pointer_cast<TestTableData>(db->GetTableData(p));
    child = std::static_pointer_cast<TestTableData>(db->GetTableData(c));
    Schema ps = PeopleSchema();
    parent->BuildManagers(ps.fields, ps.indexes, ps.constraints);
    parent->CreateRecordManager();
    Schema cs = PeopleSchema();
    auto* fk = cs.constraints.AddForeignKey();
    fk->Name = "FK_Child";
    fk->LinkName1 = "Parent";
    fk->Columns.emplace_back();
    fk->Columns[0].FieldName = "Age";
    child->BuildManagers(cs.fields, cs.indexes, cs.constraints);
    child->CreateRecordManager();
    auto* childKey = static_cast<TACRConstraintDefForeignKey*>(child->GetConstraintDefs().ByName("FK_Child"));
    auto* action = parent->ConstraintManager()->AddForeignKeyAction(*childKey, "Child", -1);
    // The two sides point at each other by name and by ID. The child's half comes last because the
    // action has no name or ID before AddForeignKeyAction returns.
    childKey->LinkName2 = action->Name;
    childKey->LinkID2 = action->ObjectID;
    SetRelatedCursorOpener([this](TACRBaseSession* session, const std::string& name, bool, bool exclusive) {
      auto cursor = std::make_unique<StubCursor>();
      cursor->Session = session;
      cursor->TableName = name;
      // Records each related table that gets opened, with X for exclusive and S for shared, so a
      // test can check both which tables were reached and how.
      opened.push_back(name + (exclusive ? " X" : " S"));
      return std::unique_ptr<TACRCursor>(std::move(cursor));
    });
    cursor.Session = &session;
  }
  // The opener captures this, so it has to be removed before the object goes; a later call would
  // otherwise use a destroyed fixture.
  ~LinkedTables() { SetRelatedCursorOpener(nullptr); }

  // Declared before the tables because each keeps a plain pointer to the database; members are
  // destroyed in reverse order, so the database goes last.
  std::shared_ptr<TestDatabase> db = std::make_shared<TestDatabase>();
  std::shared_ptr<TestTableData> parent, child;
  TestSession session{1};
  StubCursor cursor;
  std::vector<std::string> opened;
};

TEST(TableData, DeletingAReferencingTableDropsThePartnerAction) {
  LinkedTables t;
  ASSERT_TRUE(t.parent->GetConstraintDefs().HasForeignKeyActions);
  t.child->DeleteTable(&t.session, true, false);
  EXPECT_EQ(t.parent->GetConstraintDefs().FindByName("FK_Child_Action"), -1);
  EXPECT_FALSE(t.parent->GetConstraintDefs().HasForeignKeyActions);
  EXPECT_FALSE(t.child->GetConstraintDefs().HasForeignKeys);
  // Only the parent is opened, once and exclusively, since its definitions are changed.
  EXPECT_EQ(t.opened, (std::vector<std::string>{"Parent X"}));
}

TEST(TableData, DroppingAReferencedPrimaryKeyDropsTheReferencingKeysFirst) {
  LinkedTables t;
  // The third argument true allows the cascade: the key in Child goes first, then the action, the
  // constraint and its index here.
  t.parent->DropConstraint(&t.cursor, "PK", true, false);
  EXPECT_EQ(t.child->GetConstraintDefs().FindByName("FK_Child"), -1);
  EXPECT_FALSE(t.parent->GetConstraintDefs().HasForeignKeyActions);
  EXPECT_EQ(t.parent->GetConstraintDefs().FindByName("PK"), -1);
  EXPECT_EQ(t.parent->GetIndexDefs().ByName("PK"), nullptr);
  EXPECT_EQ(t.opened, (std::vector<std::string>{"Child X"}));
}

TEST(TableData, RenamingATableCarriesTheNameIntoRelatedTables) {
  LinkedTables t;
  auto* key = t.child->GetConstraintDefs().ByName("FK_Child");
  key->Name = std::string(kForeignKeyTempPrefix) + "FK_Child";  // left by a restructure
  t.child->RenameTable(&t.cursor, "Kids");
  EXPECT_EQ(t.child->TableName, "Kids");
  // The expected hash is taken from the upper-case name, so the table's hash does not depend on
  // how the new name is written.
  EXPECT_EQ(t.child->GetTableNameHash(), GetNameHash("KIDS", false));
  EXPECT_EQ(t.parent->GetConstraintDefs().ByName("FK_Child_Action")->LinkName1.str(), "Kids");
  // The rename also strips the temporary prefix, so the key is found under its plain name again.
  EXPECT_NE(t.child->GetConstraintDefs().ByName("FK_Child"), nullptr);
  EXPECT_EQ(t.child->GetConstraintDefs().ByName("FK_Child")->LinkName1.str(), "Parent");
}

}  // namespace
}  // namespace acr::test
