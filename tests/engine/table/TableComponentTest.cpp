/*
 * Takes the table component through its life: tables are defined, created, filled, reopened,
 * renamed, indexed, linked by foreign keys and deleted, and the results are read back through the
 * same component. Definitions are set on a closed component, CreateTable stores them and leaves it
 * closed, and Open then gives access to the records. The parameterised tests take their tables
 * from the fixture's Env and run on a disk store and an in-memory one; the plain tests set up
 * their own database or environment. Refusals are checked by engine code or message text, often
 * followed by a check that the table stayed as it was.
 */
#include <string>
#include <vector>

#include "TableEnv.h"

namespace acr::test {
namespace {

using Names = std::vector<std::string>;


// The values go in by position, so this fits tables whose first two columns are an integer and a
// string, in that order, as in `kNamed`.
void Append(TACRTable& t, int32_t k, const std::string& name) {
  t.AppendRecord({db::TDBValue::Integer(k), db::TDBValue::String(name)});
}

const std::vector<Column> kNamed = {{"K", aftInteger}, {"Name", aftVarchar, 20}};

// The library's folder tree ("Folder", from advanced definitions) and a topic's replies
// ("Topic", from the framework's field definitions), made, filled and read back through
// the table component after the database is opened again.
TEST(TableComponent, LibraryFolderAndTopicTablesAreCreatedFilledAndReadBack) {
  ScratchDir dir;
  const std::string path = dir.File("Folder.dat");
  const std::vector<Column> folderColumns = {
      {"FolderID", aftAutoInc},        {"ParentID", aftInteger},     {"NewTopic", aftInteger},
      {"TotalTopic", aftInteger},      {"IsUpdate", aftBoolean},     {"FolderType", aftInteger},
      {"TopicType", aftInteger},       {"Bookmark", aftInteger},     {"Title", aftVarchar, 250},
      {"Author", aftVarchar, 50},      {"Filename", aftVarchar, 50}, {"Url", aftVarchar, 250},
      {"LastUrl", aftVarchar, 250}};
  constexpr int kFolders = 40, kReplies = 60;
  // Both halves of the test open the same file through this; only the first creates it. The caller
  // owns the database object returned.
  auto openDatabase = [&](bool create) {
    auto d = std::make_unique<TACRDatabase>();
    d->SetDatabaseName("LIBRARY");
    d->SetDatabaseFileName(path);
    if (create) d->CreateDatabase();
    d->Open();
    return d;
  };
  {
    // Declared before the tables, so it is destroyed after them when the block ends. The second
    // half then reads with a new database object and not with the one that wrote.
    auto d = openDatabase(true);
    TACRTable folder;
    folder.SetDatabaseName("LIBRARY");
    folder.SetTableName("Folder");
    for (const auto& c : folderColumns) {
      TACRAdvFieldDef* f = folder.AdvFieldDefs.AddFieldDef();
      f->Name = c.Name;
      f->FieldType = c.Type;
      f->Size = c.Size;
    }
    folder.IndexDefs.Add("PK", "FolderID", db::ixPrimary);
    folder.IndexDefs.Add("ByParent", "ParentID;Title", 0);
    folder.CreateTable();
    EXPECT_EQ(folder.FieldDefs().Count(), 13);  // rewritten from the advanced definitions
    folder.Open();
    for (int k = 0; k < kFolders; ++k) {
      folder.Append();
      // Forty folders over four parents give ten titles under each, so the index on ParentID and
      // Title has ties to order. The fields not set here, such as Url, must come back null.
      folder.FieldByName("ParentID").AsInteger(k % 4);
      folder.FieldByName("IsUpdate").AsBoolean(k % 2 == 0);
      folder.FieldByName("Title").AsString("话题 " + std::to_string(k));
      folder.FieldByName("Filename").AsString(std::to_string(20260000 + k) + ".dat");
      folder.Post();
    }
    folder.Close();

    TACRTable topic;
    topic.SetDatabaseName("LIBRARY");
    topic.SetTableName("Topic");
    // Only the framework's definitions are filled for this table, so CreateTable has to work from
    // them alone.
    topic.FieldDefs().Add("TopicID", db::ftAutoInc);
    topic.FieldDefs().Add("Type", db::ftInteger);
    topic.FieldDefs().Add("PostDate", db::ftDateTime);
    topic.FieldDefs().Add("HasPic", db::ftBoolean);
    topic.FieldDefs().Add("Author", db::ftString, 50);
    topic.FieldDefs().Add("Detail", db::ftMemo);
    topic.CreateTable();
    topic.Open();
    for (int k = 0; k < kReplies; ++k) {
      topic.Append();
      topic.FieldByName("Type").AsInteger(k % 3);
      // Dates count in days, so k / 1440 puts each reply one minute after the one before.
      topic.FieldByName("PostDate").AsFloat(46000.0 + k / 1440.0);
      topic.FieldByName("HasPic").AsBoolean(k % 5 == 0);
      topic.FieldByName("Author").AsString("作者" + std::to_string(k));
      // With the seven characters of the tags the memos grow from 107 characters for the first
      // reply to 3057 for the last, so short and longer values are both read back.
      topic.FieldByName("Detail").AsString("<p>" + std::string(static_cast<size_t>(100 + k * 50), 'x') + "</p>");
      topic.Post();
    }
  }
  auto d = openDatabase(false);
  TACRTable folder;
  folder.SetDatabaseName("LIBRARY");
  folder.SetTableName("Folder");
  folder.SetIndexName("ByParent");
  folder.Open();
  EXPECT_EQ(folder.RecordCount(), kFolders);
  // The definitions were not set on this component; opening the table loaded both indexes from the
  // file.
  EXPECT_EQ(folder.IndexDefs.Count(), 2);
  int seen = 0, lastParent = -1;
  for (folder.First(); !folder.Eof(); folder.Next(), ++seen) {
    const int id = folder.FieldByName("FolderID").AsInteger();
    // Records arrive in index order, so the loop counter says nothing about which folder this is.
    // The autoinc value does: it started at 1 and rose in the order of appending, so folder 1 was
    // made with k = 0.
    const int k = id - 1;
    EXPECT_GE(folder.FieldByName("ParentID").AsInteger(), lastParent);  // in ParentID order
    lastParent = folder.FieldByName("ParentID").AsInteger();
    EXPECT_EQ(lastParent, k % 4);
    EXPECT_EQ(folder.FieldByName("IsUpdate").AsBoolean(), k % 2 == 0);
    EXPECT_EQ(folder.FieldByName("Title").AsString(), "话题 " + std::to_string(k));
    EXPECT_EQ(folder.FieldByName("Filename").AsString(), std::to_string(20260000 + k) + ".dat");
    EXPECT_TRUE(folder.FieldByName("Url").IsNull());
  }
  // The checks above run only for records that are met; this one catches a scan that ends early or
  // repeats records.
  EXPECT_EQ(seen, kFolders);
  TACRTable topic;
  topic.SetDatabaseName("LIBRARY");
  topic.SetTableName("Topic");
  topic.Open();
  ASSERT_EQ(topic.RecordCount(), kReplies);
  int k = 0;
  // No index is chosen here, so the replies are expected in the order they were appended and `k`
  // can follow TopicID.
  for (topic.First(); !topic.Eof(); topic.Next(), ++k) {
    EXPECT_EQ(topic.FieldByName("TopicID").AsInteger(), k + 1);
    EXPECT_EQ(topic.FieldByName("Type").AsInteger(), k % 3);
    EXPECT_DOUBLE_EQ(topic.FieldByName("PostDate").AsFloat(), 46000.0 + k / 1440.0);
    EXPECT_EQ(topic.FieldByName("HasPic").AsBoolean(), k % 5 == 0);
    EXPECT_EQ(topic.FieldByName("Author").AsString(), "作者" + std::to_string(k));
    EXPECT_EQ(topic.FieldByName("Detail").AsString(),
              "<p>" + std::string(static_cast<size_t>(100 + k * 50), 'x') + "</p>");
  }
}

// A suite of its own over the shared fixture, so that the instantiation further down can choose
// its stores: disk and memory, without the temporary one.
class TableOperations : public TableStores {};

TEST_P(TableOperations, CreateOpenRenameAndDeleteKeepTheComponentClosedAndNamed) {
  TACRTable& t = Env->Create("Ops", kNamed, {{"ByName", "Name", 0}});
  const std::string first = t.TableName();
  EXPECT_FALSE(first.empty());  // a temporary table is named by the engine
  EXPECT_FALSE(t.Active());
  EXPECT_TRUE(t.Exists());
  t.Open();
  EXPECT_TRUE(t.Exists());
  // The rows are chosen so that three orders differ: appended they read 2, 1, 3, by K they would
  // read 1, 2, 3, and by Name 3, 2, 1. The lists checked below thus show which order is in use.
  Append(t, 2, "b");
  Append(t, 1, "c");
  Append(t, 3, "a");
  t.Close();
  t.SetIndexName("ByName");
  t.Open();
  EXPECT_EQ(Values(t, "K"), (Names{"3", "2", "1"}));
  // Clearing the field names also drops the index chosen by name: after the renames the keys read
  // 2, 1, 3 again, the order of appending.
  t.SetIndexFieldNames("");
  t.Close();
  // Operations on a table need the component closed.
  t.Open();
  EXPECT_NE(DatasetError([&] { t.RenameTable("X"); }), "");
  EXPECT_NE(DatasetError([&] { t.DeleteTable(); }), "");
  t.Close();
  {
    const std::string renamed = Env->Prefix + "Renamed";
    // The component's own TableName moves along with the rename, so `t` can go on to rename a
    // field and delete the table. A second component is needed to ask about the old name.
    t.RenameTable(renamed);
    EXPECT_EQ(t.TableName(), renamed);
    TACRTable& old = Env->Table("Ops");
    EXPECT_FALSE(old.Exists());
  }
  t.RenameField("K", "Key");
  t.Open();
  EXPECT_EQ(Values(t, "Key"), (Names{"2", "1", "3"}));
  EXPECT_EQ(t.FindField("K"), nullptr);
  t.Close();
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

TEST_P(TableOperations, AdvancedDefinitionsWinOverFieldDefinitions) {
  TACRTable& t = Env->Table("Adv");
  t.FieldDefs().Add("Ignored", db::ftString, 10);
  TACRAdvFieldDef* d = t.AdvFieldDefs.AddFieldDef();
  d->Name = "ID";
  d->FieldType = aftAutoInc;
  d = t.AdvFieldDefs.AddFieldDef();
  d->Name = "Big";
  d->FieldType = aftLargeInt;
  t.CreateTable();
  ASSERT_EQ(t.FieldDefs().Count(), 2);
  EXPECT_EQ(t.FieldDefs()[0].Name, "ID");
  EXPECT_EQ(t.FieldDefs()[1].DataType, db::ftLargeint);
  t.Open();
  t.Append();
  // 2 to the 40th does not fit in 32 bits and its low 32 bits are zero, so a value cut short on
  // the way would read back as 0.
  t.FieldByName("Big").AsLargeInt(int64_t{1} << 40);
  t.Post();
  t.Append();
  t.Post();
  // The two records posted so far drew 1 and 2. The value is asked for by field name here and set
  // by field number below, where 0 is ID.
  EXPECT_EQ(t.GetLastAutoincValue("ID"), 2);
  t.SetLastAutoincValue(0, 100);  // the next value follows 100
  t.Append();
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 101);
  t.First();
  EXPECT_EQ(t.FieldByName("Big").AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(t.FindField("Ignored"), nullptr);
}

TEST_P(TableOperations, AutoincOfAFieldOutsideTheTableNamesItsFieldNumber) {
  TACRTable& t = Env->Create("Calc", kNamed, {});
  auto calc = std::make_unique<db::TIntegerField>();
  calc->FieldName = "Twice";
  // A calculated field belongs to the dataset but has no column in the table.
  calc->FieldKind = db::fkCalculated;
  t.AddField(std::move(calc));
  t.Open();
  // The name is found among the dataset's fields, yet no column stands behind it. The error must
  // come from the check of the field number, counting the table's two columns without the
  // calculated field, and not be the general one about arguments.
  const std::string text = ExpectCode(10737, [&] { t.GetLastAutoincValue("Twice"); });
  EXPECT_EQ(text.find("Arguments are invalid"), std::string::npos) << text;
  EXPECT_NE(text.find("FieldCount = 2"), std::string::npos) << text;
}

TEST_P(TableOperations, IndexChoiceByNameAndByFieldsKeepsTheCurrentRecord) {
  TACRTable& t = Env->Create("Idx", kNamed, {{"ByK", "K", db::ixUnique}, {"ByName", "Name", 0}});
  // A closed table keeps a field list no index covers and resolves it at open.
  t.SetIndexFieldNames("Nothing");
  EXPECT_EQ(t.IndexFieldNames(), "Nothing");
  EXPECT_ANY_THROW(t.Open());
  // The failed open left the table closed, so a new choice can be made; "K" is covered by ByK.
  t.SetIndexFieldNames("K");
  t.Open();
  // The names run d, c, b, a while K runs 1 to 4, so the two indexes give opposite orders and a
  // change of index shows at the next step.
  for (int k = 1; k <= 4; ++k) Append(t, k, std::string(1, static_cast<char>('e' - k)));
  EXPECT_EQ(Values(t, "Name"), (Names{"d", "c", "b", "a"}));
  // On an open table a list that no index covers is refused at once, unlike on the closed one
  // above.
  EXPECT_NE(DatasetError([&] { t.SetIndexFieldNames("Name;K"); }), "");
  EXPECT_EQ(t.IndexFieldNames(), "K");  // the failed choice changes nothing
  t.First();
  t.Next();  // K 2, "c"
  // Choosing by name clears the choice by fields. The record stays K 2, "c", and its neighbour
  // changes: next by Name is "d", where by K it would have been "b".
  t.SetIndexName("ByName");
  EXPECT_EQ(t.IndexName(), "ByName");
  EXPECT_EQ(t.IndexFieldNames(), "");
  EXPECT_EQ(t.FieldByName("Name").AsString(), "c");
  t.Next();
  EXPECT_EQ(t.FieldByName("Name").AsString(), "d");
  t.SetIndexName("ByName");  // the same index: the cursor stays
  EXPECT_EQ(t.FieldByName("Name").AsString(), "d");
  // ByName was made without options, which means ascending and case-sensitive, so it answers the
  // first question. A descending request gets an empty name and no error.
  EXPECT_EQ(t.FindIndexByFields({"Name"}, {"ASC"}, {"CASE"}), "ByName");
  EXPECT_EQ(t.FindIndexByFields({"Name"}, {"DESC"}, {"CASE"}), "");
  t.Close();
  // The search needs an open table; on a closed one it raises instead of returning an empty name.
  ExpectCode(11382, [&] { t.FindIndexByFields({"Name"}, {"ASC"}, {"CASE"}); });
}

TEST_P(TableOperations, IndexesAreAddedAndDeletedOpenOrClosed) {
  TACRTable& t = Env->Create("AddIx", kNamed);
  t.Open();
  for (int k = 1; k <= 3; ++k) Append(t, k, std::string(1, static_cast<char>('d' - k)));
  // Only the disk store refuses here. The in-memory table stays open without Exclusive and takes
  // the new index further down as it is.
  if (GetParam() == Store::Disk) {
    // A shared disk table cannot change its indexes under other users.
    ExpectCode(11617, [&] { t.AddIndex("ByName", "Name", "", "", 0); });
    // ByName does not exist yet, so this code shows that shared use is refused before the index is
    // looked up.
    ExpectCode(11618, [&] { t.DeleteIndex("ByName"); });
    t.Close();
    t.Exclusive = true;
    t.Open();
  }
  t.AddIndex("ByName", "Name", "", "", 0);
  t.Close();
  t.Exclusive = false;
  t.SetIndexName("ByName");
  t.Open();
  EXPECT_EQ(Values(t, "K"), (Names{"3", "2", "1"}));
  t.Close();
  t.SetIndexName("");
  // Closed: an exclusive cursor of its own, and Exclusive as it was afterwards.
  t.AddIndex("ByKDesc", "K", "", "K", 0);
  EXPECT_FALSE(t.Exclusive);
  t.SetIndexName("ByKDesc");
  t.Open();
  EXPECT_EQ(Values(t, "K"), (Names{"3", "2", "1"}));
  t.Close();
  t.SetIndexName("");
  t.DeleteIndex("ByName");
  EXPECT_FALSE(t.Exclusive);
  // The component is closed, so its definitions are read again from the table before they are
  // searched.
  t.IndexDefs.Update();
  EXPECT_EQ(t.IndexDefs.IndexOf("ByName"), -1);
  EXPECT_NE(t.IndexDefs.IndexOf("ByKDesc"), -1);
  // A missing index name and a missing field list have separate codes. Exclusive must be back to
  // false after these failures too, not just after a successful change.
  ExpectCode(20046, [&] { t.AddIndex("", "K", "", "", 0); });
  ExpectCode(20047, [&] { t.AddIndex("X", "", "", "", 0); });
  EXPECT_FALSE(t.Exclusive);
}

TEST_P(TableOperations, ForeignKeysAreAddedAndDroppedOnAnExistingTable) {
  TACRTable& parent = Env->Create("Parent", {{"ID", aftInteger, 0, true}}, {{"PK", "ID", db::ixPrimary}});
  TACRTable& child = Env->Create("Child", {{"ID", aftInteger}, {"ParentID", aftInteger}});
  parent.Open();
  parent.AppendRecord({db::TDBValue::Integer(1)});
  parent.Close();
  TACRForeignKeyDef fk;
  fk.Name = "FK_Parent";
  fk.Fields = "ParentID";
  fk.ReferencedTable = parent.TableName();
  child.AddForeignKey(fk);
  child.Open();
  EXPECT_EQ(child.ForeignKeyDefs.GetCount(), 1);
  child.AppendRecord({db::TDBValue::Integer(1), db::TDBValue::Integer(1)});
  // The parent holds only ID 1, so a ParentID of 7 points at nothing. The same values go in once
  // the key is dropped.
  EXPECT_ANY_THROW(child.AppendRecord({db::TDBValue::Integer(2), db::TDBValue::Integer(7)}));
  // Drops the refused record before the table is closed.
  child.Cancel();
  child.Close();
  child.DropConstraint("FK_Parent", false);
  child.Open();
  EXPECT_EQ(child.ForeignKeyDefs.GetCount(), 0);
  child.AppendRecord({db::TDBValue::Integer(2), db::TDBValue::Integer(7)});
  EXPECT_EQ(child.RecordCount(), 2);
  child.Close();
  TACRTable& missing = Env->Table("Missing");
  {
    const std::string text = "Table '" + missing.TableName() + "' does not exist";
    EXPECT_NE(DatasetError([&] { missing.AddForeignKey(fk); }).find(text), std::string::npos);
    EXPECT_NE(DatasetError([&] { missing.DropConstraint("FK_Parent", false); }).find(text), std::string::npos);
  }
  // Deleting a referenced table needs Cascade while another table's key points at it.
  child.Open();
  // The row with ParentID 7 came in while there was no key. It is removed so that the remaining
  // row fits the key when it is added again.
  child.Locate("ParentID", {db::TDBValue::Integer(7)}, 0);
  child.Delete();
  child.Close();
  child.AddForeignKey(fk);
  EXPECT_ANY_THROW(parent.DeleteTable(false));
  EXPECT_TRUE(parent.Exists());
  parent.DeleteTable(true);
  EXPECT_FALSE(parent.Exists());
}

// Without Cascade a table that a foreign key links to (from another table or from itself)
// or that holds one is not deleted, and stays whole; once the key is dropped it goes. With
// Cascade it goes and the referencing table's key goes with it. Both stores alike.
TEST_P(TableOperations, DeletingALinkedTableNeedsCascade) {
  struct Case {
    const char* what;
    const char* keyTable;  // the table that holds the key, referencing "Parent"
    const char* deleted;
    bool dropKeyFirst;
  };
  const Case cases[] = {
      {"referenced by another table", "Child", "Parent", false},
      {"holding a key to another table", "Child", "Child", false},
      {"referenced only by itself", "Parent", "Parent", false},
      {"its reference dropped first", "Child", "Parent", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case deletes its tables, so each gets an environment of its own.
    TableEnv env(GetParam());
    TACRTable& parent = env.Create("Parent", {{"ID", aftInteger, 0, true}, {"ParentID", aftInteger}},
                                   {{"PK", "ID", db::ixPrimary}});
    TACRTable& child = env.Create("Child", {{"ID", aftInteger}, {"ParentID", aftInteger}});
    parent.Open();
    // The row points at itself, so it also satisfies the key in the case where Parent references
    // Parent.
    parent.AppendRecord({db::TDBValue::Integer(1), db::TDBValue::Integer(1)});
    parent.Close();
    // `holder` is the table with the key and `deleted` the one to go; they are the same table in
    // the second and third cases.
    TACRTable& holder = std::string(k.keyTable) == "Child" ? child : parent;
    TACRTable& deleted = std::string(k.deleted) == "Child" ? child : parent;
    TACRForeignKeyDef fk;
    fk.Name = "FK_Parent";
    fk.Fields = "ParentID";
    fk.ReferencedTable = parent.TableName();
    holder.AddForeignKey(fk);
    if (k.dropKeyFirst) {
      holder.DropConstraint("FK_Parent", false);
      deleted.DeleteTable(false);
      EXPECT_FALSE(deleted.Exists());
      continue;
    }
    // The refusal has the same code whether the table is referenced, holds the key or does both.
    const std::string refused = ExpectCode(11481, [&] { deleted.DeleteTable(false); });
    EXPECT_NE(refused.find("Cannot delete table '" + deleted.TableName() + "'"), std::string::npos) << refused;
    ASSERT_TRUE(deleted.Exists());
    deleted.Open();
    // The refused delete must leave the records as well: Parent still has its one row, and Child
    // never had any.
    EXPECT_EQ(deleted.RecordCount(), &deleted == &parent ? 1 : 0);
    deleted.Close();
    holder.Open();
    EXPECT_EQ(holder.ForeignKeyDefs.GetCount(), 1);
    // No parent row has ID 7, so the insert fails only if the key outlived the refused delete.
    EXPECT_ANY_THROW(holder.AppendRecord({db::TDBValue::Integer(2), db::TDBValue::Integer(7)}));  // still checked
    holder.Cancel();
    holder.Close();
    deleted.DeleteTable(true);
    EXPECT_FALSE(deleted.Exists());
    // The key's other end went with it: the table left holds no link.
    TACRTable& other = &deleted == &parent ? child : parent;
    // True only in the first case, where Child held the key to the deleted Parent. Its key must be
    // gone, so the row refused before is now accepted.
    if (&holder == &other) {
      holder.Open();
      EXPECT_EQ(holder.ForeignKeyDefs.GetCount(), 0);
      holder.AppendRecord({db::TDBValue::Integer(2), db::TDBValue::Integer(7)});
      holder.Close();
    }
    // Deleting without Cascade works only for a table with no link left, so this also covers a
    // Parent whose referencing Child was deleted.
    other.DeleteTable(false);
    EXPECT_FALSE(other.Exists());
  }
}

// A temporary table goes with its last cursor, so these run on the stores that keep tables.
INSTANTIATE_TEST_SUITE_P(Stores, TableOperations, ::testing::Values(Store::Disk, Store::Memory),
                         StoreParamName);

TEST(TableComponent, ATemporaryTableIsCreatedWithoutANameAndNamedByTheEngine) {
  TableEnv env(Store::Temporary);
  TACRTable& t = env.Table("");
  EXPECT_EQ(t.DatabaseName(), "TEMP");
  EXPECT_EQ(t.TableName(), "");
  TACRAdvFieldDef* d = t.AdvFieldDefs.AddFieldDef();
  d->Name = "A";
  d->FieldType = aftInteger;
  t.CreateTable();
  // The engine's name is written back to the component, which is how the same component can open
  // the table afterwards.
  EXPECT_NE(t.TableName(), "");
  EXPECT_TRUE(t.Exists());  // kept after the cursor that created it
  t.Open();
  t.AppendRecord({db::TDBValue::Integer(5)});
  EXPECT_EQ(t.RecordCount(), 1);
  t.Close();  // the last cursor: the table goes
  EXPECT_FALSE(t.Exists());
}

TEST(TableComponent, EveryDefinitionChangeIsRefusedOnAReadOnlyDatabaseWithOneText) {
  TableEnv env(Store::Disk);
  TACRTable& parent = env.Create("P", {{"ID", aftInteger, 0, true}}, {{"PK", "ID", db::ixPrimary}});
  TACRTable& t = env.Create("RO", kNamed);
  TACRForeignKeyDef fk;
  fk.Name = "FK";
  fk.Fields = "K";
  fk.ReferencedTable = parent.TableName();
  // The key is made while the database can still be written, so that the drop below has a real
  // constraint to work on.
  t.AddForeignKey(fk);
  env.Own->Close();
  // The mode is changed between Close and Open, so the database comes back read-only with the
  // tables already in it.
  env.Own->ReadOnly = true;
  env.Own->Open();
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"create", [&] { env.Table("New").CreateTable(); }},
      {"delete", [&] { t.DeleteTable(); }},
      {"rename", [&] { t.RenameTable("Other"); }},
      {"rename field", [&] { t.RenameField("Name", "Title"); }},
      {"add foreign key", [&] { t.AddForeignKey(fk); }},
      {"drop constraint", [&] { t.DropConstraint("FK", false); }},
  };
  // The whole text is compared, not a part of it, so an operation that fails for another reason or
  // words the refusal differently does not pass.
  for (const auto& [what, operation] : operations)
    EXPECT_EQ(DatasetError(operation), "Error - database is in read only mode") << what;
  t.Open();  // the table is untouched
  EXPECT_NE(t.FindField("Name"), nullptr);
  EXPECT_EQ(t.ForeignKeyDefs.GetCount(), 1);
  // Nothing here set this on the table; it follows from the database's mode.
  EXPECT_TRUE(t.ReadOnly);
}

TEST(TableComponent, MissingNameAndMissingDatabaseAreReported) {
  TableEnv env(Store::Disk);
  TACRTable unnamed;
  unnamed.SetDatabaseName(env.DatabaseName);
  EXPECT_NE(DatasetError([&] { unnamed.CreateTable(); }).find("Missing TableName property"), std::string::npos);
  EXPECT_NE(DatasetError([&] { unnamed.Open(); }).find("Missing TableName property"), std::string::npos);
  // Asking whether a table exists is not an error without a name: the answer is just no, while
  // creating and opening raise.
  EXPECT_FALSE(unnamed.Exists());
  TACRTable t;
  t.SetDatabaseName(env.DatabaseName);
  t.SetTableName("T");
  EXPECT_ANY_THROW(t.Open());  // no such table
  // A failed open must leave the component closed and not half open.
  EXPECT_FALSE(t.Active());
}

TEST(TableComponent, ExistsAttachesAClosedDatabaseOnlyForTheQuestion) {
  TableEnv env(Store::Disk);
  TACRTable& t = env.Create("E", kNamed);
  // The database must not hold its connection once nobody uses it, or the check after Exists would
  // find it still connected.
  env.Own->SetKeepConnection(false);
  env.Own->Close();
  EXPECT_TRUE(t.Exists());
  EXPECT_FALSE(env.Own->Connected());  // given back as it was
  // The component lets go of the database too, and does not keep a pointer to it after the
  // question.
  EXPECT_EQ(t.Database(), nullptr);
  TACRTable& none = env.Table("None");
  // The connection has to be given back when the answer is no as well.
  EXPECT_FALSE(none.Exists());
  EXPECT_FALSE(env.Own->Connected());
}

}  // namespace
}  // namespace acr::test
