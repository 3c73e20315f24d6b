// Table definition operations through the local cursor: create, delete, empty, rename,
// rename a field, indexes, constraints, in-memory table images and repair, with their
// refusals.
#include <algorithm>
#include <functional>

#include "../storage/AcrcheckRun.h"
#include "../storage/FaultIO.h"
#include "../storage/PowerLossIO.h"
#include "LocalCursorEnv.h"
#include "engine/foundation/ACRMemoryStream.h"

namespace acr::test {
namespace {

std::unique_ptr<TACRFieldDefs> RowFields() { return Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}}); }

bool Listed(TACRLocalSession& s, const std::string& name) {
  std::vector<std::string> tables;
  s.GetTablesList(tables);
  return std::any_of(tables.begin(), tables.end(), [&](const std::string& t) { return SameName(t, name); });
}

bool AnyListedStartingWith(TACRLocalSession& s, const std::string& prefix) {
  std::vector<std::string> tables;
  s.GetTablesList(tables);
  return std::any_of(tables.begin(), tables.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

// The tables a connection lists, sorted.
std::vector<std::string> SortedTables(TACRLocalSession& s) {
  std::vector<std::string> tables;
  s.GetTablesList(tables);
  std::sort(tables.begin(), tables.end());
  return tables;
}

class CursorTables : public ::testing::TestWithParam<StoreKind> {};
// Stores whose tables outlive their cursors.
class KeptTables : public ::testing::TestWithParam<StoreKind> {};

// A table made through one cursor, filled, and closed again.
TACRLocalCursor& MakeTable(StoreEnv& env, const std::string& name, int rows, bool exclusive = false) {
  TACRLocalCursor& c = env.CreateAndOpen(name, *RowFields());
  for (int i = 1; i <= rows; ++i) InsertRow(c, i, "r" + std::to_string(i));
  c.Close();
  c.Exclusive = exclusive;
  c.KeepTemporaryTable = false;
  return c;
}

TEST_P(KeptTables, DeleteEmptyAndRenameWhileNobodyHoldsTheTable) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = MakeTable(env, "T", 5);
  c.EmptyTable();
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 0);
  c.RenameTable("U");
  EXPECT_FALSE(c.Opened);
  EXPECT_EQ(c.TableName, "U");
  EXPECT_TRUE(env.Session.TableExists("U"));
  EXPECT_FALSE(env.Session.TableExists("T"));
  c.DeleteTable(false);
  EXPECT_FALSE(env.Session.TableExists("U"));
  // A disk table is looked up in the file by a table object made for the operation.
  ExpectCode(env.Disk() ? 10780 : 10027, [&] { c.DeleteTable(false); });
  if (!env.Disk()) ExpectCode(10151, [&] { c.RenameTable("V"); });
}

// The process's own object of the table knows its cursors: delete, rename and rename-field
// are refused while another cursor holds the table.
TEST_P(KeptTables, DefinitionChangesAreRefusedWhileAnotherCursorHoldsTheTable) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = MakeTable(env, "T", 3);
  TACRLocalCursor& holder = env.NewCursor("T");
  holder.Open();
  ExpectCode(20017, [&] { c.DeleteTable(false); });
  ExpectCode(10150, [&] { c.RenameTable("U"); });
  c.Exclusive = true;
  ExpectCode(10150, [&] { c.RenameField("Name", "Title"); });
  holder.Close();
  EXPECT_TRUE(env.Session.TableExists("T"));
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 3);
}

TEST(CursorTablesDisk, DefinitionChangesInsideATransactionAreRefused) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& c = MakeTable(env, "T", 2, true);
  env.Session.StartTransaction();
  ExpectCode(10838, [&] { c.DeleteTable(false); });
  ExpectCode(10839, [&] { c.RenameTable("U"); });
  const std::string text = ExpectCode(11165, [&] { c.RenameField("Name", "Title"); });
  EXPECT_NE(text.find("inside a transaction"), std::string::npos);
  env.Session.Rollback();
  EXPECT_TRUE(env.Session.TableExists("T"));
  c.RenameField("Name", "Title");
  c.Exclusive = false;
  c.Open();
  EXPECT_GE(c.FieldDefs.FindByName("Title"), 0);
  EXPECT_LT(c.FieldDefs.FindByName("Name"), 0);
}

TEST(CursorTablesMemory, CreatingAnInMemoryTableThatExistsReplacesIt) {
  StoreEnv env(StoreKind::Memory);
  MakeTable(env, "T", 4);
  TACRLocalCursor& again = env.CreateAndOpen("T", *Fields({{"Other", aftInteger}}));
  EXPECT_EQ(again.GetRecordCount(), 0);
  EXPECT_GE(again.FieldDefs.FindByName("Other"), 0);
  // Another dataset holds it: the replacement is refused and the table stays.
  TACRLocalCursor& creator = env.NewCursor("T");
  ExpectCode(20017, [&] { creator.CreateTable(*RowFields(), TACRIndexDefs(), TACRConstraintDefs()); });
  EXPECT_GE(again.FieldDefs.FindByName("Other"), 0);
}

TEST_P(CursorTables, IndexesThroughTheCursor) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.CreateAndOpen("T", *RowFields());
  for (int i = 5; i >= 1; --i) InsertRow(c, i, "r" + std::to_string(i));
  if (env.Disk()) {
    const std::string name = c.TableName;
    c.Close();
    c.Exclusive = true;
    c.Open();
    c.UseOwnRecordBuffer();
  }
  TACRIndexDefs defs;
  AddIndex(defs, "ByName", {"Name"});
  c.AddIndex(*defs.GetItem(0));
  ASSERT_NE(c.IndexDefs.ByName("ByName"), nullptr);
  ExpectCode(20022, [&] { c.AddIndex(*defs.GetItem(0)); });
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 1);
  c.SetIndexName("ByName");
  c.ResetRecordMap();
  EXPECT_EQ(ReadIDs(c), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(c.FindIndexForFields({"Name"}, {"ASC"}, {""}), "ByName");
  EXPECT_EQ(c.FindIndexForFields({"Name"}, {"DESC"}, {""}), "");
  EXPECT_EQ(c.FindIndexForFields({"ID"}, {""}, {""}), "");
  ExpectCode(11394, [&] { c.CreateIndexForFields({"ID"}); });
  ExpectCode(20021, [&] { c.DeleteIndex("Missing"); });
  c.SetIndexName("");
  c.DeleteIndex("ByName");
  EXPECT_EQ(c.IndexDefs.GetCount(), 0);
  c.AddIndex(*defs.GetItem(0));
  c.DeleteAllIndexes();
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 0);
}

// A unique or primary index carries its key constraint: over rows that already break it the
// index is refused and the table keeps neither index nor constraint (else the table could
// not even be restructured afterwards).
TEST_P(KeptTables, AKeyIndexOverDuplicateRowsIsRefused) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = MakeTable(env, "T", 3, true);
  c.Open();
  c.UseOwnRecordBuffer();
  InsertRow(c, 2, "again");
  struct Case {
    bool primary;
    int32_t code;
  };
  for (const Case& k : {Case{false, 30320}, Case{true, 30319}}) {
    SCOPED_TRACE(k.primary);
    TACRIndexDefs defs;
    AddIndex(defs, "ByID", {"ID"}, true);
    defs.GetItem(0)->Primary = k.primary;
    const std::string text = ExpectCode(k.code, [&] { c.AddIndex(*defs.GetItem(0)); });
    EXPECT_NE(text.find("ByID"), std::string::npos) << text;
    EXPECT_EQ(c.GetIndexDefs().GetCount(), 0);
    EXPECT_EQ(c.ConstraintDefs.GetCount(), 0);
    EXPECT_EQ(ReadIDs(c), (std::vector<int32_t>{1, 2, 3, 2}));
  }
  if (env.Disk()) {
    // The refused builds gave back every page they took.
    c.Close();
    env.Session.SetConnected(false);
    ExpectAcrcheckPasses(env.Path);
    env.Session.SetConnected(true);
    c.Open();
    c.UseOwnRecordBuffer();
  }
  // Once the rows keep the key, the index comes and holds for new rows.
  c.SetBOF();
  while (c.GetRecord(rgmNext) == 0 && GetText(c, "Name") != "again") continue;
  ASSERT_TRUE(c.DeleteRecord()) << c.StatusMessage;
  TACRIndexDefs defs;
  AddIndex(defs, "ByID", {"ID"}, true);
  c.AddIndex(*defs.GetItem(0));
  EXPECT_EQ(c.ConstraintDefs.GetCount(), 1);
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetInt(c, "ID", 3);
  EXPECT_FALSE(c.PostRecord(true));
}

// A primary key has a value in every row: over a row whose key column is NULL the primary
// index is refused as an insert of that row would be, and the table keeps neither index nor
// constraint; the same index without the primary key comes.
TEST_P(KeptTables, APrimaryIndexOverANullKeyIsRefused) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = MakeTable(env, "T", 2, true);
  c.Open();
  c.UseOwnRecordBuffer();
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  SetText(c, "Name", "no key");
  ASSERT_TRUE(c.PostRecord(true)) << c.StatusMessage;
  TACRIndexDefs defs;
  AddIndex(defs, "ByID", {"ID"}, true);
  defs.GetItem(0)->Primary = true;
  const std::string text = ExpectCode(30330, [&] { c.AddIndex(*defs.GetItem(0)); });
  EXPECT_NE(text.find("Constraint 'ByID' violated. Value in field 'ID' cannot be null"), std::string::npos)
      << text;
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(c.ConstraintDefs.GetCount(), 0);
  defs.GetItem(0)->Primary = false;
  c.AddIndex(*defs.GetItem(0));
  EXPECT_EQ(c.GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(c.GetRecordCount(), 3);
}

TEST_P(CursorTables, ConstraintOperationsNeedAnOpenExclusiveTable) {
  StoreEnv env(GetParam());
  TACRLocalCursor& c = env.NewCursor("T");
  TACRConstraintDefForeignKey fk;
  ExpectCode(11582, [&] { c.AddForeignKey(fk); });
  ExpectCode(11484, [&] { c.DropConstraint("X", false, false); });
  TACRLocalCursor& open = env.CreateAndOpen("T", *RowFields());
  ExpectCode(11583, [&] { open.AddForeignKey(fk); });
  ExpectCode(11486, [&] { open.DropConstraint("X", false, false); });
}

TEST(CursorTablesMemory, AnImageLoadsBackAndADamagedOneLeavesTheTable) {
  StoreEnv env(StoreKind::Memory);
  MakeTable(env, "T", 6);
  TACRLocalCursor& saver = env.NewCursor("T");
  TACRMemoryStream image;
  saver.SaveTableToStream(image, caZLIB, 6, 0, false, false);
  ASSERT_GT(image.GetSize(), 0);
  // Change the table, then load the image back over it.
  TACRLocalCursor& c = env.OpenAgain(saver);
  c.SetBOF();
  ASSERT_EQ(c.GetRecord(rgmNext), 0);
  ASSERT_TRUE(c.DeleteRecord());
  c.Close();
  image.SetPosition(0);
  TACRLocalCursor& loader = env.NewCursor("ignored");
  loader.LoadTableFromStream(image);
  EXPECT_EQ(loader.TableName, "T");
  EXPECT_FALSE(loader.KeepTemporaryTable);
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 6);
  c.Close();
  // A damaged image: the load fails, the table stays as it was.
  std::vector<uint8_t> bytes(static_cast<size_t>(image.GetSize()));
  image.SetPosition(0);
  image.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  TACRMemoryStream damaged;
  damaged.Write(bytes.data(), static_cast<int32_t>(bytes.size() - 7));
  damaged.SetPosition(0);
  EXPECT_NE(CodeOf([&] { loader.LoadTableFromStream(damaged); }), 0);
  EXPECT_FALSE(loader.KeepTemporaryTable);
  c.Open();
  EXPECT_EQ(c.GetRecordCount(), 6);
  std::vector<std::string> tables;
  env.Session.GetTablesList(tables);
  EXPECT_EQ(tables, std::vector<std::string>{"T"});
}

TEST(CursorTablesDisk, RepairOfACleanTableGivesTheSameTable) {
  StoreEnv env(StoreKind::Disk);
  MakeTable(env, "T", 20, true);
  TACRLocalCursor& c = env.NewCursor("T");
  std::string log;
  ExpectCode(11165, [&] { c.RepairTable(log, nullptr); });
  c.Exclusive = true;
  EXPECT_TRUE(c.RepairTable(log, nullptr));
  EXPECT_EQ(log, "");
  EXPECT_FALSE(c.Opened);
  EXPECT_FALSE(AnyListedStartingWith(env.Session, "T_"));
  c.Exclusive = false;
  c.Open();
  c.UseOwnRecordBuffer();
  std::vector<int32_t> ids = ReadIDs(c);
  std::sort(ids.begin(), ids.end());
  std::vector<int32_t> expected(20);
  for (int i = 0; i < 20; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(ids, expected);
}

// A cursor whose record with ID 5 reads as damaged while a repair reads the table: forwards
// the read raises, backwards it answers "not readable".
class DamagedCursor : public TACRLocalCursor {
 public:
  int32_t GetRecord(uint8_t mode) override {
    const int32_t r = TACRLocalCursor::GetRecord(mode);
    if (r != 0 || !RepairMode || GetInt(*this, "ID") != 5) return r;
    if (mode == rgmNext) throw EACRException(10847, "a damaged record");
    return 3;
  }
};

TEST(CursorTablesDisk, RepairCopiesAroundADamagedRecordFromBothEnds) {
  StoreEnv env(StoreKind::Disk);
  TACRLocalCursor& maker = env.CreateAndOpen("T", *Fields({{"ID", aftAutoInc}, {"Name", aftVarchar, 20}}));
  for (int i = 1; i <= 10; ++i) {
    maker.InitRecordBuffer(maker.CurrentRecordBuffer, true);
    SetText(maker, "Name", "r" + std::to_string(i));
    ASSERT_TRUE(maker.PostRecord(true)) << maker.StatusMessage;
  }
  maker.Close();
  DamagedCursor c;
  c.Session = &env.Session;
  c.TableName = "T";
  c.Exclusive = true;
  std::string log;
  EXPECT_TRUE(c.RepairTable(log, nullptr));
  EXPECT_NE(log.find("Error during table repairing. Cannot get records from first, table: T\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("a damaged record"), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot get records from last, table: T\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("talbeName = T - Native error: 11168"), std::string::npos) << log;
  EXPECT_FALSE(AnyListedStartingWith(env.Session, "T_"));
  maker.Open();
  maker.UseOwnRecordBuffer();
  std::vector<int32_t> ids = ReadIDs(maker);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
  // The sequence goes on after the largest value copied.
  maker.InitRecordBuffer(maker.CurrentRecordBuffer, true);
  SetText(maker, "Name", "new");
  ASSERT_TRUE(maker.PostRecord(true)) << maker.StatusMessage;
  EXPECT_EQ(GetInt(maker, "ID"), 11);
}

// Posts a row of the named integer values (the others NULL); false with the cursor's
// StatusMessage when refused.
bool PostInts(TACRLocalCursor& c, const std::vector<std::pair<const char*, int32_t>>& values) {
  c.InitRecordBuffer(c.CurrentRecordBuffer, true);
  for (const auto& [field, v] : values) SetInt(c, field, v);
  return c.PostRecord(true);
}

TACRConstraintDefForeignKey* AddKey(TACRConstraintDefs& defs, const char* name, const char* column,
                                    const char* referenced, uint8_t deleteAction) {
  TACRConstraintDefForeignKey* fk = defs.AddForeignKey();
  fk->Name = name;
  fk->LinkName1 = std::string(referenced);
  fk->Columns.emplace_back();
  fk->Columns.back().FieldName = std::string(column);
  fk->DeleteAction = deleteAction;
  return fk;
}

int32_t CountOfKind(const TACRConstraintDefs& defs, uint8_t kind) {
  int32_t n = 0;
  for (int32_t i = 0; i < defs.GetCount(); ++i) n += defs.GetItem(i)->Kind == kind ? 1 : 0;
  return n;
}

// The repaired table takes the damaged one's place in every foreign key: its own keys (to
// another table and to itself) and the key of another table that references it hold as
// before, in the definitions stored in the file, and the table carries no second partner
// or a partner left on the table it replaced. A row of another table whose parent row could
// not be read stays.
// Parent(ID); T(ID, ParentID, UpID) with a cascading key to Parent and a key on itself, five
// rows (the fifth reads as damaged through a DamagedCursor); Child(ID, TID) with a cascading
// key to T, a row for each T row. All closed.
struct LinkedTables {
  TACRLocalCursor &parent, &t, &child;
};

// Opens the three tables and finds their keys and partners as made: one partner in Parent, two
// keys and two partners in T, one key in Child.
void OpenWithTheirKeys(const LinkedTables& tables) {
  for (TACRLocalCursor* c : {&tables.parent, &tables.t, &tables.child}) {
    c->Open();
    c->UseOwnRecordBuffer();
  }
  EXPECT_EQ(CountOfKind(tables.parent.ConstraintDefs, ckForeignKeyAction), 1);
  EXPECT_EQ(CountOfKind(tables.t.ConstraintDefs, ckForeignKey), 2);
  EXPECT_EQ(CountOfKind(tables.t.ConstraintDefs, ckForeignKeyAction), 2);
  EXPECT_EQ(CountOfKind(tables.child.ConstraintDefs, ckForeignKey), 1);
}
LinkedTables MakeLinkedTables(StoreEnv& env) {
  TACRIndexDefs byID;
  AddIndex(byID, "PK", {"ID"}, true);
  byID.GetItem(0)->Primary = true;
  TACRLocalCursor& parent = env.CreateAndOpen("Parent", *Fields({{"ID", aftInteger}}), byID);
  for (int32_t id : {1, 2}) EXPECT_TRUE(PostInts(parent, {{"ID", id}})) << parent.StatusMessage;
  parent.Close();
  TACRConstraintDefs tKeys;
  AddKey(tKeys, "FK_T_Parent", "ParentID", "Parent", 1);  // cascade
  AddKey(tKeys, "FK_T_Up", "UpID", "T", kNoAction);
  TACRLocalCursor& t = env.CreateAndOpen(
      "T", *Fields({{"ID", aftInteger}, {"ParentID", aftInteger}, {"UpID", aftInteger}}), byID, tKeys);
  EXPECT_TRUE(PostInts(t, {{"ID", 1}, {"ParentID", 1}})) << t.StatusMessage;
  EXPECT_TRUE(PostInts(t, {{"ID", 2}, {"ParentID", 1}, {"UpID", 1}})) << t.StatusMessage;
  EXPECT_TRUE(PostInts(t, {{"ID", 3}, {"ParentID", 2}})) << t.StatusMessage;
  EXPECT_TRUE(PostInts(t, {{"ID", 4}, {"ParentID", 2}, {"UpID", 3}})) << t.StatusMessage;
  EXPECT_TRUE(PostInts(t, {{"ID", 5}, {"ParentID", 2}})) << t.StatusMessage;  // reads as damaged
  t.Close();
  TACRConstraintDefs childKeys;
  AddKey(childKeys, "FK_Child_T", "TID", "T", 1);  // cascade
  TACRLocalCursor& child =
      env.CreateAndOpen("Child", *Fields({{"ID", aftInteger}, {"TID", aftInteger}}), TACRIndexDefs(), childKeys);
  for (int32_t id : {1, 2, 3, 4, 5}) EXPECT_TRUE(PostInts(child, {{"ID", id}, {"TID", id}})) << child.StatusMessage;
  child.Close();
  return {parent, t, child};
}

// The repair of the linked tables' T takes it exclusively, as a user's repair does.
void AimAtLinkedT(TACRLocalCursor& repairing, StoreEnv& env) {
  repairing.Session = &env.Session;
  repairing.TableName = "T";
  repairing.Exclusive = true;
}

TEST(CursorTablesDisk, RepairOfATableThatForeignKeysLinkKeepsTheKeys) {
  StoreEnv env(StoreKind::Disk);
  auto [parent, t, child] = MakeLinkedTables(env);
  DamagedCursor repairing;
  AimAtLinkedT(repairing, env);
  std::string log;
  EXPECT_TRUE(repairing.RepairTable(log, nullptr)) << log;
  EXPECT_EQ(log.find("repair table failed"), std::string::npos) << log;
  EXPECT_FALSE(AnyListedStartingWith(env.Session, "T_"));

  // What a new connection reads from the file.
  env.Session.SetConnected(false);
  env.Session.SetConnected(true);
  OpenWithTheirKeys({parent, t, child});
  EXPECT_EQ(ReadIDs(t), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(ReadIDs(child), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  // Each key still refuses a row without its parent and takes one with it.
  struct Refusal {
    TACRLocalCursor* table;
    std::vector<std::pair<const char*, int32_t>> row;
    const char* key;
  };
  const Refusal refusals[] = {
      {&t, {{"ID", 6}, {"ParentID", 9}}, "FK_T_Parent"},
      {&t, {{"ID", 6}, {"ParentID", 2}, {"UpID", 9}}, "FK_T_Up"},
      {&child, {{"ID", 6}, {"TID", 9}}, "FK_Child_T"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.key);
    EXPECT_FALSE(PostInts(*r.table, r.row));
    EXPECT_NE(r.table->StatusMessage.find(std::string("Constraint foreign key '") + r.key + "' violated"),
              std::string::npos)
        << r.table->StatusMessage;
  }
  ASSERT_TRUE(PostInts(t, {{"ID", 6}, {"ParentID", 2}, {"UpID", 4}})) << t.StatusMessage;
  ASSERT_TRUE(PostInts(child, {{"ID", 6}, {"TID", 6}})) << child.StatusMessage;
  // A parent's delete cascades through the repaired table into its child.
  parent.SetBOF();
  ASSERT_EQ(parent.GetRecord(rgmNext), 0);
  ASSERT_EQ(GetInt(parent, "ID"), 1);
  ASSERT_TRUE(parent.DeleteRecord()) << parent.StatusMessage;
  EXPECT_EQ(ReadIDs(t), (std::vector<int32_t>{3, 4, 6}));
  EXPECT_EQ(ReadIDs(child), (std::vector<int32_t>{3, 4, 5, 6}));
  for (TACRLocalCursor* c : {&parent, &t, &child}) c->Close();
  // The links are whole: the table is refused without Cascade, and with it leaves no key
  // behind in the other tables, which then go without Cascade.
  ExpectCode(11481, [&] { t.DeleteTable(false); });
  t.DeleteTable(true);
  child.DeleteTable(false);
  parent.DeleteTable(false);
  EXPECT_FALSE(AnyListedStartingWith(env.Session, ""));
}

// A repair that cannot write one of its writes to the file (each write of the whole repair
// in turn: the copy's creation and filling, the file's header at the end of each unit, the
// swap of names and keys, the damaged table's drop) fails and leaves the table as it was: its
// name, all its rows (none lost to a row the copy could not take) and keys, the other tables'
// keys, and no copy left behind. Seen from a new connection, with the file sound.
TEST(CursorTablesDisk, ARepairWhoseCopyCannotBeWrittenLeavesTheTableAsItWas) {
  int repairWrites = 0;
  {
    StoreEnv env(StoreKind::Disk);
    MakeLinkedTables(env);
    FaultIO counting({FaultIO::kWrite}, -1, EIO, ".db");
    DamagedCursor repairing;
    AimAtLinkedT(repairing, env);
    std::string log;
    ScopedFileIO scope(counting);
    ASSERT_TRUE(repairing.RepairTable(log, nullptr)) << log;
    repairWrites = counting.Calls();
  }
  ASSERT_GT(repairWrites, 0);
  for (int at = 0; at < repairWrites; ++at) {
    SCOPED_TRACE("write " + std::to_string(at) + " fails");
    StoreEnv env(StoreKind::Disk);
    auto [parent, t, child] = MakeLinkedTables(env);
    DamagedCursor repairing;
    AimAtLinkedT(repairing, env);
    std::string log;
    bool repaired = true;
    FaultIO io({FaultIO::kWrite}, at, EIO, ".db");
    {
      ScopedFileIO scope(io);
      CodeOf([&] { repaired = repairing.RepairTable(log, nullptr); });
    }
    EXPECT_FALSE(repaired) << log;
    repairing.Close();
    env.Session.SetConnected(false);
    ExpectAcrcheckPasses(env.Path);
    env.Session.SetConnected(true);
    EXPECT_EQ(SortedTables(env.Session), (std::vector<std::string>{"Child", "Parent", "T"})) << log;
    OpenWithTheirKeys({parent, t, child});
    std::vector<int32_t> ids = ReadIDs(t);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5})) << log;
    EXPECT_FALSE(PostInts(t, {{"ID", 7}, {"ParentID", 9}}));
    for (TACRLocalCursor* c : {&parent, &t, &child}) c->Close();
  }
}

// Each foreign key and partner of the listed tables, as a new cursor reads them, names a
// listed table that holds its counterpart naming it back: the links are whole.
void ExpectWholeLinks(StoreEnv& env, const std::vector<std::string>& tables) {
  std::vector<TACRLocalCursor*> open;
  for (const std::string& name : tables) {
    open.push_back(&env.NewCursor(name));
    open.back()->Open();
  }
  for (TACRLocalCursor* c : open) {
    const TACRConstraintDefs& defs = c->ConstraintDefs;
    for (int32_t i = 0; i < defs.GetCount(); ++i) {
      const TACRConstraintDef& def = *defs.GetItem(i);
      if (!IsForeignKeyKind(def)) continue;
      SCOPED_TRACE(c->TableName + " " + def.Name.str() + " -> " + def.LinkName1.str() + " " + def.LinkName2.str());
      auto other = std::find_if(open.begin(), open.end(),
                                [&](TACRLocalCursor* o) { return SameName(o->TableName, def.LinkName1.str()); });
      if (other == open.end()) {
        ADD_FAILURE() << "names a table that is not listed";
        continue;
      }
      const int32_t at = (*other)->ConstraintDefs.FindByName(def.LinkName2.str());
      if (at < 0) {
        ADD_FAILURE() << "its counterpart is missing";
        continue;
      }
      EXPECT_TRUE(SameName((*other)->ConstraintDefs.GetItem(at)->LinkName1.str(), c->TableName));
    }
  }
  for (TACRLocalCursor* c : open) c->Close();
}

// Runs `change` over fresh linked tables (made ready by `prepare`) once with no write
// failing, then once with each of its writes to the files failing in turn. After each run,
// from a new connection: the file is sound, the links are whole, and `check` is told the
// change's code (0 when it was reported done) and the failing write (-1 for none).
void SweepFailingWrites(const std::function<void(LinkedTables&)>& prepare,
                        const std::function<void(LinkedTables&)>& change,
                        const std::function<void(StoreEnv&, LinkedTables&, int32_t, int)>& check) {
  int writes = 0;  // counted by the first run
  for (int at = -1; at < 0 || at < writes; ++at) {
    SCOPED_TRACE("write " + std::to_string(at) + " fails");
    StoreEnv env(StoreKind::Disk);
    LinkedTables tables = MakeLinkedTables(env);
    prepare(tables);
    FaultIO io({FaultIO::kWrite}, at, EIO);
    int32_t code = 0;
    {
      ScopedFileIO scope(io);
      code = CodeOf([&] { change(tables); });
    }
    if (at < 0) {
      ASSERT_EQ(code, 0);
      writes = io.Calls();
      ASSERT_GT(writes, 0);
    }
    for (TACRLocalCursor* c : {&tables.parent, &tables.t, &tables.child}) c->Close();
    env.Session.SetConnected(false);
    ExpectAcrcheckPasses(env.Path);
    env.Session.SetConnected(true);
    ExpectWholeLinks(env, SortedTables(env.Session));
    check(env, tables, code, at);
  }
}

// A rename or a drop of a table that foreign keys link changes the other tables' keys and
// partners with it, all in one unit: with each write to the files failing in turn, what was
// reported done is whole in the file (the new names, or the table gone with every link to
// it), and what failed left everything as it was (T listed, every key and partner naming
// it); Child's key works as the tables stand.
TEST(CursorTablesDisk, ALinkedTablesRenameOrDropIsWholeOrNotDoneWhicheverWriteFails) {
  struct Change {
    const char* what;
    std::function<void(LinkedTables&)> run;
    std::vector<std::string> after;  // the tables listed once it is done
    bool childKeyAfter;
  };
  const Change changes[] = {
      {"rename T to U", [](LinkedTables& l) { l.t.RenameTable("U"); }, {"Child", "Parent", "U"}, true},
      {"drop T with Cascade", [](LinkedTables& l) { l.t.DeleteTable(true); }, {"Child", "Parent"}, false},
  };
  const std::vector<std::string> before{"Child", "Parent", "T"};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    SweepFailingWrites([](LinkedTables&) {}, change.run, [&](StoreEnv& env, LinkedTables& l, int32_t code, int) {
      EXPECT_EQ(SortedTables(env.Session), code == 0 ? change.after : before) << code;
      l.child.Open();
      l.child.UseOwnRecordBuffer();
      EXPECT_EQ(PostInts(l.child, {{"ID", 7}, {"TID", 9}}), code == 0 && !change.childKeyAfter)
          << l.child.StatusMessage;
      EXPECT_TRUE(PostInts(l.child, {{"ID", 8}, {"TID", 1}})) << l.child.StatusMessage;
      l.child.Close();
    });
  }
}

// Each table's definitions as a new connection reads them: its constraints (with the table
// each names) and its indexes, and its rows read through each index.
std::string Definitions(StoreEnv& env) {
  std::string out;
  for (const std::string& name : SortedTables(env.Session)) {
    TACRLocalCursor& c = env.NewCursor(name);
    c.Open();
    c.UseOwnRecordBuffer();
    std::vector<std::string> items;
    for (int32_t i = 0; i < c.ConstraintDefs.GetCount(); ++i)
      items.push_back(c.ConstraintDefs.GetItem(i)->Name.str() + ">" + c.ConstraintDefs.GetItem(i)->LinkName1.str());
    std::vector<std::string> indexes;
    for (int32_t i = 0; i < c.IndexDefs.GetCount(); ++i) indexes.push_back(c.IndexDefs.GetItem(i)->Name.str());
    for (const std::string& index : indexes) {
      c.SetIndexName(index);
      size_t rows = 0;
      const int32_t code = CodeOf([&] { rows = ReadIDs(c).size(); });
      items.push_back(index + ":" + (code != 0 ? "error " + std::to_string(code) : std::to_string(rows)));
    }
    std::sort(items.begin(), items.end());
    out += name + "{";
    for (const std::string& item : items) out += item + " ";
    out += "} ";
    c.Close();
  }
  return out;
}

// A definition change through a table held exclusively (an index added or dropped, a foreign
// key added or dropped, which gives or takes the partner in the table it names or in the
// table itself) is whole or not done, whichever write to the files fails: the definitions
// read from a new connection (and the rows read through each index) are those the change
// gave when it was reported done, else those from before it.
void HoldExclusively(TACRLocalCursor& c) {
  c.Exclusive = true;
  c.Open();
  c.UseOwnRecordBuffer();
}
void AddByParentIndex(TACRLocalCursor& c) {
  TACRIndexDefs defs;
  AddIndex(defs, "ByParent", {"ParentID"});
  c.AddIndex(*defs.GetItem(0));
}

// D(ID, ParentID, TID, UpID) made with keys to Parent, to T and to itself: each named table
// takes a partner.
void CreateLinkedD(LinkedTables& l) {
  TACRIndexDefs byID;
  AddIndex(byID, "PK_D", {"ID"}, true);
  byID.GetItem(0)->Primary = true;
  TACRConstraintDefs keys;
  AddKey(keys, "FK_D_Parent", "ParentID", "Parent", 1);  // cascade
  AddKey(keys, "FK_D_T", "TID", "T", kNoAction);
  AddKey(keys, "FK_D_Up", "UpID", "D", kNoAction);
  TACRLocalCursor d;
  d.Session = l.parent.Session;
  d.TableName = "D";
  d.CreateTable(*Fields({{"ID", aftInteger}, {"ParentID", aftInteger}, {"TID", aftInteger}, {"UpID", aftInteger}}),
                byID, keys);
}

TEST(CursorTablesDisk, ADefinitionChangeIsWholeOrNotDoneWhicheverWriteFails) {
  const auto hold = HoldExclusively;
  const auto addIndex = AddByParentIndex;
  struct Change {
    const char* what;
    std::function<void(LinkedTables&)> prepare, run;
  };
  const Change changes[] = {
      {"add an index", [&](LinkedTables& l) { hold(l.t); }, [&](LinkedTables& l) { addIndex(l.t); }},
      {"drop an index",
       [&](LinkedTables& l) {
         hold(l.t);
         addIndex(l.t);
       },
       [](LinkedTables& l) { l.t.DeleteIndex("ByParent"); }},
      {"add a foreign key", [&](LinkedTables& l) { hold(l.child); },
       [](LinkedTables& l) {
         TACRConstraintDefs defs;
         l.child.AddForeignKey(*AddKey(defs, "FK_Child_T2", "TID", "T", kNoAction));
       }},
      {"drop a foreign key", [&](LinkedTables& l) { hold(l.child); },
       [](LinkedTables& l) { l.child.DropConstraint("FK_Child_T", false, false); }},
      {"drop a foreign key on the table itself", [&](LinkedTables& l) { hold(l.t); },
       [](LinkedTables& l) { l.t.DropConstraint("FK_T_Up", false, false); }},
      {"create a table with foreign keys", [](LinkedTables&) {}, CreateLinkedD},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    std::string before;
    {
      StoreEnv env(StoreKind::Disk);
      LinkedTables tables = MakeLinkedTables(env);
      change.prepare(tables);
      for (TACRLocalCursor* c : {&tables.parent, &tables.t, &tables.child}) c->Close();
      env.Session.SetConnected(false);
      env.Session.SetConnected(true);
      before = Definitions(env);
    }
    std::string after;
    SweepFailingWrites(change.prepare, change.run, [&](StoreEnv& env, LinkedTables&, int32_t code, int at) {
      const std::string now = Definitions(env);
      if (at < 0) {
        after = now;
        EXPECT_NE(after, before);
      }
      EXPECT_EQ(now, code == 0 ? after : before) << code;
    });
  }
}

// An index drop that fails at any write leaves the open table with the index, as the file
// keeps it: its rows are read through it, and a drop after that frees it and leaves a sound
// file.
TEST(CursorTablesDisk, AFailedIndexDropKeepsTheIndexInTheOpenTable) {
  int writes = 0;  // counted by the first run
  for (int at = -1; at < 0 || at < writes; ++at) {
    SCOPED_TRACE("write " + std::to_string(at) + " fails");
    StoreEnv env(StoreKind::Disk);
    LinkedTables l = MakeLinkedTables(env);
    HoldExclusively(l.t);
    AddByParentIndex(l.t);
    FaultIO io({FaultIO::kWrite}, at, EIO);
    int32_t code = 0;
    {
      ScopedFileIO scope(io);
      code = CodeOf([&] { l.t.DeleteIndex("ByParent"); });
    }
    if (at < 0) {
      ASSERT_EQ(code, 0);
      writes = io.Calls();
      ASSERT_GT(writes, 0);
      continue;
    }
    if (code == 0) continue;  // the failed write was not the drop's
    ASSERT_GE(l.t.IndexDefs.FindByName("ByParent"), 0);
    l.t.SetIndexName("ByParent");
    std::vector<int32_t> ids = ReadIDs(l.t);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    l.t.SetIndexName("");
    EXPECT_EQ(CodeOf([&] { l.t.DeleteIndex("ByParent"); }), 0);
    EXPECT_LT(l.t.IndexDefs.FindByName("ByParent"), 0);
    l.t.Close();
    env.Session.SetConnected(false);
    ExpectAcrcheckPasses(env.Path);
  }
}

// A repair cannot be undone inside a transaction: it is refused before anything is made.
TEST(CursorTablesDisk, RepairInsideATransactionLeavesNoCopy) {
  StoreEnv env(StoreKind::Disk);
  MakeTable(env, "T", 3, true);
  TACRLocalCursor& c = env.NewCursor("T");
  c.Exclusive = true;
  env.Session.StartTransaction();
  std::string log;
  EXPECT_NE(CodeOf([&] { c.RepairTable(log, nullptr); }), 0);
  env.Session.Rollback();
  EXPECT_TRUE(Listed(env.Session, "T"));
  EXPECT_FALSE(AnyListedStartingWith(env.Session, "T_REPAIRED_"));
}

// A child table whose foreign key cascades: deleting a parent row through a cursor deletes
// its children through the cursor the table core opens on the child table; dropping the key
// drops its partner on the parent through another such cursor. (Foreign keys of new disk
// tables are the disk store's own work still.)
TEST(CursorTablesMemory, ForeignKeyActionsRunThroughRelatedCursors) {
  StoreEnv env(StoreKind::Memory);
  auto parentFields = Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}});
  TACRIndexDefs parentKey;
  AddIndex(parentKey, "PK_Parent", {"ID"}, true);
  parentKey.GetItem(0)->Primary = true;
  TACRLocalCursor& parent = env.CreateAndOpen("Parent", *parentFields, parentKey);
  for (int32_t id : {1, 2}) InsertRow(parent, id, "p");
  TACRConstraintDefs constraints;
  TACRConstraintDefForeignKey* fk = constraints.AddForeignKey();
  fk->Name = "FK_Child_Parent";
  fk->LinkName1 = std::string("Parent");
  fk->Columns.emplace_back();
  fk->Columns.back().FieldName = std::string("ID");
  fk->DeleteAction = 1;  // cascade
  auto childFields = Fields({{"ID", aftInteger}, {"Name", aftVarchar, 20}});
  parent.Close();
  TACRLocalCursor& child = env.CreateAndOpen("Child", *childFields, TACRIndexDefs(), constraints);
  for (int32_t id : {1, 1, 2}) InsertRow(child, id, "c");
  parent.Open();
  parent.UseOwnRecordBuffer();
  parent.SetBOF();
  ASSERT_EQ(parent.GetRecord(rgmNext), 0);
  ASSERT_EQ(GetInt(parent, "ID"), 1);
  ASSERT_TRUE(parent.DeleteRecord()) << parent.StatusMessage;
  EXPECT_EQ(ReadIDs(child), std::vector<int32_t>{2});
  child.Close();
  child.Exclusive = true;
  child.Open();
  child.DropConstraint("FK_Child_Parent", false, false);
  EXPECT_EQ(child.ConstraintDefs.FindByName("FK_Child_Parent"), -1);
  parent.Close();
  parent.Open();
  EXPECT_FALSE(parent.ConstraintDefs.HasForeignKeyActions);
}

TEST(CursorTablesMemory, RepairOfATableNotOnDiskDoesNothing) {
  StoreEnv env(StoreKind::Memory);
  MakeTable(env, "T", 2);
  TACRLocalCursor& c = env.NewCursor("T");
  std::string log;
  EXPECT_TRUE(c.RepairTable(log, nullptr));
  EXPECT_EQ(log, "");
}

INSTANTIATE_TEST_SUITE_P(Stores, CursorTables, ::testing::ValuesIn(AllStores()),
                         [](const auto& info) { return StoreName(info.param); });
INSTANTIATE_TEST_SUITE_P(Stores, KeptTables, ::testing::Values(StoreKind::Disk, StoreKind::Memory),
                         [](const auto& info) { return StoreName(info.param); });

}  // namespace
}  // namespace acr::test
